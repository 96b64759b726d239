// Inputs that the fuzz targets (fuzz/) turned up, kept as fixed cases.
//
// The JSON reader was compared with RapidJSON on every input; where the two
// disagreed, the reader here was right and RapidJSON wrong (its full-precision
// path misreads zeros with exponents and loses digits of long numbers, it
// skips stray byte-order-mark bytes, stops at a NUL byte and lets a lone
// trailing surrogate through). These cases pin the right answers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "envelope.h"
#include "ledger.h"
#include "qv/json.h"

namespace {

using namespace qv;

double as_double(const json::Value& v) {
  const json::Number* n = v.as_number();
  if (n == nullptr) return -1;
  return n->form == json::Number::Form::Float ? n->f : static_cast<double>(n->u);
}

TEST(FuzzRegression, NumbersReadAsTheNearestDouble) {
  const std::string long_integer = "1847758" + std::string(110, '0') + "8";  // 118 digits
  const std::string long_eight = "8" + std::string(104, '0') + "8";          // 106 digits
  const std::string long_eights = "1877587" + std::string(113, '8') + "75808";  // 125 digits
  struct Case {
    std::string text;
    double expected;
  };
  const std::vector<Case> cases = {
      {"0e113", 0.0},
      {"0e-40", 0.0},
      {"0.0e3372036800", 0.0},  // an exponent beyond 32 bits with a zero significand
      {"0.1e-6744073709551615", 0.0},
      {"-47e-40", -4.7e-39},
      {long_integer, std::strtod(long_integer.c_str(), nullptr)},
      {long_eight, std::strtod(long_eight.c_str(), nullptr)},
      {long_eights, std::strtod(long_eights.c_str(), nullptr)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = json::parse(c.text);
    ASSERT_TRUE(v.has_value()) << v.error().text();
    ASSERT_NE(v->as_number(), nullptr);
    EXPECT_EQ(v->as_number()->form, json::Number::Form::Float);
    EXPECT_EQ(as_double(*v), c.expected);
    // And the compact form reads back to the same double.
    auto again = json::parse(json::to_compact(*v));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(as_double(*again), c.expected);
  }
}

TEST(FuzzRegression, BytesThatAreNotJsonAreRefused) {
  const std::vector<std::string> cases = {
      std::string("\xbb" "6"),                  // a stray byte-order-mark byte
      std::string("\xef\xbb\xbf{}"),            // a whole byte-order mark
      std::string("0.4\0", 4),                  // a NUL byte after the value
      std::string("[1,\0]", 5),                 // a NUL byte inside
      "\"t]\\ude00$t]\\ude00\"",                // lone trailing surrogates
      "\"\\ud83d]\"",                           // a lone leading surrogate
  };
  for (const std::string& doc : cases) {
    SCOPED_TRACE(testing::PrintToString(doc));
    EXPECT_FALSE(json::parse(doc).has_value());
    // As a native message body too: "BAD_REQUEST", never a crash.
    EXPECT_FALSE(host::parse_request(doc).has_value());
    EXPECT_FALSE(host::parse_ledger(doc).has_value());
  }
}

}  // namespace
