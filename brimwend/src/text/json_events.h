// Reads a JSON text as RapidJSON's stream of events, so that a reader keeps
// only what it needs of the text: a hostile text costs little more than its
// own size.
#ifndef BRIMWEND_JSON_EVENTS_H
#define BRIMWEND_JSON_EVENTS_H

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace brimwend {

// Nesting is capped as it is read: the reader's own stack grows with the
// depth, and the library's texts need two levels.
constexpr std::size_t kMaxNesting = 64;

// A value as far as the library's texts care.
struct Token {
  enum Kind { null, boolean, integer, other_number, string, array, object };
  Token(Kind of = null) : kind(of) {}  // implicit: a kind alone makes a token
  Kind kind;
  bool flag = false;       // a boolean's value
  uint64_t count = 0;      // a non-negative integer's value
  std::string_view text;   // a string's bytes, valid during the call only
};

// Hands every value to Derived (value, key, closed) with its depth (0 for the whole text, 1 for the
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

}  // namespace brimwend

#endif
