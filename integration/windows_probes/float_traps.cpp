// A caller with floating-point traps on under the Windows build, run by
// tools/windows_check.sh: under each rounding mode, with invalid, division
// by zero and overflow unmasked through _controlfp, sums that overflow must
// answer the replies of the default mode (infinities and NaN) without a
// trap, and every call must give the caller's control words and flags back.
// Exits with 1 when they differ; a trap ends the process with its exception.
#include <float.h>
#include <xmmintrin.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "network_library.h"

namespace {

std::string take(char *reply) {
  std::string text = reply ? reply : "(null)";
  Velmora_FreeCString(reply);
  return text;
}

std::string row(const char *value) {
  std::string text = "[";
  for (int i = 0; i < 64; ++i) text += std::string(i ? "," : "") + value;
  return text + "]";
}

struct Caller {
  unsigned control, status, csr;
  bool operator==(const Caller &o) const {
    return control == o.control && status == o.status && csr == o.csr;
  }
};

Caller caller() { return {_controlfp(0, 0), _statusfp(), _mm_getcsr()}; }

// The session's replies; `changed` counts calls after which the caller's
// words were not its own.
std::vector<std::string> session(int &changed) {
  std::vector<std::string> replies;
  const Caller before = caller();
  const auto call = [&](char *reply) {
    if (!(caller() == before)) ++changed;
    replies.push_back(take(reply));
  };
  call(Velmora_NewNetworkFloat32("[{\"Width\":64,\"Height\":1},{\"Width\":8,\"Height\":1}]",
                                 "[\"linear\",\"linear\"]", "[true,true]", 7, 1));
  // {"handle":N,...}, new each time, so not kept among the replies.
  const int64_t handle = std::atoll(replies.back().c_str() + 10);
  replies.pop_back();
  call(Velmora_PerturbWeights(handle, 0.1, 42));
  for (const std::string &text : {"[[" + row("3e38") + "]]", "[[" + row("3e38") + "," +
                                       row("-3e38") + "]]", std::string("[[[1e39]]]")}) {
    call(Velmora_Call(handle, "Forward", text.c_str()));
    call(Velmora_Call(handle, "ExtractOutput", "[]"));
  }
  Velmora_Free(handle);
  if (!(caller() == before)) ++changed;
  return replies;
}

}  // namespace

int main() {
  int changed = 0;
  const std::vector<std::string> expected = session(changed);
  std::string all;
  for (const std::string &reply : expected) all += reply;
  if (all.find("Infinity") == std::string::npos) {
    std::printf("the default mode's replies show no Infinity\n");
    return 1;
  }
  const unsigned unmasked = _MCW_EM & ~(_EM_INVALID | _EM_ZERODIVIDE | _EM_OVERFLOW);
  int modes = 0;
  for (unsigned rounding : {_RC_NEAR, _RC_UP, _RC_DOWN, _RC_CHOP}) {
    _clearfp();
    _controlfp(rounding, _MCW_RC);
    _controlfp(unmasked, _MCW_EM);
    const std::vector<std::string> replies = session(changed);
    _controlfp(_MCW_EM, _MCW_EM);
    _controlfp(_RC_NEAR, _MCW_RC);
    if (replies != expected) {
      std::printf("rounding %#x with traps: other replies than the default mode's\n", rounding);
      return 1;
    }
    ++modes;
  }
  if (changed != 0) {
    std::printf("%d calls gave the caller other control words or flags back\n", changed);
    return 1;
  }
  std::printf("%zu replies identical with traps on under %d rounding modes\n", expected.size(),
              modes);
  return 0;
}
