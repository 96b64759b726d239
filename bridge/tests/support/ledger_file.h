// Ledger files as the host writes them, for the window's tests and its idle
// benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace qv::test {

// A record of the ledger, its times given as an age.
struct LedgerJob {
  std::string id, state, printer, os_job_id, error_code;
  std::uint64_t age_ms = 0;
};

// Writes ledger.json into `state_folder` (made when missing) with `jobs`,
// their times counted back from now.
void write_ledger_file(const std::filesystem::path& state_folder, std::span<const LedgerJob> jobs);

// `text` `times` times over: a field far longer than any real one.
std::string repeated(std::string_view text, std::size_t times);

}  // namespace qv::test
