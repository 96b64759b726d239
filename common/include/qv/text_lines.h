// Splitting command output into lines.
#pragma once

#include <string_view>
#include <vector>

namespace qv {

// Cuts `text` after every line feed. A line that ended with a line feed loses
// it and then a carriage return directly before it. Text after the last line
// feed forms a last line only when it is not empty, and keeps a final carriage
// return. An empty text gives no lines. The views point into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

// The words of `text` (valid UTF-8): maximal runs of characters that are not
// Unicode White_Space.
std::vector<std::string_view> split_words(std::string_view text);

// The first word of `text`, or an empty view when it has none.
std::string_view first_word(std::string_view text);

}  // namespace qv
