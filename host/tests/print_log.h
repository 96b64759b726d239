// A fake /usr/bin/lp for the stress tests and the log of what it printed.
//
// The fake appends one line per event to a log file (O_APPEND, one write per
// line, so that concurrent runs never mix their lines):
//   "P <staged file name> <pid> <time>"  a label was received (a print);
//   "D <staged file name> <pid>"         lp is about to answer;
//   "M <staged file name> <pid>"         the file lp was given does not exist.
// It takes a random 0 to 50 ms and answers "request id is Q-<n> (1 file(s))".
// The staged file is named by the hex SHA-256 of the intent id, so a print
// maps back to its intent id through that name.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_harness.h"

namespace qv::test::print_log {

inline std::filesystem::path write_fake_lp(const std::filesystem::path& script, const std::filesystem::path& log) {
  return write_script(script,
                      "#!/bin/bash\n"
                      "log='" + log.string() + "'\n"
                      "f=\"${@: -1}\"\n"
                      "name=\"${f##*/}\"\n"
                      "[ -f \"$f\" ] || printf 'M %s %s\\n' \"$name\" \"$$\" >> \"$log\"\n"
                      "printf 'P %s %s %s\\n' \"$name\" \"$$\" \"$EPOCHREALTIME\" >> \"$log\"\n"
                      "printf -v pause '0.%03d' $((RANDOM % 51))\n"
                      "sleep \"$pause\"\n"
                      "printf 'D %s %s\\n' \"$name\" \"$$\" >> \"$log\"\n"
                      "echo \"request id is Q-$$$RANDOM (1 file(s))\"\n");
}

struct Log {
  std::map<std::string, std::size_t> received;  // staged name -> prints
  std::map<std::string, std::size_t> done;      // staged name -> answers begun
  std::vector<std::string> bad_files;           // names lp was given that did not exist
  std::set<pid_t> unfinished;                   // lp runs with a "P" line and no "D" line

  std::size_t received_count(const std::string& name) const {
    const auto it = received.find(name);
    return it == received.end() ? 0 : it->second;
  }
  std::size_t done_count(const std::string& name) const {
    const auto it = done.find(name);
    return it == done.end() ? 0 : it->second;
  }
};

// Reads the complete lines of the log (a line still being written is left).
inline Log read(const std::filesystem::path& path) {
  Log log;
  const auto text = read_file(path);
  if (!text) return log;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = text->find('\n', at);
    if (end == std::string::npos) break;
    std::istringstream line(text->substr(at, end - at));
    at = end + 1;
    std::string kind, name;
    pid_t pid = 0;
    line >> kind >> name >> pid;
    if (kind == "P") {
      ++log.received[name];
      log.unfinished.insert(pid);
    } else if (kind == "D") {
      ++log.done[name];
      log.unfinished.erase(pid);
    } else if (kind == "M") {
      log.bad_files.push_back(name);
    }
  }
  return log;
}

// Whether `pid` is still a live (not zombie) fake lp of this test: the
// leader of its own process group, with the test's home folder among its
// arguments (the staged file lies there).
inline bool is_live_fake_lp(pid_t pid, const std::filesystem::path& home) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const auto stat = read_file(proc + "/stat");
  if (!stat) return false;
  const std::size_t close = stat->rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(stat->substr(close + 1));
  char state = 0;
  pid_t ppid = 0, pgrp = 0;
  rest >> state >> ppid >> pgrp;
  if (state == 'Z' || state == 'X' || pgrp != pid) return false;
  const auto cmdline = read_file(proc + "/cmdline");
  return cmdline && cmdline->find(home.string()) != std::string::npos;
}

// Kills the process groups of fake lp runs that outlived their host (a host
// killed while lp ran) and waits until they are gone.
inline void kill_leftover_lps(const std::filesystem::path& log_path, const std::filesystem::path& home) {
  const Log log = read(log_path);
  for (pid_t pid : log.unfinished) {
    if (!is_live_fake_lp(pid, home)) continue;
    ::kill(-pid, SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (is_live_fake_lp(pid, home) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

}  // namespace qv::test::print_log
