/*
 * Tests of the request envelope, the layer between a raw native-message body and a handler.
 * parse_request turns a body in object or array form into a Request of protocol, request_id, type
 * and payload, and refuses any body that is malformed or out of range. The fields are checked only
 * afterwards: check_protocol, check_request_id and the identifier functions. dispatch answers
 * hello and refuses every other type it is given. state_failure_answer builds the reply when the
 * state step fails before any check runs, and encode_response writes the response bytes, compared
 * here exactly, key order and escaping included.
 */
#include "envelope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::host {
namespace {

// Makes depth opening brackets followed by as many closing ones, e.g. depth 2 gives "[[]]", a
// valid value nested exactly depth levels deep.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A valid object-form hello with extra spliced in before the closing brace, so extra must start
// with a comma, e.g. hello_with(",\"x\":1").
std::string hello_with(std::string_view extra) {
  return std::string(R"({"protocol":1,"request_id":"r1","type":"hello")") + std::string(extra) + "}";
}

TEST(EnvelopeParse, ObjectFormReadsEveryFieldAndDefaultsThePayloadToNull) {
  auto request = parse_request(R"({"type":"hello","request_id":"r1","protocol":1})");
  ASSERT_TRUE(request) << request.error().text();
  EXPECT_EQ(request->protocol, 1u);
  EXPECT_EQ(request->request_id, "r1");
  EXPECT_EQ(request->type, "hello");
  // With no payload member the payload is a null Value, not an error, so handlers can test is_null
  // instead of presence.
  EXPECT_TRUE(request->payload.is_null());

  request = parse_request(hello_with(R"(,"payload":{"a":[1,"x"],"b":null})"));
  ASSERT_TRUE(request) << request.error().text();
  // The 1 is built as a uint64_t because integers read from the body are compared as that type,
  // and Value equality needs matching kinds.
  json::Object expected{{"a", json::Array{std::uint64_t{1}, "x"}}, {"b", nullptr}};
  EXPECT_EQ(request->payload, json::Value(expected));
}

// The array form is positional (protocol, request_id, type, optional payload); arrays of two or
// five elements are refused in RefusesTheseBodies.
TEST(EnvelopeParse, ArrayFormTakesThreeOrFourElements) {
  auto three = parse_request(R"([1,"r1","hello"])");
  ASSERT_TRUE(three) << three.error().text();
  EXPECT_EQ(three->protocol, 1u);
  EXPECT_EQ(three->request_id, "r1");
  EXPECT_EQ(three->type, "hello");
  EXPECT_TRUE(three->payload.is_null());

  auto four = parse_request(R"([2,"r2","get_job",{"intent_id":"i"}])");
  ASSERT_TRUE(four) << four.error().text();
  EXPECT_EQ(four->protocol, 2u);
  EXPECT_EQ(four->type, "get_job");
  EXPECT_EQ(four->payload, json::Value(json::Object{{"intent_id", "i"}}));
}

// Inside the payload a repeated key is allowed and the later value wins, while a repeated envelope
// member such as type, protocol or payload refuses the body, so duplicate handling depends on the
// level.
TEST(EnvelopeParse, PayloadKeepsTheLastOfARepeatedKey) {
  auto request = parse_request(hello_with(R"(,"payload":{"k":1,"k":"last"})"));
  ASSERT_TRUE(request) << request.error().text();
  EXPECT_EQ(request->payload, json::Value(json::Object{{"k", "last"}}));
}

TEST(EnvelopeParse, AcceptsTheseBodies) {
  // These pair with the refused cases: payload nesting 126 passes and 127 fails, protocol
  // 4294967295 (the largest uint32) passes and 4294967296 fails. An unknown member may nest 1000
  // deep, so the depth limit is on the payload only. Empty request_id and type pass here; only the
  // later checks and dispatch refuse them.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"unknown member with an array value", hello_with(R"(,"extra":[1,{"a":2}])")},
      {"unknown member repeated", hello_with(R"(,"x":1,"x":2)")},
      {"unknown member nested 1000 deep", hello_with(",\"x\":" + nested_arrays(1000))},
      {"white space around the value", " \t\r\n" + hello_with("") + " \t\r\n"},
      {"payload nesting 126 levels", hello_with(",\"payload\":" + nested_arrays(126))},
      {"protocol 0", R"({"protocol":0,"request_id":"r","type":"hello"})"},
      {"protocol 4294967295", R"({"protocol":4294967295,"request_id":"r","type":"hello"})"},
      {"empty request_id and type", R"({"protocol":1,"request_id":"","type":""})"},
      {"escapes in the strings", R"({"protocol":1,"request_id":"a\u0062","type":"hel\u006co"})"},
      {"explicit null payload", hello_with(R"(,"payload":null)")},
  };
  for (const auto& [name, body] : cases) {
    auto request = parse_request(body);
    EXPECT_TRUE(request) << name << ": " << request.error().text();
  }
}

TEST(EnvelopeParse, RefusesTheseBodies) {
  // Protocol must be a plain non-negative integer literal, so 1.0 and 1e0 fail although equal to
  // 1. Anything after the value, even a second valid object, fails, as does a leading byte-order
  // mark, and a skipped unknown member must still be well-formed JSON.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty body", ""},
      {"white space only", " \n"},
      {"not JSON", "hello"},
      {"a string", R"("hello")"},
      {"a number", "1"},
      {"null", "null"},
      {"array of two", R"([1,"r1"])"},
      {"array of five", R"([1,"r1","hello",null,5])"},
      {"empty array", "[]"},
      {"missing protocol", R"({"request_id":"r1","type":"hello"})"},
      {"missing request_id", R"({"protocol":1,"type":"hello"})"},
      {"missing type", R"({"protocol":1,"request_id":"r1"})"},
      {"type twice", hello_with(R"(,"type":"hello")")},
      {"protocol twice", hello_with(R"(,"protocol":1)")},
      {"payload twice", hello_with(R"(,"payload":1,"payload":2)")},
      {"protocol 1.0", R"({"protocol":1.0,"request_id":"r1","type":"hello"})"},
      {"protocol 1e0", R"({"protocol":1e0,"request_id":"r1","type":"hello"})"},
      {"protocol as a string", R"({"protocol":"1","request_id":"r1","type":"hello"})"},
      {"protocol -1", R"({"protocol":-1,"request_id":"r1","type":"hello"})"},
      {"protocol null", R"({"protocol":null,"request_id":"r1","type":"hello"})"},
      {"protocol 4294967296", R"({"protocol":4294967296,"request_id":"r1","type":"hello"})"},
      {"request_id null", R"({"protocol":1,"request_id":null,"type":"hello"})"},
      {"request_id a number", R"({"protocol":1,"request_id":5,"type":"hello"})"},
      {"type null", R"({"protocol":1,"request_id":"r1","type":null})"},
      {"request_id not UTF-8", "{\"protocol\":1,\"request_id\":\"\xff\",\"type\":\"hello\"}"},
      {"trailing character", hello_with("") + "x"},
      {"second value", hello_with("") + "{}"},
      {"byte-order mark in front", "\xEF\xBB\xBF" + hello_with("")},
      {"payload nesting 127 levels", hello_with(",\"payload\":" + nested_arrays(127))},
      {"malformed skipped member", hello_with(R"(,"x":[1,])")},
      {"truncated", R"({"protocol":1,"request_id":"r1")"},
  };
  for (const auto& [name, body] : cases) {
    EXPECT_FALSE(parse_request(body)) << name;
  }
}

TEST(EnvelopeIdentifier, AcceptsOnlyLettersDigitsAndFourMarks) {
  std::string accepted;
  // Every byte value 0 to 255 is tried and the accepted ones appended in byte order, so the
  // expected string is exactly the allowed set: '-', '.', digits, ':', capitals, '_' and small
  // letters.
  for (int c = 0; c < 256; ++c) {
    if (is_identifier_char(static_cast<unsigned char>(c))) accepted += static_cast<char>(c);
  }
  EXPECT_EQ(accepted, "-.0123456789:ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz");

  // The second argument is the greatest length: one to three bytes pass, while four and zero fail.
  // The three-byte view keeps the embedded NUL, which fails because byte 0 is not an identifier
  // character.
  EXPECT_TRUE(is_identifier("a", 3));
  EXPECT_TRUE(is_identifier("abc", 3));
  EXPECT_FALSE(is_identifier("abcd", 3));
  EXPECT_FALSE(is_identifier("", 3));
  EXPECT_FALSE(is_identifier(std::string_view("a\0b", 3), 3));
}

TEST(EnvelopeChecks, ProtocolMustBeOne) {
  Request request{1, "r", "hello", {}};
  EXPECT_TRUE(check_protocol(request));
  // parse_request accepts any uint32 protocol; only this check narrows it to 1, with the same
  // error for every other value, the largest included.
  for (std::uint32_t protocol : {0u, 2u, 7u, 4294967295u}) {
    request.protocol = protocol;
    auto checked = check_protocol(request);
    ASSERT_FALSE(checked) << protocol;
    EXPECT_EQ(checked.error(), api_error(code::PROTOCOL_MISMATCH, "Expected protocol 1."));
  }
}

TEST(EnvelopeChecks, RequestIdIsOneTo128IdentifierBytes) {
  // The bound of 128 bytes is inclusive. The two-byte é fails because its bytes lie outside the
  // identifier set, and failures from length and from characters give one and the same message.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"r", true},
      {"Az09-.:_", true},
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"", false},
      {"a b", false},
      {"a/b", false},
      {"caf\xC3\xA9", false},
      {"a\nb", false},
  };
  for (const auto& [id, ok] : cases) {
    Request request{1, id, "hello", {}};
    auto checked = check_request_id(request);
    EXPECT_EQ(checked.has_value(), ok) << id;
    if (!checked) {
      EXPECT_EQ(checked.error(), api_error(code::BAD_REQUEST, "request_id contains unsupported characters."));
    }
  }
}

TEST(EnvelopeDispatch, HelloAnswersTheConstantResultAndUnknownTypesAreRefused) {
  RequestState state;
  auto hello = dispatch(Request{1, "r", "hello", json::Value(json::Object{{"x", "ignored"}})}, state);
  ASSERT_TRUE(hello);
  EXPECT_EQ(*hello, hello_result());

  // Type names match exactly and case-sensitively: case variants, surrounding spaces, the empty
  // string and submit_png (a capability name, not a message type) are all unknown. The hello
  // payload above is ignored.
  for (const char* type : {"Hello", "hello ", " hello", "submit_png", "HELLO", ""}) {
    auto answered = dispatch(Request{1, "r", type, {}}, state);
    ASSERT_FALSE(answered) << type;
    EXPECT_EQ(answered.error(),
              api_error(code::UNKNOWN_MESSAGE, "The print helper does not support that message type."))
        << type;
  }
}

// state_failure_answer reads the body only far enough to echo request_id and see whether type is
// exactly "submit". For a submit, STATE_UNAVAILABLE, STATE_CORRUPT and STATE_VERSION become
// PRE_SUBMIT_UNAVAILABLE while BRIDGE_BUSY stays; the message always passes through. A body that
// parse_request refuses echoes an empty id and keeps the code.
TEST(EnvelopeStateFailure, EchoesTheIdAndReplacesCodesOnlyForSubmit) {
  struct Case {
    std::string body;
    std::string_view state_code;
    std::string expected_id;
    std::string_view expected_code;
  };
  const std::vector<Case> cases = {
      {R"({"protocol":1,"request_id":"h1","type":"hello"})", code::STATE_UNAVAILABLE, "h1", code::STATE_UNAVAILABLE},
      {R"({"protocol":1,"request_id":"h2","type":"hello"})", code::BRIDGE_BUSY, "h2", code::BRIDGE_BUSY},
      {R"({"protocol":1,"request_id":"s1","type":"submit"})", code::STATE_UNAVAILABLE, "s1",
       code::PRE_SUBMIT_UNAVAILABLE},
      {R"({"protocol":1,"request_id":"s2","type":"submit"})", code::STATE_CORRUPT, "s2", code::PRE_SUBMIT_UNAVAILABLE},
      {R"({"protocol":1,"request_id":"s3","type":"submit"})", code::STATE_VERSION, "s3", code::PRE_SUBMIT_UNAVAILABLE},
      {R"({"protocol":1,"request_id":"s4","type":"submit"})", code::BRIDGE_BUSY, "s4", code::BRIDGE_BUSY},
      {R"({"protocol":1,"request_id":"g1","type":"get_job"})", code::STATE_CORRUPT, "g1", code::STATE_CORRUPT},
      // No check runs on a message answered this way.
      {R"({"protocol":7,"request_id":"p7","type":"submit"})", code::STATE_CORRUPT, "p7", code::PRE_SUBMIT_UNAVAILABLE},
      {R"({"protocol":1,"request_id":"a b/c","type":"nope"})", code::STATE_CORRUPT, "a b/c", code::STATE_CORRUPT},
      {R"([1,"arr","submit"])", code::STATE_UNAVAILABLE, "arr", code::PRE_SUBMIT_UNAVAILABLE},
      {R"({"protocol":1,"request_id":"c1","type":"Submit"})", code::STATE_CORRUPT, "c1", code::STATE_CORRUPT},
      // A body that does not read keeps the code, whatever it seems to ask for.
      {R"({"request_id":"x","type":"submit"})", code::STATE_UNAVAILABLE, "", code::STATE_UNAVAILABLE},
      {"not json", code::STATE_CORRUPT, "", code::STATE_CORRUPT},
  };
  for (const Case& c : cases) {
    StateFailureAnswer answer = state_failure_answer(c.body, api_error(c.state_code, "The state step's sentence."));
    EXPECT_EQ(answer.request_id, c.expected_id) << c.body;
    EXPECT_EQ(answer.error.code, c.expected_code) << c.body;
    EXPECT_EQ(answer.error.message, "The state step's sentence.") << c.body;
  }
}

// The arch value depends on the build target, so the expected bytes choose it at compile time. The
// envelope members keep the order protocol, request_id, ok, result, while the keys inside result
// come in byte order.
TEST(EnvelopeResponse, HelloResultBytes) {
#if defined(__aarch64__)
  const std::string arch = "aarch64";
#else
  const std::string arch = "x86_64";
#endif
  EXPECT_EQ(encode_response("r1", hello_result()),
            R"({"protocol":1,"request_id":"r1","ok":true,"result":{"arch":")" + arch +
                R"(","capabilities":["list_printers","submit_png","get_job","durable_idempotency"],)"
                R"("platform":"macos","protocol":1,"version":"1.0.0"}})");
}

TEST(EnvelopeResponse, ErrorBytes) {
  // An unexpected value is written as ok false with an error object in place of result; the
  // quotes, backslash and newline of the message come out escaped.
  EXPECT_EQ(encode_response("", std::unexpected(err_bad_envelope())),
            R"({"protocol":1,"request_id":"","ok":false,"error":{"code":"BAD_REQUEST",)"
            R"("message":"The native message is not valid protocol JSON."}})");
  EXPECT_EQ(encode_response("x", std::unexpected(api_error(code::STATE_UNAVAILABLE, "Say \"no\"\\\n"))),
            R"({"protocol":1,"request_id":"x","ok":false,"error":{"code":"STATE_UNAVAILABLE",)"
            R"("message":"Say \"no\"\\\n"}})");
}

TEST(EnvelopeResponse, RequestIdIsEscapedAndResultsOfAnyKindAreWritten) {
  EXPECT_EQ(encode_response("a\"b\x01/\xC3\xA9", json::Value(nullptr)),
            "{\"protocol\":1,\"request_id\":\"a\\\"b\\u0001/\xC3\xA9\",\"ok\":true,\"result\":null}");
  json::Object result{{"b", std::uint64_t{2}}, {"a", json::Array{}}, {"c", json::Object{}}};
  EXPECT_EQ(encode_response("r", json::Value(result)),
            R"({"protocol":1,"request_id":"r","ok":true,"result":{"a":[],"b":2,"c":{}}})");
}

}  // namespace
}  // namespace qv::host
