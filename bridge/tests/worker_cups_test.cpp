// The built worker end to end: its output and exit against the suite's CUPS
// scheduler, fake lpstat tools bound over /usr/bin/lpstat, the choice of the
// mode, and its standard descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "host_harness.h"
#include "install_probe.h"
#include "qv/process.h"
#include "status_records.h"
#include "worker_runner.h"
#include "worker_supervision.h"

extern char** environ;

namespace qv::bridge {
namespace {

namespace fs = std::filesystem;
using testing::ProgramRun;
using testing::run_program;

constexpr std::string_view QUEUE_WARNING = "Operating-system printer queues could not be read: ";

// A successful worker run: one compact line, nothing on standard error.
Snapshot snapshot_of(const ProgramRun& run) {
  EXPECT_TRUE(run.exit.exited);
  EXPECT_EQ(run.exit.status, 0) << run.exit.stderr_text;
  EXPECT_EQ(run.exit.stderr_text, "");
  EXPECT_EQ(run.out.find('\n'), std::string::npos) << run.out;
  EXPECT_TRUE(run.out.starts_with("{\"host_path\":") && run.out.ends_with("}")) << run.out;
  auto snapshot = read_snapshot(run.out);
  EXPECT_TRUE(snapshot) << (snapshot ? "" : snapshot.error().text) << "\n" << run.out;
  return snapshot ? *snapshot : Snapshot{};
}

const PrinterQueue* find_queue(const Snapshot& s, std::string_view name) {
  auto it = std::find_if(s.queues.begin(), s.queues.end(), [&](const PrinterQueue& q) { return q.name == name; });
  return it == s.queues.end() ? nullptr : &*it;
}

// The socket of the suite's scheduler: CUPS_SERVER, else the fixture's
// place in the build tree when a scheduler listens there.
std::optional<std::string> scheduler_socket() {
  if (auto server = test::cups_server()) return server;
  const fs::path socket = fs::path(QV_BINARY_DIR) / "cups" / "cups.sock";
  if (fs::exists(socket)) return socket.string();
  return std::nullopt;
}

// A queue of the suite's scheduler made for this test, deleted afterwards.
class TemporaryQueue {
 public:
  TemporaryQueue(std::string name, std::string socket) : name_(std::move(name)), env_{{"CUPS_SERVER", socket}} {
    std::string err;
    ok_ = test::run_command({"lpadmin", "-p", name_, "-E", "-v", "file:///dev/null"}, nullptr, &err, env_) == 0;
    EXPECT_TRUE(ok_) << err;
  }
  ~TemporaryQueue() {
    if (ok_) test::run_command({"lpadmin", "-x", name_}, nullptr, nullptr, env_);
  }

 private:
  std::string name_;
  std::vector<std::pair<std::string, std::string>> env_;
  bool ok_ = false;
};

class WorkerTest : public ::testing::Test {
 protected:
  std::string home() const { return (tmp_.path() / "home").string(); }
  fs::path state_folder() const { return fs::path(home()) / "Library/Application Support/com.quorvix.print"; }

  // Options with HOME set and `script` bound over /usr/bin/lpstat.
  test::HostOptions with_fake_lpstat(const std::string& script) {
    test::HostOptions options;
    options.home = home();
    const fs::path fake = test::write_script(tmp_.path() / "fake-lpstat", script);
    options.binds = {{fake.string(), "/usr/bin/lpstat"}};
    return options;
  }

  // A fake lpstat that checks how it is run and logs its arguments.
  std::string fake_lpstat(std::string_view cases) const {
    return "#!/bin/bash\n"
           "[ \"$LC_ALL\" = C ] || { echo \"LC_ALL is '$LC_ALL'\" >&2; exit 3; }\n"
           "[ \"$(readlink /proc/self/fd/0)\" = /dev/null ] || { echo 'stdin is not /dev/null' >&2; exit 3; }\n"
           "printf '%s\\n' \"$*\" >> '" + log().string() + "'\n"
           "case \"$*\" in\n" + std::string(cases) +
           "  *) echo \"unexpected arguments: $*\" >&2; exit 4 ;;\n"
           "esac\n";
  }
  fs::path log() const { return tmp_.path() / "lpstat.log"; }
  std::string logged() const { return test::read_file(log()).value_or(""); }

  test::TempDir tmp_;
};

// Started with SIGCHLD ignored (a disposition that survives exec), the
// worker must still wait for its lpstat runs and list the queues.
TEST_F(WorkerTest, QueuesAreReadWhenStartedWithChildSignalsIgnored) {
  const auto socket = scheduler_socket();
  if (!socket) GTEST_SKIP() << "needs the suite's CUPS scheduler (CUPS_SERVER)";
  test::HostOptions options;
  options.home = home();
  options.env = {{"CUPS_SERVER", *socket}};
  options.program = "/usr/bin/env";
  const Snapshot s = snapshot_of(
      run_program(options, {"--ignore-signal=CHLD", QV_VEXLEY_BINARY, std::string(WORKER_FLAG)}));
  EXPECT_FALSE(s.warning) << *s.warning;
  ASSERT_NE(find_queue(s, "Office"), nullptr);
  EXPECT_EQ(*find_queue(s, "Office"), (PrinterQueue{"Office", true, "idle"}));
}

TEST_F(WorkerTest, QueuesOfTheRealSchedulerSortedByBytes) {
  const auto socket = scheduler_socket();
  if (!socket) GTEST_SKIP() << "needs the suite's CUPS scheduler (CUPS_SERVER)";
  TemporaryQueue lower("qvbridge1lower", *socket);
  test::HostOptions options;
  options.home = home();
  options.env = {{"CUPS_SERVER", *socket}};
  const Snapshot s = snapshot_of(run_program(options));
  EXPECT_FALSE(s.warning) << *s.warning;
  EXPECT_FALSE(s.host_installed);
  EXPECT_EQ(s.host_path, HELPER_SYSTEM_PLACE);
  EXPECT_TRUE(std::adjacent_find(s.queues.begin(), s.queues.end(), [](const PrinterQueue& a, const PrinterQueue& b) {
                return !(a.name < b.name);
              }) == s.queues.end())
      << "queues not strictly ascending by bytes";
  ASSERT_TRUE(find_queue(s, "Label") && find_queue(s, "Office") && find_queue(s, "Rejecting") &&
              find_queue(s, "qvbridge1lower"))
      << run_program(options).out;
  EXPECT_EQ(*find_queue(s, "Label"), (PrinterQueue{"Label", false, "disabled"}));
  EXPECT_EQ(*find_queue(s, "Office"), (PrinterQueue{"Office", true, "idle"}));
  EXPECT_EQ(*find_queue(s, "Rejecting"), (PrinterQueue{"Rejecting", true, "idle"}));
  EXPECT_EQ(*find_queue(s, "qvbridge1lower"), (PrinterQueue{"qvbridge1lower", true, "idle"}));
  EXPECT_LT(find_queue(s, "Rejecting"), find_queue(s, "qvbridge1lower"));  // upper case first

  // This scheduler cannot make a destination that only "-e" lists (that needs
  // network discovery), so a wrapper around the real lpstat adds one.
  if (!test::can_bind_mount()) GTEST_SKIP() << "needs private mount namespaces for the lpstat wrapper";
  const fs::path real = tmp_.path() / "real-lpstat";
  fs::copy_file("/usr/bin/lpstat", real);
  test::HostOptions wrapped = with_fake_lpstat("#!/bin/bash\n'" + real.string() +
                                               "' \"$@\" || exit $?\n"
                                               "[ \"$1\" = -e ] && printf ' Discovered-qv \\nOffice\\n'\nexit 0\n");
  wrapped.env = options.env;
  const Snapshot w = snapshot_of(run_program(wrapped));
  EXPECT_FALSE(w.warning) << *w.warning;
  ASSERT_TRUE(find_queue(w, "Discovered-qv"));
  EXPECT_EQ(*find_queue(w, "Discovered-qv"), (PrinterQueue{"Discovered-qv", true, "discovered"}));
  EXPECT_EQ(std::count_if(w.queues.begin(), w.queues.end(), [](const PrinterQueue& q) { return q.name == "Office"; }),
            1);
  EXPECT_EQ(*find_queue(w, "Office"), (PrinterQueue{"Office", true, "idle"}));
}

TEST_F(WorkerTest, FirstRunFailingWithEmptyStandardError) {
  if (!test::can_bind_mount()) GTEST_SKIP() << "needs private mount namespaces (root) for a fake lpstat";
  const Snapshot s = snapshot_of(run_program(with_fake_lpstat(fake_lpstat("  \"-p -d\") exit 1 ;;\n"))));
  EXPECT_TRUE(s.queues.empty());
  EXPECT_EQ(s.warning, std::string(QUEUE_WARNING));
  EXPECT_EQ(logged(), "-p -d\n");  // the second run does not happen
}

// lpstat writing without end, on either output, is stopped once it passed
// the bound; the worker says so and still writes its snapshot.
TEST_F(WorkerTest, LpstatWritingWithoutEndIsAFailedRun) {
  if (!test::can_bind_mount())
    GTEST_SKIP() << "needs private mount namespaces (root) for a fake lpstat";
  for (const char* output : {"", " >&2"}) {
    std::filesystem::remove(log());
    test::HostOptions options = with_fake_lpstat(fake_lpstat(
        "  \"-p -d\") exec yes 'printer Office is idle.'" + std::string(output) + " ;;\n"));
#ifndef __SANITIZE_ADDRESS__
    // A worker that kept every byte would run out of this address space at once.
    options.limits = {{RLIMIT_AS, 1ul << 30}};
#endif
    const Snapshot s = snapshot_of(run_program(options));
    EXPECT_TRUE(s.queues.empty()) << output;
    EXPECT_EQ(s.warning, std::string(QUEUE_WARNING) + "lpstat wrote more than 16 MiB of output")
        << output;
    EXPECT_EQ(logged(), "-p -d\n") << output;
  }
}

TEST_F(WorkerTest, SecondRunFailingAndABrokenLedgerGiveTwoLines) {
  if (!test::can_bind_mount()) GTEST_SKIP() << "needs private mount namespaces (root) for a fake lpstat";
  fs::create_directories(state_folder() / "ledger.json");
  const std::string cases =
      "  \"-p -d\") printf 'printer Office is idle.\\nsystem default destination: Office\\n' ;;\n"
      "  \"-e\") printf '\\n  lpstat: boom \\xff\\n\\n' >&2; exit 2 ;;\n";
  const Snapshot s = snapshot_of(run_program(with_fake_lpstat(fake_lpstat(cases))));
  EXPECT_TRUE(s.queues.empty());
  EXPECT_EQ(s.warning, std::string(QUEUE_WARNING) + "lpstat: boom \xef\xbf\xbd\n" +
                           "Recent job history could not be read: Is a directory (os error 21)");
  EXPECT_EQ(logged(), "-p -d\n-e\n");
}

// A hundred thousand destinations that only "-e" lists, named alike up to
// their last digits and listed backwards, with a printer among them and a
// few listed twice: the worker gives every name once, in byte order, within
// the time the window gives it (WORKER_TIMEOUT), counted as processor time
// so that a loaded machine cannot make the worker look slow.
TEST_F(WorkerTest, AHundredThousandDestinationsFitIntoTheTimeOut) {
  if (!test::can_bind_mount())
    GTEST_SKIP() << "needs private mount namespaces (root) for a fake lpstat";
  constexpr int COUNT = 100'000;
  const std::string prefix = "Warehouse_North_Shipping_Dock_Label_Printer_";
  const std::string destinations = "  \"-e\") seq -f '" + prefix + "%06g' " +
                                   std::to_string(COUNT) + " -1 1; printf 'Office\\n\\n  " +
                                   prefix + "000001 \\n" + prefix + "100000\\n' ;;\n";
  const fs::path fake = test::write_script(
      tmp_.path() / "fake-lpstat",
      fake_lpstat("  \"-p -d\") printf 'printer Office is idle.  enabled since Wed\\n"
                  "printer Label disabled since Wed -\\n\\tPaused\\n' ;;\n" +
                  destinations));
  // The whole output is read as it comes; only processor time is bounded.
  const std::string in_namespace =
      "mount --bind \"$0\" /usr/bin/lpstat && ulimit -c 0 && ulimit -t \"$1\" && exec \"$2\" "
      "\"$3\"";
  process::Spec spec;
  test::in_private_mount_namespace(spec, in_namespace,
                                   {fake.string(), std::to_string(WORKER_TIMEOUT.count()),
                                    QV_VEXLEY_BINARY, std::string(WORKER_FLAG)});
  spec.env_overrides = {{"HOME", home()}};
  spec.stdin_mode = process::Input::Null;
  auto captured = process::run(spec);
  ASSERT_TRUE(captured) << captured.error().text();
  const int status = captured->status;
  ProgramRun run;
  run.exit = {WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status),
              captured->err};
  run.out = std::move(captured->out);
  ASSERT_TRUE(run.exit.exited) << "ended by signal " << run.exit.status << " (SIGKILL: after "
                               << WORKER_TIMEOUT.count() << " s of processor time)";
  const Snapshot s = snapshot_of(run);
  EXPECT_FALSE(s.warning) << *s.warning;
  std::vector<PrinterQueue> expected{{"Label", false, "disabled"}, {"Office", true, "idle"}};
  for (int i = 1; i <= COUNT; ++i) {
    std::string digits = std::to_string(i);
    expected.push_back({prefix + std::string(6 - digits.size(), '0') + digits, true, "discovered"});
  }
  ASSERT_EQ(s.queues.size(), expected.size());
  EXPECT_TRUE(s.queues == expected)
      << "first difference at "
      << std::mismatch(s.queues.begin(), s.queues.end(), expected.begin()).first - s.queues.begin();
  EXPECT_EQ(logged(), "-p -d\n-e\n");
}

TEST_F(WorkerTest, MissingLpstatIsErrorNumberTwo) {
  if (!test::can_bind_mount()) GTEST_SKIP() << "needs private mount namespaces (root) to hide /usr/bin";
  test::HostOptions options;
  options.home = home();
  options.tmpfs = {"/usr/bin"};
  const Snapshot s = snapshot_of(run_program(options));
  EXPECT_TRUE(s.queues.empty());
  EXPECT_EQ(s.warning, std::string(QUEUE_WARNING) + "No such file or directory (os error 2)");
}

// State files that are no regular files: the worker neither blocks on a FIFO
// nor runs out of memory on an endless device; the history says why it is
// missing, and a bad activity file only leaves the contact time out.
TEST_F(WorkerTest, StateFilesThatAreNoRegularFilesAreReadFailures) {
  const auto socket = scheduler_socket();
  if (!socket) GTEST_SKIP() << "needs the suite's CUPS scheduler (CUPS_SERVER)";
  const fs::path ledger = state_folder() / "ledger.json";
  const fs::path activity = state_folder() / "bridge-status.json";
  const std::string good_ledger =
      R"({"schema":1,"jobs":{"a":{"intent_id":"a","payload_sha256":"ab","state":"SUBMITTED","printer":"Office",)"
      R"("os_job_id":"Office-1","created_at_ms":1,"updated_at_ms":2}}})";
  struct Case {
    const char* what;
    std::size_t jobs;
    std::optional<std::string> warning;
  };
  const std::string unreadable = "Recent job history could not be read: Invalid argument (os error 22)";
  const Case cases[] = {
      {"ledger.json a fifo", 0, unreadable},
      {"ledger.json a link to /dev/zero", 0, unreadable},
      {"bridge-status.json a link to /dev/zero", 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(state_folder());
    fs::create_directories(state_folder());
    const std::string what = c.what;
    if (what == "ledger.json a fifo") {
      ASSERT_EQ(::mkfifo(ledger.c_str(), 0600), 0);
    } else if (what == "ledger.json a link to /dev/zero") {
      fs::create_symlink("/dev/zero", ledger);
    } else {
      test::write_file(ledger, good_ledger);
      fs::create_symlink("/dev/zero", activity);
    }
    test::HostOptions options;
    options.home = home();
    options.env = {{"CUPS_SERVER", *socket}};
    options.program = QV_VEXLEY_BINARY;
    options.args = {std::string(WORKER_FLAG)};
    test::HostProcess worker(std::move(options));
    worker.close_input();
    ProgramRun run;
    run.exit = worker.wait(std::chrono::seconds(60));  // a worker held in open() never ends
    run.out = worker.remaining_output();
    const Snapshot s = snapshot_of(run);
    EXPECT_EQ(s.jobs.size(), c.jobs);
    EXPECT_EQ(s.warning, c.warning);
    EXPECT_FALSE(s.last_contact_ms);
  }
}

TEST_F(WorkerTest, OnlyTheExactFlagInFirstPlaceSelectsWorkerMode) {
  test::HostOptions options;
  options.home = home();
  // Keep a window from opening should window mode be chosen.
  options.env = {{"DISPLAY", ":987"}, {"WAYLAND_DISPLAY", "qv-no-such-display"}};
  const std::string flag(WORKER_FLAG);
  const std::vector<std::vector<std::string>> worker = {{flag}, {flag, "more", flag}};
  const std::vector<std::vector<std::string>> window = {
      {}, {flag + "x"}, {"--QUORVIX-STATUS-SNAPSHOT-WORKER"}, {"other", flag}, {" " + flag}, {flag + " "}, {""}};
  for (const auto& args : worker) {
    SCOPED_TRACE(::testing::PrintToString(args));
    snapshot_of(run_program(options, args));
  }
  for (const auto& args : window) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ProgramRun run = run_program(options, args);
    EXPECT_EQ(run.out, "");  // no Snapshot
    EXPECT_FALSE(run.exit.stderr_text.starts_with("Quorvix Vexley status worker")) << run.exit.stderr_text;
    EXPECT_TRUE(run.exit.exited && run.exit.status == 1) << run.exit.status << " " << run.exit.stderr_text;
    EXPECT_TRUE(run.exit.stderr_text.starts_with("Error: ")) << run.exit.stderr_text;
  }
}

TEST_F(WorkerTest, NonUtf8HelperPathFailsAfterItsKey) {
  const std::string odd_home = (tmp_.path() / "h\xff\xfe").string();
  test::write_file(odd_home + "/" + std::string(HELPER_USER_PLACE), "#!/bin/sh\n");
  test::HostOptions options;
  options.home = odd_home;
  const ProgramRun run = run_program(options);
  EXPECT_TRUE(run.exit.exited);
  EXPECT_EQ(run.exit.status, 1);
  EXPECT_EQ(run.exit.stderr_text, "Quorvix Vexley status worker failed: path contains invalid UTF-8 characters\n");
  EXPECT_EQ(run.out, "{\"host_path\":");
}

// Runs the worker with posix_spawn: `stdout_fd` becomes its standard output
// (-1: closed), standard input is closed, standard error goes to `stderr_file`
// (empty: closed). Gives the raw wait status.
int spawn_worker(int stdout_fd, const std::string& stderr_file, const std::string& home) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, 0);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  } else {
    posix_spawn_file_actions_addclose(&actions, 1);
  }
  if (stderr_file.empty()) {
    posix_spawn_file_actions_addclose(&actions, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  // The default disposition of SIGPIPE, as a careless parent would leave it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> env_strings{"HOME=" + home};
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("HOME=")) env_strings.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = QV_VEXLEY_BINARY;
  std::string flag(WORKER_FLAG);
  char* argv[] = {program.data(), flag.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  EXPECT_EQ(rc, 0);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

TEST_F(WorkerTest, ReaderGoneIsExitOneWithTheSystemError) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);  // nobody will ever read
  const std::string err = (tmp_.path() / "stderr").string();
  const int status = spawn_worker(fds[1], err, home());
  ::close(fds[1]);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(test::read_file(err), "Quorvix Vexley status worker failed: Broken pipe (os error 32)\n");
}

TEST_F(WorkerTest, ClosedStandardDescriptorsAreOpenedOnDevNull) {
  // Standard output closed: the document goes to /dev/null and the worker succeeds.
  int status = spawn_worker(-1, "", home());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Standard input and error closed, output a pipe: the whole document arrives.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  status = spawn_worker(fds[1], "", home());
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(read_snapshot(out)) << out;
}

// lpstat reads LC_MESSAGES (and LANGUAGE) before LC_ALL when its locale is
// "C": a German messages locale in the worker's environment must still give
// the untranslated listing, or every queue would read as "discovered".
TEST_F(WorkerTest, QueuesAreReadUntranslatedWhateverTheMessagesLocale) {
  const auto socket = scheduler_socket();
  if (!socket) GTEST_SKIP() << "needs the suite's CUPS scheduler (CUPS_SERVER)";
  test::HostOptions options;
  options.home = home();
  options.env = {{"CUPS_SERVER", *socket},
                 {"LC_MESSAGES", "de_DE.UTF-8"},
                 {"LANG", "de_DE.UTF-8"},
                 {"LANGUAGE", "de"}};
  const Snapshot s = snapshot_of(run_program(options));
  EXPECT_FALSE(s.warning) << *s.warning;
  const auto shown = [&](std::string_view name) {
    const PrinterQueue* q = find_queue(s, name);
    return q == nullptr ? std::string("absent")
                        : std::string(q->enabled ? "enabled " : "disabled ") + q->state;
  };
  EXPECT_EQ(shown("Office"), "enabled idle");
  EXPECT_EQ(shown("Label"), "disabled disabled");
}

}  // namespace
}  // namespace qv::bridge
