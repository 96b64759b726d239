#include "ledger.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "atomic_file.h"
#include "clock.h"
#include "dirs.h"
#include "qv/file_read.h"
#include "qv/process.h"
#include "qv/unique_fd.h"

namespace qv::host {
namespace {

using json::Field;
using json::Presence;
using json::Reader;
using json::RecordShape;
using json::Result;
using Jobs = decltype(HostLedger::jobs);

constexpr std::string_view LEDGER_FILE = "ledger.json";
constexpr std::string_view RESTARTED_MESSAGE =
    "The helper restarted before the operating system acknowledged this job.";

constexpr Field LEDGER_FIELDS[] = {{"schema"}, {"updated_at_ms"}, {"jobs"}};
constexpr RecordShape LEDGER_SHAPE{"HostLedger", LEDGER_FIELDS};

enum JobField : std::size_t {
  INTENT_ID, PAYLOAD_SHA256, STATE, PRINTER, OS_JOB_ID,
  CREATED_AT_MS, UPDATED_AT_MS, ERROR_CODE, ERROR_MESSAGE
};
constexpr Field JOB_FIELDS[] = {
    {"intent_id"},
    {"payload_sha256"},
    {"state"},
    {"printer"},
    {"os_job_id", Presence::Defaulted},
    {"created_at_ms"},
    {"updated_at_ms"},
    {"error_code", Presence::Defaulted},
    {"error_message", Presence::Defaulted},
};
constexpr RecordShape JOB_SHAPE{"JobRecord", JOB_FIELDS};

template <class T>
Result<void> read_into(Result<T> read, T& into) {
  if (!read) return std::unexpected(std::move(read.error()));
  into = std::move(*read);
  return {};
}

Result<void> read_job_field(Reader& reader, std::size_t field, JobRecord& job) {
  switch (field) {
    case INTENT_ID: return read_into(reader.string(), job.intent_id);
    case PAYLOAD_SHA256: return read_into(reader.string(), job.payload_sha256);
    case STATE: return read_into(reader.string(), job.state);
    case PRINTER: return read_into(reader.string(), job.printer);
    case OS_JOB_ID: return read_into(reader.string(), job.os_job_id);
    case CREATED_AT_MS: return read_into(reader.u64(), job.created_at_ms);
    case UPDATED_AT_MS: return read_into(reader.u64(), job.updated_at_ms);
    case ERROR_CODE: return read_into(reader.string(), job.error_code);
    case ERROR_MESSAGE: return read_into(reader.string(), job.error_message);
    default: return reader.skip();
  }
}

// The `jobs` member: intent id to record; a repeated intent id replaces the
// earlier record.
Result<void> read_jobs_map(Reader& reader, Jobs& jobs) {
  return reader.map("a map", [&jobs](Reader& r, std::string key) -> Result<void> {
    JobRecord job;
    auto read = r.record(JOB_SHAPE, [&job](Reader& fr, std::size_t field) {
      return read_job_field(fr, field, job);
    });
    if (!read) return read;
    // Files are written in key order, so the end is the usual place.
    jobs.insert_or_assign(jobs.end(), std::move(key), std::move(job));
    return {};
  });
}

struct PruneCandidate {
  std::string_view intent_id;
  std::uint64_t updated_at_ms;
};

// How far a record's time lies from `now`, either way.
std::uint64_t distance_from(std::uint64_t time, std::uint64_t now) {
  return time > now ? time - now : now - time;
}

// The order in which the count pass removes records: the time furthest from
// `now` first, equal distances in their (key) order. With a clock that never
// went back this is the oldest first; a record stamped after `now` was
// written while the clock ran ahead and goes by how far ahead it is, so
// neither a small step back nor a large one makes the newest attempt go
// before records that are days old.
void sort_prune_candidates(std::vector<PruneCandidate>& candidates, std::uint64_t now) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [now](const PruneCandidate& a, const PruneCandidate& b) {
                     return distance_from(a.updated_at_ms, now) >
                            distance_from(b.updated_at_ms, now);
                   });
}

void write_job(json::Writer& w, const JobRecord& job) {
  w.begin_object();
  w.key("intent_id");
  w.string(job.intent_id);
  w.key("payload_sha256");
  w.string(job.payload_sha256);
  w.key("state");
  w.string(job.state);
  w.key("printer");
  w.string(job.printer);
  w.key("os_job_id");
  w.string(job.os_job_id);
  w.key("created_at_ms");
  w.u64(job.created_at_ms);
  w.key("updated_at_ms");
  w.u64(job.updated_at_ms);
  w.key("error_code");
  w.string(job.error_code);
  w.key("error_message");
  w.string(job.error_message);
  w.end_object();
}

}  // namespace

HostLedger new_ledger() {
  HostLedger ledger;
  ledger.updated_at_ms = now_ms();
  return ledger;
}

json::Result<HostLedger> parse_ledger(std::string_view bytes) {
  HostLedger ledger;
  Reader reader(bytes);
  auto read = reader.record(LEDGER_SHAPE, [&ledger](Reader& r, std::size_t field) -> Result<void> {
    switch (field) {
      case 0: return read_into(r.u32(), ledger.schema);
      case 1: return read_into(r.u64(), ledger.updated_at_ms);
      case 2: return read_jobs_map(r, ledger.jobs);
      default: return r.skip();
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  if (auto end = reader.end(); !end) return std::unexpected(std::move(end.error()));
  return ledger;
}

std::string encode_ledger(const HostLedger& ledger) {
  std::string out;
  // About 400 bytes per record in the usual case; one allocation for most files.
  out.reserve(128 + ledger.jobs.size() * 512);
  json::Writer w(out, json::Writer::Style::Pretty);
  w.begin_object();
  w.key("schema");
  w.u64(ledger.schema);
  w.key("updated_at_ms");
  w.u64(ledger.updated_at_ms);
  w.key("jobs");
  w.begin_object();
  for (const auto& [intent_id, job] : ledger.jobs) {
    w.key(intent_id);
    write_job(w, job);
  }
  w.end_object();
  w.end_object();
  return out;
}

ApiResult<HostLedger> load_ledger(const std::filesystem::path& state_dir) {
  const std::filesystem::path path = state_dir / LEDGER_FILE;
  auto cannot_read = [](const SysError& error) {
    return ApiError{code::STATE_UNAVAILABLE, "Cannot read print-helper state: " + error.text()};
  };
  auto bytes = read_whole_file(path.string());
  if (!bytes) {
    if (bytes.error().code == ENOENT) return new_ledger();
    return std::unexpected(cannot_read(bytes.error()));
  }

  auto ledger = parse_ledger(*bytes);
  if (!ledger) {
    return std::unexpected(api_error(code::STATE_CORRUPT, "The print-helper ledger is unreadable."));
  }
  if (ledger->schema != LEDGER_SCHEMA) {
    return std::unexpected(api_error(code::STATE_VERSION,
                                     "The print-helper state was created by an incompatible version."));
  }
  return std::move(*ledger);
}

bool recover_dispatching(HostLedger& ledger, std::uint64_t now) {
  bool changed = false;
  for (auto& [intent_id, job] : ledger.jobs) {
    if (job.state != state::DISPATCHING) continue;
    job.state = state::UNKNOWN;
    job.error_code = code::HOST_RESTARTED;
    job.error_message = RESTARTED_MESSAGE;
    job.updated_at_ms = now;
    changed = true;
  }
  return changed;
}

bool prune_ledger(HostLedger& ledger, std::uint64_t now) {
  Jobs& jobs = ledger.jobs;
  const std::size_t before = jobs.size();

  // Age pass; before the retention period has passed since the epoch nothing is old.
  if (now >= LEDGER_RETENTION_MS) {
    const std::uint64_t cutoff = now - LEDGER_RETENTION_MS;
    std::erase_if(jobs, [cutoff](const auto& entry) {
      return entry.second.state != state::DISPATCHING && entry.second.updated_at_ms < cutoff;
    });
  }

  // Count pass: non-dispatching records go, those furthest in time from now
  // first, until 5000 remain.
  if (jobs.size() > LEDGER_MAX_RECORDS) {
    std::vector<PruneCandidate> candidates;
    candidates.reserve(jobs.size());
    for (const auto& [intent_id, job] : jobs) {
      if (job.state != state::DISPATCHING) candidates.push_back({intent_id, job.updated_at_ms});
    }
    sort_prune_candidates(candidates, now);
    const std::size_t excess = jobs.size() - LEDGER_MAX_RECORDS;
    const std::size_t remove = std::min(excess, candidates.size());
    for (std::size_t i = 0; i < remove; ++i) {
      // The key is looked up before its node (and the view into it) goes away.
      jobs.erase(jobs.find(candidates[i].intent_id));
    }
  }

  const bool changed = jobs.size() != before;
  if (changed) ledger.updated_at_ms = now;
  return changed;
}

ApiResult<void> save_ledger(const std::filesystem::path& state_dir, const LedgerLock& lock,
                            const HostLedger& ledger) {
  const auto failed = [](const SysError& error) {
    return std::unexpected(ApiError{code::STATE_UNAVAILABLE, "Cannot save print-helper state: " + error.text()});
  };
  // The encoding cannot fail: every text held in a ledger is UTF-8 already
  // (the reader checks what it loads; handlers store checked texts).
  const std::string bytes = encode_ledger(ledger);
  // What is on disk must always read back: a document past the reader's
  // bound is never written, and the previous file stays.
  if (bytes.size() > WHOLE_FILE_MAX_BYTES) return failed(sys_error(EFBIG));
  if (auto held = lock.check_still_held(); !held) return failed(held.error());
  if (auto written = write_atomically(state_dir / LEDGER_FILE, bytes); !written) return failed(written.error());
  return {};
}

ApiResult<HostLedger> load_phase(const std::filesystem::path& state_dir, const LedgerLock& lock) {
  auto ledger = load_ledger(state_dir);
  if (!ledger) return ledger;
  const std::uint64_t now = now_ms();
  const bool recovered = recover_dispatching(*ledger, now);
  const bool pruned = prune_ledger(*ledger, now);
  ledger->updated_at_ms = now;
  if (recovered || pruned) {
    if (auto saved = save_ledger(state_dir, lock, *ledger); !saved) return std::unexpected(saved.error());
  }
  return ledger;
}

json::Value job_record_to_value(const JobRecord& record) {
  json::Object object;
  object.emplace("intent_id", record.intent_id);
  object.emplace("payload_sha256", record.payload_sha256);
  object.emplace("state", record.state);
  object.emplace("printer", record.printer);
  object.emplace("os_job_id", record.os_job_id);
  object.emplace("created_at_ms", record.created_at_ms);
  object.emplace("updated_at_ms", record.updated_at_ms);
  object.emplace("error_code", record.error_code);
  object.emplace("error_message", record.error_message);
  return json::Value(std::move(object));
}

}  // namespace qv::host
