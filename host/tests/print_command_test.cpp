#include "print_command.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "watchdog.h"

namespace {

using qv::host::ACTIVE_COMMAND_PID;
using qv::host::command_failure_message;
using qv::host::PreparedCommand;

const std::string FFFD = "\xEF\xBF\xBD";

PreparedCommand bash(std::string script) {
  PreparedCommand command;
  command.program = "/bin/bash";
  command.args = {"-c", std::move(script)};
  return command;
}

TEST(CommandFailureMessage, TrimsJoinsLinesAndCutsByCharacters) {
  struct Case {
    std::string stderr_bytes;
    std::string message;
  };
  const std::string two_byte = "\xC3\xA9";  // é
  std::string six_hundred;
  for (int i = 0; i < 600; ++i) six_hundred += two_byte;
  std::string five_hundred;
  for (int i = 0; i < 500; ++i) five_hundred += two_byte;
  const Case cases[] = {
      {"", "The operating-system print command failed."},
      {" \t\r\n", "The operating-system print command failed."},
      // Unicode white space (NBSP, ideographic space) counts too.
      {"\xC2\xA0\xE3\x80\x80", "The operating-system print command failed."},
      {"lpstat: Scheduler is not running.\n", "lpstat: Scheduler is not running."},
      // A CR LF pair inside becomes two spaces.
      {"  first line\r\nsecond line\n", "first line  second line"},
      {"a\nb\rc", "a b c"},
      {"\xC2\xA0" "x\xC2\xA0", "x"},
      // Invalid bytes become U+FFFD.
      {"bad \xFF byte", "bad " + FFFD + " byte"},
      {six_hundred, five_hundred},  // 500 characters, 1,000 bytes, nothing appended
      {five_hundred, five_hundred},
      {std::string(501, 'x'), std::string(500, 'x')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(command_failure_message(c.stderr_bytes), c.message) << testing::PrintToString(c.stderr_bytes);
  }
  EXPECT_EQ(command_failure_message(six_hundred).size(), 1000u);
}

TEST(SetCommandCLocale, MarksTheCommandForTheCLocaleAndDropsAnLcAllOfItsOwn) {
  PreparedCommand command;
  command.env_overrides = {{"A", "1"}, {"LC_ALL", "de_DE.UTF-8"}};
  qv::host::set_command_c_locale(command);
  EXPECT_TRUE(command.c_locale);
  EXPECT_EQ(command.env_overrides, (std::vector<std::pair<std::string, std::string>>{{"A", "1"}}));
}

// The print tools read LC_MESSAGES (and LANGUAGE) before LC_ALL when their
// locale is "C", so the command gets LC_ALL=C and no other locale variable.
TEST(RunPrintCommand, InheritedGermanLocaleReachesTheCommandAsCAlone) {
  const char* names[] = {"LC_ALL", "LANG", "LANGUAGE", "LC_MESSAGES", "LC_CTYPE", "LC_TIME"};
  for (const char* name : names) ASSERT_EQ(setenv(name, "de_DE.UTF-8", 1), 0);
  ASSERT_EQ(setenv("QV_PRINT_TEST_KEEP", "kept", 1), 0);
  auto command =
      bash("env | grep -E '^(LANG|LANGUAGE|LC_[A-Z_]*)=' | sort; echo \"$QV_PRINT_TEST_KEEP\"");
  qv::host::set_command_c_locale(command);
  auto output = qv::host::run_print_command(std::move(command));
  ASSERT_TRUE(output.has_value()) << output.error().text();
  EXPECT_EQ(output->stdout_bytes, "LC_ALL=C\nkept\n");
  // The host's own environment is unchanged.
  EXPECT_STREQ(getenv("LC_MESSAGES"), "de_DE.UTF-8");
  for (const char* name : names) unsetenv(name);
  unsetenv("QV_PRINT_TEST_KEEP");
}

TEST(RunPrintCommand, PublishesThePidOfTheGroupLeaderWhileItRuns) {
  ASSERT_EQ(ACTIVE_COMMAND_PID.load(), 0);
  // Watch the slot from another thread, as the watchdog does.
  std::atomic<bool> done{false};
  std::atomic<std::int32_t> seen{0};
  std::thread watcher([&] {
    while (!done.load()) {
      if (const std::int32_t pid = ACTIVE_COMMAND_PID.load(); pid != 0) seen = pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto output = qv::host::run_print_command(bash("read -r -a f < /proc/$$/stat; echo \"$$ ${f[4]}\"; sleep 0.3"));
  done = true;
  watcher.join();
  ASSERT_TRUE(output.has_value());
  std::istringstream in(output->stdout_bytes);
  std::int32_t pid = 0, pgid = 0;
  in >> pid >> pgid;
  EXPECT_GT(pid, 0);
  EXPECT_EQ(pgid, pid);  // the command leads its own group
  EXPECT_EQ(seen.load(), pid);
  EXPECT_EQ(ACTIVE_COMMAND_PID.load(), 0);
}

TEST(RunPrintCommand, FailedCommandsAreOutputsNotErrors) {
  auto output = qv::host::run_print_command(bash("echo partial; echo why >&2; exit 1"));
  ASSERT_TRUE(output.has_value());
  EXPECT_TRUE(WIFEXITED(output->status));
  EXPECT_EQ(WEXITSTATUS(output->status), 1);
  EXPECT_EQ(output->stdout_bytes, "partial\n");
  EXPECT_EQ(output->stderr_bytes, "why\n");

  auto killed = qv::host::run_print_command(bash("kill -KILL $$"));
  ASSERT_TRUE(killed.has_value());
  EXPECT_NE(killed->status, 0);
  EXPECT_TRUE(WIFSIGNALED(killed->status));
}

TEST(RunPrintCommand, CommandThatCannotStartLeavesTheSlotAlone) {
  PreparedCommand command;
  command.program = "/nonexistent/lpstat";
  auto output = qv::host::run_print_command(std::move(command));
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().code, ENOENT);
  EXPECT_EQ(ACTIVE_COMMAND_PID.load(), 0);
}

TEST(RunPrintCommand, BothOutputsBeyondThePipeBuffersArriveComplete) {
  auto output = qv::host::run_print_command(
      bash("yes e | head -c 2000000 >&2; yes o | head -c 2000000; echo tail >&2"));
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->status, 0);
  EXPECT_EQ(output->stdout_bytes.size(), 2000000u);
  EXPECT_EQ(output->stderr_bytes.size(), 2000005u);
  EXPECT_TRUE(output->stderr_bytes.ends_with("e\ntail\n"));
}

TEST(KillActiveCommand, KillsTheWholeGroupOfThePublishedCommand) {
  // The command starts a grandchild in its group and waits; the kill from
  // another thread must end both, or the output would never reach its end.
  // The killer waits until the grandchild exists (the script writes its pid
  // to a file first), so a slow shell start cannot make it kill too early.
  const std::string marker =
      (std::filesystem::temp_directory_path() / ("qv-kill-group-" + std::to_string(getpid()))).string();
  std::filesystem::remove(marker);
  std::thread killer([&marker] {
    for (;;) {
      std::error_code ec;
      if (ACTIVE_COMMAND_PID.load() != 0 && std::filesystem::file_size(marker, ec) > 0 && !ec) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    qv::host::kill_active_command();
  });
  const auto start = std::chrono::steady_clock::now();
  auto output = qv::host::run_print_command(
      bash("sleep 30 & echo $!; echo $! > '" + marker + ".tmp' && mv '" + marker + ".tmp' '" + marker + "'; wait"));
  std::filesystem::remove(marker);
  killer.join();
  ASSERT_TRUE(output.has_value());
  EXPECT_TRUE(WIFSIGNALED(output->status));
  EXPECT_EQ(WTERMSIG(output->status), SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  const pid_t grandchild = std::stoi(output->stdout_bytes);
  // Gone, or at most a zombie waiting for init.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string stat;
  if (FILE* f = fopen(("/proc/" + std::to_string(grandchild) + "/stat").c_str(), "r")) {
    char buffer[512] = {};
    stat = fgets(buffer, sizeof buffer, f) ? buffer : "";
    fclose(f);
  }
  EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
  // Nothing published: the kill does nothing.
  EXPECT_EQ(ACTIVE_COMMAND_PID.load(), 0);
  qv::host::kill_active_command();
}

TEST(Watchdog, StoppedOrReleasedInTimeItDoesNothing) {
  // The process would end with status 70 twelve seconds after a start that
  // is never stopped; these end quietly.
  for (int i = 0; i < 100; ++i)
    qv::host::stop_watchdog(qv::host::start_watchdog("list_printers").value());
  { auto released = qv::host::start_watchdog("observe_job").value(); }
  auto moved = qv::host::start_watchdog("submit").value();
  auto target = std::move(moved);
  qv::host::stop_watchdog(std::move(target));
  SUCCEED();
}

}  // namespace
