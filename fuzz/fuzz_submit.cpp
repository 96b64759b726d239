// The "submit" payload reader and its fifteen checks, with strict base64 and
// the PNG header read and full decode.
//
// Input layout (first byte, low two bits):
//   0: the rest is the payload's JSON text;
//   otherwise a structured request, so that the PNG path is reached:
//     [flags][copies][dpi lo][dpi hi][w lo][w hi][h lo][h hi]
//     intent_id \0 printer \0 title \0 media \0 then the PNG bytes.
//   flags: 1 request as an array, 2 raster payload as an array, 4 repair the
//   chunk CRCs, 8 media present, 16 media null (when not present), 32 format
//   "PNG", 64 declared size from the w/h bytes (else from the PNG header),
//   128 damage one base64 character.
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base64.h"
#include "job_observation.h"
#include "png_check.h"
#include "qv/json.h"
#include "qv/utf8.h"
#include "state_dir.h"
#include "submission.h"

namespace {

using namespace qv;
using namespace qv::host;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz_submit: %s %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void require(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

std::string encode_base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Strictness: a text decodes only if it is the one canonical encoding of
// its bytes.
void check_base64(std::string_view text) {
  const std::optional<std::string> decoded = decode_base64_strict(text);
  if (decoded) require(encode_base64(*decoded) == text, "base64 accepted a non-canonical text", text);
}

std::uint32_t be32(std::string_view b, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Recomputes the CRC of every whole chunk, so that mutations reach the
// decoder's inner stages instead of stopping at the first checksum.
void repair_crcs(std::string& png) {
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const std::uint32_t length = be32(png, at);
    if (length > png.size() - at - 12) break;
    const auto* type = reinterpret_cast<const Bytef*>(png.data() + at + 4);
    const uLong crc = crc32(0, type, static_cast<uInt>(4 + length));
    for (int i = 0; i < 4; ++i) png[at + 8 + length + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xFF);
    at += 12 + length;
  }
}

struct Cursor {
  std::string_view rest;
  unsigned char byte() {
    if (rest.empty()) return 0;
    const auto b = static_cast<unsigned char>(rest[0]);
    rest.remove_prefix(1);
    return b;
  }
  std::uint16_t u16() {
    const unsigned lo = byte();
    return static_cast<std::uint16_t>(lo | (unsigned{byte()} << 8));
  }
  // Texts reach the payload as JSON strings, so they are made valid UTF-8.
  std::string text() {
    const std::size_t end = rest.find('\0');
    std::string out = utf8::decode_lossy(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return out;
  }
};

std::string build_payload(std::string_view data, std::string& png, bool& damaged) {
  Cursor in{data};
  const unsigned char flags = in.byte();
  const unsigned copies = in.byte();
  const unsigned dpi = in.u16();
  const unsigned declared_w = in.u16();
  const unsigned declared_h = in.u16();
  const std::string intent_id = in.text();
  const std::string printer = in.text();
  const std::string title = in.text();
  const std::string media = in.text();
  png.assign(in.rest);
  if (flags & 4) repair_crcs(png);

  std::uint32_t width = declared_w;
  std::uint32_t height = declared_h;
  if (!(flags & 64) && png.size() >= 24) {
    width = be32(png, 16);
    height = be32(png, 20);
  }
  std::string base64 = encode_base64(png);
  require(decode_base64_strict(base64) == png, "base64 does not read back its own encoding");
  damaged = (flags & 128) != 0;
  if (damaged && !base64.empty()) {
    base64[copies % base64.size()] = "=-_ A/"[dpi % 6];
  }

  std::string out;
  json::Writer w(out);
  const bool request_array = flags & 1;
  const bool raster_array = flags & 2;
  auto key = [&](std::string_view k, bool array) {
    if (!array) w.key(k);
  };
  request_array ? w.begin_array() : w.begin_object();
  key("intent_id", request_array);
  w.string(intent_id);
  key("printer", request_array);
  w.string(printer);
  key("title", request_array);
  w.string(title);
  key("copies", request_array);
  w.u64(copies);
  if (flags & 8) {
    key("media", request_array);
    w.string(media);
  } else if ((flags & 16) || request_array) {
    key("media", request_array);
    w.null();
  }
  key("dpi", request_array);
  w.u64(dpi);
  key("payload", request_array);
  raster_array ? w.begin_array() : w.begin_object();
  key("format", raster_array);
  w.string((flags & 32) ? "PNG" : "png");
  key("base64", raster_array);
  w.string(base64);
  key("width_px", raster_array);
  w.u64(width);
  key("height_px", raster_array);
  w.u64(height);
  raster_array ? w.end_array() : w.end_object();
  request_array ? w.end_array() : w.end_object();
  return out;
}

// A request whose intent id the ledger already holds is answered from the
// stored attempt and never reaches lp; the ledger stays as it was. (The
// state folder does not exist, so a new attempt could not stage anything.)
void check_repeated(const SubmitRequest& request, const std::string& fingerprint) {
  static constexpr std::string_view STATES[] = {"SUBMITTED", "OBSERVED", "COMPLETED", "DISPATCHING",
                                                "UNKNOWN",   "FAILED",   "BOGUS"};
  const std::size_t pick = (request.dpi + request.copies) % (2 * std::size(STATES));
  JobRecord record;
  record.intent_id = request.intent_id;
  record.payload_sha256 = pick % 2 ? std::string(64, 'f') : fingerprint;
  record.state = std::string(STATES[pick / 2]);
  record.printer = "Stored";
  record.os_job_id = "Stored-1";
  RequestState state{"/nonexistent/qv-fuzz-state", HostLedger{}, LedgerLock{}};
  state.ledger.jobs.emplace(request.intent_id, record);
  const HostLedger before = state.ledger;
  auto answer = handle_submit(state, request);
  require(state.ledger == before, "a repeated submission changed the ledger");
  std::string_view expected;
  if (pick % 2) {
    expected = code::INTENT_CONFLICT;
  } else if (record.state == "SUBMITTED" || record.state == "OBSERVED" || record.state == "COMPLETED") {
    require(answer.has_value(), "a stored attempt was not returned");
    const json::Object& result = *answer->as_object();
    require(*result.at("duplicate").as_bool() && *result.at("os_job_id").as_string() == "Stored-1" &&
                *result.at("printer").as_string() == "Stored" && *result.at("state").as_string() == record.state,
            "the stored attempt was returned changed");
    return;
  } else if (record.state == "FAILED") {
    expected = code::ATTEMPT_FAILED;
  } else if (record.state == "BOGUS") {
    expected = code::STATE_CORRUPT;
  } else {
    expected = code::UNKNOWN_OUTCOME;
  }
  require(!answer.has_value() && answer.error().code == expected, "repeated submission answer", expected);
}

void check_request(const json::Value& payload, const std::string* expected_png) {
  auto request = submit_request_from_value(payload);
  if (!request) {
    require(request.error().code == code::BAD_REQUEST, "payload reading failure code");
    require(request.error().message == "The print job does not match protocol 1.", "payload reading message");
    return;
  }
  check_base64(request->payload.base64);
  auto checked = check_submit_request(*request);
  if (!checked) {
    const ApiError& e = checked.error();
    require(e.code == code::BAD_REQUEST || e.code == code::PAYLOAD_TOO_LARGE, "check failure code", e.message);
    require(!e.message.empty() && e.message.back() == '.', "check failure message", e.message);
    return;
  }
  // Everything a passed request promises to the submission.
  require(is_identifier(request->intent_id, INTENT_ID_MAX_BYTES), "intent_id passed unchecked");
  require(request->copies >= 1 && request->copies <= MAX_COPIES, "copies passed unchecked");
  require(request->dpi >= MIN_DPI && request->dpi <= MAX_DPI, "dpi passed unchecked");
  require(checked->png.size() <= MAX_PNG_BYTES, "label above the limit passed");
  if (expected_png != nullptr) require(checked->png == *expected_png, "label bytes differ from the encoded ones");
  require(encode_base64(checked->png) == request->payload.base64, "label is not the decoded text");
  const std::string& digest = checked->payload_sha256;
  require(digest.size() == 64 && digest.find_first_not_of("0123456789abcdef") == std::string::npos,
          "fingerprint is not 64 lower-case hex digits", digest);
  require(digest == intent_fingerprint(checked->png, *request), "fingerprint is not repeatable");
  const PngSize declared{request->payload.width_px, request->payload.height_px};
  const auto header = png_header_size(checked->png);
  require(header.has_value() && *header == declared, "header size differs");
  const auto decoded = decode_png_fully(checked->png);
  require(decoded.has_value() && *decoded == declared, "decoded size differs");

  const std::string staged = staged_label_name(request->intent_id);
  require(staged.size() == 68 && matches_sweep_pattern(staged), "staged name does not match the sweep", staged);
  const auto args = lp_arguments(*request, "/state/jobs/" + staged);
  require(args.size() == (request->media ? 13u : 11u), "lp argument count");
  require(args.back() == "/state/jobs/" + staged, "lp arguments end with the staged file");
  check_repeated(*request, checked->payload_sha256);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 3) == 0) {
    check_base64(input);
    auto payload = json::parse(input);
    if (payload) check_request(*payload, nullptr);
    // The PNG checks straight on the bytes as well.
    if (auto header = png_header_size(input)) (void)decode_png_fully(input);
    return 0;
  }
  std::string png;
  bool damaged = false;
  const std::string text = build_payload(input, png, damaged);
  auto payload = json::parse(text);
  require(payload.has_value(), "built payload does not read:", text);
  check_request(*payload, damaged ? nullptr : &png);
  return 0;
}
