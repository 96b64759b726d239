// The submit handler in-process: answers from the ledger for a known intent
// id, failures while staging a new attempt, the job id rule and lp's
// command line. (Runs with lp through the real print system are in
// submit_cups_test, with fake lp programs in submit_faults_test.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host_harness.h"
#include "label_png.h"
#include "ledger.h"
#include "submission.h"
#include "unprivileged.h"

namespace qv::host {
namespace {

namespace fs = std::filesystem;

// A request that passes every check: a generated 40 x 30 PNG whose declared sides match, one copy
// and 203 dpi; tests change single fields from here.
SubmitRequest good_request(std::string intent_id = "intent-1") {
  SubmitRequest r;
  r.intent_id = std::move(intent_id);
  r.printer = "Office";
  r.title = "Shipping label";
  r.copies = 1;
  r.dpi = 203;
  r.payload = RasterPayload{"png", labels::to_base64(labels::make_png(40, 30)), 40, 30};
  return r;
}

// Takes the fingerprint from check_submit_request, so a stored record carries exactly what
// handle_submit computes for the same request; on failure it records the failure and returns an
// empty string.
std::string fingerprint_of(const SubmitRequest& r) {
  auto checked = check_submit_request(r);
  EXPECT_TRUE(checked) << checked.error().message;
  return checked ? checked->payload_sha256 : std::string();
}

// A ledger record for the request with a fixed job id and fixed timestamps; only the state and the
// fingerprint vary between cases.
JobRecord stored(const SubmitRequest& r, std::string state, std::string fingerprint) {
  JobRecord rec;
  rec.intent_id = r.intent_id;
  rec.payload_sha256 = std::move(fingerprint);
  rec.state = std::move(state);
  rec.printer = r.printer;
  rec.os_job_id = "Office-7";
  rec.created_at_ms = 1000;
  rec.updated_at_ms = 2000;
  return rec;
}

class SubmitHandler : public ::testing::Test {
 protected:
  // Each test starts with an empty ledger and the ledger lock already taken and held in state_; an
  // ASSERT failure here stops the test before its body runs.
  void SetUp() override {
    state_.state_dir = dir_.path() / "state";
    fs::create_directories(state_.state_dir);
    state_.ledger = new_ledger();
    auto lock = acquire_ledger_lock(state_.state_dir);
    ASSERT_TRUE(lock.has_value()) << lock.error().message;
    state_.lock = std::move(*lock);
  }
  // Everything in the state folder but the lock file, as relative paths.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(state_.state_dir)) {
      if (e.path().filename() == "ledger.lock") continue;
      out.push_back(e.path().lexically_relative(state_.state_dir).string());
    }
    // Directory iteration order is unspecified, so the list is sorted before comparison.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Declared before state_, so it is destroyed after state_ has released the lock descriptor.
  test::TempDir dir_;
  RequestState state_;
};

// For a known intent id with a matching fingerprint, the stored state decides the answer; state
// names match exactly, so lower case and empty are treated as corrupt.
TEST_F(SubmitHandler, AKnownIntentIdIsAnsweredFromTheLedgerByItsState) {
  const SubmitRequest request = good_request();
  const std::string fp = fingerprint_of(request);
  const std::string queued =
      "This attempt may already be in the operating-system queue. Use a deliberate reprint attempt instead "
      "of resubmitting it.";
  struct Case {
    std::string state;
    std::optional<ApiError> error;  // nothing: a duplicate result
  };
  const std::vector<Case> cases = {
      {"SUBMITTED", std::nullopt},
      {"OBSERVED", std::nullopt},
      {"COMPLETED", std::nullopt},
      {"DISPATCHING", api_error(code::UNKNOWN_OUTCOME, queued)},
      {"UNKNOWN", api_error(code::UNKNOWN_OUTCOME, queued)},
      {"FAILED", api_error(code::ATTEMPT_FAILED,
                           "This attempt already failed. Use a deliberate reprint attempt with a new identifier.")},
      {"submitted", api_error(code::STATE_CORRUPT, "The stored print attempt has an invalid state.")},
      {"", api_error(code::STATE_CORRUPT, "The stored print attempt has an invalid state.")},
  };
  for (const Case& c : cases) {
    // Cleared so each case sees only its own record.
    state_.ledger.jobs.clear();
    state_.ledger.jobs[request.intent_id] = stored(request, c.state, fp);
    // A copy kept to show that answering from the ledger leaves it unchanged.
    const HostLedger before = state_.ledger;
    auto answer = handle_submit(state_, request);
    if (c.error) {
      ASSERT_FALSE(answer) << c.state;
      EXPECT_EQ(answer.error(), *c.error) << c.state;
    } else {
      ASSERT_TRUE(answer) << c.state << ": " << answer.error().message;
      const json::Value expected = json::Object{{"duplicate", true},
                                                {"intent_id", "intent-1"},
                                                {"os_job_id", "Office-7"},
                                                {"printer", "Office"},
                                                {"state", c.state}};
      // Both sides are serialised to compact text, so keys, values and their written order are
      // compared together.
      EXPECT_EQ(json::to_compact(*answer), json::to_compact(expected));
    }
    EXPECT_EQ(state_.ledger, before) << c.state;

    // Another fingerprint is a conflict whatever the stored state.
    state_.ledger.jobs[request.intent_id].payload_sha256 = std::string(64, '0');
    // The conflict comes back even for the corrupt-state rows, so the fingerprint is compared
    // before the stored state is judged.
    auto conflict = handle_submit(state_, request);
    ASSERT_FALSE(conflict) << c.state;
    EXPECT_EQ(conflict.error(), api_error(code::INTENT_CONFLICT,
                                          "This print-attempt identifier was already used for different output."))
        << c.state;
  }
  EXPECT_TRUE(files().empty()) << "a repeated submission writes nothing";
}

// The stored fingerprint differs, yet the answer is the copies error rather than a conflict: the
// request is checked before the ledger is consulted.
TEST_F(SubmitHandler, ChecksComeBeforeTheLedger) {
  SubmitRequest request = good_request();
  state_.ledger.jobs[request.intent_id] = stored(request, "SUBMITTED", std::string(64, '0'));
  request.copies = 0;
  auto answer = handle_submit(state_, request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "Copies must be between 1 and 10.");
}

TEST_F(SubmitHandler, StagingFolderThatCannotBeCreated) {
  // With a regular file named jobs, creating the folder fails with EEXIST, so this message says
  // "File exists" where the sweep's says "Not a directory".
  test::write_file(state_.state_dir / "jobs", "not a folder");
  auto answer = handle_submit(state_, good_request());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, code::PRE_SUBMIT_UNAVAILABLE);
  EXPECT_EQ(answer.error().message, "Cannot create job staging directory: File exists (os error 17)");
  EXPECT_TRUE(state_.ledger.jobs.empty()) << "the DISPATCHING record is dropped";
  // Nothing but the blocking file is left: no staged label and no ledger.json.
  EXPECT_EQ(files(), std::vector<std::string>{"jobs"});
}

TEST_F(SubmitHandler, StagingFolderThatCannotBeProtected) {
  // A link in place of the folder is refused, whatever it leads to; a folder
  // whose mode the host may not change gives the system's refusal.
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directory(elsewhere);
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0755), 0);
  fs::create_directory_symlink(elsewhere, state_.state_dir / "jobs");
  auto answer = handle_submit(state_, good_request());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, code::PRE_SUBMIT_UNAVAILABLE);
  EXPECT_EQ(answer.error().message, "Cannot protect print-helper state: Not a directory (os error 20)");
  EXPECT_TRUE(state_.ledger.jobs.empty());
  EXPECT_EQ(files(), std::vector<std::string>{"jobs"});
  // elsewhere keeps its 0755 and stays empty, so neither a mode change nor a staged label went
  // through the link.
  struct stat st {};
  ASSERT_EQ(::stat(elsewhere.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(fs::is_empty(elsewhere));

  if (::geteuid() != 0) return;  // the owner may always change the mode
  // A fresh ledger and a real jobs folder replace the link; with every folder at 0755 the other
  // identity can reach jobs but, not owning it, may not change its mode, which gives EPERM.
  state_.ledger = new_ledger();
  fs::remove(state_.state_dir / "jobs");
  fs::create_directory(state_.state_dir / "jobs");
  for (const fs::path& p : {dir_.path(), state_.state_dir, state_.state_dir / "jobs"}) {
    ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
  }
  auto text = test::run_unprivileged([this] {
    auto refused = handle_submit(state_, good_request());
    return refused ? std::string("submitted") : std::string(refused.error().code) + "|" + refused.error().message;
  });
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "PRE_SUBMIT_UNAVAILABLE|Cannot protect print-helper state: Operation not permitted (os error 1)");
}

TEST_F(SubmitHandler, LabelThatCannotBeStaged) {
  const SubmitRequest request = good_request();
  // The staged file's name is derived from the intent id; a folder at that path makes writing the
  // label fail with EISDIR.
  const fs::path in_the_way = state_.state_dir / "jobs" / staged_label_name(request.intent_id);
  fs::create_directories(in_the_way);
  auto answer = handle_submit(state_, request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, code::PRE_SUBMIT_UNAVAILABLE);
  EXPECT_EQ(answer.error().message, "Cannot stage the label: Is a directory (os error 21)");
  EXPECT_TRUE(state_.ledger.jobs.empty());
  // Failing at staging leaves no ledger file behind.
  EXPECT_FALSE(fs::exists(state_.state_dir / "ledger.json"));
  struct stat st {};
  ASSERT_EQ(::stat((state_.state_dir / "jobs").c_str(), &st), 0);
  // jobs already has 0700 although staging failed, so its mode was set before the label was
  // written.
  EXPECT_EQ(st.st_mode & 07777, 0700u) << "jobs is protected before staging";
}

TEST_F(SubmitHandler, DispatchingRecordThatCannotBeSaved) {
  const SubmitRequest request = good_request();
  // A folder named ledger.json lets the save proceed until the final rename, which fails with
  // EISDIR.
  fs::create_directories(state_.state_dir / "ledger.json");  // a folder: the rename fails
  auto answer = handle_submit(state_, request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, code::PRE_SUBMIT_UNAVAILABLE);
  EXPECT_EQ(answer.error().message, "Cannot save print-helper state: Is a directory (os error 21)");
  // After the failed save the new record is gone from the in-memory ledger and the staged label is
  // removed, so the attempt leaves nothing behind.
  EXPECT_TRUE(state_.ledger.jobs.empty());
  EXPECT_FALSE(fs::exists(state_.state_dir / "jobs" / staged_label_name(request.intent_id)))
      << "the staged label is deleted again";
  EXPECT_TRUE(fs::is_directory(state_.state_dir / "ledger.json"));
}

// Per the table, only the lower-case marker "request id is" followed by whitespace counts, only
// its first occurrence is used, whitespace after it is skipped including U+2003, and ids with a
// colon, a non-ASCII letter or a bad byte, or no id at all, give nothing.
TEST(LpOutput, JobIdRule) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"request id is Office-42 (1 file(s))\n", "Office-42"},
      {"request id is Office-42", "Office-42"},
      {"note: first\nrequest id is A_b.c-1\n", "A_b.c-1"},
      {"request id is X-1 (1 file(s))\nrequest id is Y-2 (1 file(s))\n", "X-1"},
      {"request id is  \tQ-3\n", "Q-3"},
      {"request id is Q-4\xe2\x80\x83tail", "Q-4"},  // U+2003 separates words
      {"\xff\xfe request id is Q-5\n", "Q-5"},        // invalid bytes elsewhere are replaced
      {"", std::nullopt},
      {"printed\n", std::nullopt},
      {"request id is", std::nullopt},
      {"request id is \n", std::nullopt},
      {"request id isOffice-1", std::nullopt},
      {"Request ID is Office-1", std::nullopt},
      {"request id is request id is Office-1", std::nullopt},  // nothing before the second marker
      {"request id is Office:42 (1 file(s))", std::nullopt},
      {"request id is B\xc3\xbcro-1", std::nullopt},
      {"request id is Office-\xff", std::nullopt},
      {"request id is (1 file(s))", std::nullopt},
  };
  for (const auto& [out, expected] : cases) EXPECT_EQ(job_id_from_lp_output(out), expected) << out;
}

// ACK_INVALID and UNKNOWN_OUTCOME map to UNKNOWN; SUBMISSION_REJECTED and an unrecognised string
// both map to FAILED.
TEST(LpOutput, FailureStateForCode) {
  EXPECT_EQ(failure_state_for_code(code::ACK_INVALID), "UNKNOWN");
  EXPECT_EQ(failure_state_for_code(code::UNKNOWN_OUTCOME), "UNKNOWN");
  EXPECT_EQ(failure_state_for_code(code::SUBMISSION_REJECTED), "FAILED");
  EXPECT_EQ(failure_state_for_code("ANYTHING"), "FAILED");
}

// Arguments are separate vector items, so a title containing "-d" stays one argument. The order is
// destination, title, copies, fixed scaling=100, resolution from dpi, media only when set, and the
// staged file last.
TEST(LpCommandLine, ArgumentsInOrderWithMediaOnlyWhenGiven) {
  SubmitRequest r = good_request();
  r.copies = 3;
  r.dpi = 300;
  r.title = "A title -d with dashes";
  const fs::path staged = "/state/jobs/x.png";
  EXPECT_EQ(lp_arguments(r, staged),
            (std::vector<std::string>{"-d", "Office", "-t", "A title -d with dashes", "-n", "3", "-o",
                                      "scaling=100", "-o", "Resolution=300dpi", "/state/jobs/x.png"}));
  r.media = "A4";
  EXPECT_EQ(lp_arguments(r, staged),
            (std::vector<std::string>{"-d", "Office", "-t", "A title -d with dashes", "-n", "3", "-o",
                                      "scaling=100", "-o", "Resolution=300dpi", "-o", "media=A4",
                                      "/state/jobs/x.png"}));
}

}  // namespace
}  // namespace qv::host
