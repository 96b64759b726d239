// What both programs do at process start, before anything else.
#pragma once

namespace qv {

// Opens each of the standard descriptors 0, 1 and 2 that is not open on
// /dev/null (for reading and writing), so later reads and writes on them, or
// descriptors opened in their place, never go astray; then ignores SIGPIPE,
// so a write to a pipe whose reader has gone fails with EPIPE instead of
// ending the process; ignores SIGXFSZ likewise, so a write past a file-size
// limit fails with EFBIG; and restores the default action of SIGCHLD, so the
// commands the program starts can be waited for. (The commands themselves
// start with the default actions of SIGPIPE, SIGXFSZ and SIGTTOU.)
void prepare_standard_process();

}  // namespace qv
