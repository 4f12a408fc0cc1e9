#include "text/description_json.h"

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

#include "core/error.h"
#include "text/json_events.h"
#include "text/json_text.h"

namespace brimwend {
namespace {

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
