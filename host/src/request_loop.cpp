// STUB: to be implemented
#include "request_loop.h"
namespace qv::host {
void prepare_process() {}
ApiResult<void> run_host(int, int) { return {}; }
int host_main() { return 0; }
}
