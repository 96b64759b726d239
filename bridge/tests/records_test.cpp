// The status records' JSON forms: the worker's exact output bytes, the
// readers' accepted shapes and their exact error texts.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "status_records.h"

namespace qv::bridge {
namespace {

// The error text of reading `document` with `read`, or "ok".
template <class Read>
std::string outcome(Read read, std::string_view document) {
  // Both the success and the error text are returned as one string, so one EXPECT_EQ compares
  // every case.
  auto result = read(document);
  return result ? std::string("ok") : result.error().text;
}

struct ErrorCase {
  const char* what;
  std::function<std::string(std::string_view)> read;
  std::string document;
  std::string text;
};

// Each wrapper gives a reader the one signature std::string(std::string_view), so cases for
// different readers share one vector.
std::string snapshot_outcome(std::string_view d) { return outcome(read_snapshot, d); }
std::string ledger_outcome(std::string_view d) { return outcome(read_host_ledger, d); }
std::string activity_outcome(std::string_view d) { return outcome(read_bridge_activity, d); }
std::string manifest_outcome(std::string_view d) { return outcome(read_native_manifest, d); }

// The first four snapshot members, with the object left open; cases append the rest and the
// closing brace.
constexpr const char* SNAPSHOT_HEAD =
    R"({"host_path":"/p","host_installed":true,"browser_registered":false,"queues":[])";

// The column is that of the character where reading stopped, counted from 1. In {"host_path":5}
// the 5 is character 14. In {"schema":4294967296} the number ends at character 20. In the tab case
// the 'a' is character 18 and the tab 19.
TEST(RecordsTest, ReadingErrorsHaveExactTextsAndPositions) {
  const std::vector<ErrorCase> cases = {
      {"empty document", snapshot_outcome, "", "EOF while parsing a value at line 1 column 0"},
      {"snapshot array of six", snapshot_outcome, R"(["/p",true,false,[],[],null])",
       "invalid length 6, expected struct Snapshot with 7 elements at line 1 column 28"},
      {"snapshot without jobs", snapshot_outcome, std::string(SNAPSHOT_HEAD) + "}",
       "missing field `jobs` at line 1 column 79"},
      {"host_path not a string", snapshot_outcome, R"({"host_path":5})",
       "invalid type: integer `5`, expected path string at line 1 column 14"},
      {"null in place of a job", snapshot_outcome, std::string(SNAPSHOT_HEAD) + R"(,"jobs":[null]})",
       "invalid type: null, expected struct JobRecord at line 1 column 91"},
      {"manifest with type twice", manifest_outcome,
       R"({"name":"com.quorvix.print","type":"stdio","path":"/h","type":"stdio"})",
       "duplicate field `type` at line 1 column 61"},
      {"os_job_id null", ledger_outcome,
       R"({"schema":1,"jobs":{"a":{"intent_id":"a","state":"SUBMITTED","printer":"Office","os_job_id":null,"updated_at_ms":1}}})",
       "invalid type: null, expected a string at line 1 column 96"},
      {"schema -1", ledger_outcome, R"({"schema":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 12"},
      {"schema above u32", ledger_outcome, R"({"schema":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
      {"ledger without schema, on three lines", ledger_outcome, "{\n  \"jobs\": {}\n}",
       "missing field `schema` at line 3 column 1"},
      {"job record array of four", ledger_outcome,
       R"({"schema":1,"jobs":{"a":["a","SUBMITTED","Office","Office-1"]}})",
       "invalid length 4, expected struct JobRecord with 6 elements at line 1 column 61"},
      {"jobs not a map", ledger_outcome, R"({"schema":1,"jobs":[]})",
       "invalid type: sequence, expected a map at line 1 column 19"},
      {"activity without last_contact_ms", activity_outcome, R"({"schema":1,"version":"1.0.0","protocol":1})",
       "missing field `last_contact_ms` at line 1 column 43"},
      {"text after the document", activity_outcome, R"({"last_contact_ms":5} x)",
       "trailing characters at line 1 column 23"},
      {"malformed skipped member", activity_outcome, R"({"last_contact_ms":5,"other":[1,})",
       "expected value at line 1 column 33"},
      // A number of the wrong kind is named in plain decimal digits.
      {"schema 1e300", ledger_outcome, R"({"schema":1e300})",
       "invalid type: floating point `1" + std::string(300, '0') + ".0`, expected u32 at line 1 column 15"},
      {"schema 1.5e-7", ledger_outcome, R"({"schema":1.5e-7})",
       "invalid type: floating point `0.00000015`, expected u32 at line 1 column 16"},
      {"last contact 5e-324", snapshot_outcome, R"(["/p",true,false,[],[],5e-324,null])",
       "invalid type: floating point `0." + std::string(323, '0') + "5`, expected u64 at line 1 column 29"},
      {"last contact -0.0", activity_outcome, R"({"last_contact_ms":-0.0})",
       "invalid type: floating point `-0.0`, expected u64 at line 1 column 23"},
      // A control character in a skipped member's string is placed before it.
      {"tab in a skipped string", ledger_outcome, "{\"schema\":1,\"x\":\"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 18"},
      {"line feed in a skipped string", ledger_outcome, "{\"schema\":1,\"x\":\"a\nb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 18"},
      {"tab in a skipped snapshot member", snapshot_outcome, std::string(SNAPSHOT_HEAD) + ",\"note\":\"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 88"},
      {"line feed in a skipped manifest member", manifest_outcome, "{\"name\":\"n\",\"description\":\"line\nbreak\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 31"},
      // A skipped number cut off by the end of the document.
      {"skipped 1. at the end", ledger_outcome, R"({"schema":1,"x":1.)", "invalid number at line 1 column 18"},
      {"skipped - at the end", ledger_outcome, R"({"schema":1,"x":-)", "invalid number at line 1 column 17"},
      {"skipped 1e at the end", ledger_outcome, R"({"schema":1,"x":1e)", "invalid number at line 1 column 18"},
      {"skipped 1e+ at the end", ledger_outcome, R"({"schema":1,"x":1e+)", "invalid number at line 1 column 19"},
      {"skipped activity key - at the end", activity_outcome, R"({"last_contact_ms":5,"protocol":-)",
       "invalid number at line 1 column 33"},
      {"origins not a list", manifest_outcome,
       R"({"name":"n","path":"/h","type":"stdio","allowed_origins":"x"})",
       "invalid type: string \"x\", expected a sequence at line 1 column 60"},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(c.read(c.document), c.text) << c.what;
}

// Snapshot object form may omit last_contact_ms and warning, but the array form needs all seven
// elements; six are rejected above.
TEST(RecordsTest, ReadsBothFormsWithDefaultsAndSkippedKeys) {
  // Object form without the two optional fields; unknown keys skipped.
  auto snapshot = read_snapshot(std::string(SNAPSHOT_HEAD) + R"(,"jobs":[],"extra":{"deep":[1,2,{}]}})");
  ASSERT_TRUE(snapshot) << snapshot.error().text;
  EXPECT_EQ(snapshot->host_path, "/p");
  EXPECT_FALSE(snapshot->last_contact_ms);
  EXPECT_FALSE(snapshot->warning);

  // Array form of all seven, the last two null, with white space around.
  snapshot = read_snapshot(" \t\r\n[\"/p\", true, true, [[\"Office\", true, \"idle\"]], [], null, null]\n");
  ASSERT_TRUE(snapshot) << snapshot.error().text;
  ASSERT_EQ(snapshot->queues.size(), 1u);
  EXPECT_EQ(snapshot->queues[0], (PrinterQueue{"Office", true, "idle"}));

  // A ledger: host-only keys skipped, array form of five elements, a
  // repeated intent id (the later entry wins), schema 2.
  auto ledger = read_host_ledger(R"({"schema":2,"updated_at_ms":9,"jobs":{
    "b":["b","FAILED","Label","",7],
    "a":{"intent_id":"a","payload_sha256":"00","state":"SUBMITTED","printer":"Office",
         "created_at_ms":1,"updated_at_ms":2,"error_message":"m"},
    "a":{"intent_id":"a2","state":"COMPLETED","printer":"Office","os_job_id":"Office-3",
         "updated_at_ms":3,"error_code":"E"}}})");
  ASSERT_TRUE(ledger) << ledger.error().text;
  EXPECT_EQ(ledger->schema, 2u);
  ASSERT_EQ(ledger->jobs.size(), 2u);
  EXPECT_EQ(ledger->jobs.at("a"), (JobRecord{"a2", "COMPLETED", "Office", "Office-3", 3, "E"}));
  EXPECT_EQ(ledger->jobs.at("b"), (JobRecord{"b", "FAILED", "Label", "", 7, ""}));

  // The u32 maximum is accepted, and a ledger with no "jobs" key has an empty map.
  ledger = read_host_ledger(R"({"schema":4294967295})");
  ASSERT_TRUE(ledger) << ledger.error().text;
  EXPECT_TRUE(ledger->jobs.empty());

  auto manifest = read_native_manifest(
      R"({"description":"Quorvix print host","name":"com.quorvix.print","path":"/h","type":"stdio"})");
  ASSERT_TRUE(manifest) << manifest.error().text;
  EXPECT_EQ(manifest->path, "/h");
  EXPECT_TRUE(manifest->allowed_origins.empty());

  // The u64 maximum round-trips exactly.
  auto activity = read_bridge_activity(R"({"schema":1,"version":"1.0.0","protocol":1,"last_contact_ms":18446744073709551615})");
  ASSERT_TRUE(activity) << activity.error().text;
  EXPECT_EQ(activity->last_contact_ms, 18446744073709551615u);
}

// Keys are written compactly in a fixed order, and absent optionals are written as null.
TEST(RecordsTest, WritesTheExactCompactDocument) {
  std::string out;
  ASSERT_TRUE(write_snapshot(Snapshot{"/Library/Application Support/Quorvix/Vexley/bin/quorvix-print-host",
                                      true, false, {}, {}, std::nullopt, std::nullopt},
                             out));
  EXPECT_EQ(out,
            R"({"host_path":"/Library/Application Support/Quorvix/Vexley/bin/quorvix-print-host",)"
            R"("host_installed":true,"browser_registered":false,"queues":[],"jobs":[],)"
            R"("last_contact_ms":null,"warning":null})");

  Snapshot full{"/h/\"q\"\\ü",
                false,
                true,
                {{"Label", false, "disabled"}, {"Office", true, "idle"}},
                {{"i-1", "SUBMITTED", "Office", "Office-7", 1700000000000, ""}},
                18446744073709551615u,
                "first line\nsecond\x1f/\x7f\t"};
  out.clear();
  ASSERT_TRUE(write_snapshot(full, out));
  EXPECT_EQ(out,
            R"({"host_path":"/h/\"q\"\\ü","host_installed":false,"browser_registered":true,)"
            R"("queues":[{"name":"Label","enabled":false,"state":"disabled"},)"
            R"({"name":"Office","enabled":true,"state":"idle"}],)"
            R"("jobs":[{"intent_id":"i-1","state":"SUBMITTED","printer":"Office","os_job_id":"Office-7",)"
            R"("updated_at_ms":1700000000000,"error_code":""}],)"
            R"("last_contact_ms":18446744073709551615,"warning":"first line\nsecond\u001f/)"
            "\x7f"
            R"(\t"})");

  // Reading the written text back gives an equal Snapshot.
  auto back = read_snapshot(out);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, full);
}

// On failure `out` keeps the partial text up to the host_path key, so a caller must not use it.
TEST(RecordsTest, NonUtf8HostPathStopsWritingAfterItsKey) {
  std::string out;
  auto written = write_snapshot(Snapshot{"/home/\xff/helper", true, true, {}, {}, 5, "w"}, out);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(out, R"({"host_path":)");
}

}  // namespace
}  // namespace qv::bridge
