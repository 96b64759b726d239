// STUB: to be implemented
#include "watchdog.h"
namespace qv::host {
struct WatchdogGuard::Channel {};
WatchdogGuard::WatchdogGuard(std::shared_ptr<Channel> c) : channel_(std::move(c)) {}
WatchdogGuard::WatchdogGuard(WatchdogGuard&&) noexcept = default;
WatchdogGuard& WatchdogGuard::operator=(WatchdogGuard&&) noexcept = default;
WatchdogGuard::~WatchdogGuard() = default;
WatchdogGuard start_watchdog(std::string_view) { return WatchdogGuard(std::make_shared<WatchdogGuard::Channel>()); }
void stop_watchdog(WatchdogGuard) {}
}
