// UTF-8 and Unicode helpers shared by both programs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::utf8 {

// Whether `bytes` is well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool valid(std::string_view bytes);

// Decodes `bytes`, replacing each maximal invalid subsequence by U+FFFD
// (the same substitution rule as the WHATWG/Unicode "best practice").
std::string decode_lossy(std::string_view bytes);

// Whether code point `cp` has the Unicode White_Space property.
bool is_white_space(char32_t cp);

// `text` (valid UTF-8) without leading and trailing White_Space characters.
std::string_view trim(std::string_view text);

// Number of code points in valid UTF-8 `text`.
std::size_t char_count(std::string_view text);

// The first `limit` code points of valid UTF-8 `text` (all of it when shorter).
std::string_view first_chars(std::string_view text, std::size_t limit);

// Decodes the code point starting at text[i] of valid UTF-8 and advances i.
char32_t next(std::string_view text, std::size_t& i);

// Appends the UTF-8 form of `cp`.
void append(std::string& out, char32_t cp);

}  // namespace qv::utf8
