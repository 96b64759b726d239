#include "request_loop.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "activity.h"
#include "envelope.h"
#include "fatal_line.h"
#include "ledger.h"
#include "native_frames.h"
#include "qv/process_start.h"
#include "state_dir.h"

namespace qv::host {
namespace {

// The state steps: the folder, the lock, the sweep and the ledger's load
// phase. What it gives holds the lock until it is dropped; on failure the
// lock file, if it was opened, is closed on return.
ApiResult<RequestState> prepare_request_state() {
  auto dir = prepare_state_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto lock = acquire_ledger_lock(*dir);
  if (!lock) return std::unexpected(std::move(lock.error()));
  if (auto swept = sweep_staged_labels(*dir); !swept) return std::unexpected(std::move(swept.error()));
  auto ledger = load_phase(*dir, *lock);
  if (!ledger) return std::unexpected(std::move(ledger.error()));
  return RequestState{std::move(*dir), std::move(*ledger), std::move(*lock)};
}

struct Answer {
  std::string request_id;
  ApiResult<json::Value> outcome;
};

// Every step of one request up to its answer. Everything it loads, the
// lock included, is dropped when it returns, before the answer is written.
Answer answer_request(std::string_view body) {
  auto held = prepare_request_state();
  if (!held) {
    StateFailureAnswer failure = state_failure_answer(body, std::move(held.error()));
    return {std::move(failure.request_id), std::unexpected(std::move(failure.error))};
  }
  auto request = parse_request(body);
  if (!request) return {"", std::unexpected(err_bad_envelope())};
  Answer answer{request->request_id, json::Value()};
  if (auto checked = check_protocol(*request); !checked) {
    answer.outcome = std::unexpected(std::move(checked.error()));
    return answer;
  }
  record_contact(held->state_dir);
  if (auto checked = check_request_id(*request); !checked) {
    answer.outcome = std::unexpected(std::move(checked.error()));
    return answer;
  }
  answer.outcome = dispatch(*request, *held);
  return answer;
}

ApiError io_error(std::string_view what, const SysError& error) {
  std::string message(what);
  message += ": ";
  message += error.text();
  return ApiError{code::IO_ERROR, std::move(message)};
}

}  // namespace

void prepare_process() {
  prepare_standard_process();
  // A host whose standard error is the terminal of a shell that started the
  // browser in the background ("&" under "stty tostop") would be stopped by
  // SIGTTOU at its first line there: the watchdog would never kill the
  // command nor end the host, and the ledger lock would stay held. Ignored,
  // the line is written (or dropped) and the host goes on to its end. The
  // commands it starts get the default action back.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGTTOU, &ignore, nullptr);
}

ApiResult<void> run_host(int in_fd, int out_fd) {
  FrameReader input(in_fd);
  for (;;) {
    auto body = input.next(MAX_MESSAGE_BYTES);
    if (!body) return std::unexpected(io_error("Cannot read a native message", body.error()));
    if (!*body) return {};
    std::string response;
    {
      Answer answer = answer_request(**body);
      response = encode_response(answer.request_id, answer.outcome);
    }
    if (auto written = write_frame(out_fd, response); !written) {
      return std::unexpected(io_error("Cannot write a native response", written.error()));
    }
  }
}

int host_main() {
  auto ran = run_host(STDIN_FILENO, STDOUT_FILENO);
  if (ran) return 0;
  std::string line = "quorvix-print-host: ";
  line += ran.error().code;
  line += '\n';
  write_fatal_line(line);
  return FATAL_EXIT_STATUS;
}

}  // namespace qv::host
