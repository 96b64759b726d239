// The 12-second watchdog around the phases that run print commands, seen
// through the host with hanging fakes bound over /usr/bin/lpstat. Each case
// waits out the full time-out; they are separate tests so that they run in
// parallel.
#include <dirent.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "commands_support.h"
#include "host_harness.h"

namespace {

using namespace qv::test;
using namespace qv::test::commands;
using Clock = std::chrono::steady_clock;

// Processes of group `pgid` that have not ended (zombies waiting for their
// reaper count as ended).
std::vector<std::string> live_members_of_group(long pgid) {
  std::vector<std::string> live;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return live;
  while (dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in("/proc/" + name + "/stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // After the command name: state, ppid, pgrp.
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    long ppid = 0, pgrp = 0;
    fields >> state >> ppid >> pgrp;
    if (pgrp == pgid && state != "Z" && state != "X") live.push_back(stat);
  }
  closedir(proc);
  return live;
}

class WatchdogTimeout : public testing::Test {
 protected:
  void SetUp() override {
    if (!can_bind_mount()) GTEST_SKIP() << "needs private mount namespaces (root)";
  }

  std::filesystem::path fake(std::string_view body) {
    return write_script(dir_.path() / "lpstat", "#!/bin/bash\n" + std::string(body));
  }
  std::string file(std::string_view name) const { return (dir_.path() / name).string(); }
  std::string read(std::string_view name) const { return read_file(dir_.path() / name).value_or(""); }

  // Runs one request and checks the time-out ending: the line, status 70,
  // no response, at least 12 seconds.
  void expect_timeout(std::string_view body, std::string_view label, const std::filesystem::path& lpstat) {
    const auto start = Clock::now();
    const RunResult run = run_host_once(host_options(home_.path(), lpstat), frame(body));
    const auto elapsed = Clock::now() - start;
    EXPECT_TRUE(run.exit.exited);
    EXPECT_EQ(run.exit.status, 70);
    EXPECT_EQ(run.exit.stderr_text, "quorvix-print-host: PLATFORM_TIMEOUT (" + std::string(label) + ")\n");
    EXPECT_TRUE(run.responses.empty());
    EXPECT_EQ(run.trailing_output, "");
    EXPECT_GE(elapsed, std::chrono::milliseconds(11900));
    // The fakes would sleep on well past this.
    EXPECT_LT(elapsed, std::chrono::seconds(19));
  }

  TempDir dir_;
  TempDir home_;
};

TEST_F(WatchdogTimeout, HangingListingEndsTheHostAndItsCommandGroup) {
  // The command and a child of its own in its group sleep 20 s.
  const auto lpstat = fake("echo $$ > '" + file("leader") + "'\nsleep 20 &\necho $! > '" + file("child") +
                           "'\nwait\necho done > '" + file("done") + "'\n");
  expect_timeout(request_body("l-1", "list_printers"), "list_printers", lpstat);
  const long leader = std::stol(read("leader"));
  ASSERT_GT(leader, 0);
  // SIGKILL to the group is final; give the kernel a moment to tear down.
  std::vector<std::string> live;
  for (int i = 0; i < 50; ++i) {
    live = live_members_of_group(leader);
    if (live.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(live.empty()) << live.front();
  EXPECT_EQ(read("done"), "");
}

TEST_F(WatchdogTimeout, DeadlineCoversTheWholePhaseNotEachCommand) {
  // 8 s for the first run, 5 s for the second: the time-out comes during the second.
  const auto lpstat = fake("echo \"start $1\" >> '" + file("log") + "'\n" +
                           "if [ \"$1\" = -p ]; then sleep 8; echo 'printer Q is idle'; else sleep 5; fi\n" +
                           "echo \"end $1\" >> '" + file("log") + "'\n");
  expect_timeout(request_body("l-1", "list_printers"), "list_printers", lpstat);
  EXPECT_EQ(read("log"), "start -p\nend -p\nstart -e\n");
}

TEST_F(WatchdogTimeout, HangingObservationSavesNothing) {
  const LedgerRecord record = fresh_record("slow-1", "Office", "Office-7");
  const std::string text = pretty_ledger(record.updated_at_ms, {record});
  write_ledger(home_.path(), text);
  const auto lpstat = fake("echo \"$*\" >> '" + file("log") + "'\nsleep 20\n");
  expect_timeout(get_job_body("slow-1"), "observe_job", lpstat);
  EXPECT_EQ(read("log"), "-W not-completed -oOffice\n");
  EXPECT_EQ(read_file(ledger_path(home_.path())), text);
}

TEST_F(WatchdogTimeout, StoppedWatchdogNeverFiresLater) {
  // A quick phase, then the same host idles past the phase's deadline and
  // still answers: the stopped watchdog has ended without effect.
  const auto lpstat = fake("[ \"$1\" = -p ] && echo 'printer Q is idle'\nexit 0\n");
  HostProcess host(host_options(home_.path(), lpstat));
  const auto listed = host.request(request_body("l-1", "list_printers"));
  ASSERT_TRUE(listed.has_value());
  EXPECT_NE(listed->find(R"("ok":true)"), std::string::npos) << *listed;
  std::this_thread::sleep_for(std::chrono::milliseconds(13500));
  const auto hello = host.request(request_body("h-1", "hello"));
  ASSERT_TRUE(hello.has_value());
  EXPECT_NE(hello->find(R"("ok":true)"), std::string::npos) << *hello;
  host.close_input();
  const Exit exit = host.wait();
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 0);
  EXPECT_EQ(exit.stderr_text, "");
}

}  // namespace
