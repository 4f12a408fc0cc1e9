// Every kind of bad input gets an error reply that says what and where, and
// nothing crashes; this table also runs under AddressSanitizer.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "c_api_support.h"
#include "pass_checks.h"

namespace brimwend::testing {
namespace {

// The good network that the creation cases damage in one place at a time. The table's lambdas can
// use these three strings without capturing them because they are at namespace scope.
const std::string kLayers = layers_text({4, 3, 2});
// One entry per layer, the input layer included: three layers need three activations and three
// flags, and a list of two or four is itself one of the cases below.
const std::string kRelu3 = repeated("\"relu\"", 3);
const std::string kTrue3 = repeated("true", 3);

// The texts are plain pointers so that a case can pass null. The defaults for `a` and `b` are
// accepted values; `b` is the CPU thread count, which one case sets to -1.
std::string create(const char *layers, const char *activations, const char *fully,
                   int32_t a = 1, int32_t b = 0) {
  return take(Velmora_NewNetworkFloat32(layers, activations, fully, a, b));
}

// For cases whose fault is in the layers text. `count` sizes the other two lists to match the
// layers the text describes, so a length mismatch is not a second fault in the input. The
// temporary strings live until `create` has returned, so the pointers stay valid throughout the
// call.
std::string create_layers(const std::string &layers, std::size_t count) {
  return create(layers.c_str(), repeated("\"relu\"", count).c_str(),
                repeated("true", count).c_str());
}

// One row of the table. The name also becomes part of the test's name, and `expected` is searched
// for inside the message, so it may leave out wording or limits that the case is not about.
struct BadInput {
  const char *name;
  std::function<std::string(int64_t network)> call;  // gets a live 4-3-2 network
  const char *expected;                              // part of the error message
};

// `args` is the whole argument list, not the matrix: in "[[[1,2,3,4]]]" the outer brackets are the
// list, the next the matrix and the inner ones its single row.
std::string forward(int64_t network, const std::string &args) {
  return take(Velmora_Call(network, "Forward", args.c_str()));
}

// Built on the first call and then kept. Creation cases ignore the handle they are given. If the
// library accepted one of these inputs, the reply would hold no "error" and the test would fail
// there.
const std::vector<BadInput> &bad_inputs() {
  static const std::vector<BadInput> table = {
      // Creation.
      {"null layers", [](int64_t) { return create(nullptr, kRelu3.c_str(), kTrue3.c_str()); },
       "layers text is null"},
      {"null activations", [](int64_t) { return create(kLayers.c_str(), nullptr, kTrue3.c_str()); },
       "activations text is null"},
      {"null flags", [](int64_t) { return create(kLayers.c_str(), kRelu3.c_str(), nullptr); },
       "fully_connected text is null"},
      {"malformed layers", [](int64_t) { return create_layers("[{\"Width\":4,", 2); },
       "layers is not valid JSON"},
      {"layers not an array", [](int64_t) { return create_layers("{\"Width\":4}", 1); },
       "layers must be a JSON array"},
      {"one layer", [](int64_t) { return create_layers(layers_text({4}), 1); },
       "at least two layers"},
      {"zero width", [](int64_t) { return create_layers(layers_text({4, 0}), 2); },
       "layers[1] \"Width\" must be a positive integer"},
      {"negative width", [](int64_t) { return create_layers(layers_text({-4, 2}), 2); },
       "layers[0] \"Width\" must be a positive integer"},
      {"fractional width",
       [](int64_t) { return create_layers("[{\"Width\":1.5,\"Height\":1},{\"Width\":2,\"Height\":1}]", 2); },
       "layers[0] \"Width\" must be a positive integer"},
      {"width as text",
       [](int64_t) { return create_layers("[{\"Width\":\"4\",\"Height\":1},{\"Width\":2,\"Height\":1}]", 2); },
       "layers[0] \"Width\" must be a positive integer"},
      {"missing height",
       [](int64_t) { return create_layers("[{\"Width\":4,\"Height\":1},{\"Width\":2}]", 2); },
       "layers[1] has no \"Height\""},
      {"width twice",
       [](int64_t) {
         // The two values differ and another key stands between them, so neither taking one of
         // them nor comparing only neighbouring keys gives the expected reply.
         return create_layers(
             "[{\"Width\":4,\"Height\":1},{\"Width\":2,\"Height\":1,\"Width\":3}]", 2);
       },
       "layers[1] has the key \"Width\" more than once"},
      {"key repeated after many others",
       [](int64_t) {
         // The repeated key comes after 300000 distinct ones. Comparing each key with all the
         // earlier ones would take about 300000 * 300000 / 2, or 45 billion, comparisons, so a
         // slow duplicate check shows up here as a very long run.
         std::string layer = "{";
         for (int k = 0; k < 300000; ++k) layer += "\"k" + std::to_string(k) + "\":0,";
         // Each generated key ends in a comma, so "Width" can follow directly. The second layer is
         // good, which leaves the repeated key as the only fault.
         return create_layers("[" + layer + "\"Width\":4,\"Height\":1,\"Width\":4}," +
                                  "{\"Width\":2,\"Height\":1}]",
                              2);
       },
       "layers[0] has the key \"Width\" more than once"},
      {"layer not an object", [](int64_t) { return create_layers("[4,2]", 2); },
       "layers[0] must be an object"},
      {"layer too large",
       [](int64_t) {
         // 2000000000 still fits a signed 32-bit integer, so it is the limit on a single width
         // that must refuse it, before any question of the area.
         return create_layers(
             "[{\"Width\":2000000000,\"Height\":2000000000},{\"Width\":2,\"Height\":1}]", 2);
       },
       "layers[0] \"Width\" is 2000000000, more than"},
      {"area too large",
       [](int64_t) {
         // Each side is within the limit for one width; only the product, 10^10, is too large. In
         // 32 bits it would wrap to 1410065408, so the area has to be computed in a wider type for
         // the check to mean anything.
         return create_layers("[{\"Width\":100000,\"Height\":100000},{\"Width\":2,\"Height\":1}]", 2);
       },
       "layers[0] Width x Height exceeds"},
      {"too many weights", [](int64_t) { return create_layers(layers_text({200000, 200000}), 2); },
       "more than 268435456 weights and biases (reached at layer 1)"},
      {"layer wider than a pass",
       [](int64_t) { return create_layers(layers_text({1, 67108865}), 2); },
       "layers[1] \"Width\" is 67108865, more than the 67108864 values a layer may have"},
      {"too many layers",
       [](int64_t) {
         // One layer here and 1024 from the loop make 1025, one past the limit. Each layer is 1 x
         // 1, which keeps the weights far below their own limit.
         std::string layers = "[{\"Width\":1,\"Height\":1}";
         for (int l = 1; l < 1025; ++l) layers += ",{\"Width\":1,\"Height\":1}";
         return create_layers(layers + "]", 1025);
       },
       "the network has 1025 layers, more than the 1024 allowed"},
      {"activations too short",
       [](int64_t) { return create(kLayers.c_str(), repeated("\"relu\"", 2).c_str(), kTrue3.c_str()); },
       "activations has 2 entries but layers has 3"},
      {"unknown activation",
       [](int64_t) { return create(kLayers.c_str(), "[\"relu\",\"gelu\",\"relu\"]", kTrue3.c_str()); },
       "activations[1] names an unknown activation \"gelu\""},
      {"activation not text",
       [](int64_t) { return create(kLayers.c_str(), "[\"relu\",1,\"relu\"]", kTrue3.c_str()); },
       "activations[1] must be a string"},
      {"activation with odd bytes",
       [](int64_t) { return create(kLayers.c_str(), "[\"relu\",\"\xff\\n\\\"\",\"relu\"]", kTrue3.c_str()); },
       "activations[1] names an unknown activation"},
      {"layer not fully connected",
       [](int64_t) { return create(kLayers.c_str(), kRelu3.c_str(), "[true,true,false]"); },
       "fully_connected[2] is false: layer 2"},
      {"flag not boolean",
       [](int64_t) { return create(kLayers.c_str(), kRelu3.c_str(), "[true,1,true]"); },
       "fully_connected[1] must be true or false"},
      {"flags too long",
       [](int64_t) { return create(kLayers.c_str(), kRelu3.c_str(), repeated("true", 4).c_str()); },
       "fully_connected has 4 entries but layers has 3"},
      {"negative thread count",
       [](int64_t) { return create(kLayers.c_str(), kRelu3.c_str(), kTrue3.c_str(), 1, -1); },
       "CPU thread count, must be 0 (the library chooses) or a positive limit; got -1"},
      {"deep nesting",
       [](int64_t) { return create_layers(std::string(100000, '[') + std::string(100000, ']'), 2); },
       "layers nests arrays or objects more than"},
      // Per-network operations.
      {"perturb unknown handle", [](int64_t) { return take(Velmora_PerturbWeights(987654, 0.1, 1)); },
       "PerturbWeights: unknown network handle 987654"},
      {"perturb with NaN",
       [](int64_t n) { return take(Velmora_PerturbWeights(n, std::nan(""), 1)); },
       "scale must be a finite number"},
      {"perturb with negative scale",
       [](int64_t n) { return take(Velmora_PerturbWeights(n, -0.5, 1)); },
       "scale must be a finite number of at least 0"},
      {"disable unknown handle", [](int64_t) { return take(Velmora_DisableGPU(0)); },
       "DisableGPU: unknown network handle 0"},
      {"enable unknown handle", [](int64_t) { return take(Velmora_EnableGPU(-3)); },
       "EnableGPU: unknown network handle -3"},
      {"call unknown handle",
       [](int64_t) { return take(Velmora_Call(55555, "Forward", "[[[1,2,3,4]]]")); },
       "Forward: unknown network handle 55555"},
      {"null method", [](int64_t n) { return take(Velmora_Call(n, nullptr, "[]")); },
       "method name is null"},
      {"unknown method", [](int64_t n) { return take(Velmora_Call(n, "Backward", "[]")); },
       "Call: unknown method \"Backward\""},
      // Forward's argument list.
      {"null args", [](int64_t n) { return take(Velmora_Call(n, "Forward", nullptr)); },
       "Forward: args text is null"},
      {"malformed args", [](int64_t n) { return forward(n, "[[[1,2,3,4]]"); }, "not valid JSON"},
      {"args not an array", [](int64_t n) { return forward(n, "{\"x\":1}"); },
       "args must be a JSON array"},
      {"no argument", [](int64_t n) { return forward(n, "[]"); }, "args is empty"},
      {"two arguments", [](int64_t n) { return forward(n, "[[[1,2,3,4]],[[1,2,3,4]]]"); },
       "takes one argument, a matrix; args holds more"},
      {"matrix not an array", [](int64_t n) { return forward(n, "[7]"); },
       "args[0] must be a matrix"},
      {"no rows", [](int64_t n) { return forward(n, "[[]]"); }, "args[0] holds no rows"},
      {"row not an array", [](int64_t n) { return forward(n, "[[[1,2,3,4],5]]"); },
       "args[0][1] must be an array of numbers"},
      {"short row", [](int64_t n) { return forward(n, "[[[1,2,3,4],[1,2,3]]]"); },
       "args[0][1] has 3 values; the input layer has 4"},
      {"long row", [](int64_t n) { return forward(n, "[[[1,2,3,4,5]]]"); },
       "args[0][0] has more than 4 values; the input layer has 4"},
      {"text in a row", [](int64_t n) { return forward(n, "[[[1,2,\"3\",4]]]"); },
       "args[0][0][2] is not a number"},
      {"boolean in a row", [](int64_t n) { return forward(n, "[[[1,true,3,4]]]"); },
       "args[0][0][1] is not a number"},
      {"null in a row", [](int64_t n) { return forward(n, "[[[null,2,3,4]]]"); },
       "args[0][0][0] is not a number"},
      {"beyond float range", [](int64_t n) { return forward(n, "[[[1,2,3,1e39]]]"); },
       "args[0][0][3] is outside the range of a float"},
      {"just past the range of a float", [](int64_t n) { return forward(n, "[[[1,2,3,-3.4028236e38]]]"); },
       "args[0][0][3] is outside the range of a float"},
      {"number form JSON forbids", [](int64_t n) { return forward(n, "[[[1,2,.5,4]]]"); },
       "args is not valid JSON at args[0][0][2]"},
      {"unclosed row", [](int64_t n) { return forward(n, "[[[1,2,3,4],[1,2,3,4]"); },
       "the text ended early"},
      {"text after the list", [](int64_t n) { return forward(n, "[[[1,2,3,4]]] 5"); },
       "not valid JSON"},
      {"pass too large",
       [](int64_t) {
         // Needs its own network, with a middle layer of 2^20 values. The limit of 67108864 is
         // 2^26, so 64 rows just fit and 300 do not. The network itself has about three million
         // weights and biases, well within what creation allows.
         const std::string layers = layers_text({1, 1 << 20, 1});
         Json created(create_layers(layers, 3));
         const int64_t wide = created.document["handle"].GetInt64();
         // `repeated` writes the brackets and commas of a JSON array, so this is already the
         // matrix; the brackets added in the call below make it the argument list.
         const std::string rows = repeated("[0]", 300);
         std::string reply = forward(wide, "[" + rows + "]");
         // The test frees only the network it made itself, so this one has to be freed here. The
         // reply is a separate string and outlives it.
         Velmora_Free(wide);
         return reply;
       },
       "more than 64 rows of up to 1048576 values exceed the 67108864 values a pass may hold"},
      // ExtractOutput.
      {"extract before any pass", [](int64_t n) { return take(Velmora_Call(n, "ExtractOutput", "[]")); },
       "ExtractOutput: no forward pass has run"},
      {"extract with arguments", [](int64_t n) { return take(Velmora_Call(n, "ExtractOutput", "[1]")); },
       "ExtractOutput: takes no arguments"},
      {"extract with malformed args", [](int64_t n) { return take(Velmora_Call(n, "ExtractOutput", "[")); },
       "ExtractOutput: args is not valid JSON"},
      {"extract with text after []",
       [](int64_t n) { return take(Velmora_Call(n, "ExtractOutput", " [ ] ]")); },
       "ExtractOutput: args is not valid JSON"},
      {"extract with an empty array inside",
       [](int64_t n) { return take(Velmora_Call(n, "ExtractOutput", "[[]]")); },
       "ExtractOutput: takes no arguments"},
      {"extract with an object", [](int64_t n) { return take(Velmora_Call(n, "ExtractOutput", "{}")); },
       "ExtractOutput: args must be a JSON array"},
  };
  return table;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadInput. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const BadInput &input, std::ostream *out) { *out << input.name; }

// The leading `::` is needed: inside brimwend::testing a plain `testing::` would name this
// namespace, not GoogleTest's. The parameterized tests run as suite Table/BadInputs, so the plain
// TEST(BadInputs, ...) tests below form a separate suite and may have another fixture class.
class BadInputs : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputs, GetAnErrorReplySayingWhatAndWhere) {
  const int64_t network = create_network({4, 3, 2});
  // Handles start at 1, which is why 0 and -3 serve as unknown ones in the table. Without a live
  // network the per-network cases would be refused for their handle instead of their own fault.
  ASSERT_GE(network, 1);
  const std::string reply = GetParam().call(network);
  // Freed before the checks on the reply, because a failing ASSERT returns from the test at once.
  Velmora_Free(network);
  Json json(reply);
  ASSERT_TRUE(json.has("error")) << reply;
  const std::string message = json.document["error"].GetString();
  EXPECT_NE(message.find(GetParam().expected), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Table, BadInputs, ::testing::ValuesIn(bad_inputs()),
                         [](const ::testing::TestParamInfo<BadInput> &info) {
                           std::string name = info.param.name;
                           // GoogleTest allows only letters, digits and underscores in a name and
                           // needs each to be unique, so two names in the table must not differ in
                           // punctuation alone. "extract with text after []" becomes
                           // "extract_with_text_after___". The cast is there because isalnum is
                           // undefined for negative char values.
                           for (char &c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST(BadInputs, ARefusedForwardLeavesNoOutputBehind) {
  expect_refused_passes_leave_no_output([](int64_t) {});
}

// Weights are stored as floats: a scale that could take any of them past
// FLT_MAX is refused before anything changes.
TEST(BadInputs, APerturbationBeyondTheRangeOfAFloatIsRefusedAndChangesNothing) {
  // Linear layers pass their sums on unchanged, so a changed weight is not hidden as it could be
  // by relu, which turns negative sums into 0.
  const int64_t network = create_network({4, 3, 2}, "linear");
  const std::string input = input_text(4, {1});
  take(Velmora_Call(network, "Forward", input.c_str()));
  const Rows before = output_rows(network);
  // 2.8e38 is itself below FLT_MAX, about 3.4e38, so comparing the scale alone with FLT_MAX would
  // let it through. The last value is the largest double, where the library's own bound could
  // overflow if computed carelessly.
  for (double scale : {1e39, 2.8e38, 1e300, std::numeric_limits<double>::max()}) {
    SCOPED_TRACE(scale);
    Json reply(take(Velmora_PerturbWeights(network, scale, 7)));
    ASSERT_TRUE(reply.has("error"));
    EXPECT_NE(std::string(reply.document["error"].GetString())
                  .find("would take weights beyond the range of a float; nothing changed"),
              std::string::npos)
        << reply.document["error"].GetString();
    // The pass is run again so that the rows come from the weights as they are now, not from the
    // pass before the refusal. The comparison is exact: the same weights and input must give the
    // same values.
    take(Velmora_Call(network, "Forward", input.c_str()));
    EXPECT_EQ(output_rows(network), before);
  }
  // A large scale that stays in range is applied.
  Json applied(take(Velmora_PerturbWeights(network, 1e37, 7)));
  ASSERT_TRUE(applied.has("changed"));
  // All weights and biases: 4 * 3 + 3 = 15 into the middle layer and 3 * 2 + 2 = 8 into the last,
  // 23 together.
  EXPECT_EQ(applied.document["changed"].GetUint64(), 23u);
  Velmora_Free(network);
}

// Damaged copies of a good input: each reply is valid JSON, an error or a
// pass, whatever the damage.
TEST(BadInputs, DamagedInputsNeverBreakTheLibrary) {
  const int64_t network = create_network({8, 5, 3});
  const std::string good = input_text(8, {1, 2});
  // JSON's punctuation, pieces of numbers, a control byte and a byte that is never valid in UTF-8.
  // The terminating zero is left out of the choice below, since it would cut the text short at the
  // C interface.
  const char damage[] = "[]{},:\"\\-+.eE0x \x01\xff";
  // A fixed start makes each run produce the same 3000 texts, so a failure can be repeated.
  unsigned state = 12345;
  for (int trial = 0; trial < 3000; ++trial) {
    std::string text = good;
    // One to four edits, each trial starting again from the good text, so damage does not build up
    // and the text cannot become empty.
    for (int edits = 1 + trial % 4; edits > 0; --edits) {
      // Unsigned arithmetic wraps, as this generator needs. Multiplier and increment are both odd,
      // so the lowest bit flips at each step: edits alternate between erasing and replacing,
      // beginning with an erase. Position and byte are taken from higher bits.
      state = state * 1103515245u + 12345u;
      const std::size_t at = (state >> 8) % text.size();
      const char byte = damage[(state >> 20) % (sizeof damage - 1)];
      if (state & 1) text[at] = byte; else text.erase(at, 1);
    }
    const std::string reply = forward(network, text);
    Json json(reply);
    // Both outcomes are allowed because some damage leaves a readable matrix, such as a digit
    // turned into 0.
    ASSERT_TRUE(json.has("error") || json.has("rows")) << text << " -> " << reply;
    // Only the form of this reply is checked, since whether there is output to extract depends on
    // how the pass above ended.
    ASSERT_TRUE(Json(take(Velmora_Call(network, "ExtractOutput", "[]"))).valid());
  }
  Velmora_Free(network);
}

}  // namespace
}  // namespace brimwend::testing
