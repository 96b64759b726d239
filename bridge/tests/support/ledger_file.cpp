/*
 * Builds a host ledger from test job descriptions and writes its encoded form to ledger.json. Each
 * record's created and updated times are set to now minus the job's age. `repeated` supplies
 * oversized field values for such records.
 */
#include "ledger_file.h"

#include <chrono>
#include <fstream>

#include "ledger.h"

namespace qv::test {

void write_ledger_file(const std::filesystem::path& state_folder, std::span<const LedgerJob> jobs) {
  const std::uint64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
  host::HostLedger ledger;
  ledger.updated_at_ms = now;
  for (const LedgerJob& job : jobs) {
    host::JobRecord& record = ledger.jobs[job.id];
    record.intent_id = job.id;
    // Every record gets the same fixed 64-character digest, so payloads never tell records apart.
    record.payload_sha256 = std::string(64, 'a');
    record.state = job.state;
    record.printer = job.printer;
    record.os_job_id = job.os_job_id;
    // An age of 3'600'000 ms puts both times exactly one hour before the shared `now`.
    record.created_at_ms = record.updated_at_ms = now - job.age_ms;
    record.error_code = job.error_code;
    // The error message is filled only for jobs that have an error code.
    record.error_message = job.error_code.empty() ? "" : "The printer refused the job.";
  }
  std::filesystem::create_directories(state_folder);
  std::ofstream(state_folder / "ledger.json", std::ios::binary) << host::encode_ledger(ledger);
}

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  while (times-- > 0) out += text;
  return out;
}

}  // namespace qv::test
