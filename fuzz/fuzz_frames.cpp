// The host's input boundary: the frame reader over raw bytes arriving in
// pieces, then the envelope (parse_request, the protocol and request id
// checks, the state-failure rule, dispatch of the types that run no print
// command) and the response encoding.
//
// The first input byte chooses how the rest is used:
//   even: the rest is one message body (envelope checks);
//   odd:  the rest is the host's standard input, delivered through a pipe in
//         pieces whose sizes come from the input itself (frame reader).
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "envelope.h"
#include "ledger.h"
#include "native_frames.h"
#include "request_loop.h"
#include "submission.h"

namespace {

using namespace qv;
using namespace qv::host;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz_frames: %s %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void require(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

// --- envelope ---------------------------------------------------------------

void check_response(std::string_view encoded, std::string_view request_id, const ApiResult<json::Value>& outcome) {
  auto parsed = json::parse(encoded);
  require(parsed.has_value(), "response is not JSON:", encoded);
  const json::Object* object = parsed->as_object();
  require(object != nullptr && object->size() == 4, "response shape", encoded);
  require(encoded.starts_with("{\"protocol\":1,\"request_id\":"), "response member order", encoded);
  const json::Value& id = object->at("request_id");
  require(id.as_string() != nullptr && *id.as_string() == request_id, "request_id not echoed", encoded);
  const bool* ok_flag = object->at("ok").as_bool();
  require(ok_flag != nullptr, "ok is not a boolean", encoded);
  const bool ok = *ok_flag;
  require(ok == outcome.has_value(), "ok flag", encoded);
  if (ok) {
    require(object->at("result") == *outcome, "result differs after encoding", encoded);
  } else {
    const json::Object* error = object->at("error").as_object();
    require(error != nullptr && error->size() == 2, "error shape", encoded);
    const std::string* code_text = error->at("code").as_string();
    const std::string* message = error->at("message").as_string();
    require(code_text != nullptr && *code_text == outcome.error().code, "error code", encoded);
    require(message != nullptr && *message == outcome.error().message, "error message", encoded);
  }
}

void check_state_failure_rule(std::string_view body, const json::Result<Request>& request) {
  for (std::string_view state_code : {code::STATE_CORRUPT, code::BRIDGE_BUSY, code::STATE_UNAVAILABLE}) {
    StateFailureAnswer answer = state_failure_answer(body, api_error(state_code, "A state step failed."));
    require(answer.error.message == "A state step failed.", "state-failure rule changed the message");
    if (!request) {
      require(answer.request_id.empty() && answer.error.code == state_code, "state-failure rule, unreadable body");
      continue;
    }
    require(answer.request_id == request->request_id, "state-failure rule echo");
    const bool pre_submit = request->type == "submit" && state_code != code::BRIDGE_BUSY;
    require(answer.error.code == (pre_submit ? code::PRE_SUBMIT_UNAVAILABLE : state_code),
            "state-failure rule code");
    check_response(encode_response(answer.request_id, std::unexpected(answer.error)), answer.request_id,
                   std::unexpected(answer.error));
  }
}

void check_envelope(std::string_view body) {
  const auto request = parse_request(body);
  check_state_failure_rule(body, request);
  if (!request) {
    require(!request.error().message.empty(), "reading failure without a message");
    check_response(encode_response("", std::unexpected(err_bad_envelope())), "",
                   std::unexpected(err_bad_envelope()));
    return;
  }

  ApiResult<json::Value> outcome = json::Value();
  if (auto protocol = check_protocol(*request); !protocol) {
    require(request->protocol != PROTOCOL_VERSION, "protocol 1 refused");
    require(protocol.error().code == code::PROTOCOL_MISMATCH, "protocol error code");
    outcome = std::unexpected(protocol.error());
  } else if (auto id = check_request_id(*request); !id) {
    require(!is_identifier(request->request_id, REQUEST_ID_MAX_BYTES), "good request_id refused");
    outcome = std::unexpected(id.error());
  } else {
    require(request->protocol == PROTOCOL_VERSION, "protocol check passed a wrong protocol");
    require(!request->request_id.empty() && request->request_id.size() <= REQUEST_ID_MAX_BYTES,
            "request_id length");
    const std::string& type = request->type;
    if (type == "submit") {
      // Read and check the payload; printing is left to the tests.
      auto submit = submit_request_from_value(request->payload);
      if (submit) {
        auto checked = check_submit_request(*submit);
        if (!checked) outcome = std::unexpected(checked.error());
      } else {
        outcome = std::unexpected(submit.error());
      }
    } else if (type != "list_printers") {
      // "hello", "get_job" on an empty ledger and unknown types run no command.
      RequestState state{"/nonexistent/qv-fuzz-state", HostLedger{}, LedgerLock{}};
      outcome = dispatch(*request, state);
      if (type == "hello") {
        require(outcome.has_value() && *outcome == hello_result(), "hello answer");
      } else if (type == "get_job") {
        require(!outcome.has_value(), "get_job found a job in an empty ledger");
      } else {
        require(!outcome.has_value() && outcome.error().code == code::UNKNOWN_MESSAGE, "unknown type");
      }
    }
  }
  check_response(encode_response(request->request_id, outcome), request->request_id, outcome);
}

// --- frames -----------------------------------------------------------------

struct FrameModel {
  std::vector<std::string_view> frames;  // into the stream
  bool clean_end = false;  // end of input on a frame boundary
};

// What the reader must produce for `stream`.
FrameModel expected_frames(std::string_view stream, std::size_t max_body) {
  FrameModel model;
  std::size_t at = 0;
  for (;;) {
    if (at == stream.size()) {
      model.clean_end = true;
      return model;
    }
    if (stream.size() - at < 4) return model;
    std::uint32_t length;
    std::memcpy(&length, stream.data() + at, 4);
    at += 4;
    if (length == 0 || length > max_body) return model;
    if (stream.size() - at < length) return model;
    model.frames.push_back(stream.substr(at, length));
    at += length;
  }
}

constexpr std::size_t SMALL_MAX_BODY = 300'000;

// Turns the fuzz bytes into a byte stream and the sizes of the pieces in
// which it is written. A control byte per frame keeps long bodies cheap to
// express: the body is the next bytes, repeated to the chosen length.
struct Delivery {
  std::string stream;
  std::vector<std::size_t> pieces;
  // The host's limit, or (mostly) a smaller one: the reader allocates the
  // announced length before reading, and 8 MiB buffers would slow the
  // fuzzer down without reaching other code.
  std::size_t max_body = SMALL_MAX_BODY;
};

Delivery make_delivery(std::string_view data) {
  Delivery d;
  if (data.empty()) return d;
  const unsigned char mode = static_cast<unsigned char>(data[0]);
  data.remove_prefix(1);
  if (mode & 0x40) d.max_body = MAX_MESSAGE_BYTES;
  // Piece sizes: 1 to 256 bytes, or large ones, from the first few bytes.
  const std::size_t piece_bytes = std::min<std::size_t>(data.size(), mode & 0x0F);
  for (std::size_t i = 0; i < piece_bytes; ++i) {
    const auto b = static_cast<unsigned char>(data[i]);
    d.pieces.push_back(b & 0x80 ? ((std::size_t{b} & 0x7F) + 1) * 4099 : std::size_t{b} + 1);
  }
  data.remove_prefix(piece_bytes);
  if ((mode & 0x10) == 0) {
    d.stream.assign(data);  // raw bytes
    return d;
  }
  // Structured: [kind][len lo][len hi][n][n body bytes] per frame.
  while (data.size() >= 4 && d.stream.size() < (1u << 18)) {
    const auto kind = static_cast<unsigned char>(data[0]);
    std::uint32_t length = static_cast<unsigned char>(data[1]) | (static_cast<unsigned char>(data[2]) << 8);
    const std::size_t n = std::min<std::size_t>(static_cast<unsigned char>(data[3]), data.size() - 4);
    const std::string_view pattern = data.substr(4, n);
    data.remove_prefix(4 + n);
    switch (kind % 8) {
      case 0: length = 0; break;
      case 1: length = static_cast<std::uint32_t>(d.max_body) + 1 + length; break;
      case 2: length *= 2; break;  // up to 128 KiB: the direct read path
      case 3: length = 0xFFFFFFFFu; break;
      default: break;
    }
    char header[4];
    std::memcpy(header, &length, 4);
    d.stream.append(header, 4);
    if (length == 0 || length > d.max_body) continue;  // the reader stops here anyway
    std::size_t body = length;
    if (kind & 0x80) body = body / 2;  // a cut body
    // The pattern repeated, copied in doubling blocks (the harness's own
    // byte loops would dominate the run time under coverage tracing).
    const std::size_t start = d.stream.size();
    if (body > 0) d.stream.append(pattern.empty() ? std::string_view("{") : pattern.substr(0, std::min(body, pattern.size())));
    while (d.stream.size() - start < body) {
      const std::size_t have = d.stream.size() - start;
      const std::size_t n = std::min(have, body - have);
      d.stream.resize(d.stream.size() + n);
      std::memcpy(d.stream.data() + start + have, d.stream.data() + start, n);
    }
    if (kind & 0x80) break;
  }
  if (mode & 0x20) d.stream.append(data.substr(0, 3));  // a cut length
  return d;
}

// Writes a stream into a pipe in its pieces, on one long-lived thread (a
// thread per input would cost more than the reading under test).
class Writer {
 public:
  static Writer& get() {
    static Writer* writer = new Writer();  // lives as long as the process
    return *writer;
  }
  void start(int fd, const Delivery& d) {
    std::lock_guard lock(mutex_);
    fd_ = fd;
    delivery_ = &d;
    busy_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !busy_; });
  }

 private:
  Writer() { std::thread([this] { run(); }).detach(); }
  void run() {
    for (;;) {
      int fd;
      const Delivery* d;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return busy_; });
        fd = fd_;
        d = delivery_;
      }
      write_pieces(fd, *d);
      ::close(fd);
      std::lock_guard lock(mutex_);
      busy_ = false;
      cv_.notify_all();
    }
  }
  static void write_pieces(int fd, const Delivery& d) {
    std::size_t at = 0;
    std::size_t piece = 0;
    while (at < d.stream.size()) {
      std::size_t n = d.pieces.empty() ? d.stream.size() - at : d.pieces[piece++ % d.pieces.size()];
      n = std::min(n, d.stream.size() - at);
      const ssize_t w = ::write(fd, d.stream.data() + at, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;  // the reader stopped early
      at += static_cast<std::size_t>(w);
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  int fd_ = -1;
  const Delivery* delivery_ = nullptr;
  bool busy_ = false;
};

void check_frames(std::string_view data) {
  const Delivery d = make_delivery(data);
  const FrameModel model = expected_frames(d.stream, d.max_body);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) fail("pipe");
  Writer::get().start(fds[1], d);

  FrameReader reader(fds[0]);
  std::size_t index = 0;
  bool clean_end = false;
  for (;;) {
    auto next = reader.next(d.max_body);
    if (!next) break;
    if (!*next) {
      clean_end = true;
      break;
    }
    require(index < model.frames.size(), "reader produced a frame too many");
    const std::string& body = **next;
    require(body.size() == model.frames[index].size() &&
                std::memcmp(body.data(), model.frames[index].data(), body.size()) == 0,
            "frame body differs");
    ++index;
  }
  ::close(fds[0]);  // a writer still blocked in write() gets EPIPE
  Writer::get().wait();
  require(index == model.frames.size(), "reader missed frames");
  require(clean_end == model.clean_end, "reader's end differs");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A reader that stops early leaves the writer with a closed pipe.
  std::signal(SIGPIPE, SIG_IGN);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if ((data[0] & 1) == 0) {
    check_envelope(input.substr(1));
  } else {
    check_frames(input.substr(1));
  }
  return 0;
}
