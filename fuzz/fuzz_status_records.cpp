// The readers of the files the two programs share, and the worker's
// Snapshot: the status application's read_snapshot, read_host_ledger,
// read_bridge_activity and read_native_manifest, and the host's own ledger
// reader and writer.
//
// Properties: a Snapshot that reads is written and reads back equal; a
// ledger that the host reads is written, reads back equal, and the written
// form is a fixed point; the status application reads every ledger and
// activity file that the host writes, with the same values.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "activity.h"
#include "ledger.h"
#include "status_records.h"

namespace {

using namespace qv;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz_status_records: %s %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void require(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

template <class T>
void require_error_text(const std::expected<T, bridge::ReadError>& read) {
  if (!read) require(read.error().text.find(" at line ") != std::string::npos, "error without a position",
                     read.error().text);
}

void check_snapshot(std::string_view doc) {
  auto snapshot = bridge::read_snapshot(doc);
  require_error_text(snapshot);
  if (!snapshot) return;
  std::string written;
  require(bridge::write_snapshot(*snapshot, written).has_value(), "a read Snapshot does not write");
  auto again = bridge::read_snapshot(written);
  require(again.has_value(), "written Snapshot does not read:", written);
  require(*again == *snapshot, "written Snapshot reads differently:", written);
}

// What the host writes, the status application must read the same.
void check_shared_ledger(const host::HostLedger& ledger, const std::string& encoded) {
  auto view = bridge::read_host_ledger(encoded);
  require(view.has_value(), "the status application cannot read the host's ledger:", encoded);
  require(view->schema == ledger.schema && view->jobs.size() == ledger.jobs.size(), "ledger view differs", encoded);
  for (const auto& [intent_id, job] : ledger.jobs) {
    auto it = view->jobs.find(intent_id);
    require(it != view->jobs.end(), "ledger view lost a job", intent_id);
    const bridge::JobRecord& seen = it->second;
    require(seen.intent_id == job.intent_id && seen.state == job.state && seen.printer == job.printer &&
                seen.os_job_id == job.os_job_id && seen.updated_at_ms == job.updated_at_ms &&
                seen.error_code == job.error_code,
            "ledger view of a job differs", intent_id);
  }
}

void check_host_ledger(std::string_view doc) {
  auto ledger = host::parse_ledger(doc);
  if (!ledger) {
    require(!ledger.error().message.empty(), "ledger reading error without a message");
    return;
  }
  const std::string encoded = host::encode_ledger(*ledger);
  require(!encoded.empty() && encoded.back() == '}', "ledger file form ends with its brace", encoded);
  auto again = host::parse_ledger(encoded);
  require(again.has_value(), "written ledger does not read:", encoded);
  require(*again == *ledger, "written ledger reads differently:", encoded);
  require(host::encode_ledger(*again) == encoded, "ledger file form is not a fixed point", encoded);
  check_shared_ledger(*ledger, encoded);
}

void check_activity(std::string_view doc) {
  auto activity = bridge::read_bridge_activity(doc);
  require_error_text(activity);
  // The host's file form with a time taken from the input.
  std::uint64_t t = 0;
  std::memcpy(&t, doc.data(), std::min<std::size_t>(doc.size(), sizeof t));
  const std::string written = host::encode_activity(t);
  auto read = bridge::read_bridge_activity(written);
  require(read.has_value() && read->last_contact_ms == t, "activity file does not read back:", written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  check_snapshot(doc);
  check_host_ledger(doc);
  auto view = bridge::read_host_ledger(doc);
  require_error_text(view);
  check_activity(doc);
  auto manifest = bridge::read_native_manifest(doc);
  require_error_text(manifest);
  return 0;
}
