// Helpers of the black-box "submit" tests: request bodies, the staged label
// path and the stored record.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "commands_support.h"
#include "fingerprint.h"
#include "host_harness.h"
#include "label_png.h"
#include "qv/json.h"

namespace qv::test::submit {

// The body of a fake lp that accepts the job as Fake-9.
inline const std::string SUBMITTED_OUTPUT = "echo 'request id is Fake-9 (1 file(s))'\n";

// The fields of one submit payload; the defaults make a good request.
struct SubmitSpec {
  std::string intent_id = "intent-1";
  std::string printer = "Office";
  std::string title = "Shipping label";
  std::uint16_t copies = 1;
  std::optional<std::string> media{};
  std::uint32_t dpi = 203;
  std::string png{};  // empty: the default 40 x 30 label
  std::uint32_t width = 40, height = 30;
};

inline const std::string& default_png() {
  static const std::string png = labels::make_png(
      labels::PngSpec{.width = 40, .height = 30, .bit_depth = 1, .pattern = labels::Pattern::Label});
  return png;
}

inline std::string png_of(const SubmitSpec& s) { return s.png.empty() ? default_png() : s.png; }

inline std::string submit_payload(const SubmitSpec& s) {
  json::Object p{{"intent_id", s.intent_id},
                 {"printer", s.printer},
                 {"title", s.title},
                 {"copies", std::uint64_t{s.copies}},
                 {"dpi", std::uint64_t{s.dpi}},
                 {"payload", json::Object{{"format", "png"},
                                          {"base64", labels::to_base64(png_of(s))},
                                          {"width_px", std::uint64_t{s.width}},
                                          {"height_px", std::uint64_t{s.height}}}}};
  if (s.media) p["media"] = *s.media;
  return json::to_compact(p);
}

inline std::string submit_body(const SubmitSpec& s, std::string_view request_id = "r-1") {
  return request_body(request_id, "submit", submit_payload(s));
}

inline std::filesystem::path jobs_dir(const std::filesystem::path& home) { return state_dir_of(home) / "jobs"; }

inline std::filesystem::path staged_path(const std::filesystem::path& home, std::string_view intent_id) {
  return jobs_dir(home) / (host::hex_digest(host::sha256(intent_id)) + ".png");
}

// File names in the staging folder (none when it is absent).
inline std::vector<std::string> staged_files(const std::filesystem::path& home) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(jobs_dir(home), ec)) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

// The record of `intent_id` in ledger.json, or null.
inline json::Value stored_record(const std::filesystem::path& home, std::string_view intent_id) {
  const auto text = read_file(commands::ledger_path(home));
  if (!text) return {};
  const json::Value ledger = parse_json(*text);
  const json::Value* jobs = commands::member(ledger, "jobs");
  const json::Value* record = jobs != nullptr ? commands::member(*jobs, intent_id) : nullptr;
  return record != nullptr ? *record : json::Value();
}

// The ids of every job the scheduler holds for `queue`, finished or not.
inline std::vector<std::string> queued_job_ids(const std::string& queue) {
  std::string out;
  run_command({"lpstat", "-W", "all", "-o", queue}, &out, nullptr, {{"LC_ALL", "C"}});
  std::vector<std::string> ids;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const std::string id = line.substr(0, line.find_first_of(" \t"));
    if (id.rfind(queue + "-", 0) == 0) ids.push_back(id);
  }
  return ids;
}

inline std::string field(const json::Value& v, std::string_view key) {
  return commands::text_of(commands::member(v, key));
}

}  // namespace qv::test::submit
