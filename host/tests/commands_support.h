// Helpers shared by the black-box tests of the print-command handlers:
// ledger files written by hand, responses picked apart, fake lpstat scripts.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host_harness.h"
#include "qv/json.h"

namespace qv::test::commands {

struct LedgerRecord {
  std::string intent_id;
  std::string state;
  std::string printer;
  std::string os_job_id;
  std::uint64_t created_at_ms = 0;
  std::uint64_t updated_at_ms = 0;
};

inline std::uint64_t wall_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

inline std::string json_text(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

// The pretty file form of a ledger (records in the given order, which the
// callers keep sorted by intent id).
inline std::string pretty_ledger(std::uint64_t updated_at_ms, const std::vector<LedgerRecord>& records) {
  std::string out = "{\n  \"schema\": 1,\n  \"updated_at_ms\": " + std::to_string(updated_at_ms) + ",\n";
  if (records.empty()) return out + "  \"jobs\": {}\n}";
  out += "  \"jobs\": {\n";
  for (std::size_t i = 0; i < records.size(); ++i) {
    const LedgerRecord& r = records[i];
    out += "    " + json_text(r.intent_id) + ": {\n";
    out += "      \"intent_id\": " + json_text(r.intent_id) + ",\n";
    out += "      \"payload_sha256\": \"" + std::string(64, 'b') + "\",\n";
    out += "      \"state\": " + json_text(r.state) + ",\n";
    out += "      \"printer\": " + json_text(r.printer) + ",\n";
    out += "      \"os_job_id\": " + json_text(r.os_job_id) + ",\n";
    out += "      \"created_at_ms\": " + std::to_string(r.created_at_ms) + ",\n";
    out += "      \"updated_at_ms\": " + std::to_string(r.updated_at_ms) + ",\n";
    out += "      \"error_code\": \"\",\n";
    out += "      \"error_message\": \"\"\n";
    out += i + 1 < records.size() ? "    },\n" : "    }\n";
  }
  return out + "  }\n}";
}

inline std::filesystem::path ledger_path(const std::filesystem::path& home) {
  return state_dir_of(home) / "ledger.json";
}

// Writes ledger.json into the home's state folder (folder 0700, file 0600).
inline void write_ledger(const std::filesystem::path& home, std::string_view text) {
  const auto path = ledger_path(home);
  write_file(path, text);
  ::chmod(path.parent_path().c_str(), 0700);
  ::chmod(path.c_str(), 0600);
}

// A record written now (so that pruning keeps it), SUBMITTED unless given.
inline LedgerRecord fresh_record(std::string intent_id, std::string printer, std::string os_job_id,
                                 std::string state = "SUBMITTED") {
  const std::uint64_t now = wall_ms();
  return LedgerRecord{std::move(intent_id), std::move(state), std::move(printer), std::move(os_job_id),
                      now - 2000, now - 1000};
}

inline const json::Value* member(const json::Value& object, std::string_view key) {
  const json::Object* o = object.as_object();
  if (o == nullptr) return nullptr;
  const auto found = o->find(key);
  return found == o->end() ? nullptr : &found->second;
}

inline std::string text_of(const json::Value* v) {
  return v != nullptr && v->as_string() != nullptr ? *v->as_string() : std::string("<not a string>");
}

inline std::uint64_t number_of(const json::Value* v) {
  return v != nullptr && v->as_number() != nullptr ? v->as_number()->u : 0;
}

// The one response of a run: its result, or the failure noted and null.
inline json::Value only_result(const RunResult& run) {
  EXPECT_EQ(run.responses.size(), 1u) << run.exit.stderr_text;
  if (run.responses.size() != 1) return {};
  const json::Value response = parse_json(run.responses[0]);
  const json::Value* ok = member(response, "ok");
  EXPECT_TRUE(ok != nullptr && ok->as_bool() != nullptr && *ok->as_bool()) << run.responses[0];
  const json::Value* result = member(response, "result");
  return result != nullptr ? *result : json::Value();
}

// The one response's error as "CODE: message".
inline std::string only_error(const RunResult& run) {
  EXPECT_EQ(run.responses.size(), 1u) << run.exit.stderr_text;
  if (run.responses.size() != 1) return "<no response>";
  const json::Value response = parse_json(run.responses[0]);
  const json::Value* error = member(response, "error");
  if (error == nullptr) return "<no error> " + run.responses[0];
  return text_of(member(*error, "code")) + ": " + text_of(member(*error, "message"));
}

inline std::string get_job_body(std::string_view intent_id) {
  return request_body("r-1", "get_job", "{\"intent_id\":" + json_text(intent_id) + "}");
}

// Host options with the home folder and, when given, a fake over /usr/bin/lpstat.
inline HostOptions host_options(const std::filesystem::path& home, const std::filesystem::path& fake_lpstat = {}) {
  HostOptions options;
  options.home = home;
  if (!fake_lpstat.empty()) options.binds.emplace_back(fake_lpstat.string(), "/usr/bin/lpstat");
  return options;
}

}  // namespace qv::test::commands
