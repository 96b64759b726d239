// qv-send: talks to a print host the way the browser does.
//
//   qv-send [--compact] HOST [REQUEST...]
//
// Starts HOST (no arguments, the inherited environment), sends each REQUEST
// argument, or else each non-empty line of standard input, as one native
// message, waits for its answer and prints both. Requests go out as given,
// so malformed ones can be tried too. After the last request the host's
// input is closed and the way it ended is reported.
//
// Output: for each exchange the request (its long strings shortened), the
// answer exactly as received,
// and its result or error laid out readably. With --compact only the
// answers are printed, one per line, for scripts.
//
// Exit status: 0 when every request was answered and the host then ended
// with status 0; 1 otherwise; 2 for a usage error.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native_frames.h"
#include "qv/json.h"
#include "qv/process.h"

namespace {

using qv::SysError;

void usage() {
  std::cerr << "usage: qv-send [--compact] HOST [REQUEST...]\n"
               "Sends each REQUEST (or each line of standard input) to HOST as a native message\n"
               "and prints the answers.\n";
}

// Starts the host with a pipe of ours as its standard input. qv::process
// passes our own descriptor 0 on to the child, so the pipe's read end is put
// there for the moment of the spawn and our standard input is put back after.
struct Host {
  qv::process::Child child;
  qv::UniqueFd input;  // write end of the host's standard input
};

std::expected<Host, SysError> start_host(const std::string& program) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(qv::last_sys_error());
  qv::UniqueFd read_end(fds[0]);
  qv::UniqueFd write_end(fds[1]);

  qv::UniqueFd saved_stdin(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3));
  if (::dup2(read_end.get(), STDIN_FILENO) < 0) return std::unexpected(qv::last_sys_error());

  qv::process::Spec spec;
  spec.program = program;
  spec.stdin_mode = qv::process::Input::Inherit;
  auto child = qv::process::spawn(spec);

  if (saved_stdin.valid()) {
    ::dup2(saved_stdin.get(), STDIN_FILENO);
  } else {
    ::close(STDIN_FILENO);
  }
  if (!child) return std::unexpected(child.error());
  return Host{std::move(*child), std::move(write_end)};
}

// Lines laid out with an indent in front of each.
std::string indented(std::string_view text, std::string_view indent) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out += indent;
    out += text.substr(start, end - start);
    out += '\n';
    start = end + 1;
  }
  return out;
}

std::string pretty(const qv::json::Value& value) {
  std::string out;
  qv::json::Writer writer(out, qv::json::Writer::Style::Pretty);
  writer.value(value);
  return out;
}

// The answer's outcome, laid out readably. The envelope itself is printed
// as received, since a generic value would put its members in byte order.
void print_outcome(std::string_view answer) {
  auto parsed = qv::json::parse(answer);
  const qv::json::Object* envelope = parsed ? parsed->as_object() : nullptr;
  if (envelope == nullptr) {
    std::cout << "  (the answer is not a JSON object)\n";
    return;
  }
  for (std::string_view member : {"result", "error"}) {
    auto it = envelope->find(member);
    if (it == envelope->end()) continue;
    std::cout << "  " << member << ":\n" << indented(pretty(it->second), "    ");
  }
}

// The request as echoed: JSON strings longer than 64 bytes keep their first
// 24 bytes and tell their length, so that a label's base64 stays readable.
// Only the echo is shortened; the request goes out as given.
std::string shown(std::string_view text) {
  constexpr std::size_t LONG = 64, KEEP = 24;
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') {
      out += text[i++];
      continue;
    }
    std::size_t end = i + 1;
    while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    if (end >= text.size()) {
      out += text.substr(i);
      break;
    }
    const std::size_t length = end - i - 1;
    if (length > LONG) {
      std::size_t keep = KEEP;
      while (keep > 0 && (static_cast<unsigned char>(text[i + 1 + keep]) & 0xC0) == 0x80) --keep;
      out += text.substr(i, 1 + keep);
      out += "\u2026(" + std::to_string(length) + " chars)\"";
    } else {
      out += text.substr(i, end - i + 1);
    }
    i = end + 1;
  }
  return out;
}

std::optional<std::string> next_request(std::size_t index, const std::vector<std::string>& given) {
  if (!given.empty()) {
    if (index < given.size()) return given[index];
    return std::nullopt;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") != std::string::npos) return line;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  bool compact = false;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args.front() == "--compact") {
    compact = true;
    args.erase(args.begin());
  }
  if (args.empty() || args.front().starts_with("-")) {
    usage();
    return 2;
  }
  const std::string program = args.front();
  const std::vector<std::string> given(args.begin() + 1, args.end());

  // A host that has gone away must not take this program with it.
  ::signal(SIGPIPE, SIG_IGN);

  auto host = start_host(program);
  if (!host) {
    std::cerr << "qv-send: cannot start " << program << ": " << host.error().text() << "\n";
    return 1;
  }
  qv::host::FrameReader answers(host->child.stdout_fd.get());

  bool all_answered = true;
  std::size_t index = 0;
  while (auto request = next_request(index, given)) {
    ++index;
    if (!compact) std::cout << "request " << index << ": " << shown(*request) << "\n";
    if (auto sent = qv::host::write_frame(host->input.get(), *request); !sent) {
      std::cerr << "qv-send: cannot send request " << index << ": " << sent.error().text() << "\n";
      all_answered = false;
      break;
    }
    auto answer = answers.next(qv::host::MAX_FRAME_BODY_BYTES);
    if (!answer || !*answer) {
      std::cerr << "qv-send: no answer to request " << index
                << (answer ? std::string(" (the host closed its output)") : ": " + answer.error().text()) << "\n";
      all_answered = false;
      break;
    }
    if (compact) {
      std::cout << **answer << "\n";
    } else {
      std::cout << "answer " << index << ": " << **answer << "\n";
      print_outcome(**answer);
    }
    std::cout.flush();
  }

  host->input.reset();  // end of input: the host ends
  std::string rest, errors;
  if (auto drained = qv::process::drain(host->child, rest, errors); !drained) {
    std::cerr << "qv-send: cannot read the host's output: " << drained.error().text() << "\n";
  }
  auto status = qv::process::wait_for(host->child.pid);
  if (!status) {
    std::cerr << "qv-send: cannot wait for the host: " << status.error().text() << "\n";
    return 1;
  }
  if (!errors.empty()) std::cerr << "host standard error: " << errors;
  if (!rest.empty()) std::cerr << "qv-send: " << rest.size() << " more bytes came from the host unasked\n";
  const bool clean = *status == 0;
  if (!compact || !clean) {
    (clean ? std::cout : std::cerr) << "host ended: " << qv::process::describe_wait_status(*status) << "\n";
  }
  return all_answered && clean && rest.empty() ? 0 : 1;
}
