/*
 * Splits text into lines and into words, returning string_views into the caller's text, so that
 * text must outlive the results. Lines end at each LF, and a CR just before an LF is dropped.
 * Words are runs between code points that utf8::is_white_space accepts. Both word functions share
 * one scanner that decodes with utf8::next and hands each word to a callback, which can stop the
 * scan early.
 */
#include "qv/text_lines.h"

#include "qv/utf8.h"

namespace qv {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // The loop ends once start reaches the end, so a final LF adds no empty line: "a\r\nb\n" gives
  // ["a", "b"], and empty text gives an empty vector.
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));  // a last line without LF keeps a final CR
      break;
    }
    std::size_t end = lf;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

namespace {

// Calls `word` for each word of `text`; stops when it returns false.
template <class F>
void for_each_word(std::string_view text, F word) {
  std::size_t i = 0;
  std::size_t word_start = std::string_view::npos;
  while (i < text.size()) {
    const std::size_t at = i;
    // utf8::next advances i past one code point, or past an invalid run that decodes as
    // REPLACEMENT and so counts as part of a word.
    const bool space = utf8::is_white_space(utf8::next(text, i));
    if (space && word_start != std::string_view::npos) {
      if (!word(text.substr(word_start, at - word_start))) return;
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  if (word_start != std::string_view::npos) word(text.substr(word_start));
}

}  // namespace

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  for_each_word(text, [&](std::string_view w) {
    words.push_back(w);
    return true;
  });
  return words;
}

std::string_view first_word(std::string_view text) {
  std::string_view first;
  for_each_word(text, [&](std::string_view w) {
    first = w;
    // Returning false stops the scan after the first word, so the rest of the text is never
    // decoded; text with no word leaves an empty view.
    return false;
  });
  return first;
}

}  // namespace qv
