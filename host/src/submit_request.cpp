// Reading a "submit" payload and the label checks.
#include <limits>

#include "base64.h"
#include "fingerprint.h"
#include "job_observation.h"
#include "png_check.h"
#include "qv/utf8.h"
#include "submission.h"

namespace qv::host {
namespace {

// Any reading failure; the cause is never told.
struct Mismatch {};
// Every reader below returns either its value or the empty Mismatch, so read_field can chain them
// with && and stop at the first failure.
template <class T>
using Read = std::expected<T, Mismatch>;

// Only a JSON string is accepted. A number or null, such as 42 given for intent_id, is a mismatch
// and is not converted.
Read<std::string> read_text(const json::Value& v) {
  if (const std::string* s = v.as_string()) return *s;
  return std::unexpected(Mismatch{});
}

// A number written without sign, fraction or exponent, within the range of T.
template <class T>
Read<T> read_unsigned(const json::Value& v) {
  const json::Number* n = v.as_number();
  // The Unsigned form rules out a sign, a fraction and an exponent, and the max test rules out
  // anything too big for T. For copies (uint16_t), 65536 fails here, while 65535 passes here and
  // is refused later by the copies range check.
  if (n == nullptr || n->form != json::Number::Form::Unsigned || n->u > std::numeric_limits<T>::max()) {
    return std::unexpected(Mismatch{});
  }
  return static_cast<T>(n->u);
}

Read<std::optional<std::string>> read_optional_text(const json::Value& v) {
  // JSON null reads as absent media, the same result as a missing member. Any other value that is
  // not a string is a mismatch.
  if (v.is_null()) return std::optional<std::string>();
  auto text = read_text(v);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

// The member `key` of an object, or nullptr.
const json::Value* member(const json::Object& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &it->second;
}

// Reads one field into `out` with `reader`. A missing member (nullptr) keeps
// the field's default when `missing_ok`, else it is a mismatch.
template <class T, class Reader>
bool read_field(const json::Value* value, T& out, Reader reader, bool missing_ok) {
  // A missing member returns missing_ok and leaves out untouched. Only the object form yields
  // nullptr, because the array form fills every slot.
  if (value == nullptr) return missing_ok;
  auto read = reader(*value);
  if (!read) return false;
  out = std::move(*read);
  return true;
}

Read<RasterPayload> raster_payload_from_value(const json::Value& v) {
  RasterPayload p;
  // Both forms fill the same four slots, so one set of field readers serves both. An object's
  // extra keys are never looked up, and an array must have exactly four elements, so a
  // five-element array is a mismatch.
  const json::Value* fields[4] = {};
  static constexpr std::string_view KEYS[4] = {"format", "base64", "width_px", "height_px"};
  if (const json::Object* object = v.as_object()) {
    for (int i = 0; i < 4; ++i) fields[i] = member(*object, KEYS[i]);
  } else if (const json::Array* array = v.as_array(); array != nullptr && array->size() == 4) {
    for (int i = 0; i < 4; ++i) fields[i] = &(*array)[i];
  } else {
    return std::unexpected(Mismatch{});
  }
  // All four raster fields are required, and && skips the remaining reads after the first failure.
  const bool ok = read_field(fields[0], p.format, read_text, false) &&
                  read_field(fields[1], p.base64, read_text, false) &&
                  read_field(fields[2], p.width_px, read_unsigned<std::uint32_t>, false) &&
                  read_field(fields[3], p.height_px, read_unsigned<std::uint32_t>, false);
  if (!ok) return std::unexpected(Mismatch{});
  return p;
}

Read<SubmitRequest> read_submit_request(const json::Value& v) {
  static constexpr std::string_view KEYS[7] = {"intent_id", "printer", "title", "copies",
                                               "media",     "dpi",     "payload"};
  const json::Value* fields[7] = {};
  if (const json::Object* object = v.as_object()) {
    for (int i = 0; i < 7; ++i) fields[i] = member(*object, KEYS[i]);
  } else if (const json::Array* array = v.as_array(); array != nullptr && array->size() == 7) {
    for (int i = 0; i < 7; ++i) fields[i] = &(*array)[i];
  } else {
    return std::unexpected(Mismatch{});
  }
  // r starts with copies 1 and media absent, and these defaults are kept when those members are
  // missing from an object.
  SubmitRequest r;
  // In the array form, copies and media are always present elements, so missing_ok never applies.
  // Media may still be null, but copies must be an unsigned number.
  const bool ok = read_field(fields[0], r.intent_id, read_text, false) &&
                  read_field(fields[1], r.printer, read_text, false) &&
                  read_field(fields[2], r.title, read_text, false) &&
                  read_field(fields[3], r.copies, read_unsigned<std::uint16_t>, true) &&
                  read_field(fields[4], r.media, read_optional_text, true) &&
                  read_field(fields[5], r.dpi, read_unsigned<std::uint32_t>, false) &&
                  read_field(fields[6], r.payload, raster_payload_from_value, false);
  if (!ok) return std::unexpected(Mismatch{});
  return r;
}

// Unicode general category Cc.
bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// 1 to max_bytes bytes of valid UTF-8 without a control character.
bool is_printable_text(std::string_view text, std::size_t max_bytes) {
  // The UTF-8 check runs before decoding, so utf8::next only walks well-formed text. The limit
  // counts bytes: a 200-byte title of two-byte letters is 100 characters.
  if (text.empty() || text.size() > max_bytes || !utf8::valid(text)) return false;
  for (std::size_t i = 0; i < text.size();) {
    // utf8::next moves i past one code point. Any C0 or C1 control character or DEL, such as a tab
    // in a title, fails the whole text.
    if (is_control(utf8::next(text, i))) return false;
  }
  return true;
}

ApiError bad_request(std::string_view message) { return api_error(code::BAD_REQUEST, message); }

std::string empty_or_control(std::string_view key) {
  // The key is put at the front of the message, for example "printer is empty, too long, or
  // contains control characters."
  return std::string(key) + " is empty, too long, or contains control characters.";
}

bool side_in_range(std::uint32_t side) {
  // Both bounds are inclusive, so 16 and 10000 pass and 15 and 10001 fail.
  return side >= RASTER_MIN_SIDE_PX && side <= RASTER_MAX_SIDE_PX;
}

void append_le(std::string& out, std::uint64_t value, int bytes) {
  // Writes the lowest `bytes` bytes, least significant first. A dpi of 203 with bytes = 4 gives CB
  // 00 00 00.
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

// Every identifier character except ':' is accepted.
bool is_media_char(unsigned char c) { return c != ':' && is_identifier_char(c); }

ApiResult<SubmitRequest> submit_request_from_value(const json::Value& payload) {
  auto read = read_submit_request(payload);
  // Every mismatch, wherever it happened, collapses into this one fixed message.
  if (!read) return std::unexpected(bad_request("The print job does not match protocol 1."));
  return std::move(*read);
}

ApiResult<void> validate_media(std::string_view media) {
  bool ok = !media.empty() && media.size() <= MEDIA_MAX_BYTES;
  // Once ok is false (empty media or more than 128 bytes), the loop still runs but skips the
  // character test.
  for (const char c : media) ok = ok && is_media_char(static_cast<unsigned char>(c));
  // The same unsupported-characters error also covers empty or too-long media.
  if (!ok) return std::unexpected(err_unsupported_characters("media"));
  return {};
}

std::string intent_fingerprint(std::string_view png, const SubmitRequest& request) {
  std::string tail;
  // Layout: dpi as four bytes, then copies as two. Title and intent_id are not hashed, so two
  // requests that differ only in those get the same fingerprint.
  append_le(tail, request.dpi, 4);
  append_le(tail, request.copies, 2);
  Sha256 hash;
  hash.update(png);
  hash.update(request.printer);
  if (request.media) hash.update(*request.media);
  hash.update(tail);
  return hex_digest(hash.finish());
}

ApiResult<CheckedLabel> check_submit_request(const SubmitRequest& r) {
  // The first failing check is the only one reported. A request with both a bad intent_id and a
  // bad dpi gets the intent_id error.
  if (!is_identifier(r.intent_id, INTENT_ID_MAX_BYTES)) {
    return std::unexpected(err_unsupported_characters("intent_id"));
  }
  if (!is_printable_text(r.printer, PRINTER_MAX_BYTES)) {
    return std::unexpected(bad_request(empty_or_control("printer")));
  }
  if (!is_printable_text(r.title, TITLE_MAX_BYTES)) {
    return std::unexpected(bad_request(empty_or_control("title")));
  }
  // A copies value read as 0 fails here. A missing copies member keeps the default of 1, which
  // passes.
  if (r.copies < 1 || r.copies > MAX_COPIES) {
    return std::unexpected(bad_request("Copies must be between 1 and 10."));
  }
  if (r.dpi < MIN_DPI || r.dpi > MAX_DPI) {
    return std::unexpected(bad_request("DPI must be between 72 and 1200."));
  }
  if (r.payload.format != "png") {
    return std::unexpected(bad_request("Protocol 1 accepts PNG labels only."));
  }
  if (!side_in_range(r.payload.width_px) || !side_in_range(r.payload.height_px)) {
    return std::unexpected(bad_request("Raster dimensions are outside the supported range."));
  }
  // Media is checked only when present.
  if (r.media) {
    if (auto media = validate_media(*r.media); !media) return std::unexpected(media.error());
  }
  // One error value serves both size limits: the text before decoding and the bytes after.
  const ApiError too_large = api_error(code::PAYLOAD_TOO_LARGE, "The PNG label exceeds the helper limit.");
  // The text length is checked before any decoding work. For example, 6,990,524 characters are
  // refused here without being decoded.
  if (r.payload.base64.size() > MAX_BASE64_CHARS) return std::unexpected(too_large);
  std::optional<std::string> png = decode_base64_strict(r.payload.base64);
  if (!png) return std::unexpected(bad_request("The raster payload is not valid base64."));
  // A text within the character limit can still be too big once decoded. For example, 6,990,520
  // 'A' characters decode to 5,242,890 bytes, which is over 5,242,880.
  if (png->size() > MAX_PNG_BYTES) return std::unexpected(too_large);

  const ApiResult<PngSize> header = png_header_size(*png);
  if (!header) return std::unexpected(header.error());
  const PngSize declared{r.payload.width_px, r.payload.height_px};
  // The declared size is compared with the header before the full decode, so a wrong width is
  // refused without reading any image rows.
  if (*header != declared) {
    return std::unexpected(bad_request("Declared raster dimensions do not match the PNG."));
  }
  // The full decode catches files whose header reads correctly but whose image data does not.
  const std::optional<PngSize> decoded = decode_png_fully(*png);
  if (!decoded) return std::unexpected(bad_request("The raster payload is not a valid PNG image."));
  if (*decoded != declared) {
    return std::unexpected(bad_request("The decoded PNG dimensions do not match its header."));
  }

  CheckedLabel label;
  // The fingerprint is taken before png is moved into the label, because it reads *png.
  label.payload_sha256 = intent_fingerprint(*png, r);
  label.png = std::move(*png);
  return label;
}

std::string staged_label_name(std::string_view intent_id) {
  // Hashing gives a fixed-length hex name for any intent id, and the same intent id always maps to
  // the same file.
  return hex_digest(sha256(intent_id)) + ".png";
}

}  // namespace qv::host
