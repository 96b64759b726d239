// Tests of the JSON reader, records, generic values and the two writers.
#include "qv/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace qv::json {
namespace {

// Turns a result into one comparable text. A success becomes the marker "(no error)", so a case
// that expects an error fails with a readable difference.
template <class T>
std::string error_text(const Result<T>& r) {
  return r ? std::string("(no error)") : r.error().text();
}

bool is_digit_char(char c) { return c >= '0' && c <= '9'; }

// Opens levels brackets, inserts inner, then closes them all: nested(2, "1") is "[[1]]". The depth
// tests build their documents with it.
std::string nested(std::size_t levels, std::string_view inner = "") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// ---------------------------------------------------------------------------
// Two small records shaped like the status application's: a six-field job
// with two defaulted fields, and a seven-field snapshot with two optional ones.

struct Job {
  std::string intent_id, state, printer, os_job_id;
  std::uint64_t updated_at_ms = 0;
  std::string error_code;
  // The defaulted comparison lets EXPECT_EQ compare whole jobs in the record tests.
  bool operator==(const Job&) const = default;
};

// The order of these entries gives the index the record reader passes to the callback and the
// element order of the array form. A Defaulted field may be left out of an object, and error_code,
// the trailing one, may also be left out of an array.
constexpr Field kJobFields[] = {
    {"intent_id"}, {"state"}, {"printer"}, {"os_job_id", Presence::Defaulted},
    {"updated_at_ms"}, {"error_code", Presence::Defaulted},
};
// The first argument is the name that errors use, as in "expected struct JobRecord with 6
// elements".
constexpr RecordShape kJobShape{"JobRecord", kJobFields};

Result<void> read_job(Reader& r, Job& job) {
  return r.record(kJobShape, [&](Reader& in, std::size_t field) -> Result<void> {
    // Each string is read into this local first, so a failed read leaves the Job member unchanged
    // and its error goes back to r.record.
    Result<std::string> text;
    switch (field) {
      case 0: text = in.string(); if (text) job.intent_id = *text; break;
      case 1: text = in.string(); if (text) job.state = *text; break;
      case 2: text = in.string(); if (text) job.printer = *text; break;
      case 3: text = in.string(); if (text) job.os_job_id = *text; break;
      case 4: {
        auto n = in.u64();
        if (!n) return std::unexpected(n.error());
        job.updated_at_ms = *n;
        return {};
      }
      // Index 5 is error_code; as the default branch it would also take any other index.
      default: text = in.string(); if (text) job.error_code = *text; break;
    }
    if (!text) return std::unexpected(text.error());
    return {};
  });
}

struct Snap {
  std::string host_path;
  bool host_installed = false, browser_registered = false;
  std::vector<std::string> queues;
  std::vector<Job> jobs;
  std::optional<std::uint64_t> last_contact_ms;
  std::optional<std::string> warning;
};

constexpr Field kSnapFields[] = {
    {"host_path"}, {"host_installed"}, {"browser_registered"}, {"queues"}, {"jobs"},
    {"last_contact_ms", Presence::Optional}, {"warning", Presence::Optional},
};
constexpr RecordShape kSnapShape{"Snapshot", kSnapFields};

// Chooses what to read by field index, as read_job does. Fields 5 and 6 are Optional: a JSON null
// leaves them empty, and any other value must be a u64 or a string.
Result<void> read_snap_field(Reader& in, Snap& s, std::size_t field) {
  switch (field) {
    case 0: {
      // The argument names what was expected, so a number here reads "expected path string" in the
      // error.
      auto t = in.string("path string");
      if (!t) return std::unexpected(t.error());
      s.host_path = *t;
      return {};
    }
    case 1:
    case 2: {
      auto b = in.boolean();
      if (!b) return std::unexpected(b.error());
      (field == 1 ? s.host_installed : s.browser_registered) = *b;
      return {};
    }
    case 3:
      // Each element comes with its own Reader; the text argument names the expected kind when the
      // member is not an array, as in "expected a sequence".
      return in.sequence("a sequence", [&](Reader& e) -> Result<void> {
        auto t = e.string();
        if (!t) return std::unexpected(t.error());
        s.queues.push_back(*t);
        return {};
      });
    case 4:
      return in.sequence("a sequence", [&](Reader& e) -> Result<void> {
        Job job;
        // Nested records use the same read_job, so a bad job inside the snapshot reports its error
        // at its own position in the whole document.
        if (auto ok = read_job(e, job); !ok) return ok;
        s.jobs.push_back(job);
        return {};
      });
    case 5: {
      // null_if_next consumes a null and reports true; otherwise it consumes nothing and reports
      // false, so u64 below still sees the value. A broken literal such as nul is an error.
      auto null = in.null_if_next();
      if (!null) return std::unexpected(null.error());
      if (*null) return {};
      auto n = in.u64();
      if (!n) return std::unexpected(n.error());
      s.last_contact_ms = *n;
      return {};
    }
    default: {
      auto null = in.null_if_next();
      if (!null) return std::unexpected(null.error());
      if (*null) return {};
      auto t = in.string();
      if (!t) return std::unexpected(t.error());
      s.warning = *t;
      return {};
    }
  }
}

// Reads one Snapshot document. end() then rejects anything but white space after the record, which
// the record read alone does not check.
Result<Snap> read_snap(std::string_view doc) {
  Reader r(doc);
  Snap s;
  auto ok = r.record(kSnapShape, [&](Reader& in, std::size_t f) { return read_snap_field(in, s, f); });
  if (!ok) return std::unexpected(ok.error());
  if (auto e = r.end(); !e) return std::unexpected(e.error());
  return s;
}

// Reads a whole document as one Job, with the same trailing-text check as read_snap.
Result<Job> read_job_doc(std::string_view doc) {
  Reader r(doc);
  Job job;
  if (auto ok = read_job(r, job); !ok) return std::unexpected(ok.error());
  if (auto e = r.end(); !e) return std::unexpected(e.error());
  return job;
}

// ---------------------------------------------------------------------------
// Syntax errors and their positions

struct Case {
  // The document given to the reader under test.
  std::string doc;
  // The exact error text expected, position suffix included.
  std::string error;
};

// Lines count from 1. A column counts bytes and places an error on its offending byte, so "[1,2]x"
// fails at column 6. An error at the end of the document takes the column of the last byte, and 0
// when the last line is empty.
TEST(JsonSyntax, ErrorTextsAndPositions) {
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {"[1,2]x", "trailing characters at line 1 column 6"},
      {"[1,2] \n x", "trailing characters at line 2 column 2"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2}", "key must be a string at line 1 column 8"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,\n\n", "EOF while parsing a value at line 3 column 0"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"ab\\", "EOF while parsing a string at line 1 column 4"},
      {"]", "expected value at line 1 column 1"},
      {"[}", "expected value at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"[fals]", "expected ident at line 1 column 6"},
      {"True", "expected value at line 1 column 1"},
      // Numbers.
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {".5", "expected value at line 1 column 1"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"[1e]", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1e400]", "number out of range at line 1 column 7"},
      {"1e99999999999", "number out of range at line 1 column 12"},
      // Strings.
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud83d\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud83d\\x\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\ud83d", "EOF while parsing a string at line 1 column 7"},
      {"\"\\ud83d\\", "EOF while parsing a string at line 1 column 8"},
      {"\"\\ud83d\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\xC3(\"", "invalid unicode code point at line 1 column 4"},
      {"[\"ok\", \"\xFF\"]", "invalid unicode code point at line 1 column 10"},
      {"\"\xC0\x80\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"{\"\xFF\":1}", "invalid unicode code point at line 1 column 4"},
      {"\"\xC3\\n\xA9\"", "invalid unicode code point at line 1 column 6"},
      // Lines: a line feed ends a line; the column counts bytes of the last line.
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
      {"[\n1,\n2\n,\n]", "trailing comma at line 5 column 1"},
      {"\r\n\r\n  x", "expected value at line 3 column 3"},
  };
  // The document follows a mismatch in the failure message, so the failing case can be identified.
  for (const auto& c : cases) EXPECT_EQ(error_text(parse(c.doc)), c.error) << c.doc;
}

TEST(JsonSyntax, AcceptsWhiteSpaceAroundEveryToken) {
  auto v = parse(" \t\r\n{ \"a\" :\n[ 1 ,\t2 ] , \"b\" : { } }\r\n ");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(to_compact(*v), "{\"a\":[1,2],\"b\":{}}");
}

TEST(JsonSyntax, ErrorWithoutPositionHasNoSuffix) {
  EXPECT_EQ((Error{"missing field `x`"}).text(), "missing field `x`");
  EXPECT_EQ((Error{"m", 3, 0}).text(), "m at line 3 column 0");
}

// ---------------------------------------------------------------------------
// Depth

TEST(JsonDepth, GenericValuesNestAtMost127Levels) {
  // The default limit is 127 levels: 127 brackets parse, and the 128th is refused at its own
  // column.
  EXPECT_TRUE(parse(nested(126)));
  EXPECT_TRUE(parse(nested(127)));
  EXPECT_EQ(error_text(parse(nested(128))), "recursion limit exceeded at line 1 column 128");
  // 127 open braces fail on the key rule at the second brace, long before depth matters.
  EXPECT_EQ(error_text(parse(std::string(127, '{'))), "key must be a string at line 1 column 2");
  // Objects count as levels too: the array, the object and 126 arrays make 128. The six bytes
  // before nested(126) place its last opening bracket at column 132.
  EXPECT_EQ(error_text(parse("[{\"a\":" + nested(126) + "}]")),
            "recursion limit exceeded at line 1 column 132");
  EXPECT_TRUE(parse("[{\"a\":" + nested(125) + "}]"));
  // Far deeper than the limit: an error, not a stack overflow.
  EXPECT_EQ(error_text(parse(std::string(8 << 20, '['))),
            "recursion limit exceeded at line 1 column 128");
  // The second argument lowers the limit: with 3, three levels parse and the fourth bracket fails
  // at column 4.
  EXPECT_TRUE(parse(nested(3), 3));
  EXPECT_EQ(error_text(parse(nested(4), 3)), "recursion limit exceeded at line 1 column 4");
}

TEST(JsonDepth, RecordCountsAsTheFirstLevel) {
  // A record holding a generic value: the record is level 1, so the value
  // may nest 126 levels.
  const Field fields[] = {{"payload", Presence::Defaulted}};
  const RecordShape shape{"Request", fields};
  // Reads the one-field shape and reads its payload as a generic value. In the array form the
  // payload is the single element.
  auto read = [&](const std::string& doc) -> Result<void> {
    Reader r(doc);
    auto ok = r.record(shape, [](Reader& in, std::size_t) -> Result<void> {
      auto v = in.value();
      if (!v) return std::unexpected(v.error());
      return {};
    });
    if (!ok) return ok;
    return r.end();
  };
  EXPECT_TRUE(read("{\"payload\":" + nested(126) + "}"));
  // The prefix {"payload": is 11 bytes, so the 127th bracket, the 128th level, sits at column 138.
  EXPECT_EQ(error_text(read("{\"payload\":" + nested(127) + "}")),
            "recursion limit exceeded at line 1 column 138");
  EXPECT_TRUE(read("[" + nested(126) + "]"));
  // In the array form the outer bracket is the record's level, so the 127th inner bracket is level
  // 128, at column 128.
  EXPECT_EQ(error_text(read("[" + nested(127) + "]")),
            "recursion limit exceeded at line 1 column 128");
  // Skipped members are not limited at all.
  EXPECT_TRUE(read("{\"other\":" + nested(100000) + ",\"payload\":1}"));
  const std::string deep(8 << 20, '[');
  // 8 MiB of nesting each way inside the unknown member "other" is still accepted.
  EXPECT_TRUE(read("{\"other\":" + deep + std::string(8 << 20, ']') + "}"));
  // Left unclosed, it fails at the last byte: the 9 bytes of {"other": plus 8 MiB of brackets.
  EXPECT_EQ(error_text(read("{\"other\":" + deep)),
            "EOF while parsing a list at line 1 column " + std::to_string(9 + (8 << 20)));
}

TEST(JsonDepth, SkipChecksSyntaxLikeValue) {
  // Reader::skip must report the same syntax errors and positions as parse, except where the notes
  // below mark a difference.
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:1}", "key must be a string at line 1 column 2"},
      {"[{\"a\":[}]", "expected value at line 1 column 8"},
      {"[nulx]", "expected ident at line 1 column 5"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      // A control character in a skipped string is placed before it (a read
      // string places it on itself): a line feed does not start a new line.
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"[\n\"ab\nc\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 3"},
      {"{\"a\x01\":1}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"[\"\\n\x1f\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      // A skipped number cut off by the end of the document is invalid.
      {"-", "invalid number at line 1 column 1"},
      {"[1.", "invalid number at line 1 column 3"},
      {"1e", "invalid number at line 1 column 2"},
      {"{\"a\":1E+", "invalid number at line 1 column 8"},
      {"[-2.5e-", "invalid number at line 1 column 7"},
      {"[[[[", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":{\"b\":", "EOF while parsing a value at line 1 column 10"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh Reader, so no state carries over from the case before.
    Reader r(c.doc);
    EXPECT_EQ(error_text(r.skip()), c.error) << c.doc;
  }
  // Skipping checks syntax, not range nor UTF-8, and accepts unpaired
  // surrogate escapes (they are well-formed JSON).
  for (std::string doc : {"1e400", "-18446744073709551617", "\"\xFF\"", "\"\\udc00\\ud800\"",
                          "{\"\xC0\":[1,{\"b\":null}],\"c\":\"\\\"\"}", "[[],[[]],{}]"}) {
    Reader r(doc);
    EXPECT_TRUE(r.skip()) << doc;
    EXPECT_TRUE(r.end()) << doc;
  }
}

// ---------------------------------------------------------------------------
// Numbers

TEST(JsonNumbers, FormsAreKept) {
  using Form = Number::Form;
  struct NumberCase {
    std::string doc;
    Form form;
    std::uint64_t u;
    std::int64_t i;
    double f;
  };
  // Non-negative integers that fit a u64 are Unsigned and negative ones that fit an i64 are
  // Negative. Everything else is Float: -0, any fraction or exponent, and integers out of range.
  // The fields of the other forms stay 0.
  const std::vector<NumberCase> cases = {
      {"0", Form::Unsigned, 0, 0, 0},
      {"1", Form::Unsigned, 1, 0, 0},
      {"18446744073709551615", Form::Unsigned, 18446744073709551615u, 0, 0},
      {"-1", Form::Negative, 0, -1, 0},
      {"-9223372036854775808", Form::Negative, 0, std::numeric_limits<std::int64_t>::min(), 0},
      {"-9223372036854775809", Form::Float, 0, 0, -9223372036854775809.0},
      {"-0", Form::Float, 0, 0, -0.0},
      {"1.0", Form::Float, 0, 0, 1.0},
      {"3e2", Form::Float, 0, 0, 300.0},
      {"3E+2", Form::Float, 0, 0, 300.0},
      {"25e-1", Form::Float, 0, 0, 2.5},
      {"-0.5", Form::Float, 0, 0, -0.5},
      {"18446744073709551616", Form::Float, 0, 0, 18446744073709551616.0},
      {"123456789012345678901234567890.5e-10", Form::Float, 0, 0, 12345678901234567890.12345678905},
      {"1e-400", Form::Float, 0, 0, 0.0},
      {"1e-99999999999", Form::Float, 0, 0, 0.0},
      {"0e99999999999", Form::Float, 0, 0, 0.0},
      {"1.7976931348623157e308", Form::Float, 0, 0, 1.7976931348623157e308},
      {"5e-324", Form::Float, 0, 0, 5e-324},
      {"0.1", Form::Float, 0, 0, 0.1},
  };
  for (const auto& c : cases) {
    auto v = parse(c.doc);
    ASSERT_TRUE(v) << c.doc << ": " << v.error().text();
    const Number* n = v->as_number();
    ASSERT_NE(n, nullptr) << c.doc;
    EXPECT_EQ(n->form, c.form) << c.doc;
    EXPECT_EQ(n->u, c.u) << c.doc;
    EXPECT_EQ(n->i, c.i) << c.doc;
    EXPECT_EQ(n->f, c.f) << c.doc;
  }
  // -0.0 equals 0.0 in the comparisons above, so signbit checks that -0 and a negative underflow
  // keep their sign.
  EXPECT_TRUE(std::signbit(parse("-0")->as_number()->f));
  EXPECT_TRUE(std::signbit(parse("-1e-400")->as_number()->f));
}

// u64, u32 and u16 reject another kind of value with "invalid type" and an integer out of range
// with "invalid value". An integer too large even for i64 is still named by its digits as an
// integer, though parse stores it as a Float.
TEST(JsonNumbers, UnsignedReadersCheckKindAndRange) {
  struct U {
    std::string doc;
    int bits;
    std::string error;  // empty: accepted
  };
  // Scalars are placed on their last byte, and a sequence or map on the byte before its opening
  // bracket: "  [1]" gives column 2 and "{}" column 0.
  const std::vector<U> cases = {
      {"0", 64, ""},
      {" 18446744073709551615 ", 64, ""},
      {"4294967295", 32, ""},
      {"65535", 16, ""},
      {"65536", 16, "invalid value: integer `65536`, expected u16 at line 1 column 5"},
      {"4294967296", 32, "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"18446744073709551616", 64,
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 20"},
      {"-18446744073709551616", 32,
       "invalid value: integer `-18446744073709551616`, expected u32 at line 1 column 21"},
      {"-9223372036854775809", 64,
       "invalid value: integer `-9223372036854775809`, expected u64 at line 1 column 20"},
      {"-1", 64, "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {"-0", 32, "invalid type: floating point `-0.0`, expected u32 at line 1 column 2"},
      {"1.0", 32, "invalid type: floating point `1.0`, expected u32 at line 1 column 3"},
      {"3e2", 32, "invalid type: floating point `300.0`, expected u32 at line 1 column 3"},
      {"1.5", 64, "invalid type: floating point `1.5`, expected u64 at line 1 column 3"},
      {"1e400", 64, "number out of range at line 1 column 5"},
      {"\"1\"", 64, "invalid type: string \"1\", expected u64 at line 1 column 3"},
      {"null", 16, "invalid type: null, expected u16 at line 1 column 4"},
      {"true", 16, "invalid type: boolean `true`, expected u16 at line 1 column 4"},
      {"  [1]", 64, "invalid type: sequence, expected u64 at line 1 column 2"},
      {"{}", 64, "invalid type: map, expected u64 at line 1 column 0"},
      {"x", 64, "expected value at line 1 column 1"},
      {"", 64, "EOF while parsing a value at line 1 column 0"},
      {"01", 64, "invalid number at line 1 column 2"},
  };
  for (const auto& c : cases) {
    Reader r(c.doc);
    std::string got;
    // The first result is only tested, so on failure the same read runs on a fresh Reader to get
    // its error text.
    if (c.bits == 64) got = r.u64() ? "" : error_text(Reader(c.doc).u64());
    if (c.bits == 32) got = r.u32() ? "" : error_text(Reader(c.doc).u32());
    if (c.bits == 16) got = r.u16() ? "" : error_text(Reader(c.doc).u16());
    EXPECT_EQ(got, c.error) << c.doc;
  }
  // Leading white space is skipped, and the largest u32 is accepted.
  Reader r(" 4294967295");
  EXPECT_EQ(r.u32().value(), 4294967295u);
  Reader r16("65535");
  EXPECT_EQ(r16.u16().value(), 65535);
}

// The number that a "floating point" error names, from reading `doc` as a
// string.
std::string float_named(std::string_view doc) {
  // Reads the document as a string so that any number makes a type error naming it.
  const std::string text = error_text(Reader(doc).string());
  const std::string head = "invalid type: floating point `";
  const std::size_t end = text.find("`, expected a string");
  // Any other text comes back in parentheses, which the checks below reject because "(" can never
  // appear in a number.
  if (text.rfind(head, 0) != 0 || end == std::string::npos) return "(" + text + ")";
  return text.substr(head.size(), end - head.size());
}

TEST(JsonNumbers, FloatsInErrorsArePlainDecimal) {
  // The shortest digits that read back, never an exponent, ".0" when integral.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.5", "1.5"},
      {"0.1", "0.1"},
      {"123.456", "123.456"},
      {"100.0", "100.0"},
      {"-12.5e3", "-12500.0"},
      {"1e16", "10000000000000000.0"},
      {"1e21", "1" + std::string(21, '0') + ".0"},
      {"1e300", "1" + std::string(300, '0') + ".0"},
      {"1.5e300", "15" + std::string(299, '0') + ".0"},
      {"18446744073709551616", "18446744073709552000.0"},
      {"1.7976931348623157e308", "17976931348623157" + std::string(292, '0') + ".0"},
      {"-1.7976931348623157e308", "-17976931348623157" + std::string(292, '0') + ".0"},
      {"0.000001", "0.000001"},
      {"1E-7", "0.0000001"},
      {"1.5e-7", "0.00000015"},
      {"-2.5e-10", "-0.00000000025"},
      {"2.2250738585072014e-308", "0." + std::string(307, '0') + "22250738585072014"},
      {"5e-324", "0." + std::string(323, '0') + "5"},
      {"-5e-324", "-0." + std::string(323, '0') + "5"},
      {"0e5", "0.0"},
      {"-0", "-0.0"},
      {"-0.0", "-0.0"},
      {"-1e-400", "-0.0"},
  };
  // For 18446744073709551616 the shortest digits are 18446744073709552, padded with zeros up to
  // the decimal point and followed by ".0".
  for (const auto& [doc, named] : cases) EXPECT_EQ(float_named(doc), named) << doc;

  // Across the whole range: the named number reads back as the same double,
  // has no exponent, and keeps exactly the shortest round-trip digits.
  std::mt19937_64 bits(20240611);
  // Random 64-bit patterns cover every exponent. NaN and infinities are skipped, since JSON has no
  // form for them.
  for (int k = 0; k < 20000; ++k) {
    const double d = std::bit_cast<double>(bits());
    if (!std::isfinite(d)) continue;
    char sci[64];
    // to_chars in scientific format without a precision writes the shortest digits that
    // round-trip, so doc carries exactly the digits the error must keep.
    const std::string doc(sci, std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific).ptr);
    const std::string named = float_named(doc);
    ASSERT_EQ(named.find_first_of("eE("), std::string::npos) << doc << " named " << named;
    ASSERT_NE(named.find('.'), std::string::npos) << doc << " named " << named;
    double back = 0;
    ASSERT_EQ(std::from_chars(named.data(), named.data() + named.size(), back).ec, std::errc()) << named;
    EXPECT_EQ(back, d) << doc << " named " << named;
    // Significant digits: those of the scientific form, without trailing
    // zeros of the plain form's integer part.
    std::string want, got;
    for (char c : doc.substr(0, doc.find('e')))
      if (is_digit_char(c)) want += c;
    for (char c : named)
      if (is_digit_char(c)) got += c;
    // For 1.5e-7 the plain digits 000000015 lose their leading zeros and give 15, the same as the
    // scientific mantissa; for 1e21 trailing zeros are dropped on both sides, leaving 1.
    got.erase(0, got.find_first_not_of('0'));
    want.erase(want.find_last_not_of('0') + 1);
    got.erase(got.find_last_not_of('0') + 1);
    EXPECT_EQ(got, want) << doc << " named " << named;
  }
}

// ---------------------------------------------------------------------------
// Strings

TEST(JsonStrings, EscapesAndSurrogatesDecode) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("")", ""},
      {R"("plain text")", "plain text"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC\u0000")", std::string("A\xC3\xA9\xE2\x82\xAC\0", 7)},
      {R"("x\ud83d\ude00y")", "x\xF0\x9F\x98\x80y"},
      {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
      {"\"caf\xC3\xA9 \xE2\x82\xAC\"", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"\"\x7F\"", "\x7F"},
  };
  for (const auto& [doc, text] : cases) {
    auto v = parse(doc);
    ASSERT_TRUE(v) << doc << ": " << v.error().text();
    ASSERT_NE(v->as_string(), nullptr);
    EXPECT_EQ(*v->as_string(), text) << doc;
    Reader r(doc);
    EXPECT_EQ(r.string().value(), text) << doc;
  }
}

TEST(JsonStrings, InvalidUtf8IsAnErrorOnlyWhenRead) {
  const std::string doc = "{\"intent_id\":\"a\",\"state\":\"s\",\"printer\":\"p\",\"updated_at_ms\":1,"
                          "\"note\":\"\xFF\xFE\"}";
  // The bad bytes sit in "note", a member unknown to JobRecord, so they are only skipped and the
  // read succeeds.
  EXPECT_TRUE(read_job_doc(doc));
  // The sequence is cut off by the closing quote, so the error falls at column 17, on that quote.
  EXPECT_EQ(error_text(read_job_doc("{\"intent_id\":\"\xE2\x82\"}")),
            "invalid unicode code point at line 1 column 17");
  // parse keeps every value, so the same bytes fail there.
  EXPECT_EQ(error_text(parse(doc)), "invalid unicode code point at line 1 column 72");
}

TEST(JsonStrings, StringReaderNamesWhatItFound) {
  const std::vector<Case> cases = {
      {"null", "invalid type: null, expected a string at line 1 column 4"},
      {"false", "invalid type: boolean `false`, expected a string at line 1 column 5"},
      {"-5", "invalid type: integer `-5`, expected a string at line 1 column 2"},
      {"1.5e300", "invalid type: floating point `15" + std::string(299, '0') +
                      ".0`, expected a string at line 1 column 7"},
      {"[\"a\"]", "invalid type: sequence, expected a string at line 1 column 0"},
      {" {", "invalid type: map, expected a string at line 1 column 1"},
      {"nulx", "expected ident at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"?", "expected value at line 1 column 1"},
  };
  // The text found is named along with its kind, and floats are named in plain decimal as in the
  // error tests above.
  for (const auto& c : cases) EXPECT_EQ(error_text(Reader(c.doc).string()), c.error) << c.doc;
  EXPECT_EQ(error_text(Reader("1").string("path string")),
            "invalid type: integer `1`, expected path string at line 1 column 1");
  EXPECT_EQ(error_text(Reader("\"x\"").boolean()),
            "invalid type: string \"x\", expected a boolean at line 1 column 3");
  // The text found is quoted with its special characters escaped.
  EXPECT_EQ(error_text(Reader(R"("a\"b\\c\n\r\t\u0000\u001b\u007f\u0085'é")").boolean()),
            "invalid type: string \"a\\\"b\\\\c\\n\\r\\t\\0\\u{1b}\\u{7f}\\u{85}'\xC3\xA9\", "
            "expected a boolean at line 1 column 42");
}

TEST(JsonStrings, BooleanAndNull) {
  Reader r(" true false null 5");
  EXPECT_EQ(r.boolean().value(), true);
  EXPECT_EQ(r.boolean().value(), false);
  EXPECT_EQ(r.null_if_next().value(), true);
  EXPECT_EQ(r.null_if_next().value(), false);  // 5 is not consumed
  EXPECT_EQ(r.u64().value(), 5u);
  EXPECT_TRUE(r.end());
  // "nil" fails at column 2, the first byte that cannot continue the literal null.
  EXPECT_EQ(error_text(Reader("nil").null_if_next()), "expected ident at line 1 column 2");
  EXPECT_EQ(error_text(Reader("0").boolean()),
            "invalid type: integer `0`, expected a boolean at line 1 column 1");
}

// ---------------------------------------------------------------------------
// Records

TEST(JsonRecord, ObjectAndArrayForms) {
  // A Job with every field set; its strings line up with both the object and the array forms
  // below.
  const Job full{"a", "s", "p", "7", 5, "E"};
  // The same Job with both Defaulted fields left empty.
  const Job defaults{"a", "s", "p", "", 5, ""};
  const std::vector<std::pair<std::string, Job>> cases = {
      {R"({"intent_id":"a","state":"s","printer":"p","os_job_id":"7","updated_at_ms":5,"error_code":"E"})", full},
      {R"({"error_code":"E","updated_at_ms":5,"os_job_id":"7","printer":"p","state":"s","intent_id":"a"})", full},
      {R"({"intent_id":"a","state":"s","printer":"p","updated_at_ms":5})", defaults},
      // Unknown keys are skipped, however often and whatever their value.
      {R"({"payload_sha256":"x","intent_id":"a","x":[1,{"y":null}],"state":"s","printer":"p",)"
       R"("x":1e999,"updated_at_ms":5,"error_message":"\udc00"})", defaults},
      {R"(["a","s","p","7",5,"E"])", full},
      {R"(["a","s","p","",5])", defaults},
      {" [ \"a\" , \"s\" , \"p\" , \"7\" , 5 , \"E\" ] ", full},
  };
  for (const auto& [doc, job] : cases) {
    auto got = read_job_doc(doc);
    ASSERT_TRUE(got) << doc << ": " << got.error().text();
    EXPECT_EQ(*got, job) << doc;
  }
}

TEST(JsonRecord, ErrorTextsAndPositions) {
  const std::vector<Case> cases = {
      {R"({"intent_id":"a","state":"s","printer":"p"})",
       "missing field `updated_at_ms` at line 1 column 43"},
      {R"({"state":"s"})", "missing field `intent_id` at line 1 column 13"},
      {"{\n  \"intent_id\": \"a\",\n  \"state\": \"s\"\n}", "missing field `printer` at line 4 column 1"},
      {"{\"intent_id\":\"a\",\"intent_id\":\"b\"}", "duplicate field `intent_id` at line 1 column 28"},
      {"{\"intent_id\":\"a\", \"intent_id\" \n :\"b\"}", "duplicate field `intent_id` at line 2 column 1"},
      {"{\"os_job_id\":\"\",\"x\":1,\"x\":2,\"os_job_id\":\"\"}",
       "duplicate field `os_job_id` at line 1 column 39"},
      {R"({"intent_id":"a","os_job_id":null})", "invalid type: null, expected a string at line 1 column 33"},
      {R"({"intent_id":5})", "invalid type: integer `5`, expected a string at line 1 column 14"},
      {R"({"intent_id":[1]})", "invalid type: sequence, expected a string at line 1 column 13"},
      {R"({"intent_id": {}})", "invalid type: map, expected a string at line 1 column 14"},
      {R"({"updated_at_ms":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 19"},
      {R"({"updated_at_ms":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 20"},
      {R"({"updated_at_ms":3e2})", "invalid type: floating point `300.0`, expected u64 at line 1 column 20"},
      {R"({"updated_at_ms":18446744073709551616})",
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 37"},
      {R"({"updated_at_ms":"5"})", "invalid type: string \"5\", expected u64 at line 1 column 20"},
      {R"({"updated_at_ms":1e300})",
       "invalid type: floating point `1" + std::string(300, '0') + ".0`, expected u64 at line 1 column 22"},
      // Control characters in a read and in a skipped string, and a skipped
      // number cut off by the end.
      {"{\"intent_id\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 16"},
      {"{\"x\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
      {"{\"x\":\"a\nb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
      {"{\"x\":1.", "invalid number at line 1 column 7"},
      {"{\"x\":[-", "invalid number at line 1 column 7"},
      {R"({"intent_id":"a\q"})", "invalid escape at line 1 column 17"},
      {R"({"x":[1,]})", "trailing comma at line 1 column 9"},
      {R"({"intent_id":"a",})", "trailing comma at line 1 column 18"},
      {R"({"intent_id" "a"})", "expected `:` at line 1 column 14"},
      {R"({"intent_id":"a")", "EOF while parsing an object at line 1 column 16"},
      {R"({"intent_id":)", "EOF while parsing a value at line 1 column 13"},
      // The array form.
      {R"(["a","s","p"])", "invalid length 4, expected struct JobRecord with 6 elements at line 1 column 13"},
      {R"(["a","s","p",""])", "invalid length 4, expected struct JobRecord with 6 elements at line 1 column 16"},
      {"[\"a\" ]", "invalid length 1, expected struct JobRecord with 6 elements at line 1 column 6"},
      {"[]", "invalid length 0, expected struct JobRecord with 6 elements at line 1 column 2"},
      {R"(["a","s","p","",5,"E",1])", "trailing characters at line 1 column 23"},
      {R"(["a","s","p","",5,"E",])", "trailing comma at line 1 column 23"},
      {R"(["a","s","p","",5,"E")", "EOF while parsing a list at line 1 column 21"},
      {R"(["a","s","p",null,5])", "invalid type: null, expected a string at line 1 column 17"},
      {R"(["a","s","p","",5,])", "trailing comma at line 1 column 19"},
      {R"(["a","s","p","" 5])", "expected `,` or `]` at line 1 column 17"},
      // Something else in place of the record.
      {"null", "invalid type: null, expected struct JobRecord at line 1 column 4"},
      {"\"job\"", "invalid type: string \"job\", expected struct JobRecord at line 1 column 5"},
      {"42", "invalid type: integer `42`, expected struct JobRecord at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{}x", "missing field `intent_id` at line 1 column 2"},
      {R"({"intent_id":"a","state":"s","printer":"p","updated_at_ms":5} x)",
       "trailing characters at line 1 column 63"},
  };
  // Each case reads a whole document, so the trailing-text check of end() is part of what is
  // tested.
  for (const auto& c : cases) EXPECT_EQ(error_text(read_job_doc(c.doc)), c.error) << c.doc;
}

TEST(JsonRecord, OptionalFieldsAndNestedRecords) {
  const std::string job = R"({"intent_id":"a","state":"s","printer":"p","updated_at_ms":5})";
  // The jobs array mixes both record forms, an object and an array, in one list.
  auto s = read_snap(R"({"host_path":"/x","host_installed":true,"browser_registered":false,)"
                     R"("queues":["Office"],"jobs":[)" + job + "," + R"(["b","s","p","",6]]})");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->host_path, "/x");
  EXPECT_TRUE(s->host_installed);
  EXPECT_EQ(s->queues, std::vector<std::string>{"Office"});
  ASSERT_EQ(s->jobs.size(), 2u);
  EXPECT_EQ(s->jobs[1].intent_id, "b");
  EXPECT_EQ(s->jobs[1].updated_at_ms, 6u);
  EXPECT_FALSE(s->last_contact_ms);
  EXPECT_FALSE(s->warning);

  s = read_snap(R"(["/x",false,true,[],[],null,null])");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_FALSE(s->last_contact_ms);
  s = read_snap(R"(["/x",false,true,[],[],7,"w"])");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->last_contact_ms, 7u);
  EXPECT_EQ(s->warning, "w");

  // In the array form the Optional fields must still be present, as null or a value, since six
  // elements fail; only the object form may leave them out.
  const std::vector<Case> cases = {
      {R"(["/x",false,true,[],[],null])",
       "invalid length 6, expected struct Snapshot with 7 elements at line 1 column 28"},
      {R"({"host_path":"/x","host_installed":true,"browser_registered":false,"queues":[]})",
       "missing field `jobs` at line 1 column 79"},
      {R"({"host_path":1})", "invalid type: integer `1`, expected path string at line 1 column 14"},
      {R"({"queues":{}})", "invalid type: map, expected a sequence at line 1 column 10"},
      {R"({"queues":[1]})", "invalid type: integer `1`, expected a string at line 1 column 12"},
      {R"({"queues":["a",]})", "trailing comma at line 1 column 16"},
      {R"({"jobs":[null]})", "invalid type: null, expected struct JobRecord at line 1 column 13"},
      {R"({"jobs":[["a"]]})", "invalid length 1, expected struct JobRecord with 6 elements at line 1 column 14"},
      {R"({"jobs":[{"state":"s"}]})", "missing field `intent_id` at line 1 column 22"},
      {R"({"jobs":[{"state":"s","state":"t"}]})", "duplicate field `state` at line 1 column 29"},
      {R"({"last_contact_ms":nul})", "expected ident at line 1 column 23"},
      {R"({"warning":true})", "invalid type: boolean `true`, expected a string at line 1 column 15"},
      {"[\"/x\",false,true,[],[],null,null,null]", "trailing characters at line 1 column 34"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(read_snap(c.doc)), c.error) << c.doc;
}

TEST(JsonRecord, OneFieldShapeSaysElement) {
  const Field fields[] = {{"last_contact_ms"}};
  const RecordShape shape{"BridgeActivity", fields};
  Reader r("[]");
  // A one-field shape says "1 element", in the singular.
  EXPECT_EQ(error_text(r.record(shape, [](Reader& in, std::size_t) -> Result<void> {
              auto n = in.u64();
              if (!n) return std::unexpected(n.error());
              return {};
            })),
            "invalid length 0, expected struct BridgeActivity with 1 element at line 1 column 2");
}

// A callback error without a position is placed at the record's end: column 8 is the closing
// brace, and the white space after it is not counted.
TEST(JsonRecord, CallerErrorsWithoutPositionGetTheRecordsEnd) {
  const Field fields[] = {{"a"}};
  const RecordShape shape{"R", fields};
  Reader r("{\"a\":1 }  ");
  auto ok = r.record(shape, [](Reader& in, std::size_t) -> Result<void> {
    if (auto n = in.u64(); !n) return std::unexpected(n.error());
    return std::unexpected(Error{"own check"});
  });
  EXPECT_EQ(error_text(ok), "own check at line 1 column 8");
  Reader here("  [1]");
  EXPECT_TRUE(here.sequence("a sequence", [](Reader& in) -> Result<void> {
    // error_here places a caller's own error at the reader's current position, here on the opening
    // bracket at column 3, before the element is read.
    EXPECT_EQ(in.error_here("e").text(), "e at line 1 column 3");
    return in.skip();
  }));
}

TEST(JsonRecord, MapGivesEveryMemberInOrder) {
  std::vector<std::pair<std::string, std::uint64_t>> got;
  Reader r(R"({"b":1,"a":2,"b":3,"\u00e9":4})");
  // map hands over every member in document order, repeated keys included, with each key already
  // decoded; parse instead keeps only the later value.
  auto ok = r.map("a map", [&](Reader& in, std::string key) -> Result<void> {
    auto n = in.u64();
    if (!n) return std::unexpected(n.error());
    got.emplace_back(std::move(key), *n);
    return {};
  });
  ASSERT_TRUE(ok) << ok.error().text();
  const std::vector<std::pair<std::string, std::uint64_t>> want = {
      {"b", 1}, {"a", 2}, {"b", 3}, {"\xC3\xA9", 4}};
  EXPECT_EQ(got, want);

  auto member = [](Reader& in, std::string) { return in.skip(); };
  const std::vector<Case> cases = {
      {"[]", "invalid type: sequence, expected a map at line 1 column 0"},
      {"null", "invalid type: null, expected a map at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1]", "expected `,` or `}` at line 1 column 7"},
      {"{\"\\ud800\":1}", "unexpected end of hex escape at line 1 column 9"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(Reader(c.doc).map("a map", member)), c.error) << c.doc;
}

// ---------------------------------------------------------------------------
// Generic values

TEST(JsonValue, RepeatedKeyReplacesEarlierMember) {
  // The later "a" replaces the earlier one, so the object keeps two members.
  auto v = parse(R"({"a":1,"b":[true,false,null],"a":{"x":"y"}})");
  ASSERT_TRUE(v);
  const Object* o = v->as_object();
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(o->size(), 2u);
  EXPECT_EQ(o->at("a"), Value(Object{{"x", Value("y")}}));
  EXPECT_EQ(o->at("b"), Value(Array{Value(true), Value(false), Value()}));
}

TEST(JsonValue, RoundTripsThroughTheCompactForm) {
  const std::vector<std::string> docs = {
      "null", "true", "0", "-1", "1.5", "-0.0", "1e300", "18446744073709551615", "\"\"",
      "[]", "{}", R"({"":[],"a":{"b":[1,-2,3.25,"x\u001fy\"\\",null]}})",
      R"(["\u00e9\u0000\n\ud83d\ude00", 1E-7, 123456789012345678901234567890])",
      "[" + nested(120) + "]",
  };
  // to_compact of a parsed value must parse back to an equal value and be stable when written
  // again.
  for (const auto& doc : docs) {
    auto first = parse(doc);
    ASSERT_TRUE(first) << doc << ": " << first.error().text();
    const std::string compact = to_compact(*first);
    auto second = parse(compact);
    ASSERT_TRUE(second) << compact << ": " << second.error().text();
    EXPECT_EQ(*second, *first) << doc;
    EXPECT_EQ(to_compact(*second), compact);
  }
  // The compact form drops white space, sorts keys, shortens 2.50 to 2.5 and writes \/ as a plain
  // slash.
  EXPECT_EQ(to_compact(*parse(" { \"b\" : [ 1 , 2.50 ] , \"a\" : \"\\/\" } ")),
            R"({"a":"/","b":[1,2.5]})");
}

// ---------------------------------------------------------------------------
// Writers

TEST(JsonWriter, StringEscaping) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"\"\\", R"("\"\\")"},
      {"/", R"("/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x0b\x0e\x1f", R"("\u0001\u000b\u000e\u001f")"},
      {"\x20\x7f", "\" \x7f\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"line one\nline two", R"("line one\nline two")"},
  };
  for (const auto& [text, json] : cases) {
    // append_string appends to out and does not replace it, hence the leading x in both out and
    // the expected text.
    std::string out = "x";
    append_string(out, text);
    EXPECT_EQ(out, "x" + json);
  }
  // Every byte below 0x20 without a short form is \u00xx in lower case.
  for (int c = 0; c < 0x20; ++c) {
    std::string out;
    append_string(out, std::string(1, static_cast<char>(c)));
    if (c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
      // A short form is a backslash and a letter between the quotes: 4 bytes in all.
      EXPECT_EQ(out.size(), 4u) << c;
    } else {
      char want[16];
      // The test requires the hex digits in lower case, as %04x writes them.
      std::snprintf(want, sizeof want, "\"\\u%04x\"", c);
      EXPECT_EQ(out, want);
    }
  }
}

TEST(JsonWriter, CompactForm) {
  std::string out;
  Writer w(out);
  w.begin_object();
  w.key("host_path");
  w.string("/a b");
  w.key("ok");
  w.boolean(true);
  w.key("queues");
  w.begin_array();
  w.end_array();
  w.key("list");
  w.begin_array();
  w.u64(18446744073709551615u);
  w.i64(-9223372036854775807 - 1);
  w.f64(1.5);
  // NaN and both infinities have no JSON form; the writer puts null for each.
  w.f64(std::nan(""));
  w.f64(-INFINITY);
  w.null();
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.boolean(false);
  w.end_array();
  w.end_array();
  w.key("warning");
  w.null();
  w.end_object();
  // The writer places commas and colons itself, so the calls only follow the document's nesting.
  EXPECT_EQ(out,
            R"({"host_path":"/a b","ok":true,"queues":[],"list":[18446744073709551615,)"
            R"(-9223372036854775808,1.5,null,null,null,{},[false]],"warning":null})");
}

TEST(JsonWriter, PrettyStateFileForm) {
  std::string out;
  // The pretty style indents by two spaces, writes ": " after each key and ends without a newline.
  Writer w(out, Writer::Style::Pretty);
  w.begin_object();
  w.key("schema");
  w.u64(1);
  w.key("updated_at_ms");
  w.u64(5);
  w.key("jobs");
  w.begin_object();
  w.key("a");
  w.begin_object();
  w.key("intent_id");
  w.string("a");
  w.end_object();
  w.end_object();
  w.end_object();
  EXPECT_EQ(out,
            "{\n"
            "  \"schema\": 1,\n"
            "  \"updated_at_ms\": 5,\n"
            "  \"jobs\": {\n"
            "    \"a\": {\n"
            "      \"intent_id\": \"a\"\n"
            "    }\n"
            "  }\n"
            "}");

  out.clear();
  Writer empty(out, Writer::Style::Pretty);
  empty.begin_object();
  empty.key("schema");
  empty.u64(1);
  empty.key("jobs");
  empty.begin_object();
  empty.end_object();
  empty.end_object();
  // An empty object stays {} on its key's line, with no line break inside.
  EXPECT_EQ(out, "{\n  \"schema\": 1,\n  \"jobs\": {}\n}");

  out.clear();
  // value() writes the object's members sorted by key, "a" before "b", whatever their order in the
  // source.
  Writer(out, Writer::Style::Pretty).value(*parse(R"({"b":[1,[],{"c":null}],"a":{}})"));
  EXPECT_EQ(out,
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": [\n"
            "    1,\n"
            "    [],\n"
            "    {\n"
            "      \"c\": null\n"
            "    }\n"
            "  ]\n"
            "}");
  out.clear();
  Writer(out, Writer::Style::Pretty).value(Value(Object{}));
  EXPECT_EQ(out, "{}");
}

TEST(JsonWriter, ValueWritesObjectsInByteOrderOfKeys) {
  Object o;
  // A key whose first byte is C3 sorts after every ASCII key when keys are ordered by raw bytes.
  o["\xC3\xA9"] = Value(std::uint64_t{3});
  o["a"] = Value(Array{Value(Number{Number::Form::Negative, 0, -2, 0}), Value("x")});
  o["B"] = Value(Number{Number::Form::Float, 0, 0, 0.25});
  o[""] = Value();
  // Byte order puts "" before "B", and "B" before "a", since uppercase ASCII letters sort before
  // lowercase ones.
  EXPECT_EQ(to_compact(Value(o)), "{\"\":null,\"B\":0.25,\"a\":[-2,\"x\"],\"\xC3\xA9\":3}");
}

TEST(JsonWriter, FormatDouble) {
  // Doubles print as plain decimals for decimal exponents from -5 to 15 and otherwise in exponent
  // form, with no plus sign or leading zeros in the exponent, always with the shortest digits:
  // 1e15 stays plain, while 1e16 and 1e-6 switch.
  const std::vector<std::pair<double, std::string>> cases = {
      {1.0, "1.0"}, {0.0, "0.0"}, {-0.0, "-0.0"}, {-1.5, "-1.5"}, {0.1, "0.1"},
      {12.34, "12.34"}, {0.001234, "0.001234"}, {12340000000.0, "12340000000.0"},
      {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1234567890123456.0, "1234567890123456.0"},
      {12345678901234567.0, "1.2345678901234568e16"}, {1e30, "1e30"}, {1.234e33, "1.234e33"},
      {1e300, "1e300"}, {1e-5, "0.00001"}, {1.5e-5, "0.000015"}, {1e-6, "1e-6"}, {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"}, {300.0, "300.0"}, {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"}, {-2.5e-10, "-2.5e-10"},
      {18446744073709551616.0, "1.8446744073709552e19"}, {0.3, "0.3"}, {2.0 / 3.0, "0.6666666666666666"},
  };
  for (const auto& [d, text] : cases) {
    EXPECT_EQ(format_double(d), text);
    // Each text must also parse back to exactly the same double.
    EXPECT_EQ(parse(text)->as_number()->f, d) << text;
  }
}

}  // namespace
}  // namespace qv::json
