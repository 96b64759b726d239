// The JSON reader, generic values and the two writers.
//
// Reading works directly on the document bytes: strings without escapes are
// copied as one span, positions (line and column) are computed only when an
// error is raised, and skip() walks nested values with an explicit stack so
// that no nesting depth can exhaust the C++ stack.
#include "qv/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "qv/utf8.h"

namespace qv::json {

namespace {

// ---------------------------------------------------------------------------
// Messages

constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidUnicode = "invalid unicode code point";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// ---------------------------------------------------------------------------
// Errors and positions

Error error_at(std::string_view document, std::string message, std::size_t at) {
  const std::string_view before = document.substr(0, at);
  std::size_t line = 1;
  std::size_t line_start = 0;
  const char* p = before.data();
  const char* const end = p + before.size();
  while (p != end) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (nl == nullptr) break;
    p = static_cast<const char*>(nl) + 1;
    ++line;
    line_start = static_cast<std::size_t>(p - before.data());
  }
  return Error{std::move(message), line, at - line_start};
}

// After consuming: the position of the last byte consumed.
std::unexpected<Error> fail(const Reader& r, std::string_view message) {
  return std::unexpected(error_at(r.doc_, std::string(message), r.index_));
}

// At the byte looked at (the next one, or the end of the document).
std::unexpected<Error> fail_peek(const Reader& r, std::string_view message) {
  return std::unexpected(
      error_at(r.doc_, std::string(message), std::min(r.doc_.size(), r.index_ + 1)));
}

// Gives an error made without a position the reader's current one.
Error fix_position(const Reader& r, Error e) {
  if (e.line == 0) return error_at(r.doc_, std::move(e.message), r.index_);
  return e;
}

// ---------------------------------------------------------------------------
// Bytes

// The next byte after white space (which is consumed), or -1 at the end.
inline int peek_ws(Reader& r) {
  const char* const p = r.doc_.data();
  const std::size_t n = r.doc_.size();
  std::size_t i = r.index_;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
      r.index_ = i;
      return c;
    }
    ++i;
  }
  r.index_ = n;
  return -1;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The index of the first byte from `i` that is '"', '\\' or below 0x20
// (or, with kStopHigh, above 0x7F), or `n`; eight bytes at a time, then the
// exact byte by `classes`.
template <bool kStopHigh>
inline std::size_t skip_plain(const char* p, std::size_t i, std::size_t n,
                              const std::array<unsigned char, 256>& classes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  while (n - i >= 8) {
    std::uint64_t x;
    std::memcpy(&x, p + i, 8);
    const std::uint64_t quote = x ^ (kOnes * '"');
    const std::uint64_t backslash = x ^ (kOnes * '\\');
    std::uint64_t hit = ((x - kOnes * 0x20) | (quote - kOnes) | (backslash - kOnes)) & ~x & kHighs;
    if (kStopHigh) hit |= x & kHighs;
    if (hit != 0) break;
    i += 8;
  }
  while (i < n && classes[static_cast<unsigned char>(p[i])] == 0) ++i;
  return i;
}

// The rest of a literal whose first byte has been consumed.
Result<void> parse_ident(Reader& r, std::string_view rest) {
  for (char expected : rest) {
    if (r.index_ >= r.doc_.size()) return fail(r, kEofValue);
    if (r.doc_[r.index_++] != expected) return fail(r, kExpectedIdent);
  }
  return {};
}

// ---------------------------------------------------------------------------
// Strings

enum : unsigned char { kPlain = 0, kQuote, kBackslash, kControl, kHigh };

constexpr std::array<unsigned char, 256> make_string_classes(bool mark_high) {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = kControl;
  t['"'] = kQuote;
  t['\\'] = kBackslash;
  if (mark_high)
    for (int c = 0x80; c < 0x100; ++c) t[c] = kHigh;
  return t;
}
// Strings that are read note non-ASCII bytes (their text is checked for
// UTF-8); strings that are skipped do not.
constexpr auto kReadClasses = make_string_classes(true);
constexpr auto kSkipClasses = make_string_classes(false);

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits of a \u escape.
Result<unsigned> decode_hex_escape(Reader& r) {
  if (r.doc_.size() - r.index_ < 4) {
    r.index_ = r.doc_.size();
    return fail(r, kEofString);
  }
  unsigned n = 0;
  for (int k = 0; k < 4; ++k) {
    const int v = hex_value(static_cast<unsigned char>(r.doc_[r.index_++]));
    if (v < 0) return fail(r, kInvalidEscape);
    n = (n << 4) | static_cast<unsigned>(v);
  }
  return n;
}

// A \u escape whose "\u" has been consumed: one code point, or a surrogate
// pair, appended to `out` in UTF-8.
Result<void> parse_unicode_escape(Reader& r, std::string& out) {
  auto n1 = decode_hex_escape(r);
  if (!n1) return std::unexpected(std::move(n1.error()));
  if (*n1 >= 0xDC00 && *n1 <= 0xDFFF) return fail(r, kLoneLeadingSurrogate);
  if (*n1 < 0xD800 || *n1 > 0xDBFF) {
    utf8::append(out, static_cast<char32_t>(*n1));
    return {};
  }
  for (char expected : {'\\', 'u'}) {
    if (r.index_ >= r.doc_.size()) return fail(r, kEofString);
    if (r.doc_[r.index_++] != expected) return fail(r, kUnexpectedEndOfHexEscape);
  }
  auto n2 = decode_hex_escape(r);
  if (!n2) return std::unexpected(std::move(n2.error()));
  if (*n2 < 0xDC00 || *n2 > 0xDFFF) return fail(r, kLoneLeadingSurrogate);
  utf8::append(out, static_cast<char32_t>((((*n1 - 0xD800) << 10) | (*n2 - 0xDC00)) + 0x10000));
  return {};
}

// An escape whose backslash has been consumed. kDecode: append what it
// stands for to `out`; else only check it.
template <bool kDecode>
Result<void> parse_escape(Reader& r, std::string& out) {
  if (r.index_ >= r.doc_.size()) return fail(r, kEofString);
  const char c = r.doc_[r.index_++];
  char decoded;
  switch (c) {
    case '"': decoded = '"'; break;
    case '\\': decoded = '\\'; break;
    case '/': decoded = '/'; break;
    case 'b': decoded = '\b'; break;
    case 'f': decoded = '\f'; break;
    case 'n': decoded = '\n'; break;
    case 'r': decoded = '\r'; break;
    case 't': decoded = '\t'; break;
    case 'u':
      if constexpr (kDecode) {
        return parse_unicode_escape(r, out);
      } else {
        auto n = decode_hex_escape(r);
        if (!n) return std::unexpected(std::move(n.error()));
        return {};
      }
    default: return fail(r, kInvalidEscape);
  }
  if constexpr (kDecode) out.push_back(decoded);
  return {};
}

// The rest of a string whose opening quote has been consumed; afterwards the
// closing quote is consumed too. Gives the text: a view of the document when
// it holds no escape, else a view of `out`, where it was decoded.
// kDecode: decode escapes and require UTF-8; else only check the syntax.
template <bool kDecode>
Result<std::string_view> scan_string(Reader& r, std::string& out) {
  constexpr const auto& classes = kDecode ? kReadClasses : kSkipClasses;
  const char* const p = r.doc_.data();
  const std::size_t n = r.doc_.size();
  std::size_t i = r.index_;
  std::size_t span = i;  // start of the bytes not yet copied to `out`
  bool escaped = false;
  bool high = false;
  for (;;) {
    // Once a non-ASCII byte has been seen the text is checked as a whole,
    // so the scan need not stop at the others.
    i = (!kDecode || high) ? skip_plain<false>(p, i, n, kSkipClasses)
                           : skip_plain<true>(p, i, n, kReadClasses);
    if (i >= n) {
      r.index_ = n;
      return fail(r, kEofString);
    }
    switch (classes[static_cast<unsigned char>(p[i])]) {
      case kHigh:
        high = true;
        ++i;
        break;
      case kQuote: {
        std::string_view text(p + span, i - span);
        if (escaped) {
          if constexpr (kDecode) out.append(text);
          text = out;
        }
        r.index_ = i + 1;
        if constexpr (kDecode) {
          if (high && !utf8::valid(text)) return fail(r, kInvalidUnicode);
        }
        return text;
      }
      case kControl:
        // A string that is read places the error on the control character,
        // a skipped one just before it.
        r.index_ = kDecode ? i + 1 : i;
        return fail(r, kControlCharacter);
      default: {  // kBackslash
        if constexpr (kDecode) {
          if (!escaped) out.clear();
          out.append(p + span, i - span);
        }
        escaped = true;
        r.index_ = i + 1;
        if (auto e = parse_escape<kDecode>(r, out); !e) return std::unexpected(std::move(e.error()));
        i = span = r.index_;
        break;
      }
    }
  }
}

// A string read as an owned text (opening quote consumed).
Result<std::string> read_string_text(Reader& r) {
  std::string out;
  auto text = scan_string<true>(r, out);
  if (!text) return std::unexpected(std::move(text.error()));
  if (text->data() != out.data()) return std::string(*text);
  return out;
}

// ---------------------------------------------------------------------------
// Numbers

// The syntax of one number as scanned, enough to give its value later.
struct NumberScan {
  std::size_t begin = 0;  // the '-' or the first digit
  std::size_t int_end = 0;
  std::size_t frac_begin = 0, frac_end = 0;  // fraction digits, when present
  bool negative = false;
  bool integer = true;  // neither fraction nor exponent
  bool fits = true;     // the integer digits fit in `significand`
  std::uint64_t significand = 0;
  bool exp_negative = false;
  std::size_t exp_overflow_at = 0;  // index after the exponent digit that left i32's range
};

// Scans a number from index_, which stands after the '-' of a negative one
// (s.begin and s.negative set by the caller). Checks the syntax only. A
// number cut off by the end of the document is "EOF while parsing a value"
// when it is read, "invalid number" when it is skipped.
Result<void> scan_number(Reader& r, NumberScan& s, bool skipped = false) {
  const char* const p = r.doc_.data();
  const std::size_t n = r.doc_.size();
  const std::string_view cut_off = skipped ? kInvalidNumber : kEofValue;
  std::size_t i = r.index_;
  if (i >= n) return fail(r, cut_off);
  const char first = p[i++];
  if (!is_digit(first)) {
    r.index_ = i;
    return fail(r, kInvalidNumber);
  }
  if (first == '0') {
    if (i < n && is_digit(p[i])) {
      r.index_ = i;
      return fail_peek(r, kInvalidNumber);
    }
  } else {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t sig = static_cast<std::uint64_t>(first - '0');
    while (i < n && is_digit(p[i])) {
      const auto d = static_cast<std::uint64_t>(p[i] - '0');
      if (sig > (kMax - d) / 10) {
        s.fits = false;
        while (i < n && is_digit(p[i])) ++i;
        break;
      }
      sig = sig * 10 + d;
      ++i;
    }
    s.significand = sig;
  }
  s.int_end = i;
  if (i < n && p[i] == '.') {
    ++i;
    s.frac_begin = i;
    while (i < n && is_digit(p[i])) ++i;
    s.frac_end = i;
    s.integer = false;
    if (i == s.frac_begin) {
      r.index_ = i;
      return fail_peek(r, i >= n ? cut_off : kInvalidNumber);
    }
  }
  if (i < n && (p[i] == 'e' || p[i] == 'E')) {
    ++i;
    s.integer = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) s.exp_negative = p[i++] == '-';
    if (i >= n) {
      r.index_ = i;
      return fail(r, cut_off);
    }
    if (!is_digit(p[i++])) {
      r.index_ = i;
      return fail(r, kInvalidNumber);
    }
    std::int64_t exp = p[i - 1] - '0';
    while (i < n && is_digit(p[i])) {
      exp = exp * 10 + (p[i++] - '0');
      if (exp > std::numeric_limits<std::int32_t>::max()) {
        if (s.exp_overflow_at == 0) s.exp_overflow_at = i;
        exp = 0;  // only the place matters from here on
      }
    }
  }
  r.index_ = i;
  return {};
}

// Whether every digit of the number is zero.
bool all_digits_zero(std::string_view doc, const NumberScan& s) {
  const std::size_t int_begin = s.begin + (s.negative ? 1 : 0);
  for (std::size_t k = int_begin; k < s.int_end; ++k)
    if (doc[k] != '0') return false;
  for (std::size_t k = s.frac_begin; k < s.frac_end; ++k)
    if (doc[k] != '0') return false;
  return true;
}

// Whether a number that does not fit a double is too large (rather than too
// small): the decimal order of its first significant digit is above 0.
bool is_too_large(std::string_view doc, const NumberScan& s) {
  const std::size_t int_begin = s.begin + (s.negative ? 1 : 0);
  std::int64_t order;
  if (doc[int_begin] != '0') {
    order = static_cast<std::int64_t>(s.int_end - int_begin);
  } else {
    std::size_t k = s.frac_begin;
    while (k < s.frac_end && doc[k] == '0') ++k;
    order = -static_cast<std::int64_t>(k - s.frac_begin);
  }
  std::size_t e = s.frac_end > 0 ? s.frac_end : s.int_end;
  if (e < doc.size() && (doc[e] == 'e' || doc[e] == 'E')) {
    ++e;
    bool neg = false;
    if (doc[e] == '+' || doc[e] == '-') neg = doc[e++] == '-';
    std::int64_t exp = 0;
    while (e < doc.size() && is_digit(doc[e]) && exp < 100000000) exp = exp * 10 + (doc[e++] - '0');
    order += neg ? -exp : exp;
  }
  return order > 0;
}

// The value of a scanned number; index_ stands after it.
Result<Number> number_value(Reader& r, const NumberScan& s) {
  using Form = Number::Form;
  if (s.integer && s.fits) {
    if (!s.negative) return Number{Form::Unsigned, s.significand, 0, 0};
    if (s.significand != 0 && s.significand <= (std::uint64_t{1} << 63))
      return Number{Form::Negative, 0, static_cast<std::int64_t>(0 - s.significand), 0};
    return Number{Form::Float, 0, 0, -static_cast<double>(s.significand)};
  }
  const double zero = s.negative ? -0.0 : 0.0;
  if (s.exp_overflow_at != 0) {
    if (!s.exp_negative && !all_digits_zero(r.doc_, s)) {
      r.index_ = s.exp_overflow_at;
      return fail(r, kNumberOutOfRange);
    }
    return Number{Form::Float, 0, 0, zero};
  }
  double d = 0;
  const char* const p = r.doc_.data();
  const auto [ptr, ec] = std::from_chars(p + s.begin, p + r.index_, d);
  if (ec == std::errc::result_out_of_range) {
    if (is_too_large(r.doc_, s)) return fail(r, kNumberOutOfRange);
    d = zero;
  } else if (ec != std::errc() || !std::isfinite(d)) {
    return fail(r, kNumberOutOfRange);
  }
  return Number{Form::Float, 0, 0, d};
}

// A number starting at index_ (a '-' or a digit).
Result<Number> parse_number(Reader& r, NumberScan& s) {
  s.begin = r.index_;
  if (r.doc_[r.index_] == '-') {
    s.negative = true;
    ++r.index_;
  }
  if (auto e = scan_number(r, s); !e) return std::unexpected(std::move(e.error()));
  return number_value(r, s);
}

// ---------------------------------------------------------------------------
// Texts of doubles

// A double written with its shortest round-trip digits. With `plain` they are
// laid out in plain decimal at any size ("1" and 300 zeros and ".0",
// "0.00000015"); else an exponent stands for more than 16 integer digits or
// for more than four zeros after the point ("1e300", "1.5e-7"). Integral
// values end in ".0".
std::string double_text(double d, bool plain) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  // The shortest round-trip digits, as d.ddde[+-]xx.
  char sci[40];
  const char* const sci_end = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific).ptr;
  const char* p = sci;
  std::string out;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[24];
  int n = 0;
  while (p != sci_end && *p != 'e') {
    if (*p != '.') digits[n++] = *p;
    ++p;
  }
  ++p;  // 'e'
  if (*p == '+') ++p;
  int exp10 = 0;
  std::from_chars(p, sci_end, exp10);
  const int kk = exp10 + 1;  // the value is 0.d1..dn x 10^kk
  const int k = kk - n;      // the value is d1..dn x 10^k
  const auto append_exponent = [&](int e) {
    char buf[8];
    out.push_back('e');
    out.append(buf, std::to_chars(buf, buf + sizeof buf, e).ptr);
  };
  if (k >= 0 && (plain || kk <= 16)) {
    out.append(digits, static_cast<std::size_t>(n));
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && (plain || kk <= 16)) {
    out.append(digits, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits + kk, static_cast<std::size_t>(n - kk));
  } else if (kk <= 0 && (plain || kk > -5)) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, static_cast<std::size_t>(n));
  } else if (n == 1) {
    out.push_back(digits[0]);
    append_exponent(kk - 1);
  } else {
    out.push_back(digits[0]);
    out.push_back('.');
    out.append(digits + 1, static_cast<std::size_t>(n - 1));
    append_exponent(kk - 1);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Texts of unexpected values

void append_debug_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    unsigned code = 0;
    bool control = false;
    if (c < 0x20 || c == 0x7F) {
      code = c;
      control = true;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      code = static_cast<unsigned char>(text[i + 1]);  // U+0080-U+009F
      control = true;
      ++i;
    }
    if (control) {
      char buf[16];
      const auto res = std::to_chars(buf, buf + sizeof buf, code, 16);
      out += "\\u{";
      out.append(buf, res.ptr);
      out.push_back('}');
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

std::string unexpected_number(const Number& n) {
  char buf[32];
  switch (n.form) {
    case Number::Form::Unsigned:
      return "integer `" + std::string(buf, std::to_chars(buf, buf + sizeof buf, n.u).ptr) + "`";
    case Number::Form::Negative:
      return "integer `" + std::string(buf, std::to_chars(buf, buf + sizeof buf, n.i).ptr) + "`";
    case Number::Form::Float: break;
  }
  return "floating point `" + double_text(n.f, true) + "`";
}

Error invalid_type(std::string_view unexpected, std::string_view expected) {
  std::string m = "invalid type: ";
  m += unexpected;
  m += ", expected ";
  m += expected;
  return Error{std::move(m)};
}

Error invalid_value(std::string_view unexpected, std::string_view expected) {
  std::string m = "invalid value: ";
  m += unexpected;
  m += ", expected ";
  m += expected;
  return Error{std::move(m)};
}

// The error for a value of the wrong kind at index_ (after white space).
// Scalars are consumed first (a syntax error in them wins); arrays and
// objects are not.
Error peek_invalid_type(Reader& r, std::string_view expected) {
  const int c = r.index_ < r.doc_.size() ? static_cast<unsigned char>(r.doc_[r.index_]) : -1;
  std::string unexpected;
  switch (c) {
    case 'n':
    case 't':
    case 'f': {
      ++r.index_;
      const std::string_view rest = c == 'n' ? "ull" : c == 't' ? "rue" : "alse";
      if (auto e = parse_ident(r, rest); !e) return std::move(e.error());
      unexpected = c == 'n' ? "null" : c == 't' ? "boolean `true`" : "boolean `false`";
      break;
    }
    case '"': {
      ++r.index_;
      std::string scratch;
      auto text = scan_string<true>(r, scratch);
      if (!text) return std::move(text.error());
      unexpected = "string ";
      append_debug_string(unexpected, *text);
      break;
    }
    case '[': unexpected = "sequence"; break;
    case '{': unexpected = "map"; break;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        NumberScan s;
        auto n = parse_number(r, s);
        if (!n) return std::move(n.error());
        unexpected = unexpected_number(*n);
        break;
      }
      return fail_peek(r, kExpectedValue).error();
  }
  return fix_position(r, invalid_type(unexpected, expected));
}

// ---------------------------------------------------------------------------
// Arrays and objects

// Before each element of an array whose '[' has been consumed: whether one
// follows (its comma consumed) or the ']' stands next (not consumed).
Result<bool> has_next_element(Reader& r, bool& first) {
  const int c = peek_ws(r);
  if (c < 0) return fail_peek(r, kEofList);
  if (c == ']') return false;
  if (first) {
    first = false;
    return true;
  }
  if (c != ',') return fail_peek(r, kExpectedListCommaOrEnd);
  ++r.index_;
  const int next = peek_ws(r);
  if (next == ']') return fail_peek(r, kTrailingComma);
  if (next < 0) return fail_peek(r, kEofValue);
  return true;
}

// Before each member of an object whose '{' has been consumed: whether a key
// follows (its comma and opening quote consumed) or the '}' stands next.
Result<bool> has_next_key(Reader& r, bool& first) {
  const int c = peek_ws(r);
  if (c < 0) return fail_peek(r, kEofObject);
  if (c == '}') return false;
  if (first) {
    first = false;
    if (c != '"') return fail_peek(r, kKeyMustBeString);
    ++r.index_;
    return true;
  }
  if (c != ',') return fail_peek(r, kExpectedObjectCommaOrEnd);
  ++r.index_;
  const int next = peek_ws(r);
  if (next == '"') {
    ++r.index_;
    return true;
  }
  if (next == '}') return fail_peek(r, kTrailingComma);
  if (next < 0) return fail_peek(r, kEofValue);
  return fail_peek(r, kKeyMustBeString);
}

Result<void> parse_colon(Reader& r) {
  const int c = peek_ws(r);
  if (c == ':') {
    ++r.index_;
    return {};
  }
  return fail_peek(r, c < 0 ? kEofObject : kExpectedColon);
}

// After the last element of an array read by a visitor.
Result<void> end_seq(Reader& r) {
  const int c = peek_ws(r);
  if (c == ']') {
    ++r.index_;
    return {};
  }
  if (c < 0) return fail_peek(r, kEofList);
  if (c == ',') {
    ++r.index_;
    if (peek_ws(r) == ']') return fail_peek(r, kTrailingComma);
  }
  return fail_peek(r, kTrailingCharacters);
}

// After the last member of an object read by a visitor.
Result<void> end_map(Reader& r) {
  const int c = peek_ws(r);
  if (c == '}') {
    ++r.index_;
    return {};
  }
  if (c < 0) return fail_peek(r, kEofObject);
  return fail_peek(r, c == ',' ? kTrailingComma : kTrailingCharacters);
}

// Reads an array or object (its opening byte next) with `visit`, within the
// depth limit; the first error wins, and an error without a position gets
// the place where reading stopped, after the closing step has run.
template <class Visit>
Result<void> read_container(Reader& r, bool array, Visit&& visit) {
  if (--r.remaining_depth_ == 0) {
    ++r.remaining_depth_;
    return fail_peek(r, kRecursionLimit);
  }
  ++r.index_;
  Result<void> visited = visit();
  ++r.remaining_depth_;
  Result<void> ended = array ? end_seq(r) : end_map(r);
  if (!visited) return std::unexpected(fix_position(r, std::move(visited.error())));
  return ended;
}

// Fields of a record seen in its object form.
class SeenFields {
 public:
  explicit SeenFields(std::size_t count) {
    if (count > 64) many_.resize(count);
  }
  bool test_and_set(std::size_t i) {
    if (!many_.empty()) {
      const bool was = many_[i];
      many_[i] = true;
      return was;
    }
    const std::uint64_t bit = std::uint64_t{1} << i;
    const bool was = (few_ & bit) != 0;
    few_ |= bit;
    return was;
  }
  bool test(std::size_t i) const {
    return many_.empty() ? (few_ >> i & 1) != 0 : static_cast<bool>(many_[i]);
  }

 private:
  std::uint64_t few_ = 0;
  std::vector<bool> many_;
};

// The generic value at index_ (after white space, not at the end).
Result<Value> read_value(Reader& r, int c);

Result<Value> read_value_ws(Reader& r) {
  const int c = peek_ws(r);
  if (c < 0) return fail_peek(r, kEofValue);
  return read_value(r, c);
}

Result<Value> read_value(Reader& r, int c) {
  switch (c) {
    case 'n':
      ++r.index_;
      if (auto e = parse_ident(r, "ull"); !e) return std::unexpected(std::move(e.error()));
      return Value();
    case 't':
      ++r.index_;
      if (auto e = parse_ident(r, "rue"); !e) return std::unexpected(std::move(e.error()));
      return Value(true);
    case 'f':
      ++r.index_;
      if (auto e = parse_ident(r, "alse"); !e) return std::unexpected(std::move(e.error()));
      return Value(false);
    case '"': {
      ++r.index_;
      auto s = read_string_text(r);
      if (!s) return std::unexpected(std::move(s.error()));
      return Value(std::move(*s));
    }
    case '[': {
      Array items;
      auto done = read_container(r, true, [&]() -> Result<void> {
        bool first = true;
        for (;;) {
          auto more = has_next_element(r, first);
          if (!more) return std::unexpected(std::move(more.error()));
          if (!*more) return {};
          auto v = read_value_ws(r);
          if (!v) return std::unexpected(std::move(v.error()));
          items.push_back(std::move(*v));
        }
      });
      if (!done) return std::unexpected(std::move(done.error()));
      return Value(std::move(items));
    }
    case '{': {
      Object members;
      auto done = read_container(r, false, [&]() -> Result<void> {
        bool first = true;
        for (;;) {
          auto more = has_next_key(r, first);
          if (!more) return std::unexpected(std::move(more.error()));
          if (!*more) return {};
          auto key = read_string_text(r);
          if (!key) return std::unexpected(std::move(key.error()));
          if (auto e = parse_colon(r); !e) return e;
          auto v = read_value_ws(r);
          if (!v) return std::unexpected(std::move(v.error()));
          members.insert_or_assign(std::move(*key), std::move(*v));
        }
      });
      if (!done) return std::unexpected(std::move(done.error()));
      return Value(std::move(members));
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        NumberScan s;
        auto n = parse_number(r, s);
        if (!n) return std::unexpected(std::move(n.error()));
        return Value(*n);
      }
      return fail_peek(r, kExpectedValue);
  }
}

// An unsigned integer of at most `max`, described as `expected` in errors.
Result<std::uint64_t> read_unsigned(Reader& r, std::uint64_t max, std::string_view expected) {
  const int c = peek_ws(r);
  if (c < 0) return fail_peek(r, kEofValue);
  if (c != '-' && !(c >= '0' && c <= '9')) return std::unexpected(peek_invalid_type(r, expected));
  NumberScan s;
  auto n = parse_number(r, s);
  if (!n) return std::unexpected(std::move(n.error()));
  Error e;
  if (n->form == Number::Form::Unsigned) {
    if (n->u <= max) return n->u;
    e = invalid_value(unexpected_number(*n), expected);
  } else if (n->form == Number::Form::Negative) {
    e = invalid_value(unexpected_number(*n), expected);
  } else if (s.integer && !(s.fits && s.significand == 0)) {
    // An integer beyond 64 bits: named as written.
    e = invalid_value("integer `" + std::string(r.doc_.substr(s.begin, r.index_ - s.begin)) + "`",
                      expected);
  } else {
    e = invalid_type(unexpected_number(*n), expected);
  }
  return std::unexpected(fix_position(r, std::move(e)));
}

}  // namespace

// ---------------------------------------------------------------------------
// Error

std::string Error::text() const {
  if (line == 0) return message;
  std::string t = message;
  char buf[24];
  t += " at line ";
  t.append(buf, std::to_chars(buf, buf + sizeof buf, line).ptr);
  t += " column ";
  t.append(buf, std::to_chars(buf, buf + sizeof buf, column).ptr);
  return t;
}

// ---------------------------------------------------------------------------
// Reader

Reader::Reader(std::string_view document, int max_depth)
    : doc_(document), remaining_depth_(max_depth + 1) {}

Result<std::string> Reader::string(std::string_view expected) {
  const int c = peek_ws(*this);
  if (c < 0) return fail_peek(*this, kEofValue);
  if (c != '"') return std::unexpected(peek_invalid_type(*this, expected));
  ++index_;
  return read_string_text(*this);
}

Result<bool> Reader::boolean(std::string_view expected) {
  const int c = peek_ws(*this);
  if (c < 0) return fail_peek(*this, kEofValue);
  if (c == 't' || c == 'f') {
    ++index_;
    if (auto e = parse_ident(*this, c == 't' ? "rue" : "alse"); !e)
      return std::unexpected(std::move(e.error()));
    return c == 't';
  }
  return std::unexpected(peek_invalid_type(*this, expected));
}

Result<std::uint64_t> Reader::u64() {
  return read_unsigned(*this, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<std::uint32_t> Reader::u32() {
  auto n = read_unsigned(*this, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!n) return std::unexpected(std::move(n.error()));
  return static_cast<std::uint32_t>(*n);
}

Result<std::uint16_t> Reader::u16() {
  auto n = read_unsigned(*this, std::numeric_limits<std::uint16_t>::max(), "u16");
  if (!n) return std::unexpected(std::move(n.error()));
  return static_cast<std::uint16_t>(*n);
}

Result<Value> Reader::value() { return read_value_ws(*this); }

Result<void> Reader::skip() {
  // One byte per open array or object: bit 0 set for an object, bit 1 set
  // while no member has been read yet.
  enum : unsigned char { kObject = 1, kFirst = 2 };
  std::vector<unsigned char> open;
  std::string unused;
  for (;;) {
    // One value.
    const int c = peek_ws(*this);
    if (c < 0) return fail_peek(*this, kEofValue);
    switch (c) {
      case 'n':
      case 't':
      case 'f':
        ++index_;
        if (auto e = parse_ident(*this, c == 'n' ? "ull" : c == 't' ? "rue" : "alse"); !e) return e;
        break;
      case '"':
        ++index_;
        if (auto e = scan_string<false>(*this, unused); !e)
          return std::unexpected(std::move(e.error()));
        break;
      case '[':
      case '{':
        ++index_;
        open.push_back(static_cast<unsigned char>((c == '{' ? kObject : 0) | kFirst));
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          NumberScan s;
          if (c == '-') ++index_;
          if (auto e = scan_number(*this, s, true); !e) return e;
          break;
        }
        return fail_peek(*this, kExpectedValue);
    }
    // Close what ends here, up to the next value.
    for (;;) {
      if (open.empty()) return {};
      unsigned char& top = open.back();
      bool first = (top & kFirst) != 0;
      top &= static_cast<unsigned char>(~kFirst);
      if (top & kObject) {
        auto more = has_next_key(*this, first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (*more) {
          if (auto e = scan_string<false>(*this, unused); !e)
            return std::unexpected(std::move(e.error()));
          if (auto e = parse_colon(*this); !e) return e;
          break;
        }
      } else {
        auto more = has_next_element(*this, first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (*more) break;
      }
      ++index_;  // the closing bracket
      open.pop_back();
    }
  }
}

Result<bool> Reader::null_if_next() {
  if (peek_ws(*this) != 'n') return false;
  ++index_;
  if (auto e = parse_ident(*this, "ull"); !e) return std::unexpected(std::move(e.error()));
  return true;
}

Result<void> Reader::sequence(std::string_view expected,
                              FunctionRef<Result<void>(Reader&)> element) {
  const int c = peek_ws(*this);
  if (c < 0) return fail_peek(*this, kEofValue);
  if (c != '[') return std::unexpected(peek_invalid_type(*this, expected));
  return read_container(*this, true, [&]() -> Result<void> {
    bool first = true;
    for (;;) {
      auto more = has_next_element(*this, first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return {};
      if (auto e = element(*this); !e) return e;
    }
  });
}

Result<void> Reader::map(std::string_view expected,
                         FunctionRef<Result<void>(Reader&, std::string key)> member) {
  const int c = peek_ws(*this);
  if (c < 0) return fail_peek(*this, kEofValue);
  if (c != '{') return std::unexpected(peek_invalid_type(*this, expected));
  return read_container(*this, false, [&]() -> Result<void> {
    bool first = true;
    for (;;) {
      auto more = has_next_key(*this, first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return {};
      auto key = read_string_text(*this);
      if (!key) return std::unexpected(std::move(key.error()));
      if (auto e = parse_colon(*this); !e) return e;
      if (auto e = member(*this, std::move(*key)); !e) return e;
    }
  });
}

Result<void> Reader::record(const RecordShape& shape,
                            FunctionRef<Result<void>(Reader&, std::size_t field)> field) {
  const int c = peek_ws(*this);
  if (c < 0) return fail_peek(*this, kEofValue);
  const std::size_t count = shape.fields.size();
  if (c == '[') {
    return read_container(*this, true, [&]() -> Result<void> {
      bool first = true;
      for (std::size_t i = 0; i < count; ++i) {
        auto more = has_next_element(*this, first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (*more) {
          if (auto e = field(*this, i); !e) return e;
        } else if (shape.fields[i].presence != Presence::Defaulted) {
          std::string m = "invalid length " + std::to_string(i) + ", expected struct ";
          m += shape.name;
          m += " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
          return std::unexpected(Error{std::move(m)});
        }
      }
      return {};
    });
  }
  if (c == '{') {
    return read_container(*this, false, [&]() -> Result<void> {
      SeenFields seen(count);
      std::string scratch;
      std::size_t guess = 0;  // keys usually come in declaration order
      bool first = true;
      for (;;) {
        auto more = has_next_key(*this, first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        auto key = scan_string<true>(*this, scratch);
        if (!key) return std::unexpected(std::move(key.error()));
        std::size_t i = count;
        if (guess < count && shape.fields[guess].key == *key) {
          i = guess;
        } else {
          for (std::size_t k = 0; k < count; ++k)
            if (shape.fields[k].key == *key) {
              i = k;
              break;
            }
        }
        if (i < count) {
          if (seen.test_and_set(i)) {
            std::string m = "duplicate field `";
            m += *key;
            m += '`';
            return std::unexpected(Error{std::move(m)});
          }
          guess = i + 1;
          if (auto e = parse_colon(*this); !e) return e;
          if (auto e = field(*this, i); !e) return e;
        } else {
          if (auto e = parse_colon(*this); !e) return e;
          if (auto e = skip(); !e) return e;
        }
      }
      for (std::size_t k = 0; k < count; ++k) {
        if (shape.fields[k].presence == Presence::Required && !seen.test(k)) {
          std::string m = "missing field `";
          m += shape.fields[k].key;
          m += '`';
          return std::unexpected(Error{std::move(m)});
        }
      }
      return {};
    });
  }
  std::string expected = "struct ";
  expected += shape.name;
  return std::unexpected(peek_invalid_type(*this, expected));
}

Result<void> Reader::end() {
  if (peek_ws(*this) >= 0) return fail_peek(*this, kTrailingCharacters);
  return {};
}

Error Reader::error_here(std::string message) const {
  return error_at(doc_, std::move(message), index_);
}

Result<Value> parse(std::string_view document, int max_depth) {
  Reader r(document, max_depth);
  auto v = r.value();
  if (!v) return v;
  if (auto e = r.end(); !e) return std::unexpected(std::move(e.error()));
  return v;
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// What each byte becomes in a JSON string: 0 unchanged, 'u' as \u00xx, else
// the letter after the backslash.
constexpr std::array<unsigned char, 256> kEscapes = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

// The size of `text` written as a JSON string, quotes included.
std::size_t escaped_size(std::string_view text) {
  const char* const p = text.data();
  const std::size_t n = text.size();
  std::size_t size = n + 2;
  for (std::size_t i = skip_plain<false>(p, 0, n, kEscapes); i < n;
       i = skip_plain<false>(p, i + 1, n, kEscapes))
    size += kEscapes[static_cast<unsigned char>(p[i])] == 'u' ? 5 : 1;
  return size;
}

// Writes `text` as a JSON string at `out`, which has room for
// escaped_size(text) bytes; gives the end.
char* write_escaped(char* out, std::string_view text) {
  const char* const p = text.data();
  const std::size_t n = text.size();
  *out++ = '"';
  std::size_t span = 0;
  for (std::size_t i = skip_plain<false>(p, 0, n, kEscapes); i < n;
       i = skip_plain<false>(p, span, n, kEscapes)) {
    std::memcpy(out, p + span, i - span);
    out += i - span;
    span = i + 1;
    const auto c = static_cast<unsigned char>(p[i]);
    const char e = static_cast<char>(kEscapes[c]);
    *out++ = '\\';
    *out++ = e;
    if (e == 'u') {
      constexpr char kHex[] = "0123456789abcdef";
      *out++ = '0';
      *out++ = '0';
      *out++ = kHex[c >> 4];
      *out++ = kHex[c & 0xF];
    }
  }
  std::memcpy(out, p + span, n - span);
  out += n - span;
  *out++ = '"';
  return out;
}

// Appends at most `max` bytes that `write` puts at the pointer it is given
// (it gives the end of what it wrote).
template <class Write>
inline void append_with(std::string& out, std::size_t max, Write&& write) {
  const std::size_t old = out.size();
  out.resize_and_overwrite(old + max, [&](char* buf, std::size_t) {
    return static_cast<std::size_t>(write(buf + old) - buf);
  });
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  append_with(out, escaped_size(text), [&](char* p) { return write_escaped(p, text); });
}

std::string format_double(double d) { return double_text(d, false); }

Writer::Writer(std::string& out, Style style) : out_(out), style_(style) {
  levels_.reserve(8);
}

namespace {

// What stands before a value or key: the comma after an earlier member, and
// in the pretty style a line break and the indent.
inline std::size_t separator_size(bool comma, bool pretty, std::size_t depth) {
  return (comma ? 1 : 0) + (pretty ? 1 + 2 * depth : 0);
}

inline char* write_separator(char* p, bool comma, bool pretty, std::size_t depth) {
  if (comma) *p++ = ',';
  if (pretty) {
    *p++ = '\n';
    std::memset(p, ' ', 2 * depth);
    p += 2 * depth;
  }
  return p;
}

}  // namespace

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  const bool comma = !level.empty;
  level.empty = false;
  const bool pretty = style_ == Style::Pretty;
  if (!comma && !pretty) return;
  const std::size_t depth = levels_.size();
  append_with(out_, separator_size(comma, pretty, depth),
              [&](char* p) { return write_separator(p, comma, pretty, depth); });
}

void Writer::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  levels_.push_back(Level{});
}

void Writer::close(char bracket) {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  const bool pretty = style_ == Style::Pretty && !empty;
  const std::size_t depth = levels_.size();
  append_with(out_, separator_size(false, pretty, depth) + 1, [&](char* p) {
    p = write_separator(p, false, pretty, depth);
    *p++ = bracket;
    return p;
  });
}

void Writer::begin_object() { open('{'); }
void Writer::end_object() { close('}'); }
void Writer::begin_array() { open('['); }
void Writer::end_array() { close(']'); }

void Writer::key(std::string_view key) {
  // before_value, the key and its colon written at once.
  bool comma = false;
  std::size_t depth = 0;
  if (!levels_.empty()) {
    comma = !levels_.back().empty;
    levels_.back().empty = false;
    depth = levels_.size();
  }
  const bool pretty = style_ == Style::Pretty;
  append_with(out_, separator_size(comma, pretty, depth) + escaped_size(key) + 2, [&](char* p) {
    p = write_separator(p, comma, pretty, depth);
    p = write_escaped(p, key);
    *p++ = ':';
    if (pretty) *p++ = ' ';
    return p;
  });
  after_key_ = true;
}

void Writer::string(std::string_view text) {
  before_value();
  append_string(out_, text);
}

void Writer::u64(std::uint64_t n) {
  before_value();
  append_with(out_, 20, [&](char* p) { return std::to_chars(p, p + 20, n).ptr; });
}

void Writer::i64(std::int64_t n) {
  before_value();
  append_with(out_, 20, [&](char* p) { return std::to_chars(p, p + 20, n).ptr; });
}

void Writer::f64(double d) {
  if (!std::isfinite(d)) {
    null();
    return;
  }
  before_value();
  out_ += format_double(d);
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: null(); return;
    case Value::Kind::Bool: boolean(*v.as_bool()); return;
    case Value::Kind::Number: {
      const Number& n = *v.as_number();
      switch (n.form) {
        case Number::Form::Unsigned: u64(n.u); return;
        case Number::Form::Negative: i64(n.i); return;
        case Number::Form::Float: f64(n.f); return;
      }
      return;
    }
    case Value::Kind::String: string(*v.as_string()); return;
    case Value::Kind::Array:
      begin_array();
      for (const Value& item : *v.as_array()) value(item);
      end_array();
      return;
    case Value::Kind::Object:
      begin_object();
      for (const auto& [k, item] : *v.as_object()) {
        key(k);
        value(item);
      }
      end_object();
      return;
  }
}

std::string to_compact(const Value& v) {
  std::string out;
  out.reserve(64);
  Writer(out).value(v);
  return out;
}

}  // namespace qv::json
