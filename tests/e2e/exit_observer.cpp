// Exit observer for the end-to-end test: the browser starts this program in
// place of quorvix-print-host; it runs the real host with the browser's own
// standard input, output and error (it never reads or writes the message
// pipes itself), waits for it and records how it ended.
//
// The host is not the browser's child then, only this observer is, so the
// browser's kill of a host that outstays its disconnect (SIGKILL about 2 s
// later) would hit the observer: the record of the host's end is then never
// written, which the driver reports as "the host did not exit".
//
// Records, in the folder named by QV_E2E_EXIT_DIR (nothing is written when
// it is unset), each replaced atomically (temporary file, rename):
//   <host pid>.started  {"pid":N,"start_ms":T,"argv":[...],"cwd":"..."}
//   <host pid>.exit     {"pid":N,"exited":true,"status":S,"signal":0,"end_ms":T}
// The observer exits with the host's exit status (128 + signal number when
// the host was killed).

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qv/process.h"

extern char** environ;

namespace {

std::uint64_t wall_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Writes `content` to dir/name through a temporary file and a rename, so the
// driver never reads half a record. Failures are reported on standard error
// only: the host's run must not depend on them.
void write_record(const char* dir, const std::string& name, const std::string& content) {
  const std::string final_path = std::string(dir) + "/" + name;
  const std::string temp_path = final_path + ".tmp";
  const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "exit observer: cannot create %s: %s\n", temp_path.c_str(), std::strerror(errno));
    return;
  }
  std::string_view rest = content;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "exit observer: cannot write %s: %s\n", temp_path.c_str(), std::strerror(errno));
      ::close(fd);
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (::rename(temp_path.c_str(), final_path.c_str()) != 0) {
    std::fprintf(stderr, "exit observer: cannot rename %s: %s\n", temp_path.c_str(), std::strerror(errno));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path host = QV_HOST_BINARY;
  const char* record_dir = std::getenv("QV_E2E_EXIT_DIR");
  if (record_dir != nullptr && *record_dir == '\0') record_dir = nullptr;

  // The browser starts a host in the host's own folder; do the same for the
  // real host.
  const std::string host_dir = host.parent_path().string();
  if (::chdir(host_dir.c_str()) != 0) {
    std::fprintf(stderr, "exit observer: cannot enter %s: %s\n", host_dir.c_str(), std::strerror(errno));
    return 1;
  }

  std::vector<std::string> args{host.string()};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::vector<char*> c_args;
  for (auto& a : args) c_args.push_back(a.data());
  c_args.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, host.c_str(), nullptr, nullptr, c_args.data(), environ);
  if (spawned != 0) {
    std::fprintf(stderr, "exit observer: cannot start %s: %s\n", host.c_str(), std::strerror(spawned));
    return 1;
  }
  const std::uint64_t start_ms = wall_ms();

  // Leave the message pipes to the host alone: the browser then sees the end
  // of the host's output exactly when the host closes it.
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) {
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::close(null_fd);
  }

  if (record_dir != nullptr) {
    std::string started = "{\"pid\":" + std::to_string(pid) + ",\"start_ms\":" + std::to_string(start_ms) + ",\"argv\":[";
    for (int i = 0; i < argc; ++i) {
      if (i > 0) started += ",";
      started += json_string(argv[i]);
    }
    started += "],\"cwd\":" + json_string(host_dir) + "}";
    write_record(record_dir, std::to_string(pid) + ".started", started);
  }

  auto waited = qv::process::wait_for(pid);
  if (!waited) {
    std::fprintf(stderr, "exit observer: cannot wait for the host: %s\n", waited.error().text().c_str());
    return 1;
  }
  const int status = *waited;
  const std::uint64_t end_ms = wall_ms();
  const bool exited = WIFEXITED(status);
  const int code = exited ? WEXITSTATUS(status) : 0;
  const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  if (record_dir != nullptr) {
    write_record(record_dir, std::to_string(pid) + ".exit",
                 "{\"pid\":" + std::to_string(pid) + ",\"exited\":" + (exited ? "true" : "false") +
                     ",\"status\":" + std::to_string(code) + ",\"signal\":" + std::to_string(signal) +
                     ",\"end_ms\":" + std::to_string(end_ms) + ",\"wait_status\":" +
                     json_string(qv::process::describe_wait_status(status)) + "}");
  }
  return exited ? code : 128 + signal;
}
