// Running the built quorvix-vexley in tests.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "host_harness.h"
#include "worker_mode.h"

namespace qv::bridge::testing {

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
