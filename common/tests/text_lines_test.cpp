/*
 * Pins down how qv::split_lines, split_words and first_word cut text into string_view pieces,
 * including empty and white-space-only input.
 */
#include "qv/text_lines.h"

#include <gtest/gtest.h>

namespace {

TEST(TextLines, SplitsAfterLineFeedsAndDropsOneCarriageReturnBeforeThem) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(qv::split_lines(""), Lines{});
  EXPECT_EQ(qv::split_lines("\n"), Lines{""});
  EXPECT_EQ(qv::split_lines("a\nb"), (Lines{"a", "b"}));
  // A final LF ends the last line and does not start an empty one, while empty input gives no
  // lines at all.
  EXPECT_EQ(qv::split_lines("a\nb\n"), (Lines{"a", "b"}));
  EXPECT_EQ(qv::split_lines("a\r\nb\r\n"), (Lines{"a", "b"}));
  // Only one CR right before the LF is dropped; the first CR here stays in the line.
  EXPECT_EQ(qv::split_lines("a\r\r\n"), (Lines{"a\r"}));
  EXPECT_EQ(qv::split_lines("a\n\nb"), (Lines{"a", "", "b"}));
  EXPECT_EQ(qv::split_lines("\r\n"), Lines{""});
  // Without a final LF the last line keeps its CR.
  EXPECT_EQ(qv::split_lines("a\nb\r"), (Lines{"a", "b\r"}));
  EXPECT_EQ(qv::split_lines("\r"), Lines{"\r"});
}

TEST(TextLines, WordsAreRunsOfNonWhiteSpace) {
  using Words = std::vector<std::string_view>;
  EXPECT_EQ(qv::split_words(""), Words{});
  EXPECT_EQ(qv::split_words(" \t "), Words{});
  EXPECT_EQ(qv::split_words("\tAlerts: job-completed-successfully  x\r"),
            (Words{"Alerts:", "job-completed-successfully", "x"}));
  // Separators need not be ASCII: the multi-byte sequences between the letters split words too, as
  // the trailing CR in the case above does.
  EXPECT_EQ(qv::split_words("a\xC2\xA0" "b\xE3\x80\x80" "c"), (Words{"a", "b", "c"}));
  EXPECT_EQ(qv::first_word("  Q-12  root"), "Q-12");
  EXPECT_EQ(qv::first_word("Q-12"), "Q-12");
  EXPECT_EQ(qv::first_word("   "), "");
  EXPECT_EQ(qv::first_word(""), "");
}

}  // namespace
