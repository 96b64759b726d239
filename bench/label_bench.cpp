// Label validation speed and the host's peak memory.
//
// 1. Our validation of a submitted label (strict base64 decode, full PNG
//    decode row by row, SHA-256 fingerprint: check_submit_request) against an
//    anchor doing the same work with the standard libraries (OpenSSL's
//    EVP_DecodeBlock, libpng's row-by-row decode, OpenSSL SHA-256), for the
//    largest label the host takes (an incompressible PNG of almost 5 MiB) and
//    for a typical 4 x 6 inch label at 203 dpi (812 x 1218). Medians of
//    interleaved runs, and their ratio (goal: at most 1.0).
// 2. The peak resident memory of the real host binary answering a submit of
//    a 10000 x 10000 RGBA label and of the largest label (goal: below 64 MiB),
//    its VmHWM read while it waits for the next message.
//
// Usage: label_bench [--quick]
#include <fcntl.h>
#include <openssl/evp.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "label_png.h"
#include "qv/json.h"
#include "submission.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using qv::host::SubmitRequest;
using qv::labels::make_png;
using qv::labels::Pattern;
using qv::labels::PngSpec;

// ------------------------------------------------------------ the anchor

struct MemoryReader {
  const unsigned char* data;
  std::size_t size;
  std::size_t at = 0;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (r->size - r->at < length) png_error(png, "read past the end");
  std::memcpy(out, r->data + r->at, length);
  r->at += length;
}

// libpng's full decode, one reused row buffer; false when libpng refuses.
bool libpng_decode(const std::string& bytes, std::uint32_t& width, std::uint32_t& height) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_infop end = png_create_info_struct(png);
  std::vector<unsigned char> row;
  bool ok = false;
  if (setjmp(png_jmpbuf(png)) == 0) {
    MemoryReader reader{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
    png_set_read_fn(png, &reader, read_from_memory);
    png_set_user_limits(png, 10000, 10000);
    png_read_info(png, info);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    row.resize(png_get_rowbytes(png, info));
    for (int pass = 0; pass < passes; ++pass) {
      for (std::uint32_t y = 0; y < height; ++y) png_read_row(png, row.data(), nullptr);
    }
    png_read_end(png, end);
    ok = true;
  }
  png_destroy_read_struct(&png, &info, &end);
  return ok;
}

// The same work with the standard libraries: base64 (EVP_DecodeBlock, which
// writes the padding as zero bytes, so they are cut off), the libpng decode
// and SHA-256 of the fingerprint's bytes.
std::string anchor_validate(const SubmitRequest& r) {
  const std::string& text = r.payload.base64;
  std::string png(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(png.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  png.resize(static_cast<std::size_t>(n) - padding);
  std::uint32_t w = 0, h = 0;
  if (!libpng_decode(png, w, h) || w != r.payload.width_px || h != r.payload.height_px) return {};

  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
  EVP_DigestUpdate(md, png.data(), png.size());
  EVP_DigestUpdate(md, r.printer.data(), r.printer.size());
  const unsigned char tail[6] = {static_cast<unsigned char>(r.dpi), static_cast<unsigned char>(r.dpi >> 8),
                                 static_cast<unsigned char>(r.dpi >> 16), static_cast<unsigned char>(r.dpi >> 24),
                                 static_cast<unsigned char>(r.copies), static_cast<unsigned char>(r.copies >> 8)};
  EVP_DigestUpdate(md, tail, sizeof tail);
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_DigestFinal_ex(md, digest, &length);
  EVP_MD_CTX_free(md);
  return std::string(reinterpret_cast<char*>(digest), length);
}

// ------------------------------------------------------------ timing

double ms_of(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

SubmitRequest request_for(const std::string& png, std::uint32_t w, std::uint32_t h) {
  SubmitRequest r;
  r.intent_id = "bench-1";
  r.printer = "Office";
  r.title = "Benchmark label";
  r.copies = 1;
  r.dpi = 203;
  r.payload = {"png", qv::labels::to_base64(png), w, h};
  return r;
}

bool compare(const char* name, const std::string& png, std::uint32_t w, std::uint32_t h, int runs) {
  const SubmitRequest r = request_for(png, w, h);
  auto ours = qv::host::check_submit_request(r);
  if (!ours || anchor_validate(r).empty()) {
    std::printf("%s: the label does not validate (%s)\n", name, ours ? "anchor" : ours.error().message.c_str());
    return false;
  }
  std::vector<double> our_ms, anchor_ms;
  for (int i = 0; i < runs; ++i) {
    our_ms.push_back(ms_of([&] {
      auto checked = qv::host::check_submit_request(r);
      if (!checked) std::abort();
    }));
    anchor_ms.push_back(ms_of([&] {
      if (anchor_validate(r).empty()) std::abort();
    }));
  }
  const double o = median(our_ms), a = median(anchor_ms);
  std::printf("%-34s png %9zu B  base64 %9zu chars  ours %8.3f ms  anchor %8.3f ms  ratio %.3f (goal <= 1.0)\n",
              name, png.size(), r.payload.base64.size(), o, a, o / a);
  return true;
}

// The largest incompressible label within MAX_PNG_BYTES.
std::string largest_label(std::uint32_t& w, std::uint32_t& h) {
  w = 2048;
  h = static_cast<std::uint32_t>(qv::host::MAX_PNG_BYTES / (w + 1));
  for (;; h -= 2) {
    std::string png = make_png(PngSpec{.width = w, .height = h, .pattern = Pattern::Noise, .seed = 42});
    if (png.size() <= qv::host::MAX_PNG_BYTES) return png;
  }
}

// ------------------------------------------------------------ host memory

std::string frame(const std::string& body) {
  const auto length = static_cast<std::uint32_t>(body.size());
  std::string out(reinterpret_cast<const char*>(&length), 4);
  return out + body;
}

// Runs the host on one submit and gives its peak resident memory in KiB
// (VmHWM), or -1.
long host_peak_kib(const std::string& png, std::uint32_t w, std::uint32_t h, std::string& answer) {
  const fs::path home = fs::temp_directory_path() / ("qv-label-bench-" + std::to_string(::getpid()));
  fs::create_directories(home);
  qv::json::Object raster{{"format", "png"},
                          {"base64", qv::labels::to_base64(png)},
                          {"width_px", std::uint64_t{w}},
                          {"height_px", std::uint64_t{h}}};
  qv::json::Object payload{{"intent_id", "bench-" + std::to_string(w) + "x" + std::to_string(h)},
                           {"printer", "qv-bench-no-such-queue"},
                           {"title", "Benchmark label"},
                           {"dpi", std::uint64_t{203}},
                           {"payload", raster}};
  qv::json::Object request{{"protocol", std::uint64_t{1}},
                           {"request_id", "bench"},
                           {"type", "submit"},
                           {"payload", payload}};
  const std::string input = frame(qv::json::to_compact(request));

  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> env_text = {"HOME=" + home.string(), "PATH=/usr/bin:/bin"};
  if (const char* cups = std::getenv("CUPS_SERVER")) env_text.push_back(std::string("CUPS_SERVER=") + cups);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = QV_HOST_BINARY;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) return -1;

  // Write the request, read the one response, and read the host's peak
  // memory while it waits for the next message; then end it. (wait4's
  // ru_maxrss would not do: a child started by vfork-style posix_spawn is
  // charged the parent's resident size up to its exec.)
  for (std::size_t at = 0; at < input.size();) {
    const ssize_t n = ::write(in[1], input.data() + at, input.size() - at);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  answer.clear();
  char buffer[4096];
  auto have_response = [&] {
    if (answer.size() < 4) return false;
    std::uint32_t length = 0;
    std::memcpy(&length, answer.data(), 4);
    return answer.size() >= 4 + std::size_t{length};
  };
  while (!have_response()) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  long peak_kib = -1;
  std::FILE* status_file = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (status_file != nullptr) {
    char line[256];
    while (std::fgets(line, sizeof line, status_file) != nullptr) {
      if (std::strncmp(line, "VmHWM:", 6) == 0) peak_kib = std::strtol(line + 6, nullptr, 10);
    }
    std::fclose(status_file);
  }
  ::close(in[1]);
  while (::read(out[0], buffer, sizeof buffer) > 0) {
  }
  ::close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  fs::remove_all(home);
  if (answer.size() >= 4) answer.erase(0, 4);
  return peak_kib;
}

void report_host_memory(const char* name, const std::string& png, std::uint32_t w, std::uint32_t h) {
  std::string answer;
  const long kib = host_peak_kib(png, w, h, answer);
  std::printf("%-34s png %9zu B  host peak RSS %7.1f MiB (goal < 64 MiB)\n  answer: %s\n", name, png.size(),
              kib / 1024.0, answer.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  const int large_runs = quick ? 3 : 21;
  const int typical_runs = quick ? 5 : 101;

  std::uint32_t lw = 0, lh = 0;
  const std::string largest = largest_label(lw, lh);
  const std::string typical1 =
      make_png(PngSpec{.width = 812, .height = 1218, .bit_depth = 1, .pattern = Pattern::Label});
  const std::string typical8 = make_png(PngSpec{.width = 812, .height = 1218, .pattern = Pattern::Label});

  std::printf("label validation: base64 decode + full PNG decode + SHA-256, medians of interleaved runs\n");
  bool ok = compare(("largest, noise " + std::to_string(lw) + "x" + std::to_string(lh) + " gray8").c_str(), largest,
                    lw, lh, large_runs);
  ok &= compare("typical 812x1218 1-bit label", typical1, 812, 1218, typical_runs);
  ok &= compare("typical 812x1218 8-bit gray label", typical8, 812, 1218, typical_runs);

  std::printf("\nhost process memory (one submit to a missing queue)\n");
  const std::string huge = make_png(PngSpec{.width = 10000,
                                            .height = 10000,
                                            .color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA,
                                            .pattern = Pattern::Blank});
  report_host_memory("10000x10000 RGBA8 blank label", huge, 10000, 10000);
  report_host_memory("largest noise label", largest, lw, lh);
  return ok ? 0 : 1;
}
