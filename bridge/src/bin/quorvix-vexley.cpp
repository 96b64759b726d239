// quorvix-vexley: the status window, and (with the worker flag) the status
// snapshot worker that the window starts for every refresh.
#include "qv/process_start.h"
#include "window_mode.h"
#include "worker_mode.h"

namespace {

int app_main(int argc, char** argv) {
  if (qv::bridge::is_worker_invocation(argc, argv)) return qv::bridge::run_worker_mode();
  return qv::bridge::run_window_mode(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  qv::prepare_standard_process();
  return app_main(argc, argv);
}
