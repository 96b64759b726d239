// Why not a general decoder: the label text must be refused unless it is the
// one canonical encoding of its bytes. The usual decoders are lenient in ways
// that break that: they skip white space and line breaks, take the URL-safe
// "-" and "_", accept missing padding, or ignore non-zero bits after the last
// byte (so several texts decode to the same label). OpenSSL's EVP decoder
// skips white space too. So the decoder is this small table-driven loop.
#include "base64.h"

#include <array>
#include <cstdint>

namespace qv::host {
namespace {

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A character outside the alphabet sets this bit; it lies above the 24 data
// bits, so it survives the OR of one group's four entries.
constexpr std::uint32_t BAD = 1u << 24;

// One table per position in a group, each entry already shifted into place,
// so a group of four characters becomes three bytes with four loads and ORs
// and no branch per character.
struct Tables {
  std::array<std::uint32_t, 256> at[4];
};

constexpr Tables make_tables() {
  Tables t{};
  for (int pos = 0; pos < 4; ++pos) {
    for (auto& entry : t.at[pos]) entry = BAD;
    for (std::size_t v = 0; v < ALPHABET.size(); ++v) {
      const auto c = static_cast<unsigned char>(ALPHABET[v]);
      t.at[pos][c] = static_cast<std::uint32_t>(v) << (18 - 6 * pos);
    }
  }
  return t;
}

constexpr Tables TABLES = make_tables();

inline std::uint32_t group_bits(const unsigned char* p) {
  return TABLES.at[0][p[0]] | TABLES.at[1][p[1]] | TABLES.at[2][p[2]] | TABLES.at[3][p[3]];
}

}  // namespace

std::optional<std::string> decode_base64_strict(std::string_view text) {
  if (text.empty()) return std::string();
  if (text.size() % 4 != 0) return std::nullopt;

  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t groups = text.size() / 4;
  // The last group may carry padding; every other group is four data characters.
  std::size_t padding = 0;
  if (in[text.size() - 1] == '=') padding = (in[text.size() - 2] == '=') ? 2 : 1;

  const std::size_t size = groups * 3 - padding;
  std::string out;
  bool valid = true;
  // Every byte is written below, so the buffer is not cleared first. The
  // reserve comes first because libstdc++ 12's resize_and_overwrite sets a
  // wrong length when it has to grow a short string itself.
  out.reserve(size);
  out.resize_and_overwrite(size, [&](char* buffer, std::size_t length) {
    auto* dst = reinterpret_cast<unsigned char*>(buffer);
    std::uint32_t seen = 0;
    for (std::size_t g = 0; g + 1 < groups; ++g) {
      const std::uint32_t bits = group_bits(in + 4 * g);
      seen |= bits;
      dst[0] = static_cast<unsigned char>(bits >> 16);
      dst[1] = static_cast<unsigned char>(bits >> 8);
      dst[2] = static_cast<unsigned char>(bits);
      dst += 3;
    }
    // The last group: "xxxx", "xxx=" or "xx=="; the padding characters are
    // read as "A" (zero bits), and the bits they stand for must be zero.
    unsigned char last[4] = {in[text.size() - 4], in[text.size() - 3], in[text.size() - 2],
                             in[text.size() - 1]};
    for (std::size_t i = 4 - padding; i < 4; ++i) last[i] = 'A';
    const std::uint32_t bits = group_bits(last);
    const std::uint32_t unused = padding == 0 ? 0 : padding == 1 ? 0xFFu : 0xFFFFu;
    valid = ((seen | bits) & BAD) == 0 && (bits & unused) == 0;
    const unsigned char tail[3] = {static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 8),
                                   static_cast<unsigned char>(bits)};
    for (std::size_t i = 0; i < 3 - padding; ++i) dst[i] = tail[i];
    return length;
  });
  if (!valid) return std::nullopt;
  return out;
}

}  // namespace qv::host
