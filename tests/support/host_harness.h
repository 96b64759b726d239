// Black-box harness: runs the real quorvix-print-host binary, speaks its
// framing, and reports its exit and standard error.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/json.h"
#include "qv/process.h"

namespace qv::test {

// A fresh temporary folder, removed (recursively) on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The state folder under a home folder.
std::filesystem::path state_dir_of(const std::filesystem::path& home);

// A 4-byte native-order length, then the body.
std::string frame(std::string_view body);

struct HostOptions {
  std::filesystem::path home;  // HOME of the host; empty: HOME unset
  // Extra environment (added or replacing); PRINTER and LPDEST are removed.
  std::vector<std::pair<std::string, std::string>> env;
  // Files bound over paths inside a private mount namespace before the host
  // starts (source, target), e.g. a fake script over /usr/bin/lpstat. Needs root.
  std::vector<std::pair<std::string, std::string>> binds;
  // Empty folders mounted as tmpfs in the namespace (e.g. "/Library").
  std::vector<std::string> tmpfs;
  std::string program;  // default: the built quorvix-print-host
  std::vector<std::string> args;
  std::optional<mode_t> umask;  // the file-creation mask it starts with; default: the test's
  // Resource limits it starts with (resource, soft and hard value), e.g. RLIMIT_FSIZE.
  std::vector<std::pair<int, unsigned long>> limits;
  std::filesystem::path cwd;  // its working folder; default: the test's
  // A descriptor of the test's own that becomes the host's standard error
  // (e.g. a full pipe that nobody reads); -1: a pipe that the harness drains.
  int stderr_fd = -1;
  // The user and group id it runs as, switched to after the namespace is set
  // up and before the resource limits are applied (needs root).
  std::optional<unsigned> user;
  // A terminal (the slave end of a pseudo-terminal) that becomes the host's
  // standard error and controlling terminal, with the host in a background
  // process group of it, as for a browser started with "&" from a shell: a
  // process of the harness leads the terminal's session from its
  // foreground, has the host as its child and ends as the host ends (with
  // its exit status, or by its signal). -1: none.
  int terminal_fd = -1;
};

struct Exit {
  bool exited = false;  // normal exit (else killed by a signal)
  int status = 0;       // exit status, or the signal number
  std::string stderr_text;
};

// One running host process with pipes on its standard input, output and error.
class HostProcess {
 public:
  explicit HostProcess(HostOptions options);
  ~HostProcess();  // kills the process if it still runs
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Writes raw bytes to the host's standard input (all of them).
  void write_raw(std::string_view bytes);
  // Writes one frame.
  void send(std::string_view body) { write_raw(frame(body)); }
  // Reads one response frame's body; nothing at end of output or after the timeout.
  std::optional<std::string> read_response(
      std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // send + read_response.
  std::optional<std::string> request(std::string_view body);
  // Closes the host's standard input (end of input).
  void close_input();
  // Closes our end of the host's standard output (the browser went away).
  void close_output();
  // Waits for the process to end (kills it after the timeout) and collects
  // the rest of its standard error.
  Exit wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Everything left on standard output after the host ended.
  std::string remaining_output();

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_buffer_;
  std::string err_buffer_;
  bool reaped_ = false;
};

// Runs the host once over `input` (closing its standard input after writing),
// and gives every response body in order plus the exit.
struct RunResult {
  std::vector<std::string> responses;
  std::string trailing_output;  // bytes that did not form a whole frame
  Exit exit;
};
RunResult run_host_once(const HostOptions& options, std::string_view input);

// Parses a response body (compact JSON) as a generic value; fails the test on
// malformed JSON.
json::Value parse_json(std::string_view body);

// A request body: {"protocol":1,"request_id":id,"type":type[,"payload":payload]}.
std::string request_body(std::string_view id, std::string_view type,
                         std::optional<std::string_view> payload_json = std::nullopt);

// Reads a whole file; nothing when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);
// Writes a whole file (creating folders), failing the test on error.
void write_file(const std::filesystem::path& path, std::string_view content);

// Writes an executable script (a fake print tool) and gives its path.
std::filesystem::path write_script(const std::filesystem::path& path, std::string_view body);

// Whether this process can make private mount namespaces (root on Linux).
bool can_bind_mount();

// Sets `spec` to run the shell line `script` in a private mount namespace
// (unshare), with `script_args` as its $0, $1, ... (needs root).
void in_private_mount_namespace(process::Spec& spec, std::string script,
                                std::vector<std::string> script_args);

// The directory of the suite's private CUPS scheduler socket from
// CUPS_SERVER, when the test runs under the CUPS fixture.
std::optional<std::string> cups_server();

// Runs a command (argument vector, no shell) and gives its exit status and
// standard output; standard error is captured into `err` when given. A
// program name without a slash is looked up in PATH.
int run_command(const std::vector<std::string>& argv, std::string* out = nullptr,
                std::string* err = nullptr,
                const std::vector<std::pair<std::string, std::string>>& env = {});

// The path of a program built into the build tree (e.g. "quorvix-print-host").
std::filesystem::path built_program(std::string_view name);

}  // namespace qv::test
