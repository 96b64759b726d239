// Running the built quorvix-vexley in tests.
#pragma once

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host_harness.h"
#include "worker_mode.h"

namespace qv::bridge::testing {

// A CUPS_SERVER on which no scheduler can ever listen (/dev/null is no
// folder): a worker in a test that is not about the queues finds none,
// whichever scheduler the rest of the suite has running.
inline constexpr const char* NO_SCHEDULER = "/dev/null/cups.sock";

// An environment variable of this process set for the object's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct ProgramRun {
  test::Exit exit;
  std::string out;  // everything written to standard output
};

// Runs `options.program` (default: the built quorvix-vexley) with `args`
// (default: the worker flag) and collects its exit and output.
inline ProgramRun run_program(test::HostOptions options,
                              std::vector<std::string> args = {std::string(WORKER_FLAG)}) {
  if (options.program.empty()) options.program = QV_VEXLEY_BINARY;
  options.args = std::move(args);
  test::HostProcess process(std::move(options));
  process.close_input();
  ProgramRun run;
  run.exit = process.wait(std::chrono::seconds(20));
  run.out = process.remaining_output();
  return run;
}

}  // namespace qv::bridge::testing
