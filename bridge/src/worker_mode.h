// The status snapshot worker: the program's mode that gathers one Snapshot,
// writes it to standard output and ends.
#pragma once

#include <string_view>

namespace qv::bridge {

// The single argument that selects worker mode (exactly these bytes, first argument).
inline constexpr std::string_view WORKER_FLAG = "--quorvix-status-snapshot-worker";

// Whether the argument list (program path first) selects worker mode.
bool is_worker_invocation(int argc, char** argv);

// Gathers one Snapshot and writes it compact, without a final newline, to
// standard output. On failure writes "Quorvix Vexley status worker failed: ..."
// and a newline to standard error. Gives the exit status: 0 when the whole
// document was written, else 1.
int run_worker_mode();

}  // namespace qv::bridge
