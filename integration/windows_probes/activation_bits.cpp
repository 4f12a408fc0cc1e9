// Prints what every activation makes of a sweep of values, as bit patterns
// (the activation alone) and as the library's output texts (a forward pass
// whose every layer, the input's included, has that activation), so that
// tools/windows_check.sh can require the Windows build's identical to the
// Linux build's.
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/activation.h"
#include "network_library.h"

namespace {

constexpr std::size_t kWidth = 8;

// Both sides of every path the functions take: near zero, the polynomial's
// edge, saturation, overflow and underflow of the exponential, the
// extremes, and (for the activations alone) the non-finite values.
std::vector<float> sweep(bool finite_only) {
  std::vector<float> values;
  for (int i = -3000; i <= 3000; ++i) values.push_back(static_cast<float>(i) * 0.0123f);
  for (float v : {1e-7f, 3e-4f, 0.624f, 0.626f, 9.99f, 10.01f, 44.3f, 87.0f, 88.7f, 89.5f,
                  103.5f, 104.5f, 1e6f, FLT_MAX, 1e-40f}) {
    values.push_back(v);
    values.push_back(-v);
  }
  values.push_back(-0.0f);
  if (!finite_only) values.insert(values.end(), {INFINITY, -INFINITY, NAN});
  while (values.size() % kWidth != 0) values.push_back(0.5f);
  return values;
}

void print_alone(brimwend::Activation activation) {
  std::vector<float> values = sweep(false);
  brimwend::apply_activation(activation, values.data(), values.size() / kWidth, kWidth, 0, kWidth);
  for (std::size_t i = 0; i < values.size(); ++i) {
    uint32_t bits;
    std::memcpy(&bits, &values[i], sizeof bits);
    std::printf("%08" PRIx32 "%c", bits, i % kWidth == kWidth - 1 ? '\n' : ' ');
  }
}

std::string list_of(const char *item) {
  std::string text = "[";
  for (int l = 0; l < 3; ++l) text += std::string(l ? "," : "") + item;
  return text + "]";
}

// Each value written so that it reads back as the same float.
std::string input_text() {
  const std::vector<float> values = sweep(true);
  std::string text = "[[";
  char number[32];
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::snprintf(number, sizeof number, "%.9g", static_cast<double>(values[i]));
    text += std::string(i % kWidth == 0 ? (i ? "],[" : "[") : ",") + number;
  }
  return text + "]]]";
}

void print_through_a_pass(brimwend::Activation activation) {
  const std::string layers = list_of("{\"Width\":8,\"Height\":1}");
  const std::string name = std::string("\"") + brimwend::activation_name(activation) + "\"";
  char *created = Velmora_NewNetworkFloat32(layers.c_str(), list_of(name.c_str()).c_str(),
                                            list_of("true").c_str(), 1, 1);
  long long handle = 0;
  if (created == nullptr || std::sscanf(created, "{\"handle\":%lld", &handle) != 1) handle = 0;
  std::printf("%s\n", created ? created : "(null)");
  Velmora_FreeCString(created);
  for (char *reply : {Velmora_PerturbWeights(handle, 0.5, 3),
                            Velmora_Call(handle, "Forward", input_text().c_str()),
                            Velmora_Call(handle, "ExtractOutput", "[]")}) {
    std::printf("%s\n", reply ? reply : "(null)");
    Velmora_FreeCString(reply);
  }
  Velmora_Free(handle);
}

}  // namespace

int main() {
  for (brimwend::Activation activation : brimwend::kAllActivations) {
    std::printf("%s alone\n", brimwend::activation_name(activation));
    print_alone(activation);
    std::printf("%s through a pass\n", brimwend::activation_name(activation));
    print_through_a_pass(activation);
  }
  return 0;
}
