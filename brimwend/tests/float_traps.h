// A caller with floating-point traps on, under each rounding mode, against
// one in the default environment: the same sessions of calls (sums that
// overflow to the README's infinities, NaN where they meet, a reader's
// out-of-range and subnormal values, a refused perturbation) must give the
// same replies bit for bit, the caller must get its whole environment back
// after every call (mode, masks and sticky flags), and a thread without
// traps must not trap later in what a call under traps started (the
// library's workers, the OpenCL driver's threads). Each run is a child process of its
// own, so that a trap fails its test instead of ending the suite, and so
// that the first call to start those threads is the one made under traps.
// Linux and glibc only (feenableexcept).
#ifndef BRIMWEND_TESTS_FLOAT_TRAPS_H
#define BRIMWEND_TESTS_FLOAT_TRAPS_H

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <cfenv>
#include <cfloat>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "c_api_support.h"

namespace brimwend::testing {

constexpr int kTraps = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

// What a caller's thread holds: its mode, masks and flags, as the C runtime
// and both units see them.
struct CallerEnvironment {
  int rounding, traps, flags;
  unsigned csr;
  uint16_t x87_control, x87_status;
  bool operator==(const CallerEnvironment &o) const {
    return rounding == o.rounding && traps == o.traps && flags == o.flags && csr == o.csr &&
           x87_control == o.x87_control && x87_status == o.x87_status;
  }
};

inline CallerEnvironment caller_environment() {
  CallerEnvironment e{std::fegetround(), fegetexcept(), std::fetestexcept(FE_ALL_EXCEPT),
                      _mm_getcsr(), 0, 0};
  __asm__ __volatile__("fnstcw %0" : "=m"(e.x87_control));
  __asm__ __volatile__("fnstsw %0" : "=m"(e.x87_status));
  return e;
}

inline std::string describe(const CallerEnvironment &e) {
  char text[128];
  std::snprintf(text, sizeof text, "rounding %d traps %#x flags %#x mxcsr %#x x87 %#x/%#x",
                e.rounding, e.traps, e.flags, e.csr, e.x87_control, e.x87_status);
  return text;
}

// The replies of a session's calls, each call checked for the caller's
// environment coming back unchanged.
class TrapSession {
 public:
  explicit TrapSession(bool accelerator) : accelerator_(accelerator) {}

  std::vector<std::string> run() {
    replies_.clear();
    const std::string huge = repeated("3e38", 64), low = repeated("-3e38", 64);
    // One layer: each sum is finite or overflows to one infinity.
    network({64, 8}, "[\"linear\",\"linear\"]", 1, {"[[" + huge + "]]", "[[" + huge + "," + low + "]]"});
    // Layers on two threads (256 KB and 4 MB of weights: the plan gives
    // each a worker) whose infinities meet in NaN, then sigmoid and softmax
    // of them, one row and batches, often enough for the worker to take its
    // share.
    std::vector<std::string> inputs(8, "[[" + huge + "]]");
    inputs.push_back("[[" + low + "," + huge + "," + repeated("1e-40", 64) + "]]");
    network({64, 1024, 1024, 8}, "[\"linear\",\"relu\",\"sigmoid\",\"softmax\"]", 2, inputs);
    // The reader: a value beyond a float's range, and subnormals kept.
    network({1, 1}, "[\"linear\",\"linear\"]", 1, {"[[[1e39]]]", "[[[1e-40]]]", "[[[1e-50]]]"});
    return replies_;
  }

  int changed_environments() const { return changed_; }

 private:
  std::string checked(char *reply, const char *call) {
    const CallerEnvironment after = caller_environment();
    if (!(after == before_)) {
      ++changed_;
      std::fprintf(stderr, "%s: the caller's environment came back as %s, not %s\n", call,
                   describe(after).c_str(), describe(before_).c_str());
    }
    return take(reply);
  }

  void network(const std::vector<int> &widths, const std::string &activations, int32_t threads,
               const std::vector<std::string> &inputs) {
    before_ = caller_environment();
    const std::string created = checked(
        Velmora_NewNetworkFloat32(layers_text(widths).c_str(), activations.c_str(),
                                  repeated("true", widths.size()).c_str(), 7, threads),
        "creation");
    const int64_t handle = handle_of(created);
    replies_.push_back(checked(Velmora_PerturbWeights(handle, 0.1, 42), "perturbation"));
    replies_.push_back(checked(Velmora_PerturbWeights(handle, DBL_MAX, 42), "perturbation"));
    if (accelerator_) replies_.push_back(checked(Velmora_EnableGPU(handle), "EnableGPU"));
    for (const std::string &input : inputs) {
      replies_.push_back(checked(Velmora_Call(handle, "Forward", input.c_str()), "Forward"));
      replies_.push_back(checked(Velmora_Call(handle, "ExtractOutput", "[]"), "ExtractOutput"));
    }
    Velmora_Free(handle);
    if (!(caller_environment() == before_)) {
      ++changed_;
      std::fprintf(stderr, "Free changed the caller's environment\n");
    }
  }

  bool accelerator_;
  std::vector<std::string> replies_;
  CallerEnvironment before_{};
  int changed_ = 0;
};

// Runs `child` in a child process; "exit 0" when it returned true, else how
// it ended.
inline std::string run_in_child(const std::function<bool()> &child) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) _exit(child() ? 0 : 1);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return "no child";
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status)) +
                                  (WTERMSIG(status) == SIGFPE ? " (SIGFPE)" : "");
  return "exit " + std::to_string(WEXITSTATUS(status));
}

inline bool same_replies(const std::vector<std::string> &got, const std::vector<std::string> &expected,
                         const char *who) {
  bool same = got.size() == expected.size();
  for (std::size_t i = 0; same && i < got.size(); ++i) {
    if (got[i] != expected[i]) {
      std::fprintf(stderr, "%s, reply %zu: %.300s\nexpected: %.300s\n", who, i, got[i].c_str(),
                   expected[i].c_str());
      same = false;
    }
  }
  return same;
}

// The child: the session first under traps and `rounding` (with two flags
// already raised), so that it starts the library's threads; then in the
// default environment on this thread, and on another thread, started after
// the traps were turned off.
inline bool session_under_traps(int rounding, bool accelerator) {
  std::feclearexcept(FE_ALL_EXCEPT);
  std::fesetround(rounding);
  std::feraiseexcept(FE_INEXACT | FE_UNDERFLOW);
  feenableexcept(kTraps);
  TrapSession trapped(accelerator);
  const std::vector<std::string> under_traps = trapped.run();
  fedisableexcept(kTraps);
  std::fesetround(FE_TONEAREST);
  std::feclearexcept(FE_ALL_EXCEPT);

  TrapSession plain(accelerator);
  const std::vector<std::string> expected = plain.run();
  TrapSession other_thread(accelerator);
  std::vector<std::string> later;
  std::thread([&] { later = other_thread.run(); }).join();

  std::string all;
  for (const std::string &reply : expected) all += reply;
  bool ok = trapped.changed_environments() + plain.changed_environments() +
                other_thread.changed_environments() ==
            0;
  if (all.find("Infinity") == std::string::npos || all.find("NaN") == std::string::npos ||
      all.find("outside the range of a float") == std::string::npos) {
    std::fprintf(stderr, "the default session shows no Infinity, NaN or range refusal\n");
    ok = false;
  }
  ok &= same_replies(under_traps, expected, "under traps");
  ok &= same_replies(later, expected, "a later thread without traps");
  return ok;
}

struct RoundingCase {
  const char *name;
  int rounding;
};

inline const RoundingCase kRoundingCases[] = {{"to nearest", FE_TONEAREST},
                                              {"upward", FE_UPWARD},
                                              {"downward", FE_DOWNWARD},
                                              {"toward zero", FE_TOWARDZERO}};

inline void expect_no_trap_under_any_rounding(bool accelerator) {
  for (const RoundingCase &c : kRoundingCases) {
    EXPECT_EQ(run_in_child([&] { return session_under_traps(c.rounding, accelerator); }),
              "exit 0")
        << "traps on, rounding " << c.name;
  }
}

}  // namespace brimwend::testing

#endif
