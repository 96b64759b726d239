// Bad input at the host's boundary, through the real binary: frames cut at
// every byte, garbage bodies, the largest body made of nested brackets,
// base64 texts around the label limits and a label of the largest size. The
// host answers or exits as it promises, never crashes or hangs, and the
// state folder stays readable (a following "hello" answers).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "commands_support.h"
#include "host_harness.h"
#include "ledger.h"
#include "print_log.h"
#include "submission.h"
#include "submit_support.h"

namespace {

namespace fs = std::filesystem;
using namespace qv::test;
using namespace qv::test::commands;
using qv::json::Value;
namespace labels = qv::labels;

constexpr std::size_t MAX_BODY = 8'388'608;
const std::string IO_ERROR_LINE = "quorvix-print-host: IO_ERROR\n";

class Boundary : public testing::Test {
 protected:
  HostOptions options() const { return host_options(home_.path()); }

  // The state folder is still usable: a hello answers, and the ledger, when
  // there is one, reads.
  void expect_state_readable() {
    const RunResult run = run_host_once(options(), frame(request_body("after", "hello")));
    ASSERT_EQ(run.responses.size(), 1u) << run.exit.stderr_text;
    EXPECT_NE(run.responses[0].find("\"ok\":true"), std::string::npos) << run.responses[0];
    EXPECT_TRUE(run.exit.exited && run.exit.status == 0);
    if (const auto text = read_file(ledger_path(home_.path()))) {
      EXPECT_TRUE(qv::host::parse_ledger(*text).has_value()) << *text;
    }
  }

  TempDir home_;
};

// The error code of a response body, or "" for an ok answer.
std::string code_of(const std::string& body) {
  const Value v = parse_json(body);
  const Value* error = member(v, "error");
  return error == nullptr ? "" : text_of(member(*error, "code"));
}

std::string request_id_of(const std::string& body) { return text_of(member(parse_json(body), "request_id")); }

TEST_F(Boundary, AStreamCutAtEveryByteEndsCleanlyOnlyAtAFrameBoundary) {
  const std::string first = frame(request_body("cut-1", "hello"));
  const std::string second = frame(get_job_body("no-such-intent"));
  const std::string stream = first + second;
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(stream.size()) + " bytes");
    const RunResult run = run_host_once(options(), std::string_view(stream).substr(0, cut));
    const std::size_t whole = (cut >= first.size()) + (cut == stream.size());
    ASSERT_EQ(run.responses.size(), whole);
    EXPECT_EQ(run.trailing_output, "");
    ASSERT_TRUE(run.exit.exited) << "killed by signal " << run.exit.status;
    if (cut == 0 || cut == first.size() || cut == stream.size()) {
      EXPECT_EQ(run.exit.status, 0);
      EXPECT_EQ(run.exit.stderr_text, "");
    } else {
      EXPECT_EQ(run.exit.status, 1);
      EXPECT_EQ(run.exit.stderr_text, IO_ERROR_LINE);
    }
    if (whole >= 1) {
      EXPECT_EQ(code_of(run.responses[0]), "");
    }
    if (whole == 2) {
      EXPECT_EQ(code_of(run.responses[1]), "JOB_NOT_FOUND");
    }
  }
  expect_state_readable();
}

TEST_F(Boundary, GarbageBodiesAreAnsweredOneByOne) {
  std::mt19937 rng(20261215);
  std::vector<std::string> bodies;
  // Random bytes of random length.
  for (int i = 0; i < 150; ++i) {
    std::string body(1 + rng() % 3000, '\0');
    for (char& c : body) c = static_cast<char>(rng());
    bodies.push_back(std::move(body));
  }
  // Valid requests with a few bytes changed: they may still read, with
  // another request id, type or protocol.
  const std::vector<std::string> valid = {request_body("garbage-ok", "hello"), get_job_body("intent-x"),
                                          "[1,\"arr\",\"hello\",{\"k\":[1,2,{}]}]"};
  for (int i = 0; i < 300; ++i) {
    std::string body = valid[i % valid.size()];
    for (unsigned flips = 1 + rng() % 4; flips > 0; --flips) body[rng() % body.size()] = static_cast<char>(rng());
    bodies.push_back(std::move(body));
  }
  std::string stream;
  for (const auto& b : bodies) stream += frame(b);
  stream += frame(request_body("last", "hello"));

  const RunResult run = run_host_once(options(), stream);
  ASSERT_TRUE(run.exit.exited && run.exit.status == 0) << run.exit.stderr_text;
  ASSERT_EQ(run.responses.size(), bodies.size() + 1);
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const std::string code = code_of(run.responses[i]);
    EXPECT_TRUE(code == "" || code == "BAD_REQUEST" || code == "PROTOCOL_MISMATCH" || code == "UNKNOWN_MESSAGE" ||
                code == "JOB_NOT_FOUND")
        << run.responses[i];
    if (i < 150) {
      EXPECT_EQ(run.responses[i],
                "{\"protocol\":1,\"request_id\":\"\",\"ok\":false,\"error\":{\"code\":\"BAD_REQUEST\","
                "\"message\":\"The native message is not valid protocol JSON.\"}}");
    }
  }
  EXPECT_EQ(request_id_of(run.responses.back()), "last");
  EXPECT_EQ(code_of(run.responses.back()), "");
  expect_state_readable();
}

TEST_F(Boundary, TheLargestBodyOfNestedBracketsIsAnswered) {
  const std::string prefix = "{\"protocol\":1,\"request_id\":\"deep\",\"type\":\"hello\",\"skipped\":";
  auto brackets = [](std::size_t total) {
    return std::string(total / 2, '[') + std::string(total - total / 2, ']');
  };
  struct Case {
    const char* what;
    std::string body;
    const char* code;  // "" for an ok answer
    const char* request_id;
  };
  const std::vector<Case> cases = {
      {"8 MiB of nested arrays", brackets(MAX_BODY), "BAD_REQUEST", ""},
      {"8 MiB of opening brackets", std::string(MAX_BODY, '['), "BAD_REQUEST", ""},
      {"an unknown member nesting 4 MiB deep is skipped",
       prefix + brackets(MAX_BODY - prefix.size() - 1) + "}", "", "deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.body.size(), MAX_BODY);
    const RunResult run = run_host_once(options(), frame(c.body));
    ASSERT_TRUE(run.exit.exited) << "killed by signal " << run.exit.status;
    EXPECT_EQ(run.exit.status, 0) << run.exit.stderr_text;
    ASSERT_EQ(run.responses.size(), 1u);
    EXPECT_EQ(code_of(run.responses[0]), c.code) << run.responses[0];
    EXPECT_EQ(request_id_of(run.responses[0]), c.request_id);
  }
  // One byte more is refused at the length, before any of the body is read.
  std::string too_long = frame(std::string(MAX_BODY + 1, '['));
  const RunResult run = run_host_once(options(), std::string_view(too_long).substr(0, 4));
  EXPECT_TRUE(run.exit.exited && run.exit.status == 1);
  EXPECT_EQ(run.exit.stderr_text, IO_ERROR_LINE);
  EXPECT_TRUE(run.responses.empty());
  expect_state_readable();
}

TEST_F(Boundary, Base64TextsAroundTheLabelLimits) {
  // "A" is six zero bits: every length that is a multiple of four is valid
  // base64 of zero bytes.
  struct Case {
    std::size_t chars;  // the last one "=" when `padded`
    const char* answer;
    bool padded = false;
  };
  const std::vector<Case> cases = {
      // 5,242,880 bytes, the largest label: passes both limits, then is no PNG.
      {6'990'508, "BAD_REQUEST: The raster payload is not a PNG.", true},
      {6'990'508, "PAYLOAD_TOO_LARGE: The PNG label exceeds the helper limit."},  // 5,242,881 bytes
      // 5,242,890 bytes: within the text limit, over the label limit once decoded.
      {6'990'520, "PAYLOAD_TOO_LARGE: The PNG label exceeds the helper limit."},
      // The longest text allowed is not a multiple of four, so it never decodes.
      {6'990'522, "BAD_REQUEST: The raster payload is not valid base64."},
      {6'990'524, "PAYLOAD_TOO_LARGE: The PNG label exceeds the helper limit."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.chars) + " base64 characters");
    const std::string payload =
        "{\"intent_id\":\"big\",\"printer\":\"Office\",\"title\":\"Big\",\"copies\":1,\"dpi\":203,"
        "\"payload\":{\"format\":\"png\",\"base64\":\"" +
        std::string(c.chars - c.padded, 'A') + (c.padded ? "=" : "") + "\",\"width_px\":40,\"height_px\":30}}";
    const RunResult run = run_host_once(options(), frame(request_body("b64", "submit", payload)));
    EXPECT_TRUE(run.exit.exited && run.exit.status == 0) << run.exit.stderr_text;
    EXPECT_EQ(only_error(run), c.answer);
  }
  // Nothing was recorded or staged for any of them.
  EXPECT_FALSE(read_file(ledger_path(home_.path())).has_value());
  EXPECT_TRUE(submit::staged_files(home_.path()).empty());
  expect_state_readable();
}

TEST_F(Boundary, ALabelOfTheLargestSizeDecodesAndPrints) {
  if (!can_bind_mount()) GTEST_SKIP() << "needs private mount namespaces (root)";
  TempDir tools;
  const fs::path log = tools.path() / "prints.log";
  const fs::path lp = print_log::write_fake_lp(tools.path() / "lp", log);
  const fs::path missing_printer = write_script(
      tools.path() / "lp-missing", "#!/bin/bash\necho 'lp: Error - The printer or class does not exist.' >&2\nexit 1\n");

  // 10000 x 10000 pixels, all white: a small file whose full decode still
  // walks every one of its 10000 rows.
  const std::string png = labels::make_png(
      labels::PngSpec{.width = 10000, .height = 10000, .bit_depth = 1, .pattern = labels::Pattern::Blank});
  ASSERT_LT(png.size(), qv::host::MAX_PNG_BYTES);
  submit::SubmitSpec spec;
  spec.png = png;
  spec.width = spec.height = 10000;

  HostOptions o = options();
  o.binds.emplace_back(lp.string(), "/usr/bin/lp");
  spec.intent_id = "largest";
  const Value printed = only_result(run_host_once(o, frame(submit::submit_body(spec))));
  EXPECT_EQ(text_of(member(printed, "state")), "SUBMITTED");
  EXPECT_EQ(print_log::read(log).received_count(submit::staged_path(home_.path(), "largest").filename().string()),
            1u);

  o.binds.back().first = missing_printer.string();
  spec.intent_id = "largest-to-a-missing-printer";
  spec.printer = "Nope";
  EXPECT_EQ(only_error(run_host_once(o, frame(submit::submit_body(spec)))),
            "SUBMISSION_REJECTED: lp: Error - The printer or class does not exist.");
  EXPECT_EQ(submit::field(submit::stored_record(home_.path(), spec.intent_id), "state"), "FAILED");

  // One pixel more is refused by the checks, before any decoding.
  spec.intent_id = "too-wide";
  spec.width = 10001;
  EXPECT_EQ(only_error(run_host_once(o, frame(submit::submit_body(spec)))),
            "BAD_REQUEST: Raster dimensions are outside the supported range.");
  EXPECT_TRUE(submit::staged_files(home_.path()).empty());
  expect_state_readable();
}

}  // namespace
