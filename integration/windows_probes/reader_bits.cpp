// Prints, for a few texts of Forward's input, the bit pattern of every float
// the library's reader makes of them, on its plain path and with steps of
// four and of eight: tools/windows_check.sh compares this output of the
// Linux and the Windows builds byte for byte.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "text/matrix_json.h"

namespace {

const char *const kNumbers[] = {
    "0.98765432109876543210", "0.9876543", "0.5000000000000000000001",
    "1.00000005960464477539062500000000001", "1.000000059604644775390625",
    "0.1000000000000000055511151231257827021181583404541015625",
    "3.4028235677973365e38", "1.17549435082228750796873653722224568e-38",
    "7.00649232162408535461864791e-46", "7.00649232162408535461864792e-46",
    "1.401298464324817070923729583289916131280e-45", "-0.000000000000000000000000000000000000000001",
    "123456789012345678901234567890", "9.99999999999999999999999999e-39",
    "2.7182818284590452353602874713526624977572470936999595749669676277",
};

// A row of short decimals, long enough for steps of eight.
std::string short_decimals() {
  std::string row;
  uint32_t state = 42;
  for (int i = 0; i < 64; ++i) {
    state = state * 1103515245u + 12345u;
    char number[16];
    std::snprintf(number, sizeof number, "%s%u.%06u", i ? "," : "", state % 10,
                  (state >> 8) % 1000000);
    row += number;
  }
  return row;
}

void print(brimwend::MatrixReader &reader, const std::string &row, std::size_t width) {
  brimwend::InputBatch batch;
  try {
    reader.read(("[[[" + row + "]]]").c_str(), width, batch);
  } catch (const brimwend::Error &error) {
    std::printf("error: %s\n", error.what());
    return;
  }
  for (float value : batch.values) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    std::printf("%08x\n", static_cast<unsigned>(bits));
  }
}

}  // namespace

int main() {
  using brimwend::DecimalSteps;
  for (DecimalSteps steps : {DecimalSteps::one, DecimalSteps::four, DecimalSteps::eight}) {
    brimwend::MatrixReader reader(steps);
    std::printf("%s path\n", brimwend::decimal_steps_name(reader.steps()));
    for (const char *number : kNumbers) print(reader, number, 1);
    print(reader, short_decimals(), 64);
  }
  return 0;
}
