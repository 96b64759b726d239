// The window mode of quorvix-vexley: the status window "Quorvix Vexley".
#pragma once

namespace qv::bridge {

// Runs the status window until the user closes it. Gives the exit status:
// 0 when the window was closed, 1 after writing "Error: ..." and a newline
// to standard error when the window could not be run.
int run_window_mode(int argc, char** argv);

}  // namespace qv::bridge
