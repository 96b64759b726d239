/*
 * Decodes and encodes UTF-8 one code point at a time. decode_at is the only decoder. valid uses it
 * to check bytes, and decode_lossy copies each valid sequence and puts one REPLACEMENT in place of
 * each failed step. next, trim, char_count and first_chars move through text with it, so a
 * malformed run of bytes counts as one REPLACEMENT code point spanning its failed length. append
 * goes the other way, writing the shortest UTF-8 form of a code point.
 */
#include "qv/utf8.h"

#include <cstdint>

namespace qv::utf8 {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Decoding of one sequence starting at bytes[i], following the WHATWG UTF-8
// decoder: on success `length` is the sequence length and the code point is
// returned; on failure `length` is the length of the maximal invalid
// subsequence (at least 1) and `ok` is false.
struct Step {
  char32_t cp = REPLACEMENT;
  std::size_t length = 1;
  bool ok = false;
};

Step decode_at(std::string_view bytes, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return Step{lead, 1, true};

  std::size_t needed = 0;
  char32_t cp = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  // Leads C0 and C1 could only start overlong two-byte forms, and F5 to FF would go beyond
  // U+10FFFF, so those leads and stray continuation bytes fall to the final branch and fail with
  // length 1.
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) lower = 0xA0;  // no overlongs
    if (lead == 0xED) upper = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) lower = 0x90;  // no overlongs
    if (lead == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
  } else {
    return Step{};
  }

  std::size_t length = 1;
  for (std::size_t k = 0; k < needed; ++k) {
    // A sequence cut off by the end covers only the bytes read so far: for E2 82 at the very end
    // the step fails with length 2, and decode_lossy emits one REPLACEMENT for both bytes.
    if (i + length >= bytes.size()) return Step{REPLACEMENT, length, false};
    const unsigned char b = byte(i + length);
    // Only the first continuation byte has a range narrowed by the lead; the reset below restores
    // 80 to BF for the rest. A rejected byte is not counted in the failed length, so the caller
    // decodes it again as a new lead.
    if (b < lower || b > upper) return Step{REPLACEMENT, length, false};
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    ++length;
  }
  return Step{cp, length, true};
}

}  // namespace

bool valid(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Fast path over ASCII.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Step step = decode_at(bytes, i);
    if (!step.ok) return false;
    i += step.length;
  }
  return true;
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Step step = decode_at(bytes, i);
    if (step.ok) {
      out.append(bytes.substr(i, step.length));
    } else {
      append(out, REPLACEMENT);
    }
    // Advancing by the step's length, which is at least 1, keeps the loop moving even on input
    // that is nothing but invalid bytes.
    i += step.length;
  }
  return out;
}

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004:
    case 0x2005: case 0x2006: case 0x2007: case 0x2008: case 0x2009:
    case 0x200A: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return false;
  }
}

char32_t next(std::string_view text, std::size_t& i) {
  const Step step = decode_at(text, i);
  i += step.length;
  return step.cp;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t i = begin;
    // On invalid bytes next returns REPLACEMENT, which is not white space, so trimming stops there
    // and keeps them.
    if (!is_white_space(next(text, i))) break;
    begin = i;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t i = start;
    const char32_t cp = next(text, i);
    // If decoding from start does not end exactly at end, the bytes stepped over were not one
    // whole sequence, so trimming stops and keeps them.
    if (i != end || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) next(text, i);
  return count;
}

std::string_view first_chars(std::string_view text, std::size_t limit) {
  std::size_t i = 0;
  // Cutting only at step boundaries never splits a multi-byte code point; a limit of 0 gives an
  // empty view.
  for (std::size_t count = 0; count < limit && i < text.size(); ++count) next(text, i);
  return text.substr(0, i);
}

void append(std::string& out, char32_t cp) {
  // A surrogate or a number beyond U+10FFFF has no UTF-8 form.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = REPLACEMENT;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    // cp is at most 0x10FFFF here, so cp >> 18 is at most 4 and the lead byte stays within F0 to
    // F4.
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace qv::utf8
