// The built shared library through its seven functions: reply formats,
// handles, output rows and use from several threads.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>

#include <cfenv>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "c_api_support.h"

namespace brimwend::testing {
namespace {

TEST(CApi, BenchmarkSequenceGivesTheDocumentedReplies) {
  const int64_t handle = create_network({784, 64, 10});
  ASSERT_GE(handle, 1);

  Json perturbed(take(Velmora_PerturbWeights(handle, 0.1, 42)));
  ASSERT_TRUE(perturbed.has("changed"));
  EXPECT_EQ(perturbed.document["changed"].GetUint64(), perturbed.document["of"].GetUint64());

  Json cpu(take(Velmora_DisableGPU(handle)));
  ASSERT_TRUE(cpu.has("device"));
  EXPECT_STREQ(cpu.document["device"].GetString(), "cpu");
  EXPECT_TRUE(cpu.has("backend"));

  const std::string input = input_text(784, {1});
  const std::string forward = take(Velmora_Call(handle, "Forward", input.c_str()));
  EXPECT_TRUE(Json(forward).has("rows")) << forward;
  EXPECT_LT(forward.size(), 100u);  // the output is not echoed

  const std::string output = take(Velmora_Call(handle, "ExtractOutput", "[]"));
  EXPECT_EQ(output.find("[["), output.find('[') ) << output;
  const auto rows = output_rows(handle);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].size(), 10u);

  // Whether or not an accelerator can be used here, the CPU comes back unchanged.
  take(Velmora_EnableGPU(handle));
  take(Velmora_DisableGPU(handle));
  EXPECT_TRUE(Json(take(Velmora_Call(handle, "Forward", input.c_str()))).has("rows"));
  EXPECT_EQ(output_rows(handle), rows);
  Velmora_Free(handle);
}

// The names of the process's threads, from /proc.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  if (DIR *tasks = opendir("/proc/self/task")) {
    while (const dirent *entry = readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      names.push_back(name);
    }
    closedir(tasks);
  }
  return names;
}

// The process's threads named as the library names its workers.
std::ptrdiff_t workers() {
  const std::vector<std::string> names = thread_names();
  return std::count(names.begin(), names.end(), "brimwend-worker");
}

// The most threads DisableGPU's "threads" names for any layer.
std::size_t most_threads_in_reply(int64_t handle) {
  const std::string threads = Json(take(Velmora_DisableGPU(handle))).document["threads"].GetString();
  std::size_t most = 0;
  for (std::size_t at = 0; at < threads.size();) {
    if (std::isdigit(static_cast<unsigned char>(threads[at])) &&
        (at == 0 || threads[at - 1] == ' ' || threads[at - 1] == ',')) {
      std::size_t end = at;
      const std::size_t count = std::stoul(threads.substr(at), &end);
      if (at + end >= threads.size() || threads[at + end] == ' ') most = std::max(most, count);
      at += end;
    } else {
      ++at;
    }
  }
  return most;
}

// The workers start when a network whose plan uses them is made, not in its
// first passes, as many as its plan uses, named; a network on one thread
// starts none.
TEST(CApi, WorkersStartWithTheFirstNetworkThatUsesThem) {
  if (thread_names().size() != 1) GTEST_SKIP() << "another test of this process started a thread";
  const std::string layers = layers_text({784, 1024, 10});
  const std::string relu = repeated("\"relu\"", 3), flags = repeated("true", 3);
  const int64_t one = handle_of(
      take(Velmora_NewNetworkFloat32(layers.c_str(), relu.c_str(), flags.c_str(), 1, 1)));
  ASSERT_NE(one, 0);
  EXPECT_EQ(workers(), 0);
  EXPECT_EQ(most_threads_in_reply(one), 1u);
  const int64_t automatic = handle_of(
      take(Velmora_NewNetworkFloat32(layers.c_str(), relu.c_str(), flags.c_str(), 1, 0)));
  ASSERT_NE(automatic, 0);
  const std::size_t planned = most_threads_in_reply(automatic);
  cpu_set_t cpus;
  ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
  EXPECT_EQ(planned, std::min<std::size_t>(CPU_COUNT(&cpus), 24))
      << "3.1 MiB of weights at 128 KiB a thread, up to the CPUs";
  EXPECT_EQ(workers(), static_cast<std::ptrdiff_t>(planned - 1));
  Velmora_Free(automatic);
  Velmora_Free(one);
}

TEST(CApi, HandlesAreNeverReused) {
  const int64_t first = create_network({3, 2});
  Velmora_Free(first);
  const int64_t second = create_network({3, 2});
  EXPECT_GT(second, first);
  EXPECT_TRUE(Json(take(Velmora_DisableGPU(first))).has("error"));
  EXPECT_TRUE(Json(take(Velmora_DisableGPU(second))).has("device"));
  Velmora_Free(second);
  Velmora_Free(second);  // unknown now: ignored
  Velmora_FreeCString(nullptr);
}

TEST(CApi, OutputHasOneRowPerInputRowAndRoundTrips) {
  const int64_t handle = create_network({20, 30, 4});
  take(Velmora_Call(handle, "Forward", input_text(20, {1, 2, 3}).c_str()));
  const auto batch = output_rows(handle);
  ASSERT_EQ(batch.size(), 3u);
  take(Velmora_Call(handle, "Forward", input_text(20, {2}).c_str()));
  const auto single = output_rows(handle);
  ASSERT_EQ(single.size(), 1u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(batch[1][i], single[0][i], 1e-6);
  Velmora_Free(handle);
}

TEST(CApi, ExtractOutputsEmptyArgumentListMayHoldWhitespace) {
  const int64_t handle = create_network({3, 2});
  take(Velmora_Call(handle, "Forward", input_text(3, {1}).c_str()));
  for (const char *args : {"[]", " [ ] ", "\t[\n\r]\n"}) {
    const std::string reply = take(Velmora_Call(handle, "ExtractOutput", args));
    EXPECT_EQ(rows_of_output(reply).size(), 1u) << reply;
  }
  Velmora_Free(handle);
}

TEST(CApi, SeveralThreadsShareTheTableAndANetwork) {
  const int64_t shared = create_network({784, 300, 300, 10});
  const std::string input = input_text(784, {5});
  take(Velmora_Call(shared, "Forward", input.c_str()));
  const auto expected = output_rows(shared);

  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        const int64_t own = create_network({784, 32, 10});
        if (!Json(take(Velmora_Call(own, "Forward", input.c_str()))).has("rows")) ++failures[t];
        Velmora_Free(own);
        // Another thread may run a pass in between: ExtractOutput may then
        // hold its output, which is the same.
        take(Velmora_Call(shared, "Forward", input.c_str()));
        if (output_rows(shared) != expected) ++failures[t];
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  Velmora_Free(shared);
}

// The texts of the passes: short decimals and long fractions in one row,
// and a batch. Made in the default mode: printf rounds in the caller's.
std::vector<std::string> pass_inputs() {
  std::string long_fractions = "[[[";
  for (int i = 0; i < 784; ++i) {
    long_fractions += (i ? "," : "") + std::to_string(i % 97) + ".1234567890123e-" +
                      std::to_string(i % 5);
  }
  long_fractions += "]]]";
  return {input_text(784, {1}), long_fractions, input_text(784, {1, 2, 3, 4, 5})};
}

// Every reply of a sequence of calls but the creation's (whose handle is
// new each time): perturbation, the passes and their outputs.
std::vector<std::string> replies_of_a_session(int32_t threads,
                                              const std::vector<std::string> &inputs) {
  std::vector<std::string> replies;
  const std::string created = take(Velmora_NewNetworkFloat32(
      layers_text({784, 64, 10}).c_str(), repeated("\"relu\"", 3).c_str(),
      repeated("true", 3).c_str(), 1, threads));
  const int64_t handle = handle_of(created);
  replies.push_back(take(Velmora_PerturbWeights(handle, 0.1, 42)));
  for (const std::string &input : inputs) {
    replies.push_back(take(Velmora_Call(handle, "Forward", input.c_str())));
    replies.push_back(take(Velmora_Call(handle, "ExtractOutput", "[]")));
  }
  Velmora_Free(handle);
  return replies;
}

// A host that sets another rounding mode, or flushes subnormals, on its
// thread gets the same replies as one that leaves the default, and its mode
// back after every call.
TEST(CApi, RepliesDoNotDependOnTheCallersFloatingPointMode) {
  for (int32_t threads : {1, 2}) {
    const std::vector<std::string> inputs = pass_inputs();
    const std::vector<std::string> expected = replies_of_a_session(threads, inputs);
    struct Mode {
      const char *name;
      int rounding;
      unsigned flush_bits;  // flush-to-zero and denormals-are-zero
    };
    for (const Mode mode : {Mode{"upward", FE_UPWARD, 0}, Mode{"downward", FE_DOWNWARD, 0},
                            Mode{"toward zero", FE_TOWARDZERO, 0},
                            Mode{"flushing subnormals", FE_TONEAREST, 0x8040}}) {
      ASSERT_EQ(std::fesetround(mode.rounding), 0);
#if defined(__SSE2__)
      const unsigned mode_csr = _mm_getcsr();
      _mm_setcsr(mode_csr | mode.flush_bits);
#else
      if (mode.flush_bits != 0) continue;
#endif
      const std::vector<std::string> replies = replies_of_a_session(threads, inputs);
      const int rounding_after = std::fegetround();
#if defined(__SSE2__)
      const unsigned csr_after = _mm_getcsr();
      _mm_setcsr(mode_csr);
      EXPECT_EQ(csr_after, (mode_csr | mode.flush_bits)) << mode.name;
#endif
      std::fesetround(FE_TONEAREST);
      EXPECT_EQ(rounding_after, mode.rounding) << mode.name;
      ASSERT_EQ(replies.size(), expected.size());
      for (std::size_t i = 0; i < replies.size(); ++i) {
        EXPECT_EQ(replies[i], expected[i]) << mode.name << ", threads " << threads << ", reply " << i;
      }
    }
  }
}

}  // namespace
}  // namespace brimwend::testing
