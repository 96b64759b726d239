/*
 * Starts the host, or any program, as a child over three pipes, in whatever private mount
 * namespace, user, limits, environment and terminal its options ask for, and trades
 * length-prefixed frames with it. HostProcess forks in its constructor. The child applies its
 * settings in a fixed order and then execs. The test then writes requests, reads frames with
 * read_response, calls close_input, and finally calls wait and remaining_output. run_host_once
 * runs that whole sequence, with a separate writer thread. The rest are file, folder and command
 * helpers used by the tests.
 */
#include "host_harness.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

extern char** environ;

namespace qv::test {

namespace fs = std::filesystem;

// mkdtemp replaces the trailing XXXXXX in `pattern` in place. On failure path_ stays empty, and
// the destructor then does nothing.
TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "qv-test-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) {
    ADD_FAILURE() << "mkdtemp failed: " << std::strerror(errno);
    return;
  }
  path_ = made;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // Make every folder writable again so that tests that removed permissions
  // do not leave anything behind.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinks are skipped so that chmod never follows a link to a folder outside the temporary
    // tree. Any iteration error ends the walk quietly.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path_.c_str(), 0700);
  // The error_code form keeps remove_all from throwing out of a destructor.
  fs::remove_all(path_, ec);
}

fs::path state_dir_of(const fs::path& home) {
  return home / "Library" / "Application Support" / "com.quorvix.print";
}

// The length is 4 bytes in the machine's own byte order, followed by the body. For a body "{}" on
// a little-endian machine, that is 02 00 00 00 then "{}". read_response decodes it with the same
// memcpy, so the two always agree.
std::string frame(std::string_view body) {
  std::uint32_t length = static_cast<std::uint32_t>(body.size());
  std::string out(reinterpret_cast<const char*>(&length), 4);
  out.append(body);
  return out;
}

namespace {

// This is called only in forked children. _exit skips atexit handlers and does not flush stdio
// buffers copied from the parent.
[[noreturn]] void child_fail(const char* what) {
  dprintf(2, "harness child: %s: %s\n", what, std::strerror(errno));
  _exit(127);
}

// Errors are ignored here; the mount that follows fails and reports instead.
void mkdir_p(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
}

// Builds a new root on a tmpfs that holds bind mounts of every top-level
// entry of the real root plus the requested empty folders, then chroots
// into it. Nothing is created on the real file system.
void enter_private_root(const std::vector<std::string>& tmpfs_dirs) {
  // The root name gets the pid appended, for example /tmp/.qv-harness-root.1234. An EEXIST left
  // from an earlier process with the same pid is accepted.
  const char* new_root = "/tmp/.qv-harness-root";
  // /tmp is shared with the real system, but the folder is only a mount
  // point inside this namespace; it is removed by nobody else, so use a
  // per-process name.
  std::string root = std::string(new_root) + "." + std::to_string(getpid());
  if (mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) child_fail("mkdir new root");
  if (mount("tmpfs", root.c_str(), "tmpfs", 0, "mode=0755") != 0) child_fail("mount tmpfs root");
  // Top-level folders are bound recursively, so their submounts show up. Symlinks are recreated
  // with the same target. Plain files are bound over an empty file that serves as the mount point,
  // and failures there are not checked.
  for (const auto& entry : fs::directory_iterator("/")) {
    std::string name = entry.path().filename().string();
    fs::path target = fs::path(root) / name;
    std::error_code ec;
    if (entry.is_symlink(ec)) {
      fs::create_symlink(fs::read_symlink(entry.path(), ec), target, ec);
      continue;
    }
    if (entry.is_directory(ec)) {
      mkdir(target.c_str(), 0755);
      if (mount(entry.path().c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        child_fail("bind top-level folder");
    } else {
      std::ofstream(target.string()).close();
      mount(entry.path().c_str(), target.c_str(), nullptr, MS_BIND, nullptr);
    }
  }
  for (const auto& dir : tmpfs_dirs) {
    // relative_path drops the leading slash, so "/opt/x" lands at root/opt/x rather than replacing
    // the root.
    fs::path target = fs::path(root) / fs::path(dir).relative_path();
    mkdir_p(target);
    if (mount("tmpfs", target.c_str(), "tmpfs", 0, "mode=0755") != 0) child_fail("mount tmpfs");
  }
  std::string cwd = fs::current_path().string();
  if (chroot(root.c_str()) != 0) child_fail("chroot");
  // The working folder is kept when it exists under the new root; otherwise it falls back to /.
  if (chdir(cwd.c_str()) != 0 && chdir("/") != 0) child_fail("chdir");
}

// Without binds or tmpfs folders the child stays in the parent's namespace. Making / private
// recursively first keeps the mounts below from propagating back to the real system. Folders that
// exist get a tmpfs in place. Any missing folder forces a private root, and binds come after that
// so their targets resolve inside it.
void setup_namespace(const HostOptions& o) {
  if (o.binds.empty() && o.tmpfs.empty()) return;
  if (unshare(CLONE_NEWNS) != 0) child_fail("unshare");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) child_fail("make / private");
  std::vector<std::string> missing;
  for (const auto& dir : o.tmpfs) {
    if (fs::exists(dir)) {
      if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "mode=0755") != 0) child_fail("mount tmpfs");
    } else {
      missing.push_back(dir);
    }
  }
  if (!missing.empty()) enter_private_root(missing);
  for (const auto& [source, target] : o.binds) {
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) child_fail("bind");
  }
}

// In the harness's child: leads a new session on `terminal` from its
// foreground and goes on as the host in a background process group of its
// own. The leader never returns: it waits for the host and ends as it did.
// The host's group is not orphaned (its parent, the leader, is in another
// group of the same session), so the terminal stops it as a shell's
// background job is stopped.
void enter_background_of(int terminal) {
  // setsid leaves the child with no controlling terminal, which TIOCSCTTY requires. From then on,
  // errors from this child and the host go to the terminal.
  if (setsid() < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) child_fail("take the terminal");
  dup2(terminal, 2);
  const pid_t host = fork();
  if (host < 0) child_fail("fork");
  if (host == 0) {
    if (setpgid(0, 0) != 0) child_fail("setpgid");
    return;
  }
  // If the child has already called exec, this call can fail; the result is ignored because the
  // child sets its own group anyway.
  setpgid(host, host);  // whichever of the two comes first
  int status = 0;
  while (waitpid(host, &status, 0) < 0) {
    if (errno != EINTR) child_fail("waitpid");
  }
  // Re-raising the same signal with its default action makes the leader end the way the host did,
  // so the harness's waitpid sees that signal.
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

std::vector<std::string> child_environment(const HostOptions& o) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    auto name = entry.substr(0, entry.find('='));
    if (name == "PRINTER" || name == "LPDEST" || name == "HOME") continue;
    bool overridden = false;
    for (const auto& [k, v] : o.env) overridden |= (k == name);
    if (!overridden) env.emplace_back(entry);
  }
  if (!o.home.empty()) env.push_back("HOME=" + o.home.string());
  for (const auto& [k, v] : o.env) env.push_back(k + "=" + v);
  return env;
}

}  // namespace

fs::path built_program(std::string_view name) {
  if (name == "quorvix-print-host") return QV_HOST_BINARY;
  // Subfolders are tried in this order. The empty entry means QV_BINARY_DIR itself, and if nothing
  // exists the path is returned anyway.
  for (const char* sub : {"host", "bridge", "tests", "bench", ""}) {
    fs::path p = fs::path(QV_BINARY_DIR) / sub / name;
    if (fs::exists(p)) return p;
  }
  return fs::path(QV_BINARY_DIR) / name;
}

HostProcess::HostProcess(HostOptions options) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps every pipe end out of the exec'd program. The dup2 copies onto 0, 1 and 2 do
  // not carry the flag, so only those survive.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  std::string program = options.program.empty() ? std::string(QV_HOST_BINARY) : options.program;
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env_strings = child_environment(options);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(options.stderr_fd >= 0 ? options.stderr_fd : err[1], 2);
    // The parent sets SIGPIPE to ignored below, and an ignored disposition survives exec. A later
    // host would inherit it, so the default is restored here.
    signal(SIGPIPE, SIG_DFL);
    // The order matters. Mounts need privilege, so they come before the user switch. chdir after
    // the namespace resolves inside the new root. Limits apply to the switched user. The terminal
    // fork comes last, so the leader and the host share every setting.
    setup_namespace(options);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) child_fail("chdir");
    if (options.umask) ::umask(*options.umask);
    if (options.user) {
      const auto id = static_cast<uid_t>(*options.user);
      // Supplementary groups and the gid must change before setuid, which gives up the privilege
      // to change them. The same number is used for both uid and gid.
      if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0)
        child_fail("switch user");
    }
    for (const auto& [resource, value] : options.limits) {
      const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
      if (setrlimit(resource, &limit) != 0) child_fail("setrlimit");
    }
    if (options.terminal_fd >= 0) enter_background_of(options.terminal_fd);
    std::vector<char*> argv, envp;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    child_fail("execve");
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  // When stderr goes to a caller's descriptor or to the terminal, there is nothing to collect, and
  // wait reports empty stderr_text.
  if (options.stderr_fd >= 0 || options.terminal_fd >= 0) {
    ::close(err_);
    err_ = -1;
  }
  // The test must not die of SIGPIPE when the host has gone away.
  signal(SIGPIPE, SIG_IGN);
}

// A host that was never waited for is killed and reaped here, so it leaves no zombie; wait sets
// reaped_.
HostProcess::~HostProcess() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
  for (int fd : {in_, out_, err_})
    if (fd >= 0) ::close(fd);
}

// This loops over partial writes and retries EINTR. Because SIGPIPE is ignored, a closed host
// shows up as a failed write, not a signal.
void HostProcess::write_raw(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the host went away; the test looks at its exit
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Bytes persist in out_buffer_ across calls, and each call returns one whole frame. For example, a
// length of 5 with only 3 body bytes buffered waits for more. After end of file the buffer is
// checked once more, then nullopt is returned. The deadline covers the whole call, not each read.
std::optional<std::string> HostProcess::read_response(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (out_buffer_.size() >= 4) {
      std::uint32_t length;
      std::memcpy(&length, out_buffer_.data(), 4);
      if (out_buffer_.size() >= 4 + static_cast<std::size_t>(length)) {
        std::string body = out_buffer_.substr(4, length);
        out_buffer_.erase(0, 4 + static_cast<std::size_t>(length));
        return body;
      }
    }
    if (out_ < 0) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cast rounds down, so less than 1 ms left counts as timed out.
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buffer[65536];
    ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(out_);
      out_ = -1;
      continue;
    }
    out_buffer_.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> HostProcess::request(std::string_view body) {
  send(body);
  return read_response();
}

void HostProcess::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void HostProcess::close_output() {
  if (out_ >= 0) ::close(out_);
  out_ = -1;
}

// This polls every 2 ms until the deadline, then records a failure and kills the host. status
// holds the exit code when exited is true, otherwise the signal number: SIGKILL gives exited false
// and status 9.
Exit HostProcess::wait(std::chrono::milliseconds timeout) {
  Exit result;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "host did not end in time; killing it";
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    usleep(2000);
  }
  reaped_ = true;
  result.exited = WIFEXITED(status);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
  if (err_ >= 0) {
    char buffer[4096];
    int flags = fcntl(err_, F_GETFL);
    // Non-blocking mode makes the read stop at what is already in the pipe instead of waiting for
    // end of file. Any process still holding the write end would otherwise block it.
    fcntl(err_, F_SETFL, flags | O_NONBLOCK);
    for (;;) {
      ssize_t n = ::read(err_, buffer, sizeof buffer);
      if (n > 0) {
        err_buffer_.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
  }
  result.stderr_text = err_buffer_;
  return result;
}

// This drains without blocking and returns everything not yet consumed, including any partial
// frame, then empties the buffer.
std::string HostProcess::remaining_output() {
  if (out_ >= 0) {
    int flags = fcntl(out_, F_GETFL);
    fcntl(out_, F_SETFL, flags | O_NONBLOCK);
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n > 0) {
        out_buffer_.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
  }
  return std::exchange(out_buffer_, {});
}

RunResult run_host_once(const HostOptions& options, std::string_view input) {
  RunResult result;
  HostProcess host(options);
  // Write from a second thread so a host that answers while we still write
  // cannot deadlock us on a full pipe.
  std::string copy(input);
  std::thread writer([&] {
    host.write_raw(copy);
    host.close_input();
  });
  while (auto body = host.read_response(std::chrono::seconds(60))) result.responses.push_back(*body);
  writer.join();
  result.exit = host.wait();
  result.trailing_output = host.remaining_output();
  return result;
}

// On bad input this returns a default Value after recording the failure, so the test can go on.
json::Value parse_json(std::string_view body) {
  auto v = json::parse(body);
  if (!v) {
    ADD_FAILURE() << "not JSON: " << v.error().text() << "\n" << body;
    return {};
  }
  return *v;
}

// id and type go through json::append_string. payload_json is spliced in unchanged and must
// already be valid JSON.
std::string request_body(std::string_view id, std::string_view type,
                         std::optional<std::string_view> payload_json) {
  std::string out = "{\"protocol\":1,\"request_id\":";
  json::append_string(out, id);
  out += ",\"type\":";
  json::append_string(out, type);
  if (payload_json) {
    out += ",\"payload\":";
    out += *payload_json;
  }
  out += "}";
  return out;
}

// An empty file gives "", not nullopt. nullopt means the file could not be opened or a read
// failed.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

// Parent folders are created and the file is truncated. A failure marks the test as failed but
// does not stop it.
void write_file(const fs::path& path, std::string_view content) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

fs::path write_script(const fs::path& path, std::string_view body) {
  write_file(path, body);
  ::chmod(path.c_str(), 0755);
  return path;
}

// The probe runs in a forked child, so the test process's own mount namespace is never changed.
// The answer is computed once per process.
bool can_bind_mount() {
  static const bool ok = [] {
    pid_t pid = fork();
    if (pid == 0) {
      if (unshare(CLONE_NEWNS) != 0) _exit(1);
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(1);
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }();
  return ok;
}

void in_private_mount_namespace(process::Spec& spec, std::string script,
                                std::vector<std::string> script_args) {
  spec.program = "/usr/bin/unshare";
  // Under sh -c, the first element of script_args becomes $0, not $1.
  spec.args = {"--mount", "--propagation", "private", "/bin/sh", "-c", std::move(script)};
  spec.args.insert(spec.args.end(), std::make_move_iterator(script_args.begin()),
                   std::make_move_iterator(script_args.end()));
}

std::optional<std::string> cups_server() {
  const char* s = std::getenv("CUPS_SERVER");
  // An empty CUPS_SERVER counts as unset.
  if (s == nullptr || *s == '\0') return std::nullopt;
  return std::string(s);
}

// The environment is merged as in child_environment, except that no keys are dropped. stdin is
// /dev/null. The result is the exit code, 128 plus the signal number, or -1 if the pipes cannot be
// made.
int run_command(const std::vector<std::string>& argv_in, std::string* out, std::string* err,
                const std::vector<std::pair<std::string, std::string>>& env) {
  int o[2], e[2];
  if (pipe2(o, O_CLOEXEC) != 0 || pipe2(e, O_CLOEXEC) != 0) return -1;
  std::vector<std::string> env_strings;
  for (char** x = environ; *x != nullptr; ++x) {
    std::string_view entry(*x);
    auto name = entry.substr(0, entry.find('='));
    bool overridden = false;
    for (const auto& [k, v] : env) overridden |= (k == name);
    if (!overridden) env_strings.emplace_back(entry);
  }
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<std::string> argv_strings = argv_in;
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = ::open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(o[1], 1);
    dup2(e[1], 2);
    std::vector<char*> argv, envp;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    execvpe(argv[0], argv.data(), envp.data());
    child_fail("execve");
  }
  ::close(o[1]);
  ::close(e[1]);
  std::string out_text, err_text;
  // Both pipes are read under one poll, so a child that fills one pipe cannot stall while the
  // other is being waited on.
  pollfd fds[2] = {{o[0], POLLIN, 0}, {e[0], POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0) {
    int r = poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      // After EINTR the loop moves to the next descriptor and polls again.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      (i == 0 ? out_text : err_text).append(buffer, static_cast<std::size_t>(n));
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (out) *out = std::move(out_text);
  if (err) *err = std::move(err_text);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace qv::test
