// The print-command runner seen through the host, with scripts bound over
// /usr/bin/lpstat for what the real tool cannot be made to do.
#include <gtest/gtest.h>

#include <string>

#include "commands_support.h"
#include "host_harness.h"

namespace {

using namespace qv::test;
using namespace qv::test::commands;
using qv::json::Value;

class FakeLpstat : public testing::Test {
 protected:
  void SetUp() override {
    // Putting a script over /usr/bin/lpstat takes bind mounts in a private mount namespace, so
    // without them each test skips instead of failing.
    if (!can_bind_mount()) GTEST_SKIP() << "needs private mount namespaces (root)";
  }

  // A fake lpstat whose body runs after its arguments are logged.
  std::filesystem::path fake(std::string_view body) {
    // The script appends its whole argument list as one line to calls.log before running body, so
    // calls() shows one line per lpstat run in run order, e.g. "-p -d -v\n-e\n" for two runs.
    return write_script(dir_.path() / "lpstat",
                        "#!/bin/bash\nprintf '%s\\n' \"$*\" >> '" + log_path().string() + "'\n" + std::string(body));
  }
  std::filesystem::path log_path() const { return dir_.path() / "calls.log"; }
  std::string calls() const { return read_file(log_path()).value_or(""); }

  RunResult list_printers(const std::filesystem::path& lpstat, HostOptions options = {}) {
    // home and the lpstat binding come from host_options; env and tmpfs are then replaced by the
    // caller's values, even when these are empty.
    HostOptions o = host_options(home_.path(), lpstat);
    o.env = options.env;
    o.tmpfs = options.tmpfs;
    return run_host_once(o, frame(request_body("l-1", "list_printers")));
  }

  RunResult get_job(const std::filesystem::path& lpstat, std::string_view intent_id, HostOptions options = {}) {
    // Only tmpfs is taken from the caller; no environment is passed through for get_job.
    HostOptions o = host_options(home_.path(), lpstat);
    o.tmpfs = options.tmpfs;
    return run_host_once(o, frame(get_job_body(intent_id)));
  }

  TempDir dir_;
  TempDir home_;
};

TEST_F(FakeLpstat, ListPrintersRunsTheTwoCommandLinesAndParsesTheirOutput) {
  // Traced results: CR LF line ends read like LF; the default comes from the "system default
  // destination" line; a name listed only by -e is trimmed and reported as discovered with uri
  // "dnssd"; the device uri keeps its trailing spaces; a printer with no device line gets an empty
  // uri; printers come out sorted by name; stderr is ignored when lpstat exits 0.
  const auto lpstat = fake(R"(case "$1" in
  -p) printf 'printer Zed is idle.  enabled since x\r\nprinter Alpha now printing Alpha-3.\n'
      printf 'system default destination: Zed\ndevice for Alpha: ipp://alpha/  \n' ;;
  -e) printf 'Zed\n  Net-Printer  \nAlpha\n' ;;
esac
echo "warnings on stderr are ignored" >&2
)");
  const RunResult run = list_printers(lpstat);
  EXPECT_EQ(run.exit.status, 0);
  EXPECT_EQ(run.exit.stderr_text, "");
  EXPECT_EQ(to_compact(only_result(run)),
            R"({"default_printer":"Zed","printers":[)"
            R"({"enabled":true,"name":"Alpha","state":"printing","uri":"ipp://alpha/  "},)"
            R"({"enabled":true,"name":"Net-Printer","state":"discovered","uri":"dnssd"},)"
            R"({"enabled":true,"name":"Zed","state":"idle","uri":""}]})");
  EXPECT_EQ(calls(), "-p -d -v\n-e\n");
}

TEST_F(FakeLpstat, InheritedGermanLocaleReachesLpstatAsCAlone) {
  // Whatever locale the host inherits, lpstat sees LC_ALL=C with LANG and LC_MESSAGES empty, so it
  // prints the untranslated lines the parser reads.
  const auto lpstat = fake(R"(case "$1" in
  -p) echo "printer LC_ALL=$LC_ALL,LANG=$LANG,LC_MESSAGES=$LC_MESSAGES is idle" ;;
esac
)");
  HostOptions options;
  options.env = {
      {"LC_ALL", "de_DE.UTF-8"}, {"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "de_DE.UTF-8"}};
  const RunResult run = list_printers(lpstat, options);
  const Value result = only_result(run);
  EXPECT_EQ(to_compact(result),
            R"({"default_printer":"","printers":[)"
            R"({"enabled":true,"name":"LC_ALL=C,LANG=,LC_MESSAGES=","state":"idle","uri":""}]})");
}

TEST_F(FakeLpstat, BothOutputsFarBeyondThePipeBuffersArriveComplete) {
  // About 460 kB on standard output and 300 kB on standard error, interleaved;
  // a pipe holds 64 kB.
  const auto lpstat = fake(R"(if [ "$1" = -p ]; then
  for ((i = 0; i < 12000; i++)); do
    printf 'printer Q%05d is idle.  enabled since x\n' "$i"
    if (( i % 4 == 0 )); then printf '%0100d\n' 0 >&2; fi
  done
fi
)");
  // 12000 printer lines on stdout and one 100-byte line for every fourth on stderr; getting all
  // 12000 in order, from Q00000 to Q11999, shows both pipes were read to their end.
  const RunResult run = list_printers(lpstat);
  const Value result = only_result(run);
  const Value* printers = member(result, "printers");
  ASSERT_TRUE(printers != nullptr && printers->as_array() != nullptr);
  ASSERT_EQ(printers->as_array()->size(), 12000u);
  EXPECT_EQ(text_of(member(printers->as_array()->front(), "name")), "Q00000");
  EXPECT_EQ(text_of(member(printers->as_array()->back(), "name")), "Q11999");
}

TEST_F(FakeLpstat, FailuresOfLpstatBecomePrintSystemUnavailable) {
  struct Case {
    const char* what;
    std::string body;
    std::string error;
    std::string calls;
  };
  // six_hundred is shell escape text that printf expands into 600 é characters (1200 bytes);
  // five_hundred is the raw UTF-8 of 500 é, the expected message, so stderr is cut to the first
  // 500 characters without splitting a two-byte character.
  std::string six_hundred;
  for (int i = 0; i < 600; ++i) six_hundred += "\\xc3\\xa9";
  std::string five_hundred;
  for (int i = 0; i < 500; ++i) five_hundred += "\xC3\xA9";
  // Traced cases: a failing first run stops before -e; empty stderr gives a fixed sentence; outer
  // white space and the final newline are dropped and the CR LF between lines shows as two spaces;
  // a kill by signal still reports stderr; invalid UTF-8 on stdout fails the run with a fixed
  // sentence, while an invalid stderr byte becomes U+FFFD.
  const Case cases[] = {
      {"exit 1, empty stderr", "exit 1\n",
       "PRINT_SYSTEM_UNAVAILABLE: The operating-system print command failed.", "-p -d -v\n"},
      {"exit 1, stderr lines with CR LF; stdout ignored",
       "echo 'printer Q is idle'; printf '  first line\\r\\nsecond line\\n' >&2; exit 1\n",
       "PRINT_SYSTEM_UNAVAILABLE: first line  second line", "-p -d -v\n"},
      {"600 two-byte characters on stderr", "printf '" + six_hundred + "' >&2; exit 2\n",
       "PRINT_SYSTEM_UNAVAILABLE: " + five_hundred, "-p -d -v\n"},
      {"ended by a signal", "echo 'killed' >&2; kill -KILL $$\n", "PRINT_SYSTEM_UNAVAILABLE: killed", "-p -d -v\n"},
      {"invalid UTF-8 on stdout", "printf 'printer \\xff is idle\\n'\n",
       "PRINT_SYSTEM_UNAVAILABLE: lpstat returned invalid text.", "-p -d -v\n"},
      {"invalid byte on stderr", "printf 'bad \\xff\\n' >&2; exit 1\n",
       "PRINT_SYSTEM_UNAVAILABLE: bad \xEF\xBF\xBD", "-p -d -v\n"},
      {"second run fails after a good first one",
       "if [ \"$1\" = -e ]; then echo 'lpstat: second failed' >&2; exit 1; fi; echo 'printer Q is idle'\n",
       "PRINT_SYSTEM_UNAVAILABLE: lpstat: second failed", "-p -d -v\n-e\n"},
  };
  for (const Case& c : cases) {
    // The call log is removed before each case so calls() holds only that case's lpstat runs.
    std::filesystem::remove(log_path());
    const RunResult run = list_printers(fake(c.body));
    EXPECT_EQ(only_error(run), c.error) << c.what;
    EXPECT_EQ(calls(), c.calls) << c.what;
    // Failures of lpstat are answers, not host failures: the host exits 0 and writes nothing on
    // its own stderr.
    EXPECT_EQ(run.exit.status, 0) << c.what;
    EXPECT_EQ(run.exit.stderr_text, "") << c.what;
  }
}

TEST_F(FakeLpstat, MissingLpstatCannotBeRun) {
  // An empty /usr/bin: there is no lpstat at all.
  HostOptions options;
  // An empty tmpfs mounted over /usr/bin hides lpstat; the message carries the system error text
  // and its number, 2.
  options.tmpfs = {"/usr/bin"};
  RunResult run = list_printers({}, options);
  EXPECT_EQ(only_error(run), "PRINT_SYSTEM_UNAVAILABLE: Cannot run lpstat: No such file or directory (os error 2)");
  EXPECT_EQ(run.exit.status, 0);

  // "get_job" answers the stored record unchanged and saves nothing.
  const LedgerRecord record = fresh_record("sub-1", "Office", "Office-12");
  const std::string text = pretty_ledger(record.updated_at_ms, {record});
  write_ledger(home_.path(), text);
  // Although lpstat cannot be run, get_job gives no error: the answer stays SUBMITTED with the
  // stored time.
  run = get_job({}, "sub-1", options);
  const Value result = only_result(run);
  EXPECT_EQ(text_of(member(result, "state")), "SUBMITTED");
  EXPECT_EQ(number_of(member(result, "updated_at_ms")), record.updated_at_ms);
  EXPECT_EQ(read_file(ledger_path(home_.path())), text);
}

TEST_F(FakeLpstat, GetJobQueriesAndTheStatesTheyGive) {
  // Unfinished: Office-12 only. Finished: Office-20 clean, Office-21 with an
  // error, Office-22 with no detail line.
  const auto lpstat = fake(R"(if [ "$2" = not-completed ]; then
  printf 'Office-123  root  1024  date\r\nOffice-12   root  1024  date\r\n'
else
  printf 'Office-20   root  1024  date\n\tStatus: \n\tAlerts: job-completed-successfully\n\tqueued for Office\n'
  printf 'Office-21   root  1024  date\n\tAlerts: completed-successfully job-completed-with-errors\n'
  printf 'Office-22   root  1024  date\n'
fi
)");
  const LedgerRecord records[] = {
      fresh_record("a-observed", "Office", "Office-12"),              // SUBMITTED -> OBSERVED
      fresh_record("b-completed", "Office", "Office-20", "OBSERVED"),  // -> COMPLETED
      fresh_record("c-errors", "Office", "Office-21"),                // -> UNKNOWN
      fresh_record("d-bare", "Office", "Office-22", "OBSERVED"),      // -> UNKNOWN
      fresh_record("e-lost", "Office", "Office-99", "OBSERVED"),      // -> UNKNOWN
      fresh_record("f-waiting", "Office", "Office-99"),               // stays, not saved
      fresh_record("g-failed", "Office", "Office-12", "FAILED"),      // no query
      fresh_record("h-no-job-id", "Office", ""),                      // no query
  };
  struct Expectation {
    const char* id;
    const char* state;
    bool saved;
    const char* calls;
  };
  const char* both = "-W not-completed -oOffice\n-W completed -l -oOffice\n";
  // Reading the table: a job found unfinished needs only the first query; otherwise the completed
  // list is read. A successful completion alert gives COMPLETED, an errors alert or no detail line
  // gives UNKNOWN. A job in neither list becomes UNKNOWN if it was OBSERVED but stays SUBMITTED
  // unsaved otherwise. FAILED records and those without a job id run no query.
  const Expectation expectations[] = {
      {"a-observed", "OBSERVED", true, "-W not-completed -oOffice\n"},
      {"b-completed", "COMPLETED", true, both},
      {"c-errors", "UNKNOWN", true, both},
      {"d-bare", "UNKNOWN", true, both},
      {"e-lost", "UNKNOWN", true, both},
      {"f-waiting", "SUBMITTED", false, both},
      {"g-failed", "FAILED", false, ""},
      {"h-no-job-id", "SUBMITTED", false, ""},
  };
  const std::uint64_t ledger_time = records[0].updated_at_ms;
  // All records share one ledger written once, so saves from earlier cases stay on disk; each case
  // reads a different intent, which leaves its own record untouched.
  write_ledger(home_.path(), pretty_ledger(ledger_time, std::vector<LedgerRecord>(std::begin(records), std::end(records))));
  for (std::size_t i = 0; i < std::size(expectations); ++i) {
    const Expectation& e = expectations[i];
    std::filesystem::remove(log_path());
    const auto before = read_file(ledger_path(home_.path()));
    const RunResult run = get_job(lpstat, e.id);
    const Value result = only_result(run);
    EXPECT_EQ(text_of(member(result, "state")), e.state) << e.id;
    EXPECT_EQ(calls(), e.calls) << e.id;
    EXPECT_EQ(run.exit.stderr_text, "") << e.id;
    const Value on_disk = parse_json(read_file(ledger_path(home_.path())).value_or("null"));
    if (e.saved) {
      // A saved answer carries a later time than the record had, the ledger's top-level
      // updated_at_ms takes the same time, and the record on disk equals the answer.
      EXPECT_GT(number_of(member(result, "updated_at_ms")), records[i].updated_at_ms) << e.id;
      EXPECT_EQ(number_of(member(on_disk, "updated_at_ms")), number_of(member(result, "updated_at_ms"))) << e.id;
      EXPECT_EQ(*member(*member(on_disk, "jobs"), e.id), result) << e.id;
    } else {
      EXPECT_EQ(number_of(member(result, "updated_at_ms")), records[i].updated_at_ms) << e.id;
      // An unsaved answer keeps the record's time and leaves the file byte for byte as read before
      // the call.
      EXPECT_EQ(read_file(ledger_path(home_.path())), before) << e.id;
    }
    // Nothing but state and time ever changes.
    EXPECT_EQ(text_of(member(result, "os_job_id")), records[i].os_job_id) << e.id;
    EXPECT_EQ(number_of(member(result, "created_at_ms")), records[i].created_at_ms) << e.id;
  }
  // The result's keys in byte order.
  const RunResult run = get_job(lpstat, "g-failed");
  ASSERT_EQ(run.responses.size(), 1u);
  EXPECT_NE(run.responses[0].find(R"("result":{"created_at_ms":)" + std::to_string(records[6].created_at_ms) +
                                  R"(,"error_code":"","error_message":"","intent_id":"g-failed","os_job_id":"Office-12",)"
                                  R"("payload_sha256":")" + std::string(64, 'b') +
                                  R"(","printer":"Office","state":"FAILED","updated_at_ms":)" +
                                  std::to_string(records[6].updated_at_ms) + "}"),
            std::string::npos)
      << run.responses[0];
}

}  // namespace
