/*
 * Exercises qv::process through /bin/bash scripts and direct programs. run spawns a Spec, collects
 * both output pipes and returns the raw wait status. spawn, drain, wait_for and read_all are the
 * separate steps that some tests call in that order. A child is reaped by wait_for only after its
 * pipes are drained or closed, and a second wait_for on the same pid fails. Other tests check
 * spawn error codes, process groups, null standard streams, environment overrides, the signal
 * state children inherit, and the text describe_wait_status gives for raw statuses.
 */
#include "qv/process.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace proc = qv::process;

// Builds a Spec that runs the script through bash -c, so the whole script is one argument and bash
// does the parsing; every other Spec field keeps its default.
proc::Spec bash(std::string script) {
  proc::Spec spec;
  spec.program = "/bin/bash";
  spec.args = {"-c", std::move(script)};
  return spec;
}

TEST(ProcessRun, DrainsBothPipesBeyondTheirBuffersWhateverTheOrderOfWriting) {
  // 1 MiB on standard error first, then 1 MiB on standard output, then more on
  // standard error: a reader that waited for one pipe's end before the other
  // would block forever against the child's full pipe.
  auto captured = proc::run(bash(
      "yes e | head -c 1048576 >&2; yes o | head -c 1048576; yes E | head -c 300000 >&2; exit 0"));
  // gtest evaluates the streamed message only when the assertion fails, so error() is read only
  // when there is no value.
  ASSERT_TRUE(captured.has_value()) << captured.error().text();
  EXPECT_EQ(captured->status, 0);
  // head -c cuts each yes stream to an exact count, so out holds 1048576 bytes and err holds both
  // error bursts in writing order: 1048576 + 300000 = 1348576 bytes.
  ASSERT_EQ(captured->out.size(), 1048576u);
  ASSERT_EQ(captured->err.size(), 1048576u + 300000u);
  EXPECT_EQ(captured->out.find_first_not_of("o\n"), std::string::npos);
  // The bursts must not mix: the first 1048576 bytes of err come only from 'e' lines and the rest
  // only from 'E' lines.
  EXPECT_EQ(captured->err.substr(0, 1048576).find_first_not_of("e\n"), std::string::npos);
  EXPECT_EQ(captured->err.substr(1048576).find_first_not_of("E\n"), std::string::npos);
}

TEST(ProcessRun, ReportsTheRawWaitStatusOfFailedCommands) {
  // A non-zero exit is still a successful run; status is the raw wait status, so the test decodes
  // it with WIFEXITED and WEXITSTATUS.
  auto exited = proc::run(bash("echo out; echo err >&2; exit 3"));
  ASSERT_TRUE(exited.has_value());
  EXPECT_TRUE(WIFEXITED(exited->status));
  EXPECT_EQ(WEXITSTATUS(exited->status), 3);
  EXPECT_EQ(exited->out, "out\n");
  EXPECT_EQ(exited->err, "err\n");
  EXPECT_EQ(proc::describe_wait_status(exited->status), "exit status: 3");

  // kill -TERM $$ makes bash signal itself, so the status records termination by signal 15 rather
  // than an exit.
  auto killed = proc::run(bash("kill -TERM $$"));
  ASSERT_TRUE(killed.has_value());
  EXPECT_TRUE(WIFSIGNALED(killed->status));
  EXPECT_EQ(proc::describe_wait_status(killed->status), "signal: 15 (SIGTERM)");
}

TEST(ProcessRun, ProgramIsRunDirectlyWithItsArgumentsVerbatim) {
  proc::Spec spec;
  spec.program = "/bin/echo";
  // Each argument holds a space, a variable, a glob or quotes; echo prints them unchanged only
  // because no shell expands them, so the program gets its argv directly.
  spec.args = {"a b", "$HOME", "*", "'q'"};
  auto captured = proc::run(spec);
  ASSERT_TRUE(captured.has_value());
  EXPECT_EQ(captured->out, "a b $HOME * 'q'\n");
}

TEST(ProcessSpawn, MissingProgramIsTheSystemError) {
  proc::Spec spec;
  spec.program = "/nonexistent/lpstat";
  auto child = proc::spawn(spec);
  ASSERT_FALSE(child.has_value());
  // code carries the errno of the failed start, and text() gives the system message followed by
  // the number.
  EXPECT_EQ(child.error().code, ENOENT);
  EXPECT_EQ(child.error().text(), "No such file or directory (os error 2)");
  // run on the same Spec fails as well instead of returning a status.
  EXPECT_FALSE(proc::run(spec).has_value());

  spec.program = "/dev/null";  // exists, not executable
  auto not_exec = proc::spawn(spec);
  ASSERT_FALSE(not_exec.has_value());
  // A file that exists but has no execute permission gives EACCES, not ENOENT.
  EXPECT_EQ(not_exec.error().code, EACCES);
}

TEST(ProcessSpawn, NewProcessGroupIsLedByTheChild) {
  // Field 5 of /proc/PID/stat is the process group id.
  auto spec = bash("read -r -a f < /proc/$$/stat; echo \"$$ ${f[4]}\"");
  // The script reads its own /proc entry, so it reports bash's pid and group; with a new group
  // these two must match.
  spec.new_process_group = true;
  auto captured = proc::run(spec);
  ASSERT_TRUE(captured.has_value());
  std::istringstream in(captured->out);
  long pid = 0, pgid = 0;
  in >> pid >> pgid;
  EXPECT_GT(pid, 0);
  EXPECT_EQ(pid, pgid);

  spec.new_process_group = false;
  captured = proc::run(spec);
  ASSERT_TRUE(captured.has_value());
  std::istringstream same(captured->out);
  same >> pid >> pgid;
  // Without a new group, the child stays in this test process's group.
  EXPECT_EQ(pgid, static_cast<long>(getpgrp()));
}

TEST(ProcessSpawn, NullInputAndOutputs) {
  auto spec = bash("cat; echo gone; echo gone >&2");
  // With every stream set to Null no pipes are made, so both handles are invalid; cat must see end
  // of input at once for the script to finish with 0.
  spec.stdin_mode = proc::Input::Null;
  spec.stdout_mode = proc::Output::Null;
  spec.stderr_mode = proc::Output::Null;
  auto child = proc::spawn(spec);
  ASSERT_TRUE(child.has_value());
  EXPECT_FALSE(child->stdout_fd.valid());
  EXPECT_FALSE(child->stderr_fd.valid());
  std::string out, err;
  ASSERT_TRUE(proc::drain(*child, out, err).has_value());
  // wait_for is called only after drain, so the child is reaped once its output is consumed.
  auto status = proc::wait_for(child->pid);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

TEST(ProcessSpawn, PipeEndsAreNotInheritedByOtherChildren) {
  // While a first child's pipes are open, a second child must not hold
  // copies of them, or the first child's output would never end.
  auto first = proc::spawn(bash("echo first"));
  ASSERT_TRUE(first.has_value());
  // Reads the /proc/self/fd link of a descriptor, which names a pipe as "pipe:" plus an id; an
  // empty string means readlink failed.
  const auto pipe_of = [](int fd) {
    char target[128] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
  };
  const std::string out_pipe = pipe_of(first->stdout_fd.get());
  const std::string err_pipe = pipe_of(first->stderr_fd.get());
  ASSERT_EQ(out_pipe.rfind("pipe:", 0), 0u);
  // The second child lists the targets of all its own descriptors; either pipe name appearing
  // there would mean it inherited the first child's pipe ends.
  auto second = proc::run(bash("for f in /proc/$$/fd/*; do readlink \"$f\"; done"));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->out.find(out_pipe), std::string::npos) << second->out;
  EXPECT_EQ(second->out.find(err_pipe), std::string::npos) << second->out;
  std::string out, err;
  // The first child is drained and reaped only after the second run, so its pipes were open for
  // the whole second spawn.
  ASSERT_TRUE(proc::drain(*first, out, err).has_value());
  EXPECT_EQ(out, "first\n");
  ASSERT_TRUE(proc::wait_for(first->pid).has_value());
}

TEST(ProcessEnvironment, OverridesAddOrReplaceWithoutTouchingThisProcess) {
  ASSERT_EQ(setenv("LC_ALL", "de_DE.UTF-8", 1), 0);
  ASSERT_EQ(setenv("QV_PROCESS_TEST_KEEP", "kept=value", 1), 0);
  unsetenv("QV_PROCESS_TEST_NEW");

  auto spec = bash("echo \"$LC_ALL|$QV_PROCESS_TEST_KEEP|$QV_PROCESS_TEST_NEW\"; env | grep -c '^LC_ALL='");
  // Overrides replace an inherited LC_ALL and add a new variable; unnamed variables pass through
  // unchanged, even a value containing '='. grep -c printing 1 shows LC_ALL was replaced, not
  // duplicated.
  spec.env_overrides = {{"LC_ALL", "C"}, {"QV_PROCESS_TEST_NEW", "x"}};
  auto captured = proc::run(spec);
  ASSERT_TRUE(captured.has_value());
  EXPECT_EQ(captured->out, "C|kept=value|x\n1\n");
  // The test process's own environment must be left as it was.
  EXPECT_STREQ(getenv("LC_ALL"), "de_DE.UTF-8");
  EXPECT_EQ(getenv("QV_PROCESS_TEST_NEW"), nullptr);

  // environment_with builds the KEY=VALUE list itself; exactly one LC_ALL entry, holding the
  // override's value, must appear.
  const auto env = proc::environment_with({{"LC_ALL", "C"}});
  int lc_all = 0;
  for (const std::string& entry : env) {
    if (entry.rfind("LC_ALL=", 0) == 0) {
      ++lc_all;
      EXPECT_EQ(entry, "LC_ALL=C");
    }
  }
  EXPECT_EQ(lc_all, 1);
  unsetenv("LC_ALL");
  unsetenv("QV_PROCESS_TEST_KEEP");
}

TEST(ProcessEnvironment, ChildStartsWithDefaultSigpipeAndNoBlockedSignals) {
  // A host that ignores SIGPIPE or SIGTTOU or blocks signals must not pass that on.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old {}, old_ttou {};
  // The parent's signal state is changed, the child run, and the state restored before any
  // assertion, so a failing ASSERT cannot leave this process altered.
  sigaction(SIGPIPE, &ignore, &old);
  sigaction(SIGTTOU, &ignore, &old_ttou);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  auto captured = proc::run(bash("grep -E '^Sig(Blk|Ign)' /proc/self/status"));

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old, nullptr);
  sigaction(SIGTTOU, &old_ttou, nullptr);
  ASSERT_TRUE(captured.has_value());
  // grep itself: nothing blocked; SIGPIPE (bit 13) not ignored.
  EXPECT_NE(captured->out.find("SigBlk:\t0000000000000000"), std::string::npos) << captured->out;
  const auto ign = captured->out.find("SigIgn:\t");
  ASSERT_NE(ign, std::string::npos);
  // The SigIgn mask is 16 hex digits after the 8-character "SigIgn:\t" prefix; bit n-1 stands for
  // signal n.
  const unsigned long long ignored = std::stoull(captured->out.substr(ign + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << captured->out;
  EXPECT_EQ(ignored & (1ull << (SIGTTOU - 1)), 0u) << captured->out;
}

TEST(ProcessWaitStatus, DescribesExitsSignalsAndCoreDumps) {
  // Linux encodings of raw wait statuses.
  EXPECT_EQ(proc::describe_wait_status(0), "exit status: 0");
  // In this encoding an exit code sits in bits 8 to 15, so 70 << 8 is exit 70; a bare signal
  // number means killed by that signal, and 0x80 adds the core dump flag.
  EXPECT_EQ(proc::describe_wait_status(1 << 8), "exit status: 1");
  EXPECT_EQ(proc::describe_wait_status(70 << 8), "exit status: 70");
  EXPECT_EQ(proc::describe_wait_status(SIGKILL), "signal: 9 (SIGKILL)");
  EXPECT_EQ(proc::describe_wait_status(SIGTERM), "signal: 15 (SIGTERM)");
  EXPECT_EQ(proc::describe_wait_status(SIGSEGV | 0x80), "signal: 11 (SIGSEGV) (core dumped)");
  EXPECT_EQ(proc::describe_wait_status(SIGABRT | 0x80), "signal: 6 (SIGABRT) (core dumped)");
  EXPECT_EQ(proc::describe_wait_status(SIGPIPE), "signal: 13 (SIGPIPE)");
  EXPECT_EQ(proc::describe_wait_status(40), "signal: 40");  // a real-time signal has no name here
}

TEST(ProcessReadAll, ReadsToTheEnd) {
  const std::string data(200000, 'x');
  auto writer = proc::spawn(bash("head -c 200000 /dev/zero | tr '\\0' x"));
  ASSERT_TRUE(writer.has_value());
  // 200000 bytes exceeds the default 64 KiB pipe buffer, so read_all must keep reading until end
  // of input, not stop after one read.
  auto all = proc::read_all(writer->stdout_fd.get());
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(*all, data);
  // Both pipe handles are reset, closing the parent's ends before the child is reaped.
  writer->stdout_fd.reset();
  writer->stderr_fd.reset();
  ASSERT_TRUE(proc::wait_for(writer->pid).has_value());
  EXPECT_FALSE(proc::wait_for(writer->pid).has_value());  // reaped already: ECHILD
}

}  // namespace
