// How long a request's ledger work takes on a full ledger (5000 records, as
// the host writes them): reading the file form, recovery, pruning and
// writing it again, measured against RapidJSON reading the same bytes into a
// document and writing it back pretty-printed.
//
//   ledger_bench [runs]    (default 21)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "clock.h"
#include "ledger.h"

namespace {

using qv::host::HostLedger;
using qv::host::JobRecord;
using Clock = std::chrono::steady_clock;

// A deterministic stand-in for the digests and ids the extension sends.
std::string hex_digits(std::uint64_t seed, std::size_t count) {
  // Each loop step shifts and xors the 64-bit state, and its low four bits pick one lowercase hex
  // digit. The same seed always gives the same string.
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < count; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s += digits[x & 15];
  }
  return s;
}

// Builds LEDGER_MAX_RECORDS records, one for each i. Each record's intent id, digest and printer
// come from i, so every run builds the same ledger apart from the times taken from `now`.
HostLedger full_ledger(std::uint64_t now) {
  HostLedger ledger;
  ledger.updated_at_ms = now;
  for (std::uint64_t i = 0; i < qv::host::LEDGER_MAX_RECORDS; ++i) {
    JobRecord r;
    const std::string h = hex_digits(i, 32);
    // The 32 hex digits are split 8-4-4-12 behind "label-".
    r.intent_id = "label-" + h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 12);
    // The digest uses seed i + 1'000'000, so for these counts its seed range never overlaps the
    // seeds used for the ids.
    r.payload_sha256 = hex_digits(i + 1'000'000, 64);
    r.printer = i % 3 == 0 ? "Label_Printer_4x6" : "Office";
    // Creation times are 397 s apart, starting 2,000,000 s before `now`. Even for i = 4999 that is
    // 1,984,603,000 ms, so every record still lies in the past.
    r.created_at_ms = now - 2'000'000'000 + i * 397'000;
    r.updated_at_ms = r.created_at_ms + 4'500;
    // Out of every 20 records, 2 are FAILED, 1 is UNKNOWN, 5 are SUBMITTED with an OS job id and
    // 12 are COMPLETED.
    switch (i % 20) {
      case 0:
      case 1:
        r.state = "FAILED";
        r.error_code = "SUBMISSION_REJECTED";
        r.error_message = "The print system refused the job: lp: The printer or class does not exist.";
        break;
      case 2:
        r.state = "UNKNOWN";
        r.error_code = "HOST_RESTARTED";
        r.error_message = "The helper restarted before the operating system acknowledged this job.";
        break;
      case 3:
      case 4:
      case 5:
      case 6:
      case 7:
        r.state = "SUBMITTED";
        r.os_job_id = r.printer + "-" + std::to_string(1000 + i);
        break;
      default:
        r.state = "COMPLETED";
        r.os_job_id = r.printer + "-" + std::to_string(1000 + i);
        break;
    }
    // The key is copied before `r` is moved. The order in which emplace's arguments are evaluated
    // is unspecified, so reading r.intent_id in the same call could see a moved-from string.
    std::string key = r.intent_id;
    ledger.jobs.emplace(std::move(key), std::move(r));
  }
  return ledger;
}

// Returns the upper middle element when the size is even. main keeps `runs` at 1 or more, so `v`
// is never empty here.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // A missing number, a non-numeric one or one below 1 all become at least 1 run, because atoi
  // gives 0 for text.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  const std::uint64_t now = qv::host::now_ms();
  // The file form is encoded once, and both sides read these same bytes in every round.
  const std::string bytes = qv::host::encode_ledger(full_ledger(now));

  // The output sizes are added to `sink`, and main's exit status depends on it, so the timed work
  // has an observable result.
  std::size_t sink = 0;
  std::string ours_out, theirs_out;
  std::vector<double> ours, theirs;
  // One untimed round each first, to warm caches and the allocator.
  for (int run = -1; run < runs; ++run) {
    {
      // The timing covers the whole host path: parse, recovery, pruning and encoding again.
      const auto start = Clock::now();
      auto ledger = qv::host::parse_ledger(bytes);
      if (!ledger) {
        std::fprintf(stderr, "ledger does not read: %s\n", ledger.error().text().c_str());
        return 1;
      }
      qv::host::recover_dispatching(*ledger, now);
      qv::host::prune_ledger(*ledger, now);
      std::string out = qv::host::encode_ledger(*ledger);
      const double ms = ms_since(start);
      sink += out.size();
      if (run >= 0) ours.push_back(ms);
      ours_out = std::move(out);
    }
    {
      const auto start = Clock::now();
      rapidjson::Document document;
      document.Parse(bytes.data(), bytes.size());
      if (document.HasParseError()) {
        std::fprintf(stderr, "RapidJSON cannot read the ledger\n");
        return 1;
      }
      rapidjson::StringBuffer buffer;
      rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
      // Two-space pretty output, so that RapidJSON's text can be compared byte for byte with the
      // host's encoding.
      writer.SetIndent(' ', 2);
      document.Accept(writer);
      std::string out(buffer.GetString(), buffer.GetSize());
      const double ms = ms_since(start);
      sink += out.size();
      if (run >= 0) theirs.push_back(ms);
      theirs_out = std::move(out);
    }
  }

  const double ours_ms = median(ours);
  const double theirs_ms = median(theirs);
  std::printf("ledger: %zu records, %zu bytes\n", qv::host::LEDGER_MAX_RECORDS, bytes.size());
  // Prints "yes" only when both outputs match each other and the input. That means recovery and
  // pruning changed nothing and both writers produce the same layout.
  std::printf("outputs identical: %s\n", ours_out == theirs_out && ours_out == bytes ? "yes" : "no");
  std::printf("host load+recover+prune+encode: median %.3f ms over %d runs\n", ours_ms, runs);
  std::printf("rapidjson parse+pretty write:   median %.3f ms over %d runs\n", theirs_ms, runs);
  std::printf("ratio ours/rapidjson: %.2f\n", ours_ms / theirs_ms);
  return sink == 0 ? 1 : 0;
}
