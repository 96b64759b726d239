// "submit" through the real host binary with fake lp programs bound over
// /usr/bin/lp: what lp is given, acknowledgements without a usable job id,
// failures, a missing lp and an lp that hangs past the watchdog.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "commands_support.h"
#include "host_harness.h"
#include "submit_support.h"

namespace {

namespace fs = std::filesystem;
using namespace qv::test;
using namespace qv::test::commands;
using namespace qv::test::submit;
using qv::json::Value;
namespace labels = qv::labels;

class SubmitFaults : public testing::Test {
 protected:
  void SetUp() override {
    // Every test in this fixture binds a fake lp over /usr/bin/lp, so without private mount
    // namespaces there is nothing to run.
    if (!can_bind_mount()) GTEST_SKIP() << "needs private mount namespaces (root)";
  }

  // A fake lp: a bash script with `body`.
  fs::path fake_lp(std::string_view body, std::string_view name = "lp") {
    // Each case passes its own name so that several fakes can sit side by side in tools_; reusing
    // a name overwrites the earlier script.
    return write_script(tools_.path() / name, "#!/bin/bash\n" + std::string(body));
  }

  HostOptions options_with(const fs::path& lp) {
    HostOptions options = host_options(home_.path());
    // The bind only exists inside the host's namespace, so the real /usr/bin/lp is left untouched;
    // callers may still add environment entries before running.
    options.binds.emplace_back(lp.string(), "/usr/bin/lp");
    return options;
  }

  RunResult submit_with(const fs::path& lp, const SubmitSpec& spec) {
    return run_host_once(options_with(lp), frame(submit_body(spec)));
  }

  TempDir home_;
  TempDir tools_;
};

// std::getline drops the trailing newline without yielding an empty last line. The "args" file,
// written one argument per line, therefore maps exactly onto the argument vector.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(SubmitFaults, LpGetsTheStagedLabelAndExactArguments) {
  // All cases share this capture folder and each lp run overwrites its files, so every check reads
  // what the current case's lp recorded.
  const fs::path out = tools_.path() / "capture";
  fs::create_directories(out);
  // Records its arguments, LC_ALL, the staged file, the ledger and the
  // staging folder's mode as they are while it runs.
  const fs::path lp = fake_lp(
      "out='" + out.string() + "'\n"
      "printf '%s\\n' \"$@\" > \"$out/args\"\n"
      "printf '%s' \"$LC_ALL\" > \"$out/lc_all\"\n"
      "cp \"${@: -1}\" \"$out/label.png\"\n"
      "cp \"$HOME/Library/Application Support/com.quorvix.print/ledger.json\" \"$out/ledger.json\"\n"
      "stat -c %a \"$(dirname \"${@: -1}\")\" > \"$out/jobs_mode\"\n" +
      SUBMITTED_OUTPUT);

  const std::string png = labels::make_png(
      labels::PngSpec{.width = 812, .height = 1218, .bit_depth = 1, .pattern = labels::Pattern::Label});
  struct Case {
    SubmitSpec spec;
    std::vector<std::string> options;  // the arguments before the file
  };
  // The first title contains " -n 5" yet must arrive as the single -t argument, so the title is
  // never split into options. Copies become -n and dpi becomes Resolution=<dpi>dpi. media=A4 is
  // added only when media is set, and the second case also gets the default title.
  const std::vector<Case> cases = {
      {SubmitSpec{.intent_id = "with-media", .title = "Order 17 -n 5", .copies = 2, .media = "A4", .dpi = 300,
                  .png = png, .width = 812, .height = 1218},
       {"-d", "Office", "-t", "Order 17 -n 5", "-n", "2", "-o", "scaling=100", "-o", "Resolution=300dpi", "-o",
        "media=A4"}},
      {SubmitSpec{.intent_id = "without-media", .copies = 10, .dpi = 72},
       {"-d", "Office", "-t", "Shipping label", "-n", "10", "-o", "scaling=100", "-o", "Resolution=72dpi"}},
  };
  for (const Case& c : cases) {
    HostOptions options = options_with(lp);
    // The host is started with a German locale, yet lp must see LC_ALL=C (checked below), so the
    // host sets lp's locale itself.
    options.env.emplace_back("LC_ALL", "de_DE.UTF-8");
    const Value result = only_result(run_host_once(options, frame(submit_body(c.spec))));
    EXPECT_EQ(text_of(member(result, "state")), "SUBMITTED");
    EXPECT_EQ(text_of(member(result, "os_job_id")), "Fake-9");

    std::vector<std::string> expected = c.options;
    // The final argument is the staged file, named by the SHA-256 hex of the intent id inside the
    // jobs folder.
    expected.push_back(staged_path(home_.path(), c.spec.intent_id).string());
    EXPECT_EQ(lines_of(read_file(out / "args").value_or("")), expected) << c.spec.intent_id;
    EXPECT_EQ(read_file(out / "lc_all"), "C");
    EXPECT_EQ(read_file(out / "label.png"), png_of(c.spec)) << "the staged file holds the decoded label";
    EXPECT_EQ(read_file(out / "jobs_mode"), "700\n");
    // This is the ledger as lp saw it while running. The record already exists as DISPATCHING with
    // an empty job id, so the attempt was saved before lp started.
    const Value during = parse_json(read_file(out / "ledger.json").value_or("null"));
    const Value* record = member(*member(during, "jobs"), c.spec.intent_id);
    ASSERT_NE(record, nullptr) << "the attempt is saved before lp runs";
    EXPECT_EQ(text_of(member(*record, "state")), "DISPATCHING");
    EXPECT_EQ(text_of(member(*record, "os_job_id")), "");

    // After the run the staged label is removed and the record has moved on to SUBMITTED.
    EXPECT_TRUE(staged_files(home_.path()).empty());
    EXPECT_EQ(field(stored_record(home_.path(), c.spec.intent_id), "state"), "SUBMITTED");
  }
}

TEST_F(SubmitFaults, AcknowledgementWithoutAUsableJobIdLeavesTheOutcomeUnknown) {
  const std::string ack_invalid =
      "ACK_INVALID: macOS accepted the command but did not return a CUPS job identifier.";
  // None of these outputs gives a usable id: no output, no marker, an id holding a colon, an id
  // with a non-ASCII byte, and a marker with nothing after it.
  const std::vector<std::pair<std::string, std::string>> outputs = {
      {"silent", ""},
      {"no-marker", "echo 'job queued'\n"},
      {"colon", "echo 'request id is Office:42 (1 file(s))'\n"},
      {"non-ascii", "printf 'request id is B\\xc3\\xbcro-1 (1 file(s))\\n'\n"},
      {"marker-only", "printf 'request id is '\n"},
  };
  for (const auto& [name, body] : outputs) {
    const SubmitSpec spec{.intent_id = "ack-" + name};
    // The extra stderr line shows that stderr from an lp that exits 0 does not change the
    // ACK_INVALID answer.
    const fs::path lp = fake_lp(body + "echo 'printed anyway' >&2\n", "lp-" + name);
    EXPECT_EQ(only_error(submit_with(lp, spec)), ack_invalid) << name;
    const Value record = stored_record(home_.path(), spec.intent_id);
    EXPECT_EQ(field(record, "state"), "UNKNOWN") << name;
    EXPECT_EQ(field(record, "error_code"), "ACK_INVALID") << name;
    // Offset 13 drops "ACK_INVALID: " (11 characters plus ": "), so the stored message is the text
    // without its code.
    EXPECT_EQ(field(record, "error_message"), ack_invalid.substr(13)) << name;
    EXPECT_TRUE(staged_files(home_.path()).empty()) << name;
    // Once an attempt is UNKNOWN, repeating the same intent id is answered UNKNOWN_OUTCOME instead
    // of being submitted again.
    EXPECT_EQ(only_error(submit_with(lp, spec)),
              "UNKNOWN_OUTCOME: This attempt may already be in the operating-system queue. Use a deliberate "
              "reprint attempt instead of resubmitting it.")
        << name;
  }

  // Two markers: the first word after the first one.
  const fs::path twice = fake_lp("echo 'request id is First-1 (1 file(s))'\necho 'request id is Second-2'\n");
  const Value result = only_result(submit_with(twice, SubmitSpec{.intent_id = "twice"}));
  // Only the word up to the next space counts, so " (1 file(s))" is dropped and the second line is
  // never read.
  EXPECT_EQ(text_of(member(result, "os_job_id")), "First-1");
}

TEST_F(SubmitFaults, LpThatFailsIsStoredAsRejected) {
  struct Case {
    std::string name, body, message;
  };
  // Exit 1 with empty stderr gives the generic text. For exit 2, each \r and \n becomes a space
  // and the ends are trimmed: "  lp: no paper\r\nat all\n" becomes "lp: no paper  at all". The
  // signal case prints a valid id first, yet is still rejected with its stderr, so the id is not
  // trusted when lp did not exit normally.
  const std::vector<Case> cases = {
      {"exit-1-silent", "exit 1\n", "The operating-system print command failed."},
      {"exit-2-stderr", "printf '  lp: no paper\\r\\nat all\\n' >&2\nexit 2\n", "lp: no paper  at all"},
      {"signal", "echo 'request id is Fake-1' ; echo dying >&2\nkill -TERM $$\n", "dying"},
  };
  for (const Case& c : cases) {
    const SubmitSpec spec{.intent_id = "rejected-" + c.name};
    EXPECT_EQ(only_error(submit_with(fake_lp(c.body, "lp-" + c.name), spec)), "SUBMISSION_REJECTED: " + c.message);
    const Value record = stored_record(home_.path(), spec.intent_id);
    EXPECT_EQ(field(record, "state"), "FAILED") << c.name;
    EXPECT_EQ(field(record, "error_code"), "SUBMISSION_REJECTED") << c.name;
    EXPECT_EQ(field(record, "error_message"), c.message) << c.name;
    EXPECT_TRUE(staged_files(home_.path()).empty()) << c.name;
  }
  // Standard error of a successful lp is ignored.
  const Value ok = only_result(
      submit_with(fake_lp("echo warning >&2\n" + SUBMITTED_OUTPUT, "lp-noisy"), SubmitSpec{.intent_id = "noisy"}));
  EXPECT_EQ(text_of(member(ok, "state")), "SUBMITTED");
}

TEST_F(SubmitFaults, LpThatCannotStartLeavesNoRecord) {
  // The empty 0644 file fails to start with EACCES (os error 13), and the missing interpreter
  // fails with ENOENT (os error 2).
  const fs::path not_executable = tools_.path() / "lp-empty";
  write_file(not_executable, "");
  ::chmod(not_executable.c_str(), 0644);
  const fs::path no_interpreter = write_script(tools_.path() / "lp-broken", "#!/nonexistent/shell\n");
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {not_executable, "Permission denied (os error 13)"},
      {no_interpreter, "No such file or directory (os error 2)"},
  };
  const SubmitSpec spec{.intent_id = "retry-me"};
  for (const auto& [lp, text] : cases) {
    EXPECT_EQ(only_error(submit_with(lp, spec)),
              "PRE_SUBMIT_UNAVAILABLE: Cannot submit to the macOS print system: " + text);
    const Value ledger = parse_json(read_file(ledger_path(home_.path())).value_or("null"));
    // The ledger still parses with an empty jobs object, so the DISPATCHING record written before
    // the attempt was taken out again.
    EXPECT_EQ(qv::json::to_compact(*member(ledger, "jobs")), "{}") << "the DISPATCHING record is removed again";
    EXPECT_TRUE(staged_files(home_.path()).empty());
  }
  // The same intent id may be submitted again.
  const Value result = only_result(submit_with(fake_lp(SUBMITTED_OUTPUT), spec));
  EXPECT_EQ(text_of(member(result, "state")), "SUBMITTED");
  EXPECT_FALSE(*member(result, "duplicate")->as_bool());
}

TEST_F(SubmitFaults, LpThatHangsEndsTheHostAndTheNextRequestRecovers) {
  const fs::path pid_file = tools_.path() / "sleeper.pid";
  // lp starts a 20-second sleep in the background, records its pid and waits for it, so lp itself
  // hangs for about 20 s.
  const fs::path lp = fake_lp("sleep 20 &\necho $! > '" + pid_file.string() + "'\nwait\n" + SUBMITTED_OUTPUT);
  const SubmitSpec spec{.intent_id = "hanging"};

  HostProcess host(options_with(lp));
  const auto start = std::chrono::steady_clock::now();
  host.send(submit_body(spec));
  // No answer ever comes: the host exits with status 70 and a PLATFORM_TIMEOUT line on stderr.
  EXPECT_EQ(host.read_response(std::chrono::seconds(40)), std::nullopt) << "no answer";
  const Exit exit = host.wait(std::chrono::seconds(40));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 70);
  EXPECT_EQ(exit.stderr_text, "quorvix-print-host: PLATFORM_TIMEOUT (submit)\n");
  // Ending between 12 and 19 s, before the 20-second sleep could finish, shows the watchdog ended
  // the host rather than lp returning.
  EXPECT_GE(elapsed, std::chrono::seconds(12));
  EXPECT_LT(elapsed, std::chrono::seconds(19));

  // lp's whole process group is gone, the sleeping child included.
  const std::string sleeper = read_file(pid_file).value_or("");
  ASSERT_FALSE(sleeper.empty());
  const pid_t sleeper_pid = std::stoi(sleeper);
  bool gone = false;
  // Polls for up to about 2 s (100 × 20 ms). A missing /proc entry or state Z (a dead, unreaped
  // process) both count as gone.
  for (int i = 0; i < 100 && !gone; ++i) {
    const auto stat = read_file("/proc/" + std::to_string(sleeper_pid) + "/stat");
    gone = !stat || stat->find(") Z ") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << "pid " << sleeper_pid;

  // Left behind: the DISPATCHING record and the staged label.
  EXPECT_EQ(field(stored_record(home_.path(), "hanging"), "state"), "DISPATCHING");
  EXPECT_EQ(read_file(staged_path(home_.path(), "hanging")), png_of(spec));

  // The next request of any kind sweeps the label and settles the record.
  const RunResult hello = run_host_once(host_options(home_.path()), frame(request_body("r-2", "hello")));
  ASSERT_EQ(hello.responses.size(), 1u);
  const Value record = stored_record(home_.path(), "hanging");
  EXPECT_EQ(field(record, "state"), "UNKNOWN");
  EXPECT_EQ(field(record, "error_code"), "HOST_RESTARTED");
  EXPECT_TRUE(staged_files(home_.path()).empty());
  EXPECT_EQ(only_error(submit_with(lp, spec)),
            "UNKNOWN_OUTCOME: This attempt may already be in the operating-system queue. Use a deliberate reprint "
            "attempt instead of resubmitting it.");
}

}  // namespace
