/*
 * Prepares the process, then returns host_main's result as the exit status.
 */
#include "request_loop.h"

int main() {
  qv::host::prepare_process();
  return qv::host::host_main();
}
