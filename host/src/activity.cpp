// STUB: to be implemented
#include "activity.h"
namespace qv::host {
std::string encode_activity(std::uint64_t) { return {}; }
void record_contact(const std::filesystem::path&) {}
}
