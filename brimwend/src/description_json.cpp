#include "description_json.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "reply.h"

namespace brimwend {
namespace {

rapidjson::Document parse_array(const char *text, const std::string &name) {
  if (text == nullptr) throw Error(name + " text is null");
  rapidjson::Document document;
  // Iterative: deep nesting in a hostile text must not exhaust the stack.
  document.Parse<rapidjson::kParseIterativeFlag>(text);
  if (document.HasParseError()) {
    throw Error(name + " is not valid JSON: " +
                rapidjson::GetParseError_En(document.GetParseError()) + " (at byte " +
                std::to_string(document.GetErrorOffset()) + ")");
  }
  if (!document.IsArray()) throw Error(name + " must be a JSON array");
  return document;
}

std::string entry(const std::string &name, std::size_t index) {
  return name + "[" + std::to_string(index) + "]";
}

std::size_t positive_member(const rapidjson::Value &layer, const char *key,
                            const std::string &where) {
  const auto member = layer.FindMember(key);
  if (member == layer.MemberEnd()) throw Error(where + " has no \"" + key + "\"");
  const rapidjson::Value &value = member->value;
  if (!value.IsUint64() || value.GetUint64() == 0) {
    throw Error(where + " \"" + key + "\" must be a positive integer");
  }
  if (value.GetUint64() > kMaxParameters) {
    throw Error(where + " \"" + key + "\" is " + std::to_string(value.GetUint64()) +
                ", more than the " + std::to_string(kMaxParameters) + " values a layer may have");
  }
  return static_cast<std::size_t>(value.GetUint64());
}

// RapidJSON keeps every member of an object, so a repeated key would
// silently mean its first value. Sorted rather than compared pairwise: a
// hostile layer object may hold hundreds of thousands of keys.
void check_unique_keys(const rapidjson::Value &layer, const std::string &where) {
  std::vector<std::string_view> names;
  names.reserve(layer.MemberCount());
  for (auto member = layer.MemberBegin(); member != layer.MemberEnd(); ++member) {
    names.emplace_back(member->name.GetString(), member->name.GetStringLength());
  }
  std::sort(names.begin(), names.end());
  const auto repeated = std::adjacent_find(names.begin(), names.end());
  if (repeated != names.end()) {
    throw Error(where + " has the key " + quoted(*repeated) + " more than once");
  }
}

std::vector<std::size_t> read_layers(const char *text) {
  const rapidjson::Document layers = parse_array(text, "layers");
  if (layers.Size() < 2) {
    throw Error("layers must list at least two layers (input and output); got " +
                std::to_string(layers.Size()));
  }
  std::vector<std::size_t> sizes;
  for (rapidjson::SizeType i = 0; i < layers.Size(); ++i) {
    const std::string where = entry("layers", i);
    if (!layers[i].IsObject()) throw Error(where + " must be an object with Width and Height");
    check_unique_keys(layers[i], where);
    const std::size_t width = positive_member(layers[i], "Width", where);
    const std::size_t height = positive_member(layers[i], "Height", where);
    if (width > kMaxParameters / height) {
      throw Error(where + " Width x Height exceeds the " + std::to_string(kMaxParameters) +
                  " values a layer may have");
    }
    sizes.push_back(width * height);
  }
  return sizes;
}

void check_length(const rapidjson::Document &list, const std::string &name, std::size_t layers) {
  if (list.Size() != layers) {
    throw Error(name + " has " + std::to_string(list.Size()) + " entries but layers has " +
                std::to_string(layers));
  }
}

std::vector<Activation> read_activations(const char *text, std::size_t layers) {
  const rapidjson::Document names = parse_array(text, "activations");
  check_length(names, "activations", layers);
  std::vector<Activation> activations(layers);
  for (rapidjson::SizeType i = 0; i < names.Size(); ++i) {
    const std::string where = entry("activations", i);
    if (!names[i].IsString()) throw Error(where + " must be a string");
    const std::string_view name(names[i].GetString(), names[i].GetStringLength());
    if (!activation_from_name(name, activations[i])) {
      throw Error(where + " names an unknown activation " + quoted(name) +
                  " (known: linear, relu, sigmoid, tanh, leaky_relu, softmax)");
    }
  }
  return activations;
}

void read_fully_connected(const char *text, std::size_t layers) {
  const rapidjson::Document flags = parse_array(text, "fully_connected");
  check_length(flags, "fully_connected", layers);
  for (rapidjson::SizeType i = 0; i < flags.Size(); ++i) {
    const std::string where = entry("fully_connected", i);
    if (!flags[i].IsBool()) throw Error(where + " must be true or false");
    if (!flags[i].GetBool()) {
      throw Error(where + " is false: layer " + std::to_string(i) +
                  " would not be fully connected, and only fully connected layers are supported");
    }
  }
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

void read_empty_argument_list(const char *args) {
  const rapidjson::Document list = parse_array(args, "args");
  if (!list.Empty()) {
    throw Error("takes no arguments: args must be [], got " + std::to_string(list.Size()) +
                " elements");
  }
}

}  // namespace brimwend
