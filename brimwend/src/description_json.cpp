#include "description_json.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "reply.h"

namespace brimwend {
namespace {

// The texts are read as a stream of events, and only what the description
// needs is kept, so that a hostile text costs little more than its own size.
// Nesting is capped as it is read: a description needs two levels, and the
// reader's own stack grows with the depth.
constexpr std::size_t kMaxNesting = 64;

// A value as far as a description cares.
struct Token {
  enum Kind { null, boolean, integer, other_number, string, array, object };
  Token(Kind of = null) : kind(of) {}  // NOLINT: a kind alone makes a token
  Kind kind;
  bool flag = false;       // a boolean's value
  uint64_t count = 0;      // a non-negative integer's value
  std::string_view text;   // a string's bytes, valid during the call only
};

// Hands every value to Derived with its depth (0 for the whole text, 1 for the
// elements of the top-level array, 2 for the members of such an element), the
// start of an array or object included, and every key and every close too.
template <typename Derived>
class EventReader : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, EventReader<Derived>> {
 public:
  bool Null() { return value({Token::null}); }
  bool Bool(bool flag) {
    Token token{Token::boolean};
    token.flag = flag;
    return value(token);
  }
  // Only "-0" arrives here with a value of at least 0.
  bool Int(int number) { return Int64(number); }
  bool Int64(int64_t number) {
    return number < 0 ? value({Token::other_number}) : Uint64(static_cast<uint64_t>(number));
  }
  bool Uint(unsigned number) { return Uint64(number); }
  bool Uint64(uint64_t number) {
    Token token{Token::integer};
    token.count = number;
    return value(token);
  }
  bool Double(double) { return value({Token::other_number}); }
  bool String(const char *text, rapidjson::SizeType length, bool) {
    Token token{Token::string};
    token.text = std::string_view(text, length);
    return value(token);
  }
  bool StartObject() { return open(Token::object); }
  bool Key(const char *text, rapidjson::SizeType length, bool) {
    derived().key(depth_, std::string_view(text, length));
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return open(Token::array); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  bool too_deep() const { return too_deep_; }

 private:
  Derived &derived() { return static_cast<Derived &>(*this); }
  bool value(const Token &token) {
    derived().value(depth_, token);
    return true;
  }
  bool open(Token::Kind kind) {
    derived().value(depth_, {kind});
    too_deep_ = ++depth_ > kMaxNesting;
    return !too_deep_;
  }
  bool close() {
    derived().closed(--depth_);
    return true;
  }

  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

// Throws Error for a null text, a text nested too deeply or one that is not JSON.
template <typename Handler>
void read_events(const char *text, const std::string &name, Handler &handler) {
  if (text == nullptr) throw Error(name + " text is null");
  rapidjson::Reader reader;
  rapidjson::StringStream stream(text);
  const rapidjson::ParseResult result =
      reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler);
  if (handler.too_deep()) {
    throw Error(name + " nests arrays or objects more than " + std::to_string(kMaxNesting) +
                " deep");
  }
  if (result.IsError()) {
    throw Error(name + " is not valid JSON: " + rapidjson::GetParseError_En(result.Code()) +
                " (at byte " + std::to_string(result.Offset()) + ")");
  }
}

std::string entry(const std::string &name, std::size_t index) {
  return name + "[" + std::to_string(index) + "]";
}

// What the top level of a list is: whether it is an array, how many elements
// it has, and the first fault found in them.
struct ListShape {
  bool is_array = false;
  std::size_t count = 0;
  std::string first_fault;

  void check(const std::string &name) const {
    if (!is_array) throw Error(name + " must be a JSON array");
  }
  void check_length(const std::string &name, std::size_t layers) const {
    if (count != layers) {
      throw Error(name + " has " + std::to_string(count) + " entries but layers has " +
                  std::to_string(layers));
    }
  }
  void check_elements() const {
    if (!first_fault.empty()) throw Error(first_fault);
  }
};

// A list of plain values: each element goes to `check`, which answers the
// fault it finds, or nothing.
class ElementList : public EventReader<ElementList> {
 public:
  using Check = std::function<std::string(std::size_t index, const Token &element)>;
  explicit ElementList(Check check) : check_(std::move(check)) {}

  void value(std::size_t depth, const Token &token) {
    if (depth == 0) shape.is_array = token.kind == Token::array;
    if (depth != 1) return;
    const std::size_t index = shape.count++;
    if (shape.first_fault.empty()) shape.first_fault = check_(index, token);
  }
  void key(std::size_t, std::string_view) {}
  void closed(std::size_t) {}

  ListShape shape;

 private:
  Check check_;
};

// One element of the layers list while it is read.
struct LayerObject {
  enum Member { width, height, other };
  std::string where;
  Member current = other;
  bool given[2] = {false, false};
  Token values[2];  // Width and Height as first given
  // Every key, for the repeated-key check: their bytes one after another and
  // each one's place, a few bytes per key whatever the text (a deque, so that
  // growing never holds two copies).
  std::string key_bytes;
  std::deque<std::pair<uint32_t, uint32_t>> keys;

  void add_key(std::string_view key) {
    current = key == "Width" ? width : key == "Height" ? height : other;
    if (key_bytes.size() + key.size() > UINT32_MAX) throw std::bad_alloc();
    keys.emplace_back(static_cast<uint32_t>(key_bytes.size()), static_cast<uint32_t>(key.size()));
    key_bytes.append(key);
  }
  void add_value(const Token &token) {
    if (current == other || given[current]) return;
    values[current] = token;
    values[current].text = {};
    given[current] = true;
  }

  // RapidJSON's documents keep every member of an object, so a repeated key
  // would silently mean its first value. Sorted rather than compared
  // pairwise: a hostile layer object may hold millions of keys.
  std::string repeated_key() {
    const auto name = [this](const std::pair<uint32_t, uint32_t> &key) {
      return std::string_view(key_bytes.data() + key.first, key.second);
    };
    const auto by_name = [&](const auto &a, const auto &b) { return name(a) < name(b); };
    const auto same_name = [&](const auto &a, const auto &b) { return name(a) == name(b); };
    std::sort(keys.begin(), keys.end(), by_name);
    const auto repeated = std::adjacent_find(keys.begin(), keys.end(), same_name);
    if (repeated == keys.end()) return {};
    return where + " has the key " + quoted(name(*repeated)) + " more than once";
  }

  std::string positive(Member member, const char *key, std::size_t &size) const {
    if (!given[member]) return where + " has no \"" + key + "\"";
    const Token &token = values[member];
    if (token.kind != Token::integer || token.count == 0) {
      return where + " \"" + key + "\" must be a positive integer";
    }
    if (token.count > kMaxLayerValues) {
      return where + " \"" + key + "\" is " + std::to_string(token.count) + ", more than the " +
             std::to_string(kMaxLayerValues) + " values a layer may have";
    }
    size = static_cast<std::size_t>(token.count);
    return {};
  }

  // The layer's value count, or the fault that keeps it from having one.
  std::string finish(std::size_t &values_count) {
    std::string fault = repeated_key();
    std::size_t width_value = 0, height_value = 0;
    if (fault.empty()) fault = positive(width, "Width", width_value);
    if (fault.empty()) fault = positive(height, "Height", height_value);
    if (fault.empty() && width_value > kMaxLayerValues / height_value) {
      fault = where + " Width x Height exceeds the " + std::to_string(kMaxLayerValues) +
              " values a layer may have";
    }
    values_count = width_value * height_value;
    return fault;
  }
};

class LayerList : public EventReader<LayerList> {
 public:
  void value(std::size_t depth, const Token &token) {
    if (depth == 0) shape.is_array = token.kind == Token::array;
    if (depth == 1) start_element(token);
    if (depth == 2 && layer_) layer_->add_value(token);
  }
  void key(std::size_t depth, std::string_view key) {
    if (depth == 2 && layer_) layer_->add_key(key);
  }
  void closed(std::size_t depth) {
    if (depth != 1 || !layer_) return;
    std::size_t values_count = 0;
    std::string fault = layer_->finish(values_count);
    layer_.reset();
    if (fault.empty()) {
      sizes.push_back(values_count);
    } else {
      shape.first_fault = std::move(fault);
    }
  }

  ListShape shape;
  std::vector<std::size_t> sizes;

 private:
  void start_element(const Token &token) {
    const std::size_t index = shape.count++;
    if (!shape.first_fault.empty()) return;  // nothing more is kept once one is at fault
    const std::string where = entry("layers", index);
    if (token.kind != Token::object) {
      shape.first_fault = where + " must be an object with Width and Height";
      return;
    }
    layer_ = std::make_unique<LayerObject>();
    layer_->where = where;
  }

  std::unique_ptr<LayerObject> layer_;
};

std::vector<std::size_t> read_layers(const char *text) {
  LayerList list;
  read_events(text, "layers", list);
  list.shape.check("layers");
  if (list.shape.count < 2) {
    throw Error("layers must list at least two layers (input and output); got " +
                std::to_string(list.shape.count));
  }
  list.shape.check_elements();
  return std::move(list.sizes);
}

std::vector<Activation> read_activations(const char *text, std::size_t layers) {
  std::vector<Activation> activations;
  ElementList list([&](std::size_t index, const Token &element) -> std::string {
    const std::string where = entry("activations", index);
    if (element.kind != Token::string) return where + " must be a string";
    Activation activation;
    if (!activation_from_name(element.text, activation)) {
      return where + " names an unknown activation " + quoted(element.text) +
             " (known: " + activation_names() + ")";
    }
    if (activations.size() < layers) activations.push_back(activation);
    return {};
  });
  read_events(text, "activations", list);
  list.shape.check("activations");
  list.shape.check_length("activations", layers);
  list.shape.check_elements();
  return activations;
}

void read_fully_connected(const char *text, std::size_t layers) {
  ElementList list([](std::size_t index, const Token &element) -> std::string {
    const std::string where = entry("fully_connected", index);
    if (element.kind != Token::boolean) return where + " must be true or false";
    if (!element.flag) {
      return where + " is false: layer " + std::to_string(index) +
             " would not be fully connected, and only fully connected layers are supported";
    }
    return {};
  });
  read_events(text, "fully_connected", list);
  list.shape.check("fully_connected");
  list.shape.check_length("fully_connected", layers);
  list.shape.check_elements();
}

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char *skip_space(const char *p) {
  while (json_space(*p)) ++p;
  return p;
}

}  // namespace

NetworkShape read_network_description(const char *layers, const char *activations,
                                      const char *fully_connected) {
  NetworkShape shape;
  shape.sizes = read_layers(layers);
  shape.activations = read_activations(activations, shape.sizes.size());
  read_fully_connected(fully_connected, shape.sizes.size());
  return shape;
}

// Byte by byte: an empty list needs no document, and a long text is refused
// at its first byte out of place.
void read_empty_argument_list(const char *args) {
  if (args == nullptr) throw Error("args text is null");
  const char *p = skip_space(args);
  if (*p != '[') {
    throw Error(*p == '\0' ? "args is not valid JSON: the text is empty"
                           : "args must be a JSON array");
  }
  p = skip_space(p + 1);
  if (*p == '\0') throw Error("args is not valid JSON: the text ended early, inside the list");
  if (*p != ']') throw Error("takes no arguments: args must be []");
  p = skip_space(p + 1);
  if (*p != '\0') throw Error("args is not valid JSON: text follows the closing ]");
}

}  // namespace brimwend
