// The job-history and activity probes over a temporary state folder, and the
// warning join.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host_harness.h"
#include "install_probe.h"
#include "job_history.h"
#include "worker_runner.h"

namespace qv::bridge {
namespace {

namespace fs = std::filesystem;

// `printer` is raw JSON text placed after the key, so the default carries its own quotes. An empty
// view leaves the key out, which is what makes a record lack its printer. The payload_sha256,
// created_at_ms and error_message keys show up in none of the JobRecord values expected in these
// tests.
std::string job_json(std::string_view id, std::uint64_t updated, std::string_view printer = "\"Office\"") {
  std::string out = "{\"intent_id\":\"" + std::string(id) + "\",\"payload_sha256\":\"ab\",\"state\":\"SUBMITTED\"";
  if (!printer.empty()) out += ",\"printer\":" + std::string(printer);
  out += ",\"os_job_id\":\"Office-1\",\"created_at_ms\":1,\"updated_at_ms\":" + std::to_string(updated) +
         ",\"error_code\":\"\",\"error_message\":\"\"}";
  return out;
}

class JobHistoryTest : public ::testing::Test {
 protected:
  fs::path folder() const { return tmp_.path() / "com.quorvix.print"; }
  void write_ledger(const std::string& text) { test::write_file(folder() / "ledger.json", text); }
  JobHistory history() const { return probe_job_history(folder().string()); }

  test::TempDir tmp_;
};

// Sorted by updated_at_ms, newest first: j5 1000, j1 900, j3 800, j8 700, j6 600, j2 and j7 500,
// j4 300. The cut at eight drops j0 and j9 (both 100). The tie keeps j2 before j7 even though the
// file lists j7 first.
TEST_F(JobHistoryTest, KeepsTheEightNewestWithTiesInMemberNameOrder) {
  // Ten records; "j2" and "j7" tie at 500, as do "j0" and "j9" at 100.
  const std::uint64_t updated[10] = {100, 900, 500, 800, 300, 1000, 600, 500, 700, 100};
  std::string text = "{\n  \"schema\": 1,\n  \"updated_at_ms\": 5,\n  \"jobs\": {\n";
  for (int i = 9; i >= 0; --i) {  // member order in the file does not matter
    text += "    \"j" + std::to_string(i) + "\": " + job_json("j" + std::to_string(i), updated[i]);
    text += i > 0 ? ",\n" : "\n";
  }
  write_ledger(text + "  }\n}");
  const JobHistory h = history();
  EXPECT_FALSE(h.warning);
  std::vector<std::string> ids;
  for (const JobRecord& j : h.jobs) ids.push_back(j.intent_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"j5", "j1", "j3", "j8", "j6", "j2", "j7", "j4"}));
  // Six fields are kept, in this order: intent_id, state, printer, os_job_id, updated_at_ms,
  // error_code.
  EXPECT_EQ(h.jobs[0], (JobRecord{"j5", "SUBMITTED", "Office", "Office-1", 1000, ""}));
}

// One bad record discards the whole ledger. The warning is the fixed prefix followed by the
// reader's own error text, with its line and column; an empty file reports column 0.
TEST_F(JobHistoryTest, AnUnreadableLedgerGivesNoJobsAndTheWarning) {
  struct Case {
    const char* what;
    std::string ledger;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"one record without printer",
       "{\"schema\":1,\"jobs\":{\"a\":" + job_json("a", 5) + ",\"b\":" + job_json("b", 6, "") + "}}",
       "Recent job history could not be read: missing field `printer` at line 1 column 354"},
      {"no schema", R"({"jobs":{}})",
       "Recent job history could not be read: missing field `schema` at line 1 column 11"},
      {"empty file", "", "Recent job history could not be read: EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    write_ledger(c.ledger);
    const JobHistory h = history();
    EXPECT_TRUE(h.jobs.empty()) << c.what;
    EXPECT_EQ(h.warning, c.warning) << c.what;
  }
}

// A missing ledger is not an error. Schema 2 is read like 1, and a ledger without "jobs" gives an
// empty list, while "schema" is required (see the case above).
TEST_F(JobHistoryTest, ReadableLedgersAndMissingFiles) {
  // No state folder at all: no jobs, no warning.
  JobHistory h = history();
  EXPECT_TRUE(h.jobs.empty());
  EXPECT_FALSE(h.warning);

  write_ledger(R"({"schema":2,"jobs":{"a":)" + job_json("a", 5) + "}}");
  h = history();
  EXPECT_FALSE(h.warning);
  ASSERT_EQ(h.jobs.size(), 1u);

  write_ledger(R"({"schema":1,"updated_at_ms":3})");
  h = history();
  EXPECT_TRUE(h.jobs.empty());
  EXPECT_FALSE(h.warning);
}

// The OS error text and its number, in "(os error N)" form, are quoted after the usual prefix.
TEST_F(JobHistoryTest, LedgerThatIsAFolderQuotesTheSystemError) {
  fs::create_directories(folder() / "ledger.json");
  const JobHistory h = history();
  EXPECT_TRUE(h.jobs.empty());
  EXPECT_EQ(h.warning, "Recent job history could not be read: Is a directory (os error 21)");
}

// The contact time is read as an unsigned 64-bit number. A missing file or key, a negative or
// fractional value and malformed text all give nothing, with no warning.
TEST_F(JobHistoryTest, ActivityIsTheLastContactOrNothing) {
  EXPECT_FALSE(probe_activity(folder().string()));
  const fs::path status = folder() / "bridge-status.json";
  test::write_file(status, "{\n  \"schema\": 1,\n  \"version\": \"1.0.0\",\n  \"protocol\": 1,\n"
                           "  \"last_contact_ms\": 1765800000123\n}");
  EXPECT_EQ(probe_activity(folder().string()), 1765800000123u);
  for (const char* bad : {R"({"schema":1})", R"({"last_contact_ms":-5})", R"({"last_contact_ms":1.5})", "{"}) {
    test::write_file(status, bad);
    EXPECT_FALSE(probe_activity(folder().string())) << bad;
  }
}

// The queue warning always comes first and a line feed joins the two. The result is absent only
// when both are absent.
TEST(WarningJoinTest, QueueWarningFirst) {
  EXPECT_EQ(join_warnings("queue", "job"), "queue\njob");
  EXPECT_EQ(join_warnings("queue", std::nullopt), "queue");
  EXPECT_EQ(join_warnings(std::nullopt, "job"), "job");
  EXPECT_EQ(join_warnings(std::nullopt, std::nullopt), std::nullopt);
}

TEST(NoHomeTest, NoStateFolderNoJobsNoContact) {
  EXPECT_EQ(state_folder_path(std::nullopt), std::nullopt);
  // A trailing slash on the home folder does not give a doubled slash.
  EXPECT_EQ(state_folder_path("/home/ann/"), "/home/ann/Library/Application Support/com.quorvix.print");
  const testing::ScopedEnv cups_env("CUPS_SERVER", testing::NO_SCHEDULER);
  const Snapshot s = collect_snapshot(std::nullopt);
  EXPECT_TRUE(s.jobs.empty());
  EXPECT_FALSE(s.last_contact_ms);
  // Only the queue warning: without a state folder the job history has none.
  ASSERT_TRUE(s.warning);
  EXPECT_TRUE(s.warning->starts_with("Operating-system printer queues could not be read: "))
      << *s.warning;
  EXPECT_EQ(s.warning->find('\n'), std::string::npos) << *s.warning;
}

}  // namespace
}  // namespace qv::bridge
