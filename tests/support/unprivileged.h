// Running a piece of a test without root's power over file permissions.
#pragma once

#include <optional>
#include <string>

#include "qv/function_ref.h"

namespace qv::test {

// The user and group id that run_unprivileged switches to when the test runs as root.
inline constexpr unsigned UNPRIVILEGED_ID = 65534;

// Runs `body` in a forked child that, when the test runs as root, first drops
// to UNPRIVILEGED_ID (so permission bits apply to it); gives the text `body`
// returned, or nothing when the child could not switch or did not finish.
// `body` must not use test assertions; it reports through its text.
std::optional<std::string> run_unprivileged(FunctionRef<std::string()> body);

}  // namespace qv::test
