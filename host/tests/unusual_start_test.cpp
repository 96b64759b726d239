// The real host binary started the way an unusual or hostile machine starts
// it, with fake lp and lpstat programs bound over /usr/bin/lp and
// /usr/bin/lpstat: an odd file-creation mask, a file-size limit, print
// commands that write without end, and a ledger close to the reader's bound.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commands_support.h"
#include "host_harness.h"
#include "ledger.h"
#include "qv/file_read.h"
#include "submit_support.h"

namespace {

using qv::json::Value;
using namespace qv::test;
using namespace qv::test::commands;
using namespace qv::test::submit;
namespace fs = std::filesystem;

const std::string UNKNOWN_OUTCOME =
    "UNKNOWN_OUTCOME: This attempt may already be in the operating-system queue. Use a deliberate "
    "reprint "
    "attempt instead of resubmitting it.";

// The permission bits of a path (links not followed) in octal, or "absent".
std::string mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "absent";
  char text[8];
  std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(st.st_mode & 07777));
  return text;
}

class UnusualStart : public testing::Test {
 protected:
  void SetUp() override {
    if (!can_bind_mount()) GTEST_SKIP() << "needs private mount namespaces (root)";
  }

  // A fake lp that logs each run ("run <staged file's mode> <its standard
  // input>") and then runs `body`.
  fs::path fake_lp(std::string_view body, std::string_view name = "lp") {
    return write_script(tools_.path() / name,
                        "#!/bin/bash\n"
                        "printf 'run %s %s\\n' \"$(stat -c %a \"${@: -1}\")\" \"$(readlink "
                        "/proc/self/fd/0)\" >> '" +
                            log().string() + "'\n" + std::string(body));
  }
  fs::path log() const { return tools_.path() / "lp.log"; }
  std::vector<std::string> runs() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(log()).value_or(""));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  HostOptions options_with(const fs::path& lp) {
    HostOptions options = host_options(home_.path());
    options.binds.emplace_back(lp.string(), "/usr/bin/lp");
    return options;
  }

  TempDir home_;
  TempDir tools_;
};

// Every file the host creates is 0600 and every folder 0700, whatever the
// mask it was started with; lp gets the staged label as a 0600 file and
// /dev/null (never the browser's channel) as its standard input.
TEST_F(UnusualStart, ExactModesWhateverTheFileCreationMask) {
  for (const mode_t mask : {mode_t{0777}, mode_t{0477}, mode_t{0022}, mode_t{0}}) {
    TempDir home;
    TempDir tools;
    HostOptions options = host_options(home.path());
    const fs::path lp =
        write_script(tools.path() / "lp",
                     "#!/bin/bash\n"
                     "stat -c %a \"${@: -1}\" > '" +
                         (tools.path() / "staged").string() +
                         "'\n"
                         "readlink /proc/self/fd/0 > '" +
                         (tools.path() / "stdin").string() + "'\n" + SUBMITTED_OUTPUT);
    options.binds.emplace_back(lp.string(), "/usr/bin/lp");
    options.umask = mask;
    const RunResult run = run_host_once(
        options, frame(submit_body(SubmitSpec{})) + frame(request_body("h-1", "hello")));
    ASSERT_EQ(run.responses.size(), 2u) << "mask " << mask << ": " << run.exit.stderr_text;
    EXPECT_EQ(text_of(member(*member(parse_json(run.responses[0]), "result"), "state")),
              "SUBMITTED")
        << mask;

    const fs::path state = state_dir_of(home.path());
    EXPECT_EQ(read_file(tools.path() / "staged"), "600\n") << "mask " << mask;
    EXPECT_EQ(read_file(tools.path() / "stdin"), "/dev/null\n") << "mask " << mask;
    for (const char* name : {"ledger.json", "bridge-status.json", "ledger.lock"}) {
      EXPECT_EQ(mode_of(state / name), "600") << name << ", mask " << mask;
    }
    EXPECT_EQ(mode_of(state), "700") << "mask " << mask;
    EXPECT_EQ(mode_of(state / "jobs"), "700") << "mask " << mask;
  }
}

// An existing ledger.lock keeps the mode it has: the host only sets the mode
// of a lock file it creates.
TEST_F(UnusualStart, AnExistingLockFileKeepsItsMode) {
  const fs::path lock = state_dir_of(home_.path()) / "ledger.lock";
  write_file(lock, "");
  ::chmod(lock.c_str(), 0640);
  HostOptions options = host_options(home_.path());
  options.umask = 0777;
  ASSERT_EQ(run_host_once(options, frame(request_body("h-1", "hello"))).responses.size(), 1u);
  EXPECT_EQ(mode_of(lock), "640");
}

// Under a file-size limit a write that passes it fails (EFBIG) and the
// request gets its error; the host is never killed by SIGXFSZ, and lp
// starts with SIGXFSZ's default action.
TEST_F(UnusualStart, AFileSizeLimitFailsTheWriteNotTheHost) {
  const std::string too_large = "File too large (os error 27)";
  // SigIgn's bit for SIGXFSZ (25) in the fake's own status.
  const std::string check_xfsz =
      "ign=$(awk '/^SigIgn:/ {print $2}' /proc/self/status)\n"
      "(( (0x$ign >> 24) & 1 )) && echo 'lp: SIGXFSZ ignored' >&2 && exit 1\n";
  struct Case {
    std::string name;
    unsigned long limit;
    std::string lp_body;
    std::string answer;  // the submit's answer
    std::string stored;  // the record's state afterwards ("" for none)
    std::size_t lp_runs;
  };
  const std::vector<Case> cases = {
      // Not even the label fits: lp never runs, nothing is recorded.
      {"tiny", 1, check_xfsz + SUBMITTED_OUTPUT,
       "PRE_SUBMIT_UNAVAILABLE: Cannot stage the label: " + too_large, "", 0},
      // The attempt is saved and lp runs, but the outcome with its long job id
      // does not fit: the attempt stays DISPATCHING on disk.
      {"after-lp", 2000,
       check_xfsz + "echo \"request id is Fake-$(printf 'x%.0s' {1..3000}) (1 file(s))\"\n",
       "STATE_UNAVAILABLE: Cannot save print-helper state: " + too_large, "DISPATCHING", 1},
  };
  for (const Case& c : cases) {
    TempDir home;
    fs::remove(log());
    HostOptions options = options_with(fake_lp(c.lp_body, "lp-" + c.name));
    options.home = home.path();
    options.limits = {{RLIMIT_FSIZE, c.limit}};
    const SubmitSpec spec{.intent_id = "limited-" + c.name};
    const RunResult run = run_host_once(options, frame(submit_body(spec)));
    EXPECT_TRUE(run.exit.exited) << c.name << ": signal " << run.exit.status;
    EXPECT_EQ(run.exit.status, 0) << c.name;
    EXPECT_EQ(only_error(run), c.answer) << c.name;
    EXPECT_EQ(runs().size(), c.lp_runs) << c.name;
    EXPECT_EQ(field(stored_record(home.path(), spec.intent_id), "state"),
              c.stored.empty() ? "<not a string>" : c.stored)
        << c.name;

    // A host without the limit settles what was left.
    options.limits.clear();
    ASSERT_EQ(run_host_once(options, frame(request_body("h-2", "hello"))).responses.size(), 1u)
        << c.name;
    if (!c.stored.empty()) {
      EXPECT_EQ(field(stored_record(home.path(), spec.intent_id), "error_code"), "HOST_RESTARTED")
          << c.name;
    }
  }
}

// lp writing without end, on either output, is stopped once it passed the
// bound: the job may be queued, so the attempt is kept UNKNOWN, answered
// UNKNOWN_OUTCOME, and never printed again; the ledger stays readable.
TEST_F(UnusualStart, LpWritingWithoutEndIsAnUnknownOutcome) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"stdout", "echo 'request id is Fake-1'\nexec yes 'request id is Fake-1 (1 file(s))'\n"},
      {"stderr", "exec yes 'lp: warning' >&2\n"},
      // One line far longer than the bound: a job id of 70,000,000 characters.
      {"long-id", "printf 'request id is Fake-'\nexec head -c 70000000 /dev/zero | tr '\\0' x\n"},
  };
  for (const auto& [name, body] : cases) {
    fs::remove(log());
    HostOptions options = options_with(fake_lp(body, "lp-" + name));
#ifndef __SANITIZE_ADDRESS__
    // A host that kept every byte would run out of this address space at once.
    options.limits = {{RLIMIT_AS, 1ul << 30}};
#endif
    const SubmitSpec spec{.intent_id = "endless-" + name};
    const RunResult run =
        run_host_once(options, frame(submit_body(spec)) + frame(submit_body(spec, "r-2")));
    EXPECT_TRUE(run.exit.exited) << name << ": signal " << run.exit.status;
    EXPECT_EQ(run.exit.status, 0) << name << ": " << run.exit.stderr_text;
    ASSERT_EQ(run.responses.size(), 2u) << name << ": " << run.exit.stderr_text;
    for (const std::string& response : run.responses) {
      EXPECT_EQ(only_error(RunResult{{response}, "", run.exit}), UNKNOWN_OUTCOME) << name;
    }
    EXPECT_EQ(runs().size(), 1u) << name << ": the repeat must not run lp";
    const Value record = stored_record(home_.path(), spec.intent_id);
    EXPECT_EQ(field(record, "state"), "UNKNOWN") << name;
    EXPECT_EQ(field(record, "error_code"), "UNKNOWN_OUTCOME") << name;
    EXPECT_EQ(field(record, "os_job_id"), "") << name;
    EXPECT_TRUE(staged_files(home_.path()).empty()) << name;
  }
  const RunResult hello =
      run_host_once(host_options(home_.path()), frame(request_body("h-1", "hello")));
  EXPECT_NE(hello.responses.at(0).find(R"("ok":true)"), std::string::npos) << hello.responses.at(0);
}

// lpstat writing without end fails the listing with a clear text, and the
// host goes on answering.
TEST_F(UnusualStart, LpstatWritingWithoutEndFailsTheListing) {
  const fs::path lpstat =
      write_script(tools_.path() / "lpstat", "#!/bin/bash\nexec yes 'printer Q is idle.'\n");
  HostOptions options = host_options(home_.path(), lpstat);
#ifndef __SANITIZE_ADDRESS__
  options.limits = {{RLIMIT_AS, 1ul << 30}};
#endif
  const RunResult run = run_host_once(
      options, frame(request_body("l-1", "list_printers")) + frame(request_body("h-1", "hello")));
  ASSERT_EQ(run.responses.size(), 2u) << run.exit.stderr_text;
  EXPECT_EQ(only_error(RunResult{{run.responses[0]}, "", run.exit}),
            "PRINT_SYSTEM_UNAVAILABLE: lpstat wrote more than 16 MiB of output.");
  EXPECT_NE(run.responses[1].find(R"("ok":true)"), std::string::npos) << run.responses[1];
  EXPECT_EQ(run.exit.status, 0);
}

// A save that would make ledger.json larger than its reader accepts is
// refused before lp runs, so the file always reads back and the next
// request works.
TEST_F(UnusualStart, ALedgerSavePastTheReadersBoundIsRefusedBeforeLpRuns) {
  // One record whose message fills the ledger to just under the bound.
  const std::uint64_t now = wall_ms();
  qv::host::HostLedger full;
  full.updated_at_ms = now;
  qv::host::JobRecord big;
  big.intent_id = "big";
  big.payload_sha256 = std::string(64, 'b');
  big.state = "FAILED";
  big.printer = "Office";
  big.created_at_ms = big.updated_at_ms = now;
  big.error_code = "SUBMISSION_REJECTED";
  big.error_message = "x";
  const std::size_t frame_bytes = qv::host::encode_ledger([&] {
                                    qv::host::HostLedger l = full;
                                    l.jobs.emplace("big", big);
                                    return l;
                                  }())
                                      .size();
  big.error_message = std::string(qv::WHOLE_FILE_MAX_BYTES - 300 - frame_bytes, 'x');
  full.jobs.emplace("big", big);
  const std::string text = qv::host::encode_ledger(full);
  ASSERT_LE(text.size(), qv::WHOLE_FILE_MAX_BYTES);
  ASSERT_GT(text.size(), qv::WHOLE_FILE_MAX_BYTES - 400);
  write_ledger(home_.path(), text);

  const HostOptions options = options_with(fake_lp(SUBMITTED_OUTPUT));
  const RunResult run =
      run_host_once(options, frame(submit_body(SubmitSpec{.intent_id = "one-more"})) +
                                 frame(request_body("h-1", "hello")));
  ASSERT_EQ(run.responses.size(), 2u) << run.exit.stderr_text;
  EXPECT_EQ(only_error(RunResult{{run.responses[0]}, "", run.exit}),
            "PRE_SUBMIT_UNAVAILABLE: Cannot save print-helper state: File too large (os error 27)");
  EXPECT_TRUE(runs().empty()) << "lp must not run";
  EXPECT_NE(run.responses[1].find(R"("ok":true)"), std::string::npos) << run.responses[1];
  EXPECT_TRUE(read_file(ledger_path(home_.path())) == text) << "the ledger is as it was";
  EXPECT_TRUE(staged_files(home_.path()).empty());
}

}  // namespace
