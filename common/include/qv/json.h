// JSON for both programs: a strict pull reader, a generic value, record
// reading in object or array form, and the compact and pretty writers.
//
// Hand-written on purpose: the programs promise behaviour that no general
// JSON library gives together: the exact reading-error texts with their line
// and column (the status window shows them), repeated keys that are an error
// in records but replace the earlier member in maps and generic values,
// records given as objects or as arrays of their fields, exact unsigned
// integer types, a nesting limit that skipped members do not count against,
// and two byte-exact output forms (compact messages, pretty state files).
//
// Error texts and positions: a position is the line (1 + line feeds before
// the place) and the column (bytes of that line up to and including the
// place). Errors found while looking at the next byte point at that byte;
// errors found after consuming a token point at its last byte. A control
// character in a skipped string points at the byte before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/function_ref.h"

namespace qv::json {

struct Error {
  std::string message;
  std::size_t line = 0;  // 0 when the error has no position
  std::size_t column = 0;

  // `message`, followed by " at line L column C" when it has a position.
  std::string text() const;
};

template <class T>
using Result = std::expected<T, Error>;

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

// A number as it was written: an unsigned integer, a negative integer, or a
// number with a fraction or exponent (or an integer too large for 64 bits).
struct Number {
  enum class Form { Unsigned, Negative, Float };
  Form form = Form::Unsigned;
  std::uint64_t u = 0;  // Form::Unsigned
  std::int64_t i = 0;   // Form::Negative (always below 0)
  double f = 0;         // Form::Float

  bool operator==(const Number&) const = default;
};

class Value {
 public:
  enum class Kind { Null, Bool, Number, String, Array, Object };

  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(Number n) : v_(n) {}
  Value(std::uint64_t u) : v_(Number{Number::Form::Unsigned, u, 0, 0}) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }

  // Each accessor gives nullptr when the value is of another kind.
  const bool* as_bool() const { return std::get_if<bool>(&v_); }
  const Number* as_number() const { return std::get_if<Number>(&v_); }
  const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  const Array* as_array() const { return std::get_if<Array>(&v_); }
  const Object* as_object() const { return std::get_if<Object>(&v_); }
  Array* as_array() { return std::get_if<Array>(&v_); }
  Object* as_object() { return std::get_if<Object>(&v_); }

  bool operator==(const Value&) const = default;

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> v_;
};

// How a record field behaves when it is missing.
enum class Presence {
  Required,  // missing in an object or an array: an error
  Optional,  // missing in an object: absent; in an array: an error (it may be null there)
  Defaulted  // missing in an object, or after the last element of an array: its default
};

struct Field {
  std::string_view key;
  Presence presence = Presence::Required;
};

struct RecordShape {
  std::string_view name;  // "JobRecord" gives "struct JobRecord" and "struct JobRecord with 6 elements"
  std::span<const Field> fields;
};

// Reads one document. Every read skips white space (space, tab, line feed,
// carriage return) first.
class Reader {
 public:
  // Arrays and objects read by value(), record(), sequence() and map() may
  // nest `max_depth` levels; skip() is not limited.
  explicit Reader(std::string_view document, int max_depth = 127);

  // A JSON string (escapes decoded, UTF-8 checked).
  Result<std::string> string(std::string_view expected = "a string");
  Result<bool> boolean(std::string_view expected = "a boolean");
  // Unsigned integers: no sign, fraction or exponent, within the type's range.
  Result<std::uint64_t> u64();
  Result<std::uint32_t> u32();
  Result<std::uint16_t> u16();
  // Any value; in objects a repeated key replaces the earlier member.
  Result<Value> value();
  // Any well-formed value, discarded.
  Result<void> skip();
  // When the next value is null, consumes it and gives true; else consumes
  // nothing and gives false.
  Result<bool> null_if_next();

  // A JSON array; `element` reads each element from this reader.
  Result<void> sequence(std::string_view expected, FunctionRef<Result<void>(Reader&)> element);
  // A JSON object read as a map; `member` reads each member's value.
  Result<void> map(std::string_view expected,
                   FunctionRef<Result<void>(Reader&, std::string key)> member);
  // A record as an object (keys in any order, unknown keys skipped, a
  // defined key twice: "duplicate field `k`", a missing required one:
  // "missing field `k`") or as an array of its fields in declaration order.
  // `field` reads field number i from this reader. Fields not read keep
  // whatever the caller initialised them to (their defaults).
  Result<void> record(const RecordShape& shape,
                      FunctionRef<Result<void>(Reader&, std::size_t field)> field);

  // After the document's value: only white space may follow
  // ("trailing characters").
  Result<void> end();

  // An error with `message` at the current place, for callers' own checks.
  Error error_here(std::string message) const;

  // Implementation state; public only so the implementation's helpers can
  // reach it.
  std::string_view doc_;
  std::size_t index_ = 0;
  int remaining_depth_;
};

// Reads a whole document as one generic value (then end()).
Result<Value> parse(std::string_view document, int max_depth = 127);

// Appends JSON text to a string.
class Writer {
 public:
  enum class Style {
    Compact,  // no white space at all
    Pretty    // two spaces per level, ": ", one member per line, "{}" when empty
  };
  explicit Writer(std::string& out, Style style = Style::Compact);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view key);  // inside an object, before each value
  void string(std::string_view text);
  void u64(std::uint64_t n);
  void i64(std::int64_t n);
  void f64(double d);  // shortest round-trip form; NaN and infinities as null
  void boolean(bool b);
  void null();
  void value(const Value& v);  // objects in their map's (byte) order

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  std::string& out_;
  Style style_;
  struct Level {
    bool empty = true;
  };
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// Appends `text` as a JSON string: '"' and '\' escaped, \b \t \n \f \r, other
// bytes below 0x20 as \u00xx (lower-case hex), everything else unchanged.
void append_string(std::string& out, std::string_view text);

// The compact form of a value.
std::string to_compact(const Value& v);

// A double in the shortest form that reads back the same ("1.0", "0.1",
// "1e300", "1.5e-7"), as the writer prints it. Reading errors name a
// double by the same digits in plain decimal ("floating point `0.00000015`").
std::string format_double(double d);

}  // namespace qv::json
