#include "activity.h"

#include "api_error.h"
#include "atomic_file.h"
#include "clock.h"
#include "qv/json.h"

namespace qv::host {

std::string encode_activity(std::uint64_t last_contact_ms) {
  std::string out;
  json::Writer w(out, json::Writer::Style::Pretty);
  w.begin_object();
  w.key("schema");
  w.u64(1);
  w.key("version");
  w.string(HOST_VERSION);
  w.key("protocol");
  w.u64(PROTOCOL_VERSION);
  w.key("last_contact_ms");
  w.u64(last_contact_ms);
  w.end_object();
  return out;
}

void record_contact(const std::filesystem::path& state_dir) {
  // The status window only shows this time; a failed write changes nothing
  // for the request.
  (void)write_atomically(state_dir / "bridge-status.json", encode_activity(now_ms()));
}

}  // namespace qv::host
