// The ledger: its file form, lenient reading, load errors, recovery, pruning
// and the load phase of a request.
#include "ledger.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "clock.h"
#include "host_harness.h"

namespace fs = std::filesystem;
using qv::test::read_file;
using qv::test::TempDir;
using qv::test::write_file;

namespace qv::host {
namespace {

const std::string SHA = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
constexpr std::uint64_t NOW = 1'700'000'000'000;
constexpr std::uint64_t CUTOFF = NOW - LEDGER_RETENTION_MS;

JobRecord job(std::string id, std::string_view job_state, std::uint64_t updated_at_ms) {
  JobRecord r;
  r.intent_id = std::move(id);
  r.payload_sha256 = SHA;
  r.state = job_state;
  r.printer = "Office";
  r.created_at_ms = updated_at_ms;
  r.updated_at_ms = updated_at_ms;
  return r;
}

void add(HostLedger& ledger, JobRecord r) {
  std::string key = r.intent_id;
  ledger.jobs.insert_or_assign(std::move(key), std::move(r));
}

// A record in the file's object form with `extra` members appended.
std::string job_json(std::string_view id, std::string_view extra = "") {
  std::string s = "{\"intent_id\":\"" + std::string(id) + "\",\"payload_sha256\":\"" + SHA +
                  "\",\"state\":\"SUBMITTED\",\"printer\":\"Office\",\"created_at_ms\":1,\"updated_at_ms\":2";
  s += extra;
  s += "}";
  return s;
}

std::string ledger_json(std::string_view jobs, std::string_view schema = "1") {
  return "{\"schema\":" + std::string(schema) + ",\"updated_at_ms\":5,\"jobs\":{" + std::string(jobs) + "}}";
}

// encode_ledger writes records in key byte order, so "A-0" comes before "intent-1" because 'A'
// sorts before 'i'. Inside each record, members follow a fixed order that starts with intent_id.
// Empty optional texts are still written as "".
TEST(LedgerFile, EncodesThePrettyFileForm) {
  HostLedger ledger;
  ledger.updated_at_ms = 1700000000123;
  JobRecord r = job("intent-1", state::FAILED, 1700000000100);
  r.created_at_ms = 1700000000000;
  r.printer = "Caf\xC3\xA9 \"2\"\t\x01";
  r.os_job_id = "Office-7";
  r.error_code = "SUBMISSION_REJECTED";
  r.error_message = "back\\slash\n";
  add(ledger, r);
  add(ledger, job("A-0", state::SUBMITTED, 3));
  EXPECT_EQ(encode_ledger(ledger),
            "{\n"
            "  \"schema\": 1,\n"
            "  \"updated_at_ms\": 1700000000123,\n"
            "  \"jobs\": {\n"
            "    \"A-0\": {\n"
            "      \"intent_id\": \"A-0\",\n"
            "      \"payload_sha256\": \"" + SHA + "\",\n"
            "      \"state\": \"SUBMITTED\",\n"
            "      \"printer\": \"Office\",\n"
            "      \"os_job_id\": \"\",\n"
            "      \"created_at_ms\": 3,\n"
            "      \"updated_at_ms\": 3,\n"
            "      \"error_code\": \"\",\n"
            "      \"error_message\": \"\"\n"
            "    },\n"
            "    \"intent-1\": {\n"
            "      \"intent_id\": \"intent-1\",\n"
            "      \"payload_sha256\": \"" + SHA + "\",\n"
            "      \"state\": \"FAILED\",\n"
            "      \"printer\": \"Caf\xC3\xA9 \\\"2\\\"\\t\\u0001\",\n"
            "      \"os_job_id\": \"Office-7\",\n"
            "      \"created_at_ms\": 1700000000000,\n"
            "      \"updated_at_ms\": 1700000000100,\n"
            "      \"error_code\": \"SUBMISSION_REJECTED\",\n"
            "      \"error_message\": \"back\\\\slash\\n\"\n"
            "    }\n"
            "  }\n"
            "}");
  // A ledger with no records writes its jobs as {} on one line rather than as an indented empty
  // block.
  HostLedger empty;
  empty.updated_at_ms = 9;
  EXPECT_EQ(encode_ledger(empty), "{\n  \"schema\": 1,\n  \"updated_at_ms\": 9,\n  \"jobs\": {}\n}");

  // Parsing the encoder's own output must give back an equal ledger, so the file form loses
  // nothing.
  auto back = parse_ledger(encode_ledger(ledger));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, ledger);
}

TEST(LedgerFile, ReadsTheLenientForms) {
  struct Case {
    const char* what;
    std::string document;
    std::size_t jobs;
    std::string first_os_job_id;
    std::string first_error_message;
  };
  // Positional record form: intent id, digest, state, printer, os_job_id, created_at_ms,
  // updated_at_ms. It is left unclosed so each case can append "]" or an eighth (error_code) and
  // ninth (error_message) member.
  const std::string seven = "[\"a\",\"" + SHA + "\",\"SUBMITTED\",\"Office\",\"Office-1\",1,2";
  std::string paused = job_json("a");
  // "SUBMITTED" is nine characters long. Swapping in a state the code does not name shows that
  // parsing accepts any state text.
  paused.replace(paused.find("SUBMITTED"), 9, "PAUSED");
  // The array ledger form is [schema, updated_at_ms, jobs]. In the repeated-id case, "first" is
  // not carried into the winner: the later record replaces the earlier one whole rather than
  // merging into it. The largest case is the full u64 maximum.
  const Case cases[] = {
      {"optional texts absent", ledger_json("\"a\":" + job_json("a")), 1, "", ""},
      {"ledger as an array", "[1,5,{\"a\":" + job_json("a", ",\"os_job_id\":\"x\"") + "}]", 1, "x", ""},
      {"record array of 7", ledger_json("\"a\":" + seven + "]"), 1, "Office-1", ""},
      {"record array of 8", ledger_json("\"a\":" + seven + ",\"E\"]"), 1, "Office-1", ""},
      {"record array of 9", ledger_json("\"a\":" + seven + ",\"E\",\"M\"]"), 1, "Office-1", "M"},
      {"unknown keys skipped",
       "{\"extra\":[1,{\"x\":null}],\"schema\":1,\"updated_at_ms\":5,\"jobs\":{\"a\":" +
           job_json("a", ",\"later\":{\"deep\":[[[{}]]]},\"later\":0") + "}}",
       1, "", ""},
      {"repeated intent id: the later wins",
       ledger_json("\"a\":" + job_json("a", ",\"os_job_id\":\"first\"") + ",\"a\":" +
                   job_json("a", ",\"error_message\":\"second\"")),
       1, "", "second"},
      {"whitespace around", " \r\n\t" + ledger_json("") + "\n\t \r", 0, "", ""},
      {"any state text", ledger_json("\"a\":" + paused), 1, "", ""},
      {"largest times",
       "{\"schema\":1,\"updated_at_ms\":18446744073709551615,\"jobs\":{}}", 0, "", ""},
  };
  for (const auto& c : cases) {
    auto ledger = parse_ledger(c.document);
    ASSERT_TRUE(ledger.has_value()) << c.what << ": " << ledger.error().text();
    EXPECT_EQ(ledger->jobs.size(), c.jobs) << c.what;
    // Every case holds at most one record, so begin() is that record. Its times 1 and 2 come from
    // job_json or from the positional array.
    if (c.jobs > 0) {
      const JobRecord& first = ledger->jobs.begin()->second;
      EXPECT_EQ(first.os_job_id, c.first_os_job_id) << c.what;
      EXPECT_EQ(first.error_message, c.first_error_message) << c.what;
      EXPECT_EQ(first.created_at_ms, 1u) << c.what;
      EXPECT_EQ(first.updated_at_ms, 2u) << c.what;
    }
  }
}

// Each test gets an empty temporary folder and takes the ledger lock in SetUp, because load_phase
// and save_ledger are handed that lock. If locking fails, the assertion stops the test before its
// body runs.
class LedgerDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto locked = acquire_ledger_lock(dir());
    ASSERT_TRUE(locked.has_value()) << locked.error().message;
    lock = std::move(*locked);
  }
  TempDir temp;
  LedgerLock lock;
  const fs::path& dir() const { return temp.path(); }
  fs::path file() const { return dir() / "ledger.json"; }
};

// Every document here must fail with STATE_CORRUPT, always with the same fixed message, and the
// file must stay byte for byte as written. The schema-2 document is reported as corrupt, not as a
// version mismatch, because it is also malformed. Positional records are accepted only at lengths
// 7 to 9. Repeated unknown keys are accepted elsewhere, so the record case with "x" twice rests on
// "printer" appearing twice.
TEST_F(LedgerDirTest, MalformedFilesAreStateCorrupt) {
  // The os_job_id is empty here. substr up to the last comma drops updated_at_ms to build the
  // six-member array.
  const std::string seven = "[\"a\",\"" + SHA + "\",\"SUBMITTED\",\"Office\",\"\",1,2";
  const std::string documents[] = {
      "",
      " \n",
      "null",
      "[]",
      "{",
      "\xEF\xBB\xBF" + ledger_json(""),                                    // byte-order mark
      ledger_json("") + " {}",                                             // a second value
      ledger_json("") + "x",
      ledger_json("", "1.0"),
      ledger_json("", "-1"),
      ledger_json("", "\"1\""),
      ledger_json("", "null"),
      ledger_json("", "4294967297"),                                       // beyond u32
      "{\"schema\":2,\"updated_at_ms\":5,\"jobs\":{}",                     // malformed, other schema
      "{\"schema\":1,\"updated_at_ms\":5}",                                // no jobs
      "{\"schema\":1,\"schema\":1,\"updated_at_ms\":5,\"jobs\":{}}",       // repeated key
      "{\"schema\":1,\"updated_at_ms\":18446744073709551616,\"jobs\":{}}", // beyond u64
      "{\"schema\":1,\"updated_at_ms\":5,\"jobs\":[]}",
      "[1,5]",
      "[1,5,{},0]",
      ledger_json("\"a\":" + seven.substr(0, seven.rfind(',')) + "]"),     // record array of 6
      ledger_json("\"a\":" + seven + ",\"\",\"\",\"\"]"),                  // record array of 10
      ledger_json("\"a\":{\"intent_id\":\"a\",\"payload_sha256\":\"" + SHA +
                  "\",\"state\":\"S\",\"printer\":\"P\",\"updated_at_ms\":2}"),  // no created_at_ms
      ledger_json("\"a\":" + job_json("a", ",\"error_code\":null")),
      ledger_json("\"a\":" + job_json("a", ",\"os_job_id\":7")),
      ledger_json("\"a\":" + job_json("a", ",\"x\":1,\"x\":2,\"printer\":\"again\"")),
      ledger_json("\"a\":" + job_json("a", ",\"x\":[1,}")),                // skipped value malformed
      ledger_json("\"a\":" + job_json("a", ",\"error_message\":\"\xC3\"")),  // not UTF-8
      ledger_json("\"a\":null"),
  };
  for (const auto& document : documents) {
    write_file(file(), document);
    auto ledger = load_ledger(dir());
    ASSERT_FALSE(ledger.has_value()) << document;
    EXPECT_EQ(ledger.error().code, code::STATE_CORRUPT) << document;
    EXPECT_EQ(ledger.error().message, "The print-helper ledger is unreadable.");
    // A failed load never rewrites or removes the ledger file.
    EXPECT_EQ(read_file(file()), document);
  }
}

// A well-formed ledger of another schema gives STATE_VERSION through load_phase. Its DISPATCHING
// record is not recovered and the file is not rewritten.
TEST_F(LedgerDirTest, OtherSchemaIsStateVersionAndTheFileStays) {
  std::string dispatching = job_json("a");
  dispatching.replace(dispatching.find("SUBMITTED"), 9, "DISPATCHING");
  const std::string document = ledger_json("\"a\":" + dispatching, "2");
  write_file(file(), document);
  auto ledger = load_phase(dir(), lock);
  ASSERT_FALSE(ledger.has_value());
  EXPECT_EQ(ledger.error(), api_error(code::STATE_VERSION,
                                      "The print-helper state was created by an incompatible version."));
  EXPECT_EQ(read_file(file()), document);
}

// A directory at the ledger's path makes the read fail. That is STATE_UNAVAILABLE, not corruption,
// and the OS error text is appended to the message.
TEST_F(LedgerDirTest, UnreadableFileIsStateUnavailable) {
  fs::create_directory(file());
  auto ledger = load_ledger(dir());
  ASSERT_FALSE(ledger.has_value());
  EXPECT_EQ(ledger.error(),
            api_error(code::STATE_UNAVAILABLE, "Cannot read print-helper state: Is a directory (os error 21)"));
}

// With no file, load_phase returns schema 1, no jobs, and a stamp taken during the call. It
// creates no file.
TEST_F(LedgerDirTest, AbsentFileGivesAFreshLedgerAndWritesNothing) {
  const std::uint64_t before = now_ms();
  auto ledger = load_phase(dir(), lock);
  const std::uint64_t after = now_ms();
  ASSERT_TRUE(ledger.has_value()) << ledger.error().message;
  EXPECT_EQ(ledger->schema, 1u);
  EXPECT_TRUE(ledger->jobs.empty());
  EXPECT_GE(ledger->updated_at_ms, before);
  EXPECT_LE(ledger->updated_at_ms, after);
  EXPECT_FALSE(fs::exists(file()));
}

// load_phase turns DISPATCHING records into UNKNOWN and saves that before returning, so the file
// and the returned ledger match.
TEST_F(LedgerDirTest, LoadPhaseSavesRecoveryBeforeHandingTheLedgerOn) {
  // Recent enough that pruning keeps them.
  const std::uint64_t earlier = now_ms() - 60'000;
  HostLedger stored;
  stored.updated_at_ms = earlier;
  add(stored, job("a", state::DISPATCHING, earlier));
  JobRecord kept = job("b", state::SUBMITTED, earlier);
  kept.os_job_id = "Office-3";
  add(stored, kept);
  ASSERT_TRUE(save_ledger(dir(), lock, stored).has_value());

  const std::uint64_t before = now_ms();
  auto ledger = load_phase(dir(), lock);
  const std::uint64_t after = now_ms();
  ASSERT_TRUE(ledger.has_value()) << ledger.error().message;
  auto saved = parse_ledger(read_file(file()).value_or(""));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(*saved, *ledger);
  EXPECT_GE(saved->updated_at_ms, before);
  EXPECT_LE(saved->updated_at_ms, after);
  // The recovered record takes the save's stamp as its updated_at_ms but keeps its original
  // created_at_ms.
  const JobRecord& recovered = saved->jobs.at("a");
  EXPECT_EQ(recovered.state, "UNKNOWN");
  EXPECT_EQ(recovered.error_code, "HOST_RESTARTED");
  EXPECT_EQ(recovered.error_message, "The helper restarted before the operating system acknowledged this job.");
  EXPECT_EQ(recovered.updated_at_ms, saved->updated_at_ms);
  EXPECT_EQ(recovered.created_at_ms, earlier);
  // A SUBMITTED record comes through untouched, os_job_id included.
  EXPECT_EQ(saved->jobs.at("b"), kept);

  // Nothing left to change: the next load phase leaves the file as it is.
  const std::string bytes = read_file(file()).value_or("");
  // The second call may return a newer updated_at_ms, yet the file bytes stay the same. A load
  // with nothing to recover or prune does not save.
  auto again = load_phase(dir(), lock);
  ASSERT_TRUE(again.has_value());
  EXPECT_GE(again->updated_at_ms, saved->updated_at_ms);
  EXPECT_EQ(read_file(file()), bytes);
}

// A directory at the ledger's path makes the save fail with STATE_UNAVAILABLE and the OS error
// text.
TEST_F(LedgerDirTest, FailedSaveIsStateUnavailable) {
  fs::create_directory(file());
  auto saved = save_ledger(dir(), lock, HostLedger{});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(),
            api_error(code::STATE_UNAVAILABLE, "Cannot save print-helper state: Is a directory (os error 21)"));
}

// A save checks that the locked file is still the one at ledger.lock. Removing it, recreating it,
// or pointing a symlink at the old file each makes the save refuse.
TEST_F(LedgerDirTest, NoSaveUnderALockWhoseFileWasTakenAway) {
  const std::string document = encode_ledger(HostLedger{});
  const fs::path lock_file = dir() / "ledger.lock";
  struct Case {
    const char* what;
    void (*take_away)(const fs::path& lock_file);
  };
  const Case cases[] = {
      {"removed", [](const fs::path& p) { fs::remove(p); }},
      {"replaced by a new file", [](const fs::path& p) {
         fs::remove(p);
         write_file(p, "");
       }},
      {"replaced by a link to the old file", [](const fs::path& p) {
         fs::rename(p, p.string() + ".old");
         fs::create_symlink(p.string() + ".old", p);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case left a taken-away lock file. Each case removes it and drops the old lock
    // first, so it locks a newly created file.
    fs::remove(lock_file);
    lock = LedgerLock();
    auto locked = acquire_ledger_lock(dir());
    ASSERT_TRUE(locked.has_value()) << locked.error().message;
    lock = std::move(*locked);
    write_file(file(), document);
    // The lock file is taken away only after the lock is held and the ledger written, so the save
    // below is the first thing to notice.
    c.take_away(lock_file);
    HostLedger changed;
    changed.updated_at_ms = 42;
    // The refused save leaves the earlier document in place.
    EXPECT_EQ(save_ledger(dir(), lock, changed).error().message,
              "Cannot save print-helper state: ledger.lock was removed or replaced while it was locked");
    EXPECT_EQ(read_file(file()), document);
  }
  // A default-constructed LedgerLock counts as not held, and saving under it is refused before any
  // write.
  EXPECT_EQ(save_ledger(dir(), LedgerLock(), HostLedger{}).error(),
            api_error(code::STATE_UNAVAILABLE, "Cannot save print-helper state: the ledger lock is not held"));
}

// Only the exact state::DISPATCHING text is recovered; lowercase "dispatching" stays as it is. The
// recovered record keeps its os_job_id and gets now as updated_at_ms. The ledger's own
// updated_at_ms is left alone. The call returns true only when it changed something, so a second
// call returns false.
TEST(Recovery, OnlyDispatchingRecordsChange) {
  HostLedger ledger;
  JobRecord dispatching = job("a", state::DISPATCHING, 5);
  dispatching.os_job_id = "kept";
  add(ledger, dispatching);
  add(ledger, job("b", "dispatching", 5));
  add(ledger, job("c", state::OBSERVED, 5));
  const HostLedger before = ledger;
  ASSERT_TRUE(recover_dispatching(ledger, NOW));
  EXPECT_EQ(ledger.jobs.at("b"), before.jobs.at("b"));
  EXPECT_EQ(ledger.jobs.at("c"), before.jobs.at("c"));
  JobRecord expected = dispatching;
  expected.state = "UNKNOWN";
  expected.error_code = "HOST_RESTARTED";
  expected.error_message = "The helper restarted before the operating system acknowledged this job.";
  expected.updated_at_ms = NOW;
  EXPECT_EQ(ledger.jobs.at("a"), expected);
  EXPECT_EQ(ledger.updated_at_ms, before.updated_at_ms);
  EXPECT_FALSE(recover_dispatching(ledger, NOW + 1));
}

// The cutoff is inclusive: the record at CUTOFF stays and the one a millisecond older goes. Any
// state ages out except DISPATCHING, which stays even at time 0. A pass that removes records
// stamps updated_at_ms with now; a pass that removes nothing returns false and leaves the stamp.
TEST(Pruning, AgePassKeepsTheRecordAtTheCutoff) {
  HostLedger ledger;
  ledger.updated_at_ms = 1;
  add(ledger, job("at-cutoff", state::COMPLETED, CUTOFF));
  add(ledger, job("older", state::COMPLETED, CUTOFF - 1));
  add(ledger, job("odd-state", "PAUSED", 0));
  add(ledger, job("dispatching", state::DISPATCHING, 0));
  add(ledger, job("recent", state::SUBMITTED, NOW));
  ASSERT_TRUE(prune_ledger(ledger, NOW));
  EXPECT_EQ(ledger.updated_at_ms, NOW);
  std::vector<std::string> left;
  for (const auto& [id, r] : ledger.jobs) left.push_back(id);
  EXPECT_EQ(left, (std::vector<std::string>{"at-cutoff", "dispatching", "recent"}));

  ledger.updated_at_ms = 1;
  EXPECT_FALSE(prune_ledger(ledger, NOW));
  EXPECT_EQ(ledger.updated_at_ms, 1u);
}

// While now is below the retention, NOW minus retention would wrap below zero. Nothing is old yet,
// so even a record at time 0 stays.
TEST(Pruning, NothingIsOldBeforeTheRetentionHasPassedSinceTheEpoch) {
  HostLedger ledger;
  add(ledger, job("zero", state::COMPLETED, 0));
  EXPECT_FALSE(prune_ledger(ledger, LEDGER_RETENTION_MS - 1));
  EXPECT_EQ(ledger.jobs.size(), 1u);
}

// Padding to five digits makes key byte order match numeric order, so intent-00002 sorts before
// intent-00010.
std::string numbered(std::size_t i) {
  char id[32];
  std::snprintf(id, sizeof id, "intent-%05zu", i);
  return id;
}

// The numbered times run from NOW-1000 to NOW-501, because i % 500 ranges 0 to 499. 4999 + 4 =
// 5003, and the limit of 5000 means three must go. All four extra records share NOW-2000, so the
// first three in byte order go: "A", "a", "b".
TEST(Pruning, CountPassRemovesTheOldestAndBreaksTiesByIntentId) {
  HostLedger ledger;
  for (std::size_t i = 0; i < 4999; ++i) add(ledger, job(numbered(i), state::SUBMITTED, NOW - 1000 + i % 500));
  // Four records share the oldest time; byte order decides: "A" < "a" < "b" < "c".
  for (const char* id : {"c", "b", "A", "a"}) add(ledger, job(id, state::COMPLETED, NOW - 2000));
  ASSERT_EQ(ledger.jobs.size(), 5003u);
  ASSERT_TRUE(prune_ledger(ledger, NOW));
  EXPECT_EQ(ledger.jobs.size(), 5000u);
  EXPECT_EQ(ledger.jobs.count("A") + ledger.jobs.count("a") + ledger.jobs.count("b"), 0u);
  EXPECT_EQ(ledger.jobs.count("c"), 1u);
  EXPECT_EQ(ledger.updated_at_ms, NOW);
}

// 4998 recent records plus five older than the cutoff makes 5003. The age pass drops the five and
// leaves 4998. That is below 5000, so no numbered record is removed; the first and last keys
// confirm this.
TEST(Pruning, OldRecordsGoFirstAndNoCountPassFollowsBelowTheLimit) {
  HostLedger ledger;
  for (std::size_t i = 0; i < 4998; ++i) add(ledger, job(numbered(i), state::SUBMITTED, NOW - i));
  for (std::size_t i = 0; i < 5; ++i) add(ledger, job("old-" + std::to_string(i), state::FAILED, CUTOFF - 1 - i));
  ASSERT_TRUE(prune_ledger(ledger, NOW));
  EXPECT_EQ(ledger.jobs.size(), 4998u);
  EXPECT_EQ(ledger.jobs.begin()->first, numbered(0));
  EXPECT_EQ(ledger.jobs.rbegin()->first, numbered(4997));
}

// The count pass removes the records whose time lies furthest from `now`,
// either way: with a clock that never went back that is the oldest first; a
// record stamped after `now` (written while the clock ran ahead) goes by how
// far ahead it is. Equal distances go in key order.
TEST(Pruning, CountPassRemovesTheRecordsFurthestFromNowFirst) {
  // One day in milliseconds.
  constexpr std::uint64_t DAY = 86'400'000;
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::uint64_t>>
        records;                       // besides 4996 numbered ones near now
    std::vector<std::string> removed;  // in key order
  };
  // Each case has 4996 + 6 = 5002 records, so two are removed. In "a day ahead", x-late and y-late
  // are both a DAY away and beat oldest at 5000 ms. In "mirrored", three records sit 9000 ms from
  // now, and the two smallest keys, a-ahead and b-behind, go while c-ahead stays.
  std::vector<Case> cases = {
      // A day ahead is further than 5 s back, and "x" < "y" breaks the tie.
      {"a day ahead",
       {{"oldest", NOW - 5000},
        {"at-now", NOW},
        {"z-soon", NOW + 1},
        {"y-late", NOW + DAY},
        {"x-late", NOW + DAY},
        {"w-old", NOW - 4000}},
       {"x-late", "y-late"}},
      // The clock stepped back 2 s after a new attempt was saved: days-old
      // records go, the attempt stays.
      {"two seconds ahead",
       {{"attempt", NOW + 2000},
        {"day-20", NOW - 20 * DAY},
        {"day-19", NOW - 19 * DAY},
        {"day-1", NOW - DAY},
        {"day-2", NOW - 2 * DAY},
        {"day-3", NOW - 3 * DAY}},
       {"day-19", "day-20"}},
      // Equal distances before and after now: key order decides.
      {"mirrored",
       {{"b-behind", NOW - 9000},
        {"a-ahead", NOW + 9000},
        {"c-ahead", NOW + 9000},
        {"d", NOW},
        {"e", NOW},
        {"f", NOW}},
       {"a-ahead", "b-behind"}},
  };
  for (const Case& c : cases) {
    HostLedger ledger;
    for (std::size_t i = 0; i < 4996; ++i)
      add(ledger, job(numbered(i), state::SUBMITTED, NOW - 1000 + i % 500));
    for (const auto& [id, time] : c.records) add(ledger, job(id, state::COMPLETED, time));
    ASSERT_EQ(ledger.jobs.size(), 5002u) << c.name;
    // A copy of the ledger before pruning, to list which keys disappeared.
    const HostLedger before = ledger;
    ASSERT_TRUE(prune_ledger(ledger, NOW)) << c.name;
    EXPECT_EQ(ledger.jobs.size(), 5000u) << c.name;
    std::vector<std::string> removed;
    // Walking the copy's map yields removed ids in key order, which is the order the cases list.
    for (const auto& [id, record] : before.jobs) {
      if (ledger.jobs.count(id) == 0) removed.push_back(id);
    }
    EXPECT_EQ(removed, c.removed) << c.name;
  }
}

// 5002 DISPATCHING records at time 0 are exempt from both passes. Only the three COMPLETED records
// can go, and removing them all still leaves the ledger above the limit, at 5002.
TEST(Pruning, DispatchingRecordsAreNeverCandidates) {
  HostLedger ledger;
  for (std::size_t i = 0; i < 5002; ++i) add(ledger, job(numbered(i), state::DISPATCHING, 0));
  for (std::size_t i = 0; i < 3; ++i) add(ledger, job("done-" + std::to_string(i), state::COMPLETED, NOW));
  ASSERT_TRUE(prune_ledger(ledger, NOW));
  EXPECT_EQ(ledger.jobs.size(), 5002u);
  EXPECT_EQ(ledger.jobs.count("done-0"), 0u);
}

// The value form sorts its members by key bytes, unlike encode_ledger's fixed order that begins
// with intent_id.
TEST(JobRecordValue, HoldsTheNineMembersInByteOrder) {
  JobRecord r = job("a", state::COMPLETED, 7);
  r.os_job_id = "Office-1";
  EXPECT_EQ(json::to_compact(job_record_to_value(r)),
            "{\"created_at_ms\":7,\"error_code\":\"\",\"error_message\":\"\",\"intent_id\":\"a\","
            "\"os_job_id\":\"Office-1\",\"payload_sha256\":\"" + SHA +
                "\",\"printer\":\"Office\",\"state\":\"COMPLETED\",\"updated_at_ms\":7}");
}

}  // namespace
}  // namespace qv::host
