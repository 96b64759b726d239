/*
 * Tests for matching a stored print job against two kinds of job-list output and for the get-job
 * request handler. unfinished_lists_job answers whether the id is the first word of some line;
 * finished_jobs_state reads the block of indented detail lines under the job's head line and turns
 * the stored state into a new one, or nullopt for no change. find_payload_intent_id picks the
 * member from the request payload. GetJobHandler keeps a ledger in memory and a fresh temporary
 * state directory, so a test can check both the answer and whether anything was saved.
 */
#include "job_observation.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "host_harness.h"
#include "ledger.h"

namespace {

using qv::host::finished_jobs_state;
using qv::host::unfinished_lists_job;
namespace state = qv::host::state;

// Each case is searched for "Q-12". A line's first word, after any leading white space (tab, space
// or the two-byte no-break space), must equal the id in full, so "Q-123" and "Q-1" both fail. A
// line ending in CR LF or in no LF at all still counts.
TEST(UnfinishedJobs, MatchesTheFirstWordOfAnyLineExactly) {
  struct Case {
    const char* what;
    std::string output;
    bool listed;
  };
  const Case cases[] = {
      {"empty output", "", false},
      {"the job", "Q-12                root              4096   Tue Dec 15 11:14:16 2026\n", true},
      {"a longer id does not match", "Q-123               root              4096   Tue Dec 15\n", false},
      {"a prefix does not match", "Q-1 root\n", false},
      {"among others", "Q-10 root 1\nQ-11 root 1\nQ-12 root 1\n", true},
      {"indented: first word after the white space", "\t Q-12 root\n", true},
      {"CR LF line ends", "Q-12\r\n", true},
      {"last line without LF", "Q-9 x\nQ-12", true},
      {"the id elsewhere on a line", "Q-9 Q-12\n", false},
      {"blank lines", "\n   \n\n", false},
      {"Unicode white space separates words", "Q-12\xC2\xA0root\n", true},
  };
  for (const Case& c : cases) EXPECT_EQ(unfinished_lists_job(c.output, "Q-12"), c.listed) << c.what;
}

// lp reports a job under the queue name as it was given ("label-2" for the
// queue "Label"), lpstat under the queue's own name ("Label-2"); CUPS queue
// names ignore ASCII letter case.
TEST(JobIds, MatchIgnoringAsciiLetterCaseInBothLists) {
  using Ids = std::pair<std::string, std::string>;  // as listed, as stored
  // Builds the same id pair into both kinds of output and asserts that both functions agree. A
  // match gives true from the unfinished list and COMPLETED from the finished list, because the
  // block carries the success word. A miss gives false and, with SUBMITTED stored, nullopt.
  const auto lists = [](const Ids& ids) {
    const bool unfinished =
        unfinished_lists_job(ids.first + "   root   1024   Wed Dec 16\n", ids.second);
    const auto finished =
        finished_jobs_state(ids.first + "   root   1024\n\tAlerts: job-completed-successfully\n",
                            ids.second, state::SUBMITTED);
    EXPECT_EQ(finished == state::COMPLETED, unfinished) << "both lists agree";
    return unfinished;
  };
  // The non-ASCII leading bytes are identical in the last pair; only the ASCII letters after them
  // differ in case.
  for (const Ids& same :
       {Ids{"Label-2", "Label-2"}, Ids{"Label-2", "label-2"}, Ids{"Label-2", "LABEL-2"},
        Ids{"label-2", "lAbEl-2"}, Ids{"\xC3\x89tiquette-3", "\xC3\x89TIQUETTE-3"}}) {
    EXPECT_TRUE(lists(same)) << same.first << " / " << same.second;
  }
  // '@' and '`' differ only in the 0x20 bit, as do '[' and '{', just as upper- and lower-case
  // letters do; the cases expect them to stay unequal, so the folding must first check that the
  // byte is a letter.
  for (const Ids& other :
       {Ids{"Label-2", "Label-21"}, Ids{"Label-21", "label-2"}, Ids{"Label-2", "Lab3l-2"},
        // Only ASCII letters fold: U+00C9 and U+00E9 differ.
        Ids{"\xC3\x89tiquette-3", "\xC3\xA9tiquette-3"},
        // Nor does anything but a letter: '@' and '[' (next to 'A' and 'Z') are not '`' and '{'.
        Ids{"Q@-1", "Q`-1"}, Ids{"Q[-1", "q{-1"}}) {
    EXPECT_FALSE(lists(other)) << other.first << " / " << other.second;
  }
}

// The block is the lines after the job's first head line, up to the next head line or an empty
// line. The case-sensitive, whole-word success word is needed for COMPLETED, and any failure word
// in the block turns the result into UNKNOWN. A job that is not listed gives nullopt when
// SUBMITTED is stored and UNKNOWN when OBSERVED is stored.
TEST(FinishedJobs, DecidesByTheReasonWordsOfTheJobsOwnBlock) {
  struct Case {
    const char* what;
    std::string output;
    std::string stored;
    std::optional<std::string_view> expected;
  };
  const std::string head = "Q-12                root              4096   Tue Dec 15 11:14:16 2026\n";
  const std::string other = "Q-11                root              4096   Tue Dec 15 11:14:15 2026\n";
  const Case cases[] = {
      {"success word, then the next head line",
       head + "\tStatus: \n\tAlerts: job-completed-successfully\n\tqueued for Q\n" + other, "SUBMITTED",
       state::COMPLETED},
      {"the short success word", head + "\tAlerts: completed-successfully\n", "OBSERVED", state::COMPLETED},
      {"success and failure words in one block", head + "\tAlerts: completed-successfully job-canceled-by-user\n",
       "SUBMITTED", state::UNKNOWN},
      {"failure words on separate lines", head + "\tAlerts: job-completed-successfully\n\tx aborted-by-system\n",
       "SUBMITTED", state::UNKNOWN},
      {"what this CUPS shows for a finished job", head + "\tStatus: \n\tAlerts: processing-to-stop-point\n",
       "SUBMITTED", state::UNKNOWN},
      {"head line last, no detail line", other + "\tAlerts: job-completed-successfully\n" + head, "SUBMITTED",
       state::UNKNOWN},
      {"empty line right after the head line ends the block",
       head + "\n\tAlerts: job-completed-successfully\n", "SUBMITTED", state::UNKNOWN},
      {"success words of another job's block do not count",
       other + "\tAlerts: job-completed-successfully\n" + head + "\tAlerts: none\n", "SUBMITTED",
       state::UNKNOWN},
      {"only the first block of the job is read",
       head + "\tAlerts: job-completed-successfully\n" + head + "\tAlerts: job-canceled-by-user\n", "SUBMITTED",
       state::COMPLETED},
      {"words of the head line are not compared", "Q-12 job-completed-successfully\n\tAlerts: none\n",
       "SUBMITTED", state::UNKNOWN},
      {"whole words only", head + "\tAlerts: job-completed-successfully, x-completed-successfully\n", "SUBMITTED",
       state::UNKNOWN},
      {"case matters", head + "\tAlerts: Job-Completed-Successfully\n", "SUBMITTED", state::UNKNOWN},
      {"CR LF lines", "Q-12 root\r\n\tAlerts: job-completed-successfully\r\nQ-11 root\r\n", "SUBMITTED",
       state::COMPLETED},
      {"detail lines indented with Unicode white space", "Q-12 root\n\xC2\xA0job-completed-successfully\n",
       "SUBMITTED", state::COMPLETED},
      {"not listed, stored SUBMITTED", other + "\tAlerts: job-completed-successfully\n", "SUBMITTED",
       std::nullopt},
      {"not listed, stored OBSERVED", other + "\tAlerts: job-completed-successfully\n", "OBSERVED",
       state::UNKNOWN},
      {"empty output, stored SUBMITTED", "", "SUBMITTED", std::nullopt},
      {"empty output, stored OBSERVED", "", "OBSERVED", state::UNKNOWN},
      {"a longer id does not open the block", "Q-123 root\n\tAlerts: job-completed-successfully\n", "SUBMITTED",
       std::nullopt},
  };
  // For example, in "head line last, no detail line" the job's block is empty, so there is no
  // success word and the result is UNKNOWN even though the job is listed.
  for (const Case& c : cases) EXPECT_EQ(finished_jobs_state(c.output, "Q-12", c.stored), c.expected) << c.what;
}

TEST(FinishedJobs, EveryFailureWordCounts) {
  for (const char* word :
       {"canceled-by-user", "aborted-by-system", "canceled-at-device", "canceled-by-operator",
        "completed-with-errors", "job-canceled-by-user", "job-aborted-by-system", "job-canceled-at-device",
        "job-canceled-by-operator", "job-completed-with-errors"}) {
    // The failure word shares a line with the success word, so only the failure word can account
    // for UNKNOWN; the list covers the forms with and without "job-".
    const std::string output = "Q-1 root\n\tAlerts: job-completed-successfully " + std::string(word) + "\n";
    EXPECT_EQ(finished_jobs_state(output, "Q-1", "SUBMITTED"), state::UNKNOWN) << word;
  }
}

TEST(PayloadIntentId, OnlyAMemberOfAnObjectPayload) {
  using qv::json::parse;
  const auto member = [](std::string_view doc) {
    auto payload = parse(doc);
    EXPECT_TRUE(payload.has_value()) << doc;
    const qv::json::Value* found = qv::host::find_payload_intent_id(*payload);
    return found ? qv::json::to_compact(*found) : std::string("<none>");
  };
  EXPECT_EQ(member(R"({"intent_id":"a-1"})"), R"("a-1")");
  EXPECT_EQ(member(R"({"other":1,"intent_id":42})"), "42");
  EXPECT_EQ(member(R"({"intent_id":null})"), "null");
  EXPECT_EQ(member(R"({})"), "<none>");
  EXPECT_EQ(member(R"(null)"), "<none>");
  EXPECT_EQ(member(R"([{"intent_id":"a"}])"), "<none>");
  EXPECT_EQ(member(R"("intent_id")"), "<none>");
}

// state_dir is a new temporary directory for each test, so whether ledger.json exists shows
// whether the handler saved.
class GetJobHandler : public testing::Test {
 protected:
  qv::host::RequestState state_;
  qv::test::TempDir dir_;

  void SetUp() override {
    state_.state_dir = dir_.path();
    state_.ledger = qv::host::new_ledger();
    state_.ledger.updated_at_ms = 5;
  }

  // Every field except the id, state, printer and os_job_id is a fixed value, so the expected
  // compact form in the tests can be written out by hand.
  void add(std::string id, std::string job_state, std::string printer, std::string os_job_id) {
    qv::host::JobRecord r;
    r.intent_id = id;
    r.payload_sha256 = std::string(64, 'a');
    r.state = std::move(job_state);
    r.printer = std::move(printer);
    r.os_job_id = std::move(os_job_id);
    r.created_at_ms = 1;
    r.updated_at_ms = 2;
    r.error_code = "E";
    r.error_message = "m";
    state_.ledger.jobs.emplace(std::move(id), std::move(r));
  }

  qv::host::ApiResult<qv::json::Value> get(std::string_view payload_json) {
    auto payload = qv::json::parse(payload_json);
    EXPECT_TRUE(payload.has_value());
    return qv::host::handle_get_job_request(*payload, state_);
  }
};

TEST_F(GetJobHandler, BadIntentIdsAreOneError) {
  const qv::host::ApiError bad{qv::host::code::BAD_REQUEST, "intent_id contains unsupported characters."};
  // Every one of these shapes gets the same BAD_REQUEST text: a non-object, a missing or
  // non-string id, an empty id, a space, a slash, a non-ASCII letter and 161 characters.
  for (std::string payload : {std::string("{}"), std::string("null"), std::string("[\"a\"]"),
                              std::string(R"({"intent_id":42})"), std::string(R"({"intent_id":null})"),
                              std::string(R"({"intent_id":""})"), std::string(R"({"intent_id":"a b"})"),
                              std::string(R"({"intent_id":"a/b"})"), std::string(R"({"intent_id":"\u00e9"})"),
                              R"({"intent_id":")" + std::string(161, 'a') + "\"}"}) {
    auto answer = get(payload);
    ASSERT_FALSE(answer.has_value()) << payload;
    EXPECT_EQ(answer.error(), bad) << payload;
  }
  // 160 identifier characters are looked up.
  auto answer = get(R"({"intent_id":")" + std::string(160, 'a') + "\"}");
  // A 160-character id passes the checks and reaches the lookup, which answers JOB_NOT_FOUND; this
  // fixes the length limit between 160 and 161.
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(),
            (qv::host::ApiError{qv::host::code::JOB_NOT_FOUND, "No print attempt has that identifier."}));
}

TEST_F(GetJobHandler, RecordsThatNeedNoQueryComeBackAsStoredAndNothingIsSaved) {
  // Neither record can reach the print system: FAILED is final, and the
  // SUBMITTED one has no job id.
  add("Az09-.:_", "FAILED", "Office", "Office-1");
  // Three records need no query: one is FAILED, one has no job id and one has no printer.
  add("no-job-id", "SUBMITTED", "Office", "");
  add("no-printer", "OBSERVED", "", "Office-1");
  // The copy made before the calls lets the test show, after them, that the handler changed
  // nothing in the ledger.
  const qv::host::HostLedger before = state_.ledger;
  for (const char* id : {"Az09-.:_", "no-job-id", "no-printer"}) {
    auto answer = get(std::string(R"({"intent_id":")") + id + "\"}");
    ASSERT_TRUE(answer.has_value()) << id;
    EXPECT_EQ(*answer, qv::host::job_record_to_value(before.jobs.at(id)));
  }
  // In the expected text the keys come in byte order, and the record's fields appear exactly as
  // stored.
  EXPECT_EQ(qv::json::to_compact(*get(R"({"intent_id":"Az09-.:_"})")),
            R"({"created_at_ms":1,"error_code":"E","error_message":"m","intent_id":"Az09-.:_",)"
            R"("os_job_id":"Office-1","payload_sha256":")" + std::string(64, 'a') +
                R"(","printer":"Office","state":"FAILED","updated_at_ms":2})");
  // Nothing was saved: the ledger equals the copy and no ledger file was written to the state
  // directory.
  EXPECT_EQ(state_.ledger, before);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "ledger.json"));
  // Lookup is by exact bytes.
  EXPECT_FALSE(get(R"({"intent_id":"az09-.:_"})").has_value());
}

}  // namespace
