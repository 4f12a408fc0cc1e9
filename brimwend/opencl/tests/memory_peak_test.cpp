// The accelerator's memory against the CPU backend's, for the same network
// and pass: each runs in a child process of its own, whose peak resident
// memory (VmHWM) is compared, host copies, driver and device buffers (host
// memory on a CPU device) all included; and, for a pass at the cap, how much
// the pass itself adds to the peak on each device.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "network_library.h"
#include "pass_checks.h"

namespace {

const char *self_path = nullptr;

// A field of /proc/self/status in kB: "VmHWM:" (the peak) or "VmRSS:".
long status_kb(const std::string &field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return -1;
}

// Brings the peak down to what is resident now (Linux 4.0 and later; where
// it cannot, the peak so far stays, and a growth measured from here only
// comes out larger).
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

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
// `rows` rows of 0.5s and reads the output; prints what was resident just
// before the pass (its text made, the peak brought down to it), and the
// peak after the pass and after the read.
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
  const long width = std::atol(widths.c_str());
  std::string row = "[0.5";
  for (long v = 1; v < width; ++v) row += ",0.5";
  row += "]";
  std::string input;
  input.reserve(std::size_t(rows) * (row.size() + 1) + 4);
  input = "[[";
  for (long r = 0; r < rows; ++r) (input += r ? "," : "") += row;
  input += "]]";
  reset_peak();
  const long before = status_kb("VmRSS:");
  const std::string forward = taken(Velmora_Call(handle, "Forward", input.c_str()));
  const long after_forward = status_kb("VmHWM:");
  const std::string output = taken(Velmora_Call(handle, "ExtractOutput", "[]"));
  const long after_output = status_kb("VmHWM:");
  if (switched.find("error") != std::string::npos || forward.find("error") != std::string::npos ||
      output.rfind("{\"output\":", 0) != 0) {
    std::printf("failed: %s %s %.200s\n", switched.c_str(), forward.c_str(), output.c_str());
    return 1;
  }
  std::printf("peak %ld %ld %ld\n", before, after_forward, after_output);
  return 0;
}

struct Peaks {
  long before = -1, after_forward = -1, after_output = -1;
};

Peaks peaks_in_child(const std::string &device, const std::string &widths, long rows, int layers) {
  const std::string command = std::string(self_path) + " --child " + device + " " + widths + " " +
                              std::to_string(rows) + " " + std::to_string(layers);
  FILE *child = popen(command.c_str(), "r");
  Peaks peaks;
  if (child == nullptr) return peaks;
  char line[512] = {0};
  if (std::fgets(line, sizeof line, child) == nullptr ||
      std::sscanf(line, "peak %ld %ld %ld", &peaks.before, &peaks.after_forward,
                  &peaks.after_output) != 3) {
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
  // When set, the pass may raise the peak by at most this many times what
  // its rows and output take as floats, on either device; 0 leaves it.
  double most_growth = 0;
};

void PrintTo(const MemoryCase &c, std::ostream *out) { *out << c.name; }

class AcceleratorMemory : public ::testing::TestWithParam<MemoryCase> {};

// The input layer's and the output layer's widths.
long first_width(const std::string &widths) { return std::atol(widths.c_str()); }
long last_width(const std::string &widths) {
  return std::atol(widths.c_str() + widths.rfind(',') + 1);
}

// A large batch through narrow layers (once 16 floats a value) and one
// wide layer (once a value buffer per layer and a zero-filled host copy),
// both large enough that the driver's own memory (its compiler's included,
// when its cache of built kernels is cold) is not what is compared; and a
// pass at the cap, whose rows and output are 512 MiB, which a copy of
// either beside them (once both, on a CPU device) would take past the
// bound.
TEST_P(AcceleratorMemory, PeakStaysWithinItsBounds) {
  const MemoryCase &c = GetParam();
  const Peaks cpu = peaks_in_child("cpu", c.widths, c.rows, c.layers);
  const Peaks accelerator = peaks_in_child("accelerator", c.widths, c.rows, c.layers);
  ASSERT_GT(cpu.after_forward, 0);
  ASSERT_GT(accelerator.after_forward, 0);
  std::printf("peak kB after the pass: cpu %ld, accelerator %ld; after the output: cpu %ld, "
              "accelerator %ld; the pass's growth: cpu %ld, accelerator %ld\n",
              cpu.after_forward, accelerator.after_forward, cpu.after_output,
              accelerator.after_output, cpu.after_forward - cpu.before,
              accelerator.after_forward - accelerator.before);
  EXPECT_LE(accelerator.after_forward, cpu.after_forward * 3 / 2);
  EXPECT_LE(accelerator.after_output, cpu.after_output * 3 / 2);
  if (c.most_growth == 0) return;
  const double pass_kb =
      double(c.rows) * double(first_width(c.widths) + last_width(c.widths)) * sizeof(float) / 1024;
  EXPECT_LE(cpu.after_forward - cpu.before, c.most_growth * pass_kb) << "cpu";
  EXPECT_LE(accelerator.after_forward - accelerator.before, c.most_growth * pass_kb)
      << "accelerator";
}

INSTANTIATE_TEST_SUITE_P(
    Passes, AcceleratorMemory,
    ::testing::Values(MemoryCase{"LargeBatch", "1,1,1", long{1} << 24, 3},
                      MemoryCase{"WideLayer", "1,33554432,1", 1, 3},
                      // 2^26 values, the most a pass may hold.
                      MemoryCase{"AtTheCap", "4096,4096", 16384, 2, 1.1}),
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
