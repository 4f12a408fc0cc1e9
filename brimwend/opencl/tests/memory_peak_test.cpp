// The accelerator's memory against the CPU backend's, for the same network
// and pass: each runs in a child process of its own, whose peak resident
// memory (VmHWM) is compared, host copies, driver and device buffers (host
// memory on a CPU device) all included.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "network_library.h"
#include "pass_checks.h"

namespace {

const char *self_path = nullptr;

long peak_resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::string taken(char *reply) {
  std::string text = reply ? reply : "(null)";
  Velmora_FreeCString(reply);
  return text;
}

std::string layers_text(const std::string &widths) {
  std::string text = "[";
  std::size_t start = 0;
  while (start < widths.size()) {
    const std::size_t end = std::min(widths.find(',', start), widths.size());
    text += (text.size() > 1 ? ",{\"Width\":" : "{\"Width\":") + widths.substr(start, end - start) +
            ",\"Height\":1}";
    start = end + 1;
  }
  return text + "]";
}

// Child: creates the network, moves it to the device, runs one pass of
// `rows` rows of one value and reads the output; prints the peak after the
// pass and after the read.
int run_child(const std::string &device, const std::string &widths, long rows, int layers) {
  std::string activations = "[", fully = "[";
  for (int l = 0; l < layers; ++l) {
    activations += l ? ",\"relu\"" : "\"relu\"";
    fully += l ? ",true" : "true";
  }
  const std::string created = taken(Velmora_NewNetworkFloat32(
      layers_text(widths).c_str(), (activations + "]").c_str(), (fully + "]").c_str(), 1, 0));
  const long long handle = std::atoll(created.c_str() + std::strlen("{\"handle\":"));
  const std::string switched =
      taken(device == "cpu" ? Velmora_DisableGPU(handle) : Velmora_EnableGPU(handle));
  std::string input = "[[";
  for (long r = 0; r < rows; ++r) input += r ? ",[0.5]" : "[0.5]";
  input += "]]";
  const std::string forward = taken(Velmora_Call(handle, "Forward", input.c_str()));
  const long after_forward = peak_resident_kb();
  const std::string output = taken(Velmora_Call(handle, "ExtractOutput", "[]"));
  const long after_output = peak_resident_kb();
  if (switched.find("error") != std::string::npos || forward.find("error") != std::string::npos ||
      output.rfind("{\"output\":", 0) != 0) {
    std::printf("failed: %s %s %.200s\n", switched.c_str(), forward.c_str(), output.c_str());
    return 1;
  }
  std::printf("peak %ld %ld\n", after_forward, after_output);
  return 0;
}

struct Peaks {
  long after_forward = -1, after_output = -1;
};

Peaks peaks_in_child(const std::string &device, const std::string &widths, long rows, int layers) {
  const std::string command = std::string(self_path) + " --child " + device + " " + widths + " " +
                              std::to_string(rows) + " " + std::to_string(layers);
  FILE *child = popen(command.c_str(), "r");
  Peaks peaks;
  if (child == nullptr) return peaks;
  char line[512] = {0};
  if (std::fgets(line, sizeof line, child) == nullptr ||
      std::sscanf(line, "peak %ld %ld", &peaks.after_forward, &peaks.after_output) != 2) {
    ADD_FAILURE() << device << " child: " << line;
  }
  pclose(child);
  return peaks;
}

struct MemoryCase {
  const char *name;
  const char *widths;  // comma-separated, input layer first
  long rows;
  int layers;
};

void PrintTo(const MemoryCase &c, std::ostream *out) { *out << c.name; }

class AcceleratorMemory : public ::testing::TestWithParam<MemoryCase> {};

// A large batch through narrow layers (once 16 floats a value) and one
// wide layer (once a value buffer per layer and a zero-filled host copy),
// both large enough that the driver's own memory (its compiler's included,
// when its cache of built kernels is cold) is not what is compared.
TEST_P(AcceleratorMemory, PeakStaysWithinHalfAgainTheCpuPath) {
  const MemoryCase &c = GetParam();
  const Peaks cpu = peaks_in_child("cpu", c.widths, c.rows, c.layers);
  const Peaks accelerator = peaks_in_child("accelerator", c.widths, c.rows, c.layers);
  ASSERT_GT(cpu.after_forward, 0);
  ASSERT_GT(accelerator.after_forward, 0);
  std::printf("peak kB after the pass: cpu %ld, accelerator %ld; after the output: cpu %ld, "
              "accelerator %ld\n",
              cpu.after_forward, accelerator.after_forward, cpu.after_output,
              accelerator.after_output);
  EXPECT_LE(accelerator.after_forward, cpu.after_forward * 3 / 2);
  EXPECT_LE(accelerator.after_output, cpu.after_output * 3 / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Passes, AcceleratorMemory,
    ::testing::Values(MemoryCase{"LargeBatch", "1,1,1", long{1} << 24, 3},
                      MemoryCase{"WideLayer", "1,33554432,1", 1, 3}),
    [](const ::testing::TestParamInfo<MemoryCase> &info) { return info.param.name; });

TEST(AcceleratorPasses, AManyRowPassLeavesOnlyWhatOneRowPassesNeed) {
  brimwend::testing::expect_many_rows_leave_one_row_buffers([](int64_t handle) {
    const std::string reply = taken(Velmora_EnableGPU(handle));
    ASSERT_EQ(reply.find("error"), std::string::npos) << reply;
  });
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 6 && std::strcmp(argv[1], "--child") == 0) {
    return run_child(argv[2], argv[3], std::atol(argv[4]), std::atoi(argv[5]));
  }
  self_path = argv[0];
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
