/*
 * Reads and writes the status application's JSON records through the qv json Reader and Writer.
 * Each record has a table of field names, and a field's position in that table is the index its
 * record callback switches on. A table and its switch must therefore list the fields in the same
 * order, with the last entry taken by default. read_document wraps every reader: it fills a
 * value-initialized record, requires the document to end after it, and turns any json error into a
 * ReadError that carries only its text. write_snapshot emits the Snapshot's keys in the same order
 * as its table.
 */
#include "status_records.h"

#include <array>
#include <utility>

#include "qv/utf8.h"

namespace qv::bridge {
namespace {

using json::Field;
using json::Presence;
using json::Reader;
using json::RecordShape;
using json::Result;
using json::Writer;

// Positions here are the case numbers in read_snapshot; last_contact_ms (case 5) and warning
// (default) are read through nullable, so a null leaves them empty.
constexpr std::array<Field, 7> SNAPSHOT_FIELDS{{
    {"host_path", Presence::Required},
    {"host_installed", Presence::Required},
    {"browser_registered", Presence::Required},
    {"queues", Presence::Required},
    {"jobs", Presence::Required},
    {"last_contact_ms", Presence::Optional},
    {"warning", Presence::Optional},
}};
constexpr RecordShape SNAPSHOT_SHAPE{"Snapshot", SNAPSHOT_FIELDS};

constexpr std::array<Field, 3> PRINTER_QUEUE_FIELDS{{
    {"name", Presence::Required},
    {"enabled", Presence::Required},
    {"state", Presence::Required},
}};
constexpr RecordShape PRINTER_QUEUE_SHAPE{"PrinterQueue", PRINTER_QUEUE_FIELDS};

// Order matches read_job_record's switch; os_job_id and error_code are marked Defaulted, and when
// they are not read they keep the empty strings of the JobRecord the caller made.
constexpr std::array<Field, 6> JOB_RECORD_FIELDS{{
    {"intent_id", Presence::Required},
    {"state", Presence::Required},
    {"printer", Presence::Required},
    {"os_job_id", Presence::Defaulted},
    {"updated_at_ms", Presence::Required},
    {"error_code", Presence::Defaulted},
}};
constexpr RecordShape JOB_RECORD_SHAPE{"JobRecord", JOB_RECORD_FIELDS};

constexpr std::array<Field, 2> HOST_LEDGER_FIELDS{{
    {"schema", Presence::Required},
    {"jobs", Presence::Defaulted},
}};
constexpr RecordShape HOST_LEDGER_SHAPE{"HostLedger", HOST_LEDGER_FIELDS};

constexpr std::array<Field, 1> BRIDGE_ACTIVITY_FIELDS{{
    {"last_contact_ms", Presence::Required},
}};
constexpr RecordShape BRIDGE_ACTIVITY_SHAPE{"BridgeActivity", BRIDGE_ACTIVITY_FIELDS};

constexpr std::array<Field, 4> NATIVE_MANIFEST_FIELDS{{
    {"name", Presence::Required},
    {"path", Presence::Required},
    {"type", Presence::Required},
    {"allowed_origins", Presence::Defaulted},
}};
constexpr RecordShape NATIVE_MANIFEST_SHAPE{"NativeManifest", NATIVE_MANIFEST_FIELDS};

// Stores a successful read in `target`; passes an error on.
template <class T>
Result<void> into(T& target, Result<T> read) {
  if (!read) return std::unexpected(std::move(read.error()));
  target = std::move(*read);
  return {};
}

// A value that may be null: null leaves `target` absent.
template <class T, class ReadFn>
Result<void> nullable(Reader& r, std::optional<T>& target, ReadFn read) {
  // A failed null check is passed on as it is. A null resets target even if it already held a
  // value; otherwise read() reads the value that follows.
  auto is_null = r.null_if_next();
  if (!is_null) return std::unexpected(std::move(is_null.error()));
  if (*is_null) {
    target.reset();
    return {};
  }
  auto value = read();
  if (!value) return std::unexpected(std::move(value.error()));
  target = std::move(*value);
  return {};
}

Result<void> read_printer_queue(Reader& r, PrinterQueue& queue) {
  return r.record(PRINTER_QUEUE_SHAPE, [&](Reader& in, std::size_t field) -> Result<void> {
    switch (field) {
      case 0: return into(queue.name, in.string());
      case 1: return into(queue.enabled, in.boolean());
      default: return into(queue.state, in.string());
    }
  });
}

// Each element is read into a fresh PrinterQueue and then appended. On an element's error the
// queues already appended stay in the vector, but read_document then discards the whole record.
Result<void> read_printer_queues(Reader& r, std::vector<PrinterQueue>& queues) {
  return r.sequence("a sequence", [&](Reader& in) -> Result<void> {
    PrinterQueue queue;
    if (auto ok = read_printer_queue(in, queue); !ok) return ok;
    queues.push_back(std::move(queue));
    return {};
  });
}

Result<void> read_job_record(Reader& r, JobRecord& job) {
  return r.record(JOB_RECORD_SHAPE, [&](Reader& in, std::size_t field) -> Result<void> {
    switch (field) {
      case 0: return into(job.intent_id, in.string());
      case 1: return into(job.state, in.string());
      case 2: return into(job.printer, in.string());
      case 3: return into(job.os_job_id, in.string());
      case 4: return into(job.updated_at_ms, in.u64());
      default: return into(job.error_code, in.string());
    }
  });
}

Result<void> read_job_records(Reader& r, std::vector<JobRecord>& jobs) {
  return r.sequence("a sequence", [&](Reader& in) -> Result<void> {
    JobRecord job;
    if (auto ok = read_job_record(in, job); !ok) return ok;
    jobs.push_back(std::move(job));
    return {};
  });
}

Result<void> read_strings(Reader& r, std::vector<std::string>& texts) {
  return r.sequence("a sequence", [&](Reader& in) -> Result<void> {
    auto text = in.string();
    if (!text) return std::unexpected(std::move(text.error()));
    texts.push_back(std::move(*text));
    return {};
  });
}

// Reads one whole document with `read_record`, which fills `record`.
template <class T, class ReadRecord>
std::expected<T, ReadError> read_document(std::string_view document, ReadRecord read_record) {
  Reader r(document);
  // Value-initialized so that any field the callback never sets keeps its default.
  T record{};
  auto ok = read_record(r, record);
  // end() is checked only after a successful record, so the error reported is the record's own;
  // end() rejects anything but white space after the record.
  if (ok) ok = r.end();
  if (!ok) return std::unexpected(ReadError{ok.error().text()});
  return record;
}

// Key order matches PRINTER_QUEUE_FIELDS, as write_job_record's matches JOB_RECORD_FIELDS.
void write_printer_queue(Writer& w, const PrinterQueue& queue) {
  w.begin_object();
  w.key("name");
  w.string(queue.name);
  w.key("enabled");
  w.boolean(queue.enabled);
  w.key("state");
  w.string(queue.state);
  w.end_object();
}

void write_job_record(Writer& w, const JobRecord& job) {
  w.begin_object();
  w.key("intent_id");
  w.string(job.intent_id);
  w.key("state");
  w.string(job.state);
  w.key("printer");
  w.string(job.printer);
  w.key("os_job_id");
  w.string(job.os_job_id);
  w.key("updated_at_ms");
  w.u64(job.updated_at_ms);
  w.key("error_code");
  w.string(job.error_code);
  w.end_object();
}

void write_snapshot_jobs(Writer& w, const std::vector<JobRecord>& jobs) {
  w.key("jobs");
  w.begin_array();
  for (const JobRecord& job : jobs) write_job_record(w, job);
  w.end_array();
}

// An absent value becomes an explicit null rather than a missing key, and read_snapshot's nullable
// reads that null back as absent.
void write_snapshot_last_contact(Writer& w, const std::optional<std::uint64_t>& last_contact_ms) {
  w.key("last_contact_ms");
  if (last_contact_ms) {
    w.u64(*last_contact_ms);
  } else {
    w.null();
  }
}

void write_snapshot_warning(Writer& w, const std::optional<std::string>& warning) {
  w.key("warning");
  if (warning) {
    w.string(*warning);
  } else {
    w.null();
  }
}

}  // namespace

std::expected<void, std::string> write_snapshot(const Snapshot& snapshot, std::string& out) {
  Writer w(out);
  w.begin_object();
  w.key("host_path");
  // The check comes after the key is written and before the value, so on failure `out` ends with
  // the "host_path" key and no value.
  if (!utf8::valid(snapshot.host_path)) {
    return std::unexpected(std::string("path contains invalid UTF-8 characters"));
  }
  w.string(snapshot.host_path);
  w.key("host_installed");
  w.boolean(snapshot.host_installed);
  w.key("browser_registered");
  w.boolean(snapshot.browser_registered);
  w.key("queues");
  w.begin_array();
  for (const PrinterQueue& queue : snapshot.queues) write_printer_queue(w, queue);
  w.end_array();
  write_snapshot_jobs(w, snapshot.jobs);
  write_snapshot_last_contact(w, snapshot.last_contact_ms);
  write_snapshot_warning(w, snapshot.warning);
  w.end_object();
  return {};
}

// Queues and jobs are appended to the vectors of the Snapshot being built, which start empty.
std::expected<Snapshot, ReadError> read_snapshot(std::string_view document) {
  return read_document<Snapshot>(document, [](Reader& r, Snapshot& s) {
    return r.record(SNAPSHOT_SHAPE, [&](Reader& in, std::size_t field) -> Result<void> {
      switch (field) {
        case 0: return into(s.host_path, in.string("path string"));
        case 1: return into(s.host_installed, in.boolean());
        case 2: return into(s.browser_registered, in.boolean());
        case 3: return read_printer_queues(in, s.queues);
        case 4: return read_job_records(in, s.jobs);
        case 5: return nullable(in, s.last_contact_ms, [&] { return in.u64(); });
        default: return nullable(in, s.warning, [&] { return in.string(); });
      }
    });
  });
}

std::expected<HostLedger, ReadError> read_host_ledger(std::string_view document) {
  return read_document<HostLedger>(document, [](Reader& r, HostLedger& ledger) {
    return r.record(HOST_LEDGER_SHAPE, [&](Reader& in, std::size_t field) -> Result<void> {
      // Field 0 is schema. The only other field in HOST_LEDGER_FIELDS is jobs, read as a map from
      // member name to JobRecord.
      if (field == 0) return into(ledger.schema, in.u32());
      return in.map("a map", [&](Reader& member, std::string key) -> Result<void> {
        JobRecord job;
        if (auto ok = read_job_record(member, job); !ok) return ok;
        // A repeated member name: the later entry replaces the earlier one.
        ledger.jobs.insert_or_assign(std::move(key), std::move(job));
        return {};
      });
    });
  });
}

std::expected<BridgeActivity, ReadError> read_bridge_activity(std::string_view document) {
  return read_document<BridgeActivity>(document, [](Reader& r, BridgeActivity& activity) {
    // BridgeActivity has a single field, so the index is ignored.
    return r.record(BRIDGE_ACTIVITY_SHAPE, [&](Reader& in, std::size_t) -> Result<void> {
      return into(activity.last_contact_ms, in.u64());
    });
  });
}

std::expected<NativeManifest, ReadError> read_native_manifest(std::string_view document) {
  return read_document<NativeManifest>(document, [](Reader& r, NativeManifest& manifest) {
    return r.record(NATIVE_MANIFEST_SHAPE, [&](Reader& in, std::size_t field) -> Result<void> {
      switch (field) {
        case 0: return into(manifest.name, in.string());
        case 1: return into(manifest.path, in.string());
        case 2: return into(manifest.type, in.string());
        // allowed_origins is the default case, read as a sequence of strings appended to the
        // manifest.
        default: return read_strings(in, manifest.allowed_origins);
      }
    });
  });
}

}  // namespace qv::bridge
