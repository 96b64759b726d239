// Reading a "submit" payload, the fifteen label checks in their order, the
// strict base64 decoder, the PNG tests and the intent fingerprint.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base64.h"
#include "fingerprint.h"
#include "label_png.h"
#include "png_check.h"
#include "submission.h"

namespace qv::host {
namespace {

using labels::make_png;
using labels::PngSpec;
using labels::to_base64;

// The one message for any payload whose shape or value types don't fit; every reading mismatch
// below expects it.
const std::string PROTOCOL_MISMATCH = "The print job does not match protocol 1.";

// A good request for a 40 x 30 label, as the generic payload value.
json::Object good_raster(const std::string& png, std::uint32_t w, std::uint32_t h) {
  // Sides are unsigned 64-bit JSON numbers, the form the reader accepts.
  return json::Object{{"format", "png"},
                      {"base64", to_base64(png)},
                      {"width_px", std::uint64_t{w}},
                      {"height_px", std::uint64_t{h}}};
}

json::Object good_payload() {
  // Built once and reused by every call; each caller gets a fresh object holding the same PNG
  // bytes.
  static const std::string png = make_png(40, 30);
  return json::Object{{"intent_id", "intent-1"}, {"printer", "Office"}, {"title", "Label"},
                      {"copies", std::uint64_t{1}}, {"dpi", std::uint64_t{203}},
                      {"payload", good_raster(png, 40, 30)}};
}

// Requires the payload key to exist and hold an object; at() throws when the key is gone.
json::Object& raster_of(json::Object& payload) { return *payload.at("payload").as_object(); }

json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  // A parse failure is recorded and a null value returned, which reading then rejects, so the test
  // goes on instead of stopping.
  EXPECT_TRUE(v) << v.error().text();
  return v ? *v : json::Value();
}

// Reads and checks a payload; the error, or an empty error on success.
std::optional<ApiError> outcome(const json::Value& payload) {
  // Reading errors come before check errors, and the first error ends the outcome.
  auto request = submit_request_from_value(payload);
  if (!request) return request.error();
  auto checked = check_submit_request(*request);
  if (!checked) return checked.error();
  return std::nullopt;
}

std::string error_text(const std::optional<ApiError>& e) {
  // Joining code and message lets one EXPECT_EQ compare both and print both on a mismatch;
  // "success" stands for no error.
  return e ? std::string(e->code) + " " + e->message : "success";
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

ApiError bad(std::string_view message) { return api_error(code::BAD_REQUEST, message); }

// PNG bytes with one byte changed.
std::string with_byte(std::string png, std::size_t at, unsigned char value) {
  // The index must lie inside the string, since operator[] does no bounds check.
  png[at] = static_cast<char>(value);
  return png;
}

void put_be32(std::string& bytes, std::size_t at, std::uint32_t v) {
  // Writes v big-endian, the byte order of PNG fields: 0x01020304 becomes the bytes 01 02 03 04 at
  // at..at+3, which must already exist.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// ---------------------------------------------------------------- reading

TEST(SubmitRequestReading, ObjectFormWithDefaults) {
  // Without copies the reader fills in 1, and media stays absent.
  json::Object p = good_payload();
  p.erase("copies");
  auto request = submit_request_from_value(p);
  ASSERT_TRUE(request) << request.error().message;
  EXPECT_EQ(request->intent_id, "intent-1");
  EXPECT_EQ(request->printer, "Office");
  EXPECT_EQ(request->title, "Label");
  EXPECT_EQ(request->copies, 1);
  EXPECT_FALSE(request->media.has_value());
  EXPECT_EQ(request->dpi, 203u);
  EXPECT_EQ(request->payload.format, "png");
  EXPECT_EQ(request->payload.width_px, 40u);
  EXPECT_EQ(request->payload.height_px, 30u);

  // A null media counts as absent, and an unknown key, even one holding nested values, is ignored.
  p["media"] = nullptr;
  p["unknown"] = json::Array{json::Object{{"x", nullptr}}};
  request = submit_request_from_value(p);
  ASSERT_TRUE(request) << request.error().message;
  EXPECT_FALSE(request->media.has_value());

  p["media"] = "A4";
  request = submit_request_from_value(p);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->media, std::optional<std::string>("A4"));
}

TEST(SubmitRequestReading, ArrayFormsInFieldOrder) {
  const std::string b64 = to_base64(make_png(40, 30));
  // The array form is positional: intent_id, printer, title, copies, media, dpi, payload, with the
  // raster itself as format, base64, width, height.
  const std::string text = R"(["intent-2","Office","T",3,null,300,["png",")" + b64 + R"(",40,30]])";
  auto request = submit_request_from_value(parsed(text));
  ASSERT_TRUE(request) << request.error().message;
  EXPECT_EQ(request->intent_id, "intent-2");
  EXPECT_EQ(request->copies, 3);
  EXPECT_FALSE(request->media.has_value());
  EXPECT_EQ(request->dpi, 300u);
  EXPECT_EQ(request->payload.base64, b64);
  // The same text also passes every check, not only reading.
  EXPECT_FALSE(outcome(parsed(text)).has_value()) << error_text(outcome(parsed(text)));

  // An array request may still carry its raster as an object; the empty base64 is fine here
  // because reading does no content checks.
  const std::string with_media = R"(["i","P","T",1,"A4",300,{"format":"png","base64":"","width_px":16,"height_px":16}])";
  request = submit_request_from_value(parsed(with_media));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->media, std::optional<std::string>("A4"));
}

TEST(SubmitRequestReading, ARepeatedKeyKeepsItsLastValue) {
  const std::string b64 = to_base64(make_png(40, 30));
  // Keys appear twice both at the top level and inside the raster; the second value wins, so the
  // first values, which would fail checks, are never seen.
  const std::string text = R"({"intent_id":"i","printer":"P","title":"T","dpi":71,"dpi":300,)"
                           R"("payload":{"format":"gif","format":"png","base64":")" +
                           b64 + R"(","width_px":40,"height_px":30}})";
  auto request = submit_request_from_value(parsed(text));
  ASSERT_TRUE(request) << request.error().message;
  EXPECT_EQ(request->dpi, 300u);
  EXPECT_EQ(request->payload.format, "png");
  EXPECT_FALSE(outcome(parsed(text)).has_value());
}

TEST(SubmitRequestReading, MismatchesGiveTheProtocolError) {
  using Edit = std::function<void(json::Object&)>;
  // copies is read into 16 bits and dpi into 32 bits: 65536 and 4294967296 are one past those
  // ranges and fail reading, whereas an in-range but unsupported value such as copies 0 reaches
  // the checks and gets its own message.
  const std::vector<std::pair<std::string, Edit>> edits = {
      {"intent_id missing", [](json::Object& p) { p.erase("intent_id"); }},
      {"printer missing", [](json::Object& p) { p.erase("printer"); }},
      {"title missing", [](json::Object& p) { p.erase("title"); }},
      {"dpi missing", [](json::Object& p) { p.erase("dpi"); }},
      {"payload missing", [](json::Object& p) { p.erase("payload"); }},
      {"intent_id a number", [](json::Object& p) { p["intent_id"] = std::uint64_t{5}; }},
      {"title null", [](json::Object& p) { p["title"] = nullptr; }},
      {"copies null", [](json::Object& p) { p["copies"] = nullptr; }},
      {"copies 65536", [](json::Object& p) { p["copies"] = std::uint64_t{65536}; }},
      {"copies 70000", [](json::Object& p) { p["copies"] = std::uint64_t{70000}; }},
      {"copies the string 1", [](json::Object& p) { p["copies"] = "1"; }},
      {"media a number", [](json::Object& p) { p["media"] = std::uint64_t{4}; }},
      {"dpi 4294967296", [](json::Object& p) { p["dpi"] = std::uint64_t{4294967296}; }},
      {"dpi the string 300", [](json::Object& p) { p["dpi"] = "300"; }},
      {"dpi true", [](json::Object& p) { p["dpi"] = true; }},
      {"payload a string", [](json::Object& p) { p["payload"] = "png"; }},
      {"payload null", [](json::Object& p) { p["payload"] = nullptr; }},
      {"raster format missing", [](json::Object& p) { raster_of(p).erase("format"); }},
      {"raster base64 missing", [](json::Object& p) { raster_of(p).erase("base64"); }},
      {"raster height missing", [](json::Object& p) { raster_of(p).erase("height_px"); }},
      {"raster width negative",
       [](json::Object& p) { raster_of(p)["width_px"] = json::Number{json::Number::Form::Negative, 0, -40, 0}; }},
      {"raster array of three", [](json::Object& p) { p["payload"] = json::Array{"png", "", std::uint64_t{16}}; }},
  };
  // Each edit starts from a fresh good payload so only one thing is wrong.
  for (const auto& [name, edit] : edits) {
    json::Object p = good_payload();
    edit(p);
    auto request = submit_request_from_value(p);
    ASSERT_FALSE(request) << name;
    EXPECT_EQ(request.error(), bad(PROTOCOL_MISMATCH)) << name;
  }

  // Only objects and arrays are payloads; dpi written as 300.0, 3e2 or -0 is refused although its
  // value is an integer, and an array needs exactly seven items with media in place and a
  // four-item raster.
  const std::vector<std::string> texts = {
      "null", "true", "5", R"("submit")", "[]",
      R"({"intent_id":"i","printer":"P","title":"T","dpi":300.0,"payload":["png","",16,16]})",
      R"({"intent_id":"i","printer":"P","title":"T","dpi":3e2,"payload":["png","",16,16]})",
      R"({"intent_id":"i","printer":"P","title":"T","dpi":-0,"payload":["png","",16,16]})",
      R"(["i","P","T",1,null,300])",
      R"(["i","P","T",1,null,300,["png","",16,16],8])",
      R"(["i","P","T",1,300,["png","",16,16]])",
      R"(["i","P","T",1,null,300,["png","",16,16,16]])",
  };
  for (const std::string& text : texts) {
    auto request = submit_request_from_value(parsed(text));
    ASSERT_FALSE(request) << text;
    EXPECT_EQ(request.error(), bad(PROTOCOL_MISMATCH)) << text;
  }
}

// ---------------------------------------------------------------- checks

struct CheckCase {
  std::string name;
  std::function<void(json::Object&)> edit;
  // Empty means the request passes.
  std::optional<ApiError> expected;  // nothing: the request passes
};

// Size failures carry PAYLOAD_TOO_LARGE, not BAD_REQUEST. Worked sizes from the rows: 6,990,512
// 'A's decode to 6990512 / 4 * 3 = 5,242,884 bytes, over the limit; 6,990,507 'A's plus one '='
// are 1,747,627 groups giving 5,242,881 - 1 = 5,242,880 bytes, which passes the size check and
// then fails as not a PNG.
ApiError too_large() { return api_error(code::PAYLOAD_TOO_LARGE, "The PNG label exceeds the helper limit."); }

// Encodes real bytes, whereas set_base64 stores raw text to exercise the decoder itself.
void set_png(json::Object& p, const std::string& png) { raster_of(p)["base64"] = to_base64(png); }
void set_base64(json::Object& p, std::string text) { raster_of(p)["base64"] = std::move(text); }
void set_size(json::Object& p, std::uint64_t w, std::uint64_t h) {
  raster_of(p)["width_px"] = w;
  raster_of(p)["height_px"] = h;
}

// One broken check per row, numbered in check order, with values on both sides of each limit.
TEST(SubmitChecks, EachCheckWithItsMessage) {
  const std::string png40x30 = make_png(40, 30);
  const std::string corrupt = with_byte(png40x30, png40x30.size() - 20, 0x00);  // inside the image data
  const std::string intent_msg = "intent_id contains unsupported characters.";
  const std::string printer_msg = "printer is empty, too long, or contains control characters.";
  const std::string title_msg = "title is empty, too long, or contains control characters.";
  const std::string media_msg = "media contains unsupported characters.";
  const std::string not_png = "The raster payload is not a PNG.";
  const std::string not_b64 = "The raster payload is not valid base64.";
  const std::string invalid_image = "The raster payload is not a valid PNG image.";
  const std::string range = "Raster dimensions are outside the supported range.";

  // The builders copy key and value into the returned edits, so those edits stay usable after the
  // builder call returns.
  auto text = [](const char* key, std::string value) {
    return [key, value](json::Object& p) { p[key] = value; };
  };
  auto number = [](const char* key, std::uint64_t value) {
    return [key, value](json::Object& p) { p[key] = value; };
  };

  // Lengths are counted in bytes, not letters: 128 two-byte letters make 256 bytes and pass as a
  // printer, one more ASCII byte makes 257 and fails. Printer and title refuse C0 controls, DEL
  // and the C1 controls tested, but accept U+00A0. intent_id allows the colon, dot, underscore and
  // hyphen but not space, slash or non-ASCII. Format must be exactly "png", and sides run from 16
  // to 10000.
  std::vector<CheckCase> cases = {
      {"the good request", [](json::Object&) {}, std::nullopt},
      // 1. intent_id
      {"intent_id with a colon", text("intent_id", "a:b.c_d-9"), std::nullopt},
      {"intent_id of 160 bytes", text("intent_id", std::string(160, 'i')), std::nullopt},
      {"intent_id of 161 bytes", text("intent_id", std::string(161, 'i')), bad(intent_msg)},
      {"intent_id empty", text("intent_id", ""), bad(intent_msg)},
      {"intent_id with a space", text("intent_id", "a b"), bad(intent_msg)},
      {"intent_id with a slash", text("intent_id", "a/b"), bad(intent_msg)},
      {"intent_id non-ASCII", text("intent_id", "caf\xc3\xa9"), bad(intent_msg)},
      // 2. printer
      {"printer of 256 bytes", text("printer", std::string(256, 'p')), std::nullopt},
      {"printer non-ASCII", text("printer", "B\xc3\xbcro \xe5\x8d\xb0\xe5\x88\xb7"), std::nullopt},
      {"printer of 257 bytes", text("printer", std::string(257, 'p')), bad(printer_msg)},
      {"printer of 256 bytes in two-byte letters", text("printer", repeat("\xc3\xa9", 128)), std::nullopt},
      {"printer of 257 bytes in two-byte letters", text("printer", "x" + repeat("\xc3\xa9", 128)),
       bad(printer_msg)},
      {"printer empty", text("printer", ""), bad(printer_msg)},
      {"printer with a tab", text("printer", "Off\tice"), bad(printer_msg)},
      {"printer with DEL", text("printer", "Office\x7f"), bad(printer_msg)},
      {"printer with U+0085", text("printer", "Office\xc2\x85"), bad(printer_msg)},
      {"printer with U+009F", text("printer", "\xc2\x9fOffice"), bad(printer_msg)},
      {"printer with U+00A0", text("printer", "Office\xc2\xa0"), std::nullopt},
      // 3. title
      {"title of 200 bytes", text("title", std::string(200, 't')), std::nullopt},
      {"title of 201 bytes", text("title", std::string(201, 't')), bad(title_msg)},
      {"title empty", text("title", ""), bad(title_msg)},
      {"title with a line feed", text("title", "a\nb"), bad(title_msg)},
      {"title with NUL", text("title", std::string("a\0b", 3)), bad(title_msg)},
      // 4. copies
      {"copies 10", number("copies", 10), std::nullopt},
      {"copies 0", number("copies", 0), bad("Copies must be between 1 and 10.")},
      {"copies 11", number("copies", 11), bad("Copies must be between 1 and 10.")},
      // 5. dpi
      {"dpi 72", number("dpi", 72), std::nullopt},
      {"dpi 1200", number("dpi", 1200), std::nullopt},
      {"dpi 71", number("dpi", 71), bad("DPI must be between 72 and 1200.")},
      {"dpi 1201", number("dpi", 1201), bad("DPI must be between 72 and 1200.")},
      // 6. format
      {"format PNG", [](json::Object& p) { raster_of(p)["format"] = "PNG"; },
       bad("Protocol 1 accepts PNG labels only.")},
      {"format empty", [](json::Object& p) { raster_of(p)["format"] = ""; },
       bad("Protocol 1 accepts PNG labels only.")},
      // 7. declared sides
      {"width 15", [](json::Object& p) { set_size(p, 15, 30); }, bad(range)},
      {"width 10001", [](json::Object& p) { set_size(p, 10001, 30); }, bad(range)},
      {"height 15", [](json::Object& p) { set_size(p, 40, 15); }, bad(range)},
      {"height 10001", [](json::Object& p) { set_size(p, 40, 10001); }, bad(range)},
      // 8. media
      {"media A4", text("media", "A4"), std::nullopt},
      {"media with dot and underscore", text("media", "na_letter_8.5x11in"), std::nullopt},
      {"media of 128 bytes", text("media", std::string(128, 'm')), std::nullopt},
      {"media of 129 bytes", text("media", std::string(129, 'm')), bad(media_msg)},
      {"media empty", text("media", ""), bad(media_msg)},
      {"media with a colon", text("media", "iso:a4"), bad(media_msg)},
      {"media with a space", text("media", "A 4"), bad(media_msg)},
      // 9.-11. sizes and base64
      {"base64 one char over the text limit",
       [](json::Object& p) { set_base64(p, std::string(MAX_BASE64_CHARS + 1, '!')); }, too_large()},
      {"the longest padded text within the text limit",
       [](json::Object& p) { set_base64(p, std::string(MAX_BASE64_CHARS - 4, 'A') + "=="); }, too_large()},
      {"base64 decoding to 5242884 bytes",
       [](json::Object& p) { set_base64(p, std::string(6'990'512, 'A')); }, too_large()},
      {"base64 decoding to exactly 5242880 bytes",
       [](json::Object& p) { set_base64(p, std::string(6'990'507, 'A') + "="); }, bad(not_png)},
      {"base64 with a line break", [&](json::Object& p) {
         std::string b = to_base64(png40x30);
         // Inserting the break at position 8 keeps every other character valid, so the break alone
         // spoils the text.
         b.insert(8, "\n");
         set_base64(p, b);
       }, bad(not_b64)},
      {"base64 with URL-safe characters", [](json::Object& p) { set_base64(p, "iVBO-_==");
       }, bad(not_b64)},
      {"base64 unpadded", [](json::Object& p) { set_base64(p, "iVBORw0KGgo"); }, bad(not_b64)},
      {"base64 with non-zero trailing bits", [](json::Object& p) { set_base64(p, "iVBORw0KGgp="); },
       bad(not_b64)},
      {"base64 empty", [](json::Object& p) { set_base64(p, ""); }, bad(not_png)},
      // 12. header
      {"23 bytes", [&](json::Object& p) { set_png(p, png40x30.substr(0, 23)); }, bad(not_png)},
      {"24 bytes of a real header", [&](json::Object& p) { set_png(p, png40x30.substr(0, 24)); },
       bad(invalid_image)},
      {"wrong signature", [&](json::Object& p) { set_png(p, with_byte(png40x30, 1, 'Q')); }, bad(not_png)},
      {"first chunk not IHDR", [&](json::Object& p) { set_png(p, with_byte(png40x30, 12, 'i')); },
       bad(not_png)},
      {"zero width in the header", [&](json::Object& p) {
         std::string b = png40x30;
         // PNG layout: an 8-byte signature, then the IHDR length at byte 8, its type at 12, width
         // at 16, height at 20, and its CRC at 29 after 13 data bytes; a zero width here gets a
         // message of its own.
         put_be32(b, 16, 0);
         set_png(p, b);
       }, bad("The PNG has invalid dimensions.")},
      {"zero height in the header", [&](json::Object& p) {
         std::string b = png40x30;
         put_be32(b, 20, 0);
         set_png(p, b);
       }, bad("The PNG has invalid dimensions.")},
      {"a GIF", [](json::Object& p) { set_png(p, "GIF89a" + std::string(40, '\0')); }, bad(not_png)},
      // 13. declared versus header
      {"declared sides swapped", [](json::Object& p) { set_size(p, 30, 40); },
       bad("Declared raster dimensions do not match the PNG.")},
      // 14. the full decode
      {"image data truncated",
       [&](json::Object& p) { set_png(p, png40x30.substr(0, png40x30.size() - 30)); }, bad(invalid_image)},
      {"image data corrupted", [&](json::Object& p) { set_png(p, corrupt); }, bad(invalid_image)},
      {"IEND missing", [&](json::Object& p) { set_png(p, png40x30.substr(0, png40x30.size() - 12)); },
       bad(invalid_image)},
      {"header CRC wrong", [&](json::Object& p) { set_png(p, with_byte(png40x30, 29, png40x30[29] ^ 1)); },
       bad(invalid_image)},
  };
  for (const CheckCase& c : cases) {
    // Each case starts from a fresh good payload, and comparing through error_text shows both
    // texts on failure.
    json::Object p = good_payload();
    c.edit(p);
    EXPECT_EQ(error_text(outcome(p)), error_text(c.expected)) << c.name;
  }
}

// With two faults, the earlier check's message is returned and later checks are not reached. The
// rows show intent before printer, copies before dpi, dpi before the image, format before sides,
// sides before media, media before text length, text length before character validity, base64
// validity before decoded size, and declared sides before the full decode.
TEST(SubmitChecks, TheFirstFailingCheckWins) {
  const std::string png40x30 = make_png(40, 30);
  struct Order {
    std::string name;
    std::function<void(json::Object&)> edit;
    std::string message;
  };
  const std::vector<Order> cases = {
      {"bad intent_id and printer",
       [](json::Object& p) {
         p["intent_id"] = "";
         p["printer"] = "";
       },
       "intent_id contains unsupported characters."},
      {"bad copies and dpi",
       [](json::Object& p) {
         p["copies"] = std::uint64_t{0};
         p["dpi"] = std::uint64_t{71};
       },
       "Copies must be between 1 and 10."},
      {"bad dpi and a bad image",
       [](json::Object& p) {
         p["dpi"] = std::uint64_t{71};
         set_base64(p, "not base64!");
       },
       "DPI must be between 72 and 1200."},
      {"width 15 with bad media and a bad image",
       [](json::Object& p) {
         set_size(p, 15, 30);
         p["media"] = "a:b";
         set_base64(p, "####");
       },
       "Raster dimensions are outside the supported range."},
      {"bad format and bad sides", [](json::Object& p) {
         raster_of(p)["format"] = "jpeg";
         set_size(p, 0, 0);
       }, "Protocol 1 accepts PNG labels only."},
      {"bad media and too long a text",
       [](json::Object& p) {
         p["media"] = "";
         set_base64(p, std::string(MAX_BASE64_CHARS + 1, 'A'));
       },
       "media contains unsupported characters."},
      {"too long a text that is also invalid",
       [](json::Object& p) { set_base64(p, std::string(MAX_BASE64_CHARS + 1, '\n')); },
       "The PNG label exceeds the helper limit."},
      {"invalid base64 that would decode past the limit",
       [](json::Object& p) { set_base64(p, std::string(MAX_BASE64_CHARS - 2, 'A') + "A"); },
       "The raster payload is not valid base64."},
      {"declared sides wrong and the image corrupt",
       [&](json::Object& p) {
         set_png(p, png40x30.substr(0, png40x30.size() - 30));
         set_size(p, 30, 40);
       },
       "Declared raster dimensions do not match the PNG."},
  };
  for (const Order& c : cases) {
    json::Object p = good_payload();
    c.edit(p);
    const auto e = outcome(p);
    // Every row must fail, so a missing error stops before the message is read.
    ASSERT_TRUE(e.has_value()) << c.name;
    EXPECT_EQ(e->message, c.message) << c.name;
  }
}

TEST(SubmitChecks, APassingRequestYieldsTheDecodedBytesAndTheFingerprint) {
  // A 64 x 20 label-patterned image, declared below with matching sides.
  const std::string png = make_png(PngSpec{.width = 64, .height = 20, .pattern = labels::Pattern::Label});
  json::Object p = good_payload();
  set_png(p, png);
  set_size(p, 64, 20);
  auto request = submit_request_from_value(p);
  ASSERT_TRUE(request);
  auto checked = check_submit_request(*request);
  ASSERT_TRUE(checked) << checked.error().message;
  // The checked result holds exactly the generated bytes, and its fingerprint equals
  // intent_fingerprint over those bytes and the request: the 64 hex characters of a SHA-256
  // digest.
  EXPECT_EQ(checked->png, png);
  EXPECT_EQ(checked->payload_sha256, intent_fingerprint(png, *request));
  EXPECT_EQ(checked->payload_sha256.size(), 64u);
}

// ---------------------------------------------------------------- base64

TEST(StrictBase64, DecodesOnlyTheCanonicalPaddedText) {
  // Empty text decodes to empty bytes rather than failing. Only full four-character groups of the
  // standard alphabet, with "=" padding only at the very end and zero leftover bits, are accepted:
  // "Zg==" gives "f", while "Zh==" differs only in the unused low bits after it and is refused.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", std::string()},
      {"Zg==", std::string("f")},
      {"Zm8=", std::string("fo")},
      {"Zm9v", std::string("foo")},
      {"Zm9vYg==", std::string("foob")},
      {"Zm9vYmE=", std::string("fooba")},
      {"Zm9vYmFy", std::string("foobar")},
      {"+/+/", std::string("\xfb\xff\xbf")},
      {"AAAA", std::string(3, '\0')},
      {"Zg", std::nullopt},          // unpadded
      {"Zg=", std::nullopt},         // short padding
      {"Zm9vY", std::nullopt},       // not a multiple of four
      {"Zh==", std::nullopt},        // non-zero bits after the last byte
      {"Zm9=", std::nullopt},        // likewise with one "="
      {"Z===", std::nullopt},        // three "="
      {"====", std::nullopt},
      {"=Zm9", std::nullopt},        // "=" at the start
      {"Zg==Zg==", std::nullopt},    // padding inside
      {"Zm=v", std::nullopt},        // "=" not at the end
      {"Zm9v\n", std::nullopt},      // line break
      {"Zm9v\r\nZm9v", std::nullopt},
      {"Zm 9v", std::nullopt},       // space
      {"Zm-v", std::nullopt},        // URL-safe
      {"Zm_v", std::nullopt},
      {std::string("Zm\0v", 4), std::nullopt},
      {"Zm9\xc3\xa9", std::nullopt},  // non-ASCII
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(decode_base64_strict(text), expected) << "text: " << text;
  }
}

TEST(StrictBase64, AgreesWithOpenSslOnRandomBytes) {
  // The fixed seed keeps the data the same from run to run; lengths 0 to 199 cover every remainder
  // modulo 3 and so every padding form.
  std::mt19937 rng(7);
  for (std::size_t n = 0; n < 200; ++n) {
    std::string bytes(n, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    const std::string text = to_base64(bytes);
    EXPECT_EQ(decode_base64_strict(text), std::optional<std::string>(bytes)) << n;
    // Any single character outside the alphabet spoils it.
    if (!text.empty()) {
      std::string spoiled = text;
      // One character is replaced by one of six characters outside the alphabet; replacing a
      // padding "=" still gives an invalid text.
      spoiled[rng() % text.size()] = "-_ \n.*"[rng() % 6];
      EXPECT_EQ(decode_base64_strict(spoiled), std::nullopt) << spoiled;
    }
  }
}

// ---------------------------------------------------------------- PNG

TEST(PngHeader, ReadsTheSidesFromTheFirst24Bytes) {
  const std::string png = make_png(400, 600);
  // Only bytes 16 to 23 are read, so 24 bytes suffice and 23 do not.
  EXPECT_EQ(png_header_size(png), (PngSize{400, 600}));
  EXPECT_EQ(png_header_size(png.substr(0, 24)), (PngSize{400, 600}));
  EXPECT_EQ(png_header_size(png.substr(0, 23)).error(), bad("The raster payload is not a PNG."));

  // The chunk length and the header CRC are not looked at here.
  std::string b = png.substr(0, 24);
  // Byte 8 starts the IHDR length and byte 16 the width; with both set to all ones the width is
  // still reported as read, so range checks are left to the later checks.
  put_be32(b, 8, 0xFFFFFFFF);
  put_be32(b, 16, 0xFFFFFFFF);
  EXPECT_EQ(png_header_size(b), (PngSize{0xFFFFFFFF, 600}));
}

TEST(PngDecode, ReportsTheDecodersSidesForEveryPixelLayout) {
  // The layouts cover bit depths from 1 to 16, several colour types, interlaced and plain images,
  // and the largest accepted side of 10000 on both axes.
  const std::vector<PngSpec> specs = {
      {.width = 16, .height = 16},
      {.width = 812, .height = 1218, .bit_depth = 1, .pattern = labels::Pattern::Label},
      {.width = 33, .height = 17, .bit_depth = 2, .interlaced = true, .pattern = labels::Pattern::Label},
      {.width = 35, .height = 19, .color_type = SPNG_COLOR_TYPE_INDEXED, .bit_depth = 4, .interlaced = true,
       .pattern = labels::Pattern::Label},
      {.width = 100, .height = 37, .color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, .bit_depth = 16,
       .pattern = labels::Pattern::Noise},
      {.width = 50, .height = 60, .color_type = SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, .bit_depth = 8,
       .interlaced = true, .pattern = labels::Pattern::Noise},
      {.width = 10000, .height = 10000, .bit_depth = 1},
  };
  for (const PngSpec& s : specs) {
    const std::string png = make_png(s);
    // The decoder's own sides are returned, and they must match the spec.
    EXPECT_EQ(decode_png_fully(png), (PngSize{s.width, s.height}))
        << s.width << "x" << s.height << " type " << int(s.color_type) << " depth " << int(s.bit_depth);
  }
}

TEST(PngDecode, RefusesDamagedImages) {
  const std::string png = make_png(PngSpec{.width = 300, .height = 200, .pattern = labels::Pattern::Noise});
  // 33 bytes are the signature plus the whole IHDR chunk (4 length, 4 type, 13 data, 4 CRC) with
  // no image data; byte 24 lies inside the IHDR data that the header CRC covers.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"header only", png.substr(0, 33)},
      {"half the image data", png.substr(0, png.size() / 2)},
      {"no IEND", png.substr(0, png.size() - 12)},
      {"a flipped bit in the image data", with_byte(png, 200, static_cast<unsigned char>(png[200] ^ 0x10))},
      {"a flipped bit in the header", with_byte(png, 24, static_cast<unsigned char>(png[24] ^ 0x01))},
  };
  for (const auto& [name, bytes] : cases) EXPECT_EQ(decode_png_fully(bytes), std::nullopt) << name;
}

// ---------------------------------------------------------------- fingerprint

TEST(Fingerprint, HexDigestOfKnownVectors) {
  // The standard SHA-256 digests of "" and "abc" fix hex_digest as 64 lower-case hex characters.
  EXPECT_EQ(hex_digest(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_digest(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The staged name is the hex digest of the given text plus ".png", so a label's file name
  // follows from its intent id.
  EXPECT_EQ(staged_label_name("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.png");
}

TEST(Fingerprint, HashesLabelPrinterMediaDpiAndCopiesOnly) {
  SubmitRequest base;
  base.intent_id = "i-1";
  base.printer = "Office";
  base.title = "First";
  base.copies = 2;
  base.dpi = 300;
  const std::string png = make_png(16, 16);

  // The concatenation itself: label, printer, media, dpi u32 LE, copies u16 LE.
  std::string concatenated = png + "Office" + std::string("\x2c\x01\x00\x00\x02\x00", 6);
  EXPECT_EQ(intent_fingerprint(png, base), hex_digest(sha256(concatenated)));
  SubmitRequest with_media = base;
  with_media.media = "A4";
  concatenated = png + "OfficeA4" + std::string("\x2c\x01\x00\x00\x02\x00", 6);
  EXPECT_EQ(intent_fingerprint(png, with_media), hex_digest(sha256(concatenated)));

  const std::string fp = intent_fingerprint(png, base);
  SubmitRequest other = base;
  other.title = "Second";
  other.intent_id = "i-2";
  EXPECT_EQ(intent_fingerprint(png, other), fp) << "title and intent_id are not part of it";

  std::vector<std::pair<std::string, SubmitRequest>> differing;
  differing.push_back({"media present", with_media});
  // The comma operator copies base, changes one field and appends, one line per field.
  other = base, other.copies = 3, differing.push_back({"copies", other});
  other = base, other.dpi = 301, differing.push_back({"dpi", other});
  other = base, other.printer = "Label", differing.push_back({"printer", other});
  for (const auto& [name, r] : differing) EXPECT_NE(intent_fingerprint(png, r), fp) << name;
  // A different image alone also changes the fingerprint.
  EXPECT_NE(intent_fingerprint(make_png(16, 17), base), fp) << "image";
}

}  // namespace
}  // namespace qv::host
