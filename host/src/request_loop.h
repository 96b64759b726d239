// The host's entry and request loop.
#pragma once

#include <cstddef>
#include <cstdio>

#include "api_error.h"

namespace qv::host {

inline constexpr std::size_t MAX_MESSAGE_BYTES = 8'388'608;
inline constexpr int FATAL_EXIT_STATUS = 1;

// Opens closed descriptors 0-2 on /dev/null and ignores SIGPIPE, SIGXFSZ
// and SIGTTOU.
void prepare_process();

// Reads frames from `in` and answers each on `out` until end of input at a
// frame boundary; IO_ERROR on unreadable framing or a failed write.
ApiResult<void> run_host(int in_fd, int out_fd);

// run_host on the standard descriptors, then the exit status (0 or 1, after
// the standard error line "quorvix-print-host: IO_ERROR").
int host_main();

}  // namespace qv::host
