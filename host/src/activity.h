// The activity status file, bridge-status.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace qv::host {

// The pretty file form with the given contact time.
std::string encode_activity(std::uint64_t last_contact_ms);

// Writes bridge-status.json with the current time; failures are dropped.
void record_contact(const std::filesystem::path& state_dir);

}  // namespace qv::host
