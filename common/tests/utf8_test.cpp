/*
 * Checks qv::utf8: validation, lossy decoding, the Unicode White_Space set, trimming at both ends,
 * counting and cutting by code point, stepping with next, and encoding with append. Tables pair
 * raw byte strings with expected results, and every lossy decode is fed back to valid().
 */
#include "qv/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// UTF-8 bytes of U+FFFD, the replacement character decode_lossy and append write for bad input.
const std::string FFFD = "\xEF\xBF\xBD";

TEST(Utf8Valid, AcceptsWellFormedAndRejectsEveryKindOfMalformedSequence) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // The s suffix keeps the embedded NUL as one byte; a plain literal converted to std::string
  // would stop at it and be empty.
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9t\xC3\xA9", true},            // é
      {"\xE2\x82\xAC", true},                  // €
      {"\xF0\x9F\x98\x80", true},              // U+1F600
      {"\xF4\x8F\xBF\xBF", true},              // U+10FFFF
      {"\xED\x9F\xBF", true},                  // U+D7FF
      {"\xEE\x80\x80", true},                  // U+E000
      {"\x00"s, true},
      {"\xFF", false},
      {"\x80", false},                         // lone continuation
      {"\xC0\xAF", false},                     // overlong '/'
      {"\xC1\xBF", false},                     // overlong
      {"\xE0\x80\xAF", false},                 // overlong 3-byte
      {"\xF0\x80\x80\xAF", false},             // overlong 4-byte
      {"\xED\xA0\x80", false},                 // surrogate U+D800
      {"\xED\xBF\xBF", false},                 // surrogate U+DFFF
      {"\xF4\x90\x80\x80", false},             // U+110000
      {"\xF5\x80\x80\x80", false},
      {"\xC3", false},                         // truncated
      {"\xE2\x82", false},                     // truncated
      {"\xF0\x9F\x98", false},                 // truncated
      {"a\xC3(", false},                       // bad continuation
  };
  // PrintToString shows the bytes escaped, so a failure names the exact case.
  for (const Case& c : cases) EXPECT_EQ(qv::utf8::valid(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Utf8DecodeLossy, ReplacesEachMaximalInvalidSubsequenceOnce) {
  struct Case {
    std::string bytes;
    std::string decoded;
  };
  const Case cases[] = {
      {"ok \xC3\xA9", "ok \xC3\xA9"},
      {"a\xFF" "b", "a" + FFFD + "b"},
      {"\xFF\xFF", FFFD + FFFD},
      // A truncated sequence is one maximal subsequence: one replacement.
      {"\xF0\x9F\x98" "x", FFFD + "x"},
      {"\xE2\x82", FFFD},
      // Bytes that can never start a valid prefix are replaced one by one.
      {"\xC0\xAF", FFFD + FFFD},
      {"\xED\xA0\x80", FFFD + FFFD + FFFD},
      {"\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},
      // The byte that broke a sequence starts the next one.
      {"\xE2\x82\xC3\xA9", FFFD + "\xC3\xA9"},
      {"\x80\x80", FFFD + FFFD},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qv::utf8::decode_lossy(c.bytes), c.decoded) << testing::PrintToString(c.bytes);
    // Whatever the input, the decoded result must itself be valid UTF-8.
    EXPECT_TRUE(qv::utf8::valid(qv::utf8::decode_lossy(c.bytes)));
  }
}

TEST(Utf8WhiteSpace, HasExactlyTheTwentyFivePropertyCodePoints) {
  const char32_t expected[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                               0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                               0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                               0x2029, 0x202F, 0x205F, 0x3000};
  int count = 0;
  // Scanning all 0x110000 code points, surrogates included, proves nothing beyond the 25 is
  // counted; the list then proves which ones are.
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    if (qv::utf8::is_white_space(cp)) ++count;
  }
  EXPECT_EQ(count, 25);
  for (char32_t cp : expected) EXPECT_TRUE(qv::utf8::is_white_space(cp)) << static_cast<unsigned>(cp);
  // Look-alikes that are not White_Space.
  for (char32_t cp : {0x1C, 0x1F, 0x180E, 0x200B, 0x2060, 0xFEFF}) {
    EXPECT_FALSE(qv::utf8::is_white_space(cp)) << static_cast<unsigned>(cp);
  }
}

TEST(Utf8Trim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(qv::utf8::trim(""), "");
  EXPECT_EQ(qv::utf8::trim(" \t\r\n"), "");
  EXPECT_EQ(qv::utf8::trim("  a b  "), "a b");
  // NBSP, ideographic space, NEL and LINE SEPARATOR.
  EXPECT_EQ(qv::utf8::trim("\xC2\xA0\xE3\x80\x80x\xC2\x85\xE2\x80\xA8"), "x");
  // Zero-width space is not white space.
  EXPECT_EQ(qv::utf8::trim("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");
  // The space after a two-byte character is cut on a character boundary, leaving both of its bytes
  // whole.
  EXPECT_EQ(qv::utf8::trim("\xC3\xA9 "), "\xC3\xA9");
}

TEST(Utf8Chars, CountsAndCutsByCodePointNotByByte) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  EXPECT_EQ(qv::utf8::char_count(text), 4u);
  EXPECT_EQ(qv::utf8::char_count(""), 0u);
  EXPECT_EQ(qv::utf8::first_chars(text, 0), "");
  // first_chars counts code points, not bytes: two characters here are three bytes, and a count
  // above char_count returns the whole text.
  EXPECT_EQ(qv::utf8::first_chars(text, 2), "a\xC3\xA9");
  EXPECT_EQ(qv::utf8::first_chars(text, 3), "a\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(qv::utf8::first_chars(text, 4), text);
  EXPECT_EQ(qv::utf8::first_chars(text, 99), text);

  std::size_t i = 1;
  // next decodes the code point at byte offset i and moves i past it: from 1, over the two-byte
  // character, to 3.
  EXPECT_EQ(qv::utf8::next(text, i), U'\u00E9');
  EXPECT_EQ(i, 3u);
}

TEST(Utf8Append, EncodesEveryLengthAndRefusesNonScalarValues) {
  std::string out;
  for (char32_t cp : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600', U'\U0010FFFF'}) qv::utf8::append(out, cp);
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
  std::string bad;
  // Surrogates and values above U+10FFFF are not scalar values, so append writes FFFD for each
  // instead of encoding it.
  qv::utf8::append(bad, 0xD800);
  qv::utf8::append(bad, 0x110000);
  EXPECT_EQ(bad, FFFD + FFFD);
}

}  // namespace
