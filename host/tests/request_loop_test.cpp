// The host binary as the browser sees it: framing, the envelope, the order of
// the state steps, and how it ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host_harness.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t MAX_BODY = 8'388'608;
const std::string FATAL_LINE = "quorvix-print-host: IO_ERROR\n";
const std::string HELLO = R"({"protocol":1,"request_id":"r1","type":"hello"})";

#if defined(__aarch64__)
const std::string ARCH = "aarch64";
#else
const std::string ARCH = "x86_64";
#endif

std::string hello_answer(std::string_view id) {
  return R"({"protocol":1,"request_id":")" + std::string(id) + R"(","ok":true,"result":{"arch":")" + ARCH +
         R"(","capabilities":["list_printers","submit_png","get_job","durable_idempotency"],)"
         R"("platform":"macos","protocol":1,"version":"1.0.0"}})";
}

std::string error_answer(std::string_view id, std::string_view code, std::string_view message) {
  return R"({"protocol":1,"request_id":")" + std::string(id) + R"(","ok":false,"error":{"code":")" +
         std::string(code) + R"(","message":")" + std::string(message) + R"("}})";
}

const std::string BAD_ENVELOPE = error_answer("", "BAD_REQUEST", "The native message is not valid protocol JSON.");

std::string length_prefix(std::uint32_t length) { return std::string(reinterpret_cast<const char*>(&length), 4); }

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A hello padded with an ignored member to exactly `size` bytes; `filler`
// gives the member's value of a given length.
std::string padded_hello(std::string_view id, std::size_t size, std::string (*filler)(std::size_t)) {
  std::string head = R"({"protocol":1,"request_id":")" + std::string(id) + R"(","type":"hello","x":)";
  return head + filler(size - head.size() - 1) + "}";
}

// Each test gets a fresh TempDir as the host's home, so a state folder, ledger or lock left by one
// test never reaches another.
class RequestLoop : public ::testing::Test {
 protected:
  HostOptions options() const {
    HostOptions o;
    o.home = home_.path();
    return o;
  }
  fs::path state_dir() const { return state_dir_of(home_.path()); }
  // Runs one host over the whole input with this fixture's home and returns its responses, any
  // further output and how it ended.
  RunResult run(std::string_view input) const { return run_host_once(options(), input); }

  TempDir home_;
};

// A normal end is a real exit with status 0 and nothing at all on standard error.
void expect_normal_end(const Exit& exit) {
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 0);
  EXPECT_EQ(exit.stderr_text, "");
}

// A fatal end is a real exit with status 1 and exactly FATAL_LINE on standard error. When the host
// was killed instead, `status` carries the signal number, which the failure message prints.
void expect_fatal_end(const Exit& exit) {
  EXPECT_TRUE(exit.exited) << "killed by signal " << exit.status;
  EXPECT_EQ(exit.status, 1);
  EXPECT_EQ(exit.stderr_text, FATAL_LINE);
}

TEST_F(RequestLoop, HelloIsAnsweredAndEndOfInputEndsTheHost) {
  RunResult result = run(frame(HELLO));
  ASSERT_EQ(result.responses.size(), 1u);
  EXPECT_EQ(result.responses[0], hello_answer("r1"));
  EXPECT_EQ(result.trailing_output, "");
  expect_normal_end(result.exit);

  // The state steps ran: the folder is private, the lock file exists, and
  // a ledger nothing changed was not written.
  struct stat st {};
  ASSERT_EQ(::stat(state_dir().c_str(), &st), 0);
  // The mask keeps the setuid, setgid and sticky bits as well as the permissions, so the folder
  // must be exactly 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(fs::exists(state_dir() / "ledger.lock"));
  EXPECT_FALSE(fs::exists(state_dir() / "ledger.json"));
}

// Zero bytes is a clean end of input. Only a partial length prefix (1 to 3 bytes) counts as broken
// framing.
TEST_F(RequestLoop, EmptyInputEndsAtOnceWithoutOutput) {
  RunResult result = run("");
  EXPECT_TRUE(result.responses.empty());
  EXPECT_EQ(result.trailing_output, "");
  expect_normal_end(result.exit);
}

TEST_F(RequestLoop, UnreadableFramingIsFatalWithoutAnAnswer) {
  struct Case {
    std::string name;
    std::string input;
    std::size_t answered;  // frames answered before the fatal one
  };
  // A partial prefix, a length of 0, a length over MAX_BODY, and a body cut short by end of input
  // are all fatal. `answered` counts the hello frames that come before the broken one.
  const std::vector<Case> cases = {
      {"2 length bytes", std::string("\x05\x00", 2), 0},
      {"3 length bytes", std::string("\x05\x00\x00", 3), 0},
      {"1 length byte after a frame", frame(HELLO) + std::string(1, '\x05'), 1},
      {"length 0", length_prefix(0) + HELLO, 0},
      {"length 8,388,609", length_prefix(MAX_BODY + 1) + HELLO, 0},
      {"length 0xffffffff", length_prefix(0xffffffffu), 0},
      {"body shorter than announced", length_prefix(static_cast<std::uint32_t>(HELLO.size() + 1)) + HELLO, 0},
      {"short body after a frame", frame(HELLO) + length_prefix(10) + "{}", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult result = run(c.input);
    ASSERT_EQ(result.responses.size(), c.answered);
    // Every frame answered before the broken one is a plain HELLO, so each answer must be the r1
    // hello answer.
    for (const auto& response : result.responses) EXPECT_EQ(response, hello_answer("r1"));
    EXPECT_EQ(result.trailing_output, "");
    expect_fatal_end(result.exit);
  }
}

TEST_F(RequestLoop, RefusedLengthsEndTheHostBeforeTheBodyIsRead) {
  // The input stays open: a host that waited for the body would hang here.
  for (std::uint32_t length : {0u, static_cast<std::uint32_t>(MAX_BODY + 1)}) {
    SCOPED_TRACE(length);
    HostProcess host(options());
    host.write_raw(length_prefix(length));
    // The bounded wait turns a host that blocks reading a body into a test failure instead of a
    // hang.
    Exit exit = host.wait(10s);
    expect_fatal_end(exit);
    // Nothing may reach standard output for a refused frame, not even an error answer.
    EXPECT_EQ(host.remaining_output(), "");
  }
}

TEST_F(RequestLoop, BodyOfTheLargestSizeIsAnswered) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"long ignored string",
       padded_hello("big", MAX_BODY, [](std::size_t n) { return "\"" + std::string(n - 2, 'a') + "\""; })},
      // Skipped members have no depth limit; 4 million levels must not
      // exhaust the stack.
      {"ignored member nested 4 million deep", padded_hello("deep", MAX_BODY, [](std::size_t n) {
         // n/2 opening and n/2 closing brackets, plus one space when n is odd, give exactly n
         // bytes; whitespace before the closing brace is still valid JSON. For n = 7 this is
         // "[[[]]] ".
         return std::string(n / 2, '[') + std::string(n / 2, ']') + (n % 2 ? " " : "");
       })},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    // Checks that the padding arithmetic reached MAX_BODY exactly, so the largest allowed body is
    // really what gets sent.
    ASSERT_EQ(body.size(), MAX_BODY);
    RunResult result = run(frame(body));
    ASSERT_EQ(result.responses.size(), 1u);
    // Maps the case name back to the id that padded_hello put in it: "long…" used "big" and the
    // other case used "deep".
    EXPECT_EQ(result.responses[0], hello_answer(name[0] == 'l' ? "big" : "deep"));
    expect_normal_end(result.exit);
  }
}

TEST_F(RequestLoop, SeveralFramesInOneWriteAreAnsweredInOrder) {
  std::string input;
  for (const char* id : {"a1", "a2", "a3", "a4"}) {
    // All four frames go into one buffer, so the host must split several frames out of a single
    // read and answer them in the order they arrived.
    input += frame(R"({"protocol":1,"request_id":")" + std::string(id) + R"(","type":"hello"})");
  }
  RunResult result = run(input);
  ASSERT_EQ(result.responses.size(), 4u);
  EXPECT_EQ(result.responses[0], hello_answer("a1"));
  EXPECT_EQ(result.responses[1], hello_answer("a2"));
  EXPECT_EQ(result.responses[2], hello_answer("a3"));
  EXPECT_EQ(result.responses[3], hello_answer("a4"));
  expect_normal_end(result.exit);
}

TEST_F(RequestLoop, FrameArrivingInSingleBytesIsAnsweredOnce) {
  HostProcess host(options());
  const std::string input = frame(HELLO);
  for (char c : input) {
    // One byte per write with a pause in between makes the host see the prefix and the body spread
    // over many reads.
    host.write_raw(std::string_view(&c, 1));
    std::this_thread::sleep_for(1ms);
  }
  auto response = host.read_response(10s);
  ASSERT_TRUE(response);
  EXPECT_EQ(*response, hello_answer("r1"));
  host.close_input();
  expect_normal_end(host.wait());
  // No further output after end of input shows the frame was answered exactly once.
  EXPECT_EQ(host.remaining_output(), "");
}

TEST_F(RequestLoop, EnvelopeRulesOnTheWire) {
  const std::string unsupported = "request_id contains unsupported characters.";
  const std::string mismatch = "Expected protocol 1.";
  const std::string unknown = "The print helper does not support that message type.";
  const std::string id128(128, 'a');
  const std::string id129(129, 'b');
  // All cases go to one host in a single input and are answered in order. An array envelope is
  // [protocol, request_id, type] with an optional fourth element. Duplicate keys, a protocol that
  // is not the integer 1 or 2-style mismatch, trailing non-whitespace, and 127 nested payload
  // arrays all give BAD_ENVELOPE. Protocol 0 or 2 echoes the id. An id must be 1 to 128 characters
  // without spaces, slashes or non-ASCII bytes. The type must match exactly.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"protocol":1,"request_id":"x","type":"hello"})", hello_answer("x")},
      {R"({"protocol":1,"request_id":"p","type":"hello","payload":{"any":[1,2]}})", hello_answer("p")},
      {R"([1,"arr3","hello"])", hello_answer("arr3")},
      {R"([1,"arr4","hello",{"ignored":true}])", hello_answer("arr4")},
      {R"([1,"arr2"])", BAD_ENVELOPE},
      {R"([1,"arr5","hello",null,0])", BAD_ENVELOPE},
      {R"({"protocol":1,"request_id":"e","type":"hello","extra":[[1],{"a":[]}]})", hello_answer("e")},
      {R"({"protocol":1,"request_id":"d","type":"hello","type":"hello"})", BAD_ENVELOPE},
      {R"({"protocol":1,"request_id":"d","request_id":"d","type":"hello"})", BAD_ENVELOPE},
      {R"({"protocol":0,"request_id":"p0","type":"hello"})", error_answer("p0", "PROTOCOL_MISMATCH", mismatch)},
      {R"({"protocol":2,"request_id":"p2","type":"hello"})", error_answer("p2", "PROTOCOL_MISMATCH", mismatch)},
      // The protocol check comes before the request id check.
      {R"({"protocol":2,"request_id":"a b","type":"hello"})", error_answer("a b", "PROTOCOL_MISMATCH", mismatch)},
      {R"({"protocol":1.0,"request_id":"f","type":"hello"})", BAD_ENVELOPE},
      {R"({"protocol":"1","request_id":"s","type":"hello"})", BAD_ENVELOPE},
      {R"({"protocol":-1,"request_id":"n","type":"hello"})", BAD_ENVELOPE},
      {R"({"protocol":1,"request_id":")" + id128 + R"(","type":"hello"})", hello_answer(id128)},
      {R"({"protocol":1,"request_id":")" + id129 + R"(","type":"hello"})",
       error_answer(id129, "BAD_REQUEST", unsupported)},
      {R"({"protocol":1,"request_id":"","type":"hello"})", error_answer("", "BAD_REQUEST", unsupported)},
      {R"({"protocol":1,"request_id":"a b","type":"hello"})", error_answer("a b", "BAD_REQUEST", unsupported)},
      {R"({"protocol":1,"request_id":"a/b","type":"hello"})", error_answer("a/b", "BAD_REQUEST", unsupported)},
      {"{\"protocol\":1,\"request_id\":\"caf\xC3\xA9\",\"type\":\"hello\"}",
       error_answer("caf\xC3\xA9", "BAD_REQUEST", unsupported)},
      // The request id check comes before the dispatch.
      {R"({"protocol":1,"request_id":"a b","type":"nope"})", error_answer("a b", "BAD_REQUEST", unsupported)},
      {R"({"protocol":1,"request_id":"t1","type":"Hello"})", error_answer("t1", "UNKNOWN_MESSAGE", unknown)},
      {R"({"protocol":1,"request_id":"t2","type":"hello "})", error_answer("t2", "UNKNOWN_MESSAGE", unknown)},
      {R"({"protocol":1,"request_id":"t3","type":"submit_png"})", error_answer("t3", "UNKNOWN_MESSAGE", unknown)},
      {R"({"protocol":1,"request_id":"w","type":"hello"})"
       " \t\r\n",
       hello_answer("w")},
      {R"({"protocol":1,"request_id":"g","type":"hello"}x)", BAD_ENVELOPE},
      {R"({"protocol":1,"request_id":"g","type":"hello"}{})", BAD_ENVELOPE},
      {R"({"protocol":1,"request_id":"n126","type":"hello","payload":)" + nested_arrays(126) + "}",
       hello_answer("n126")},
      {R"({"protocol":1,"request_id":"n127","type":"hello","payload":)" + nested_arrays(127) + "}", BAD_ENVELOPE},
      {R"({"protocol":1,"request_id":"skip","type":"hello","x":)" + nested_arrays(1000) + "}", hello_answer("skip")},
      {"not json at all", BAD_ENVELOPE},
      {"42", BAD_ENVELOPE},
  };
  std::string input;
  for (const auto& [body, answer] : cases) input += frame(body);
  RunResult result = run(input);
  ASSERT_EQ(result.responses.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The request is cut to 200 characters because some bodies hold hundreds of nested brackets.
    EXPECT_EQ(result.responses[i], cases[i].second) << "request: " << cases[i].first.substr(0, 200);
  }
  expect_normal_end(result.exit);
}

TEST_F(RequestLoop, BrowserGoneBeforeTheAnswerEndsTheHostWithItsErrorLine) {
  HostProcess host(options());
  // With nobody reading the host's output, writing the hello answer fails. The host must then exit
  // with its fatal line rather than end quietly or die by a signal.
  host.close_output();
  host.send(HELLO);
  host.close_input();
  expect_fatal_end(host.wait());
}

TEST_F(RequestLoop, BodyThatIsNotJsonStillPassesTheStateSteps) {
  // A ledger with one record left in DISPATCHING, which the start-up recovery must turn into
  // UNKNOWN.
  const std::string ledger = R"({"schema":1,"updated_at_ms":5,"jobs":{"job-1":{)"
                             R"("intent_id":"job-1","payload_sha256":")" +
                             std::string(64, 'a') +
                             R"(","state":"DISPATCHING","printer":"Office","created_at_ms":4,"updated_at_ms":4}}})";
  write_file(state_dir() / "ledger.json", ledger);
  // Left by a host that ended while printing.
  write_file(state_dir() / "jobs" / (std::string(64, 'b') + ".png"), "png");

  RunResult result = run(frame("this is not JSON"));
  ASSERT_EQ(result.responses.size(), 1u);
  EXPECT_EQ(result.responses[0], BAD_ENVELOPE);
  expect_normal_end(result.exit);

  // The leftover label was removed even though the only message could not be parsed.
  EXPECT_FALSE(fs::exists(state_dir() / "jobs" / (std::string(64, 'b') + ".png")));
  auto saved = read_file(state_dir() / "ledger.json");
  ASSERT_TRUE(saved);
  json::Value doc = parse_json(*saved);
  const json::Object* record = nullptr;
  // Walks top → jobs → job-1 one level at a time, so a malformed save fails the ASSERT below and
  // prints the file instead of crashing.
  if (auto* top = doc.as_object(); top && top->contains("jobs")) {
    if (auto* jobs = top->at("jobs").as_object(); jobs && jobs->contains("job-1")) {
      record = jobs->at("job-1").as_object();
    }
  }
  ASSERT_NE(record, nullptr) << *saved;
  EXPECT_EQ(record->at("state"), json::Value("UNKNOWN"));
  EXPECT_EQ(record->at("error_code"), json::Value("HOST_RESTARTED"));
  // Nothing of the message counts as contact.
  EXPECT_FALSE(fs::exists(state_dir() / "bridge-status.json"));
}

TEST_F(RequestLoop, ContactIsRecordedOnlyForReadableProtocolOneMessages) {
  // A bad request id or an unknown type still counts as contact. A protocol mismatch or a message
  // without a type does not.
  const std::vector<std::pair<std::string, bool>> cases = {
      {HELLO, true},
      {R"({"protocol":1,"request_id":"a b","type":"hello"})", true},
      {R"({"protocol":1,"request_id":"u","type":"unknown"})", true},
      {R"({"protocol":2,"request_id":"p","type":"hello"})", false},
      {R"({"protocol":1,"request_id":"r1"})", false},
  };
  for (const auto& [body, recorded] : cases) {
    SCOPED_TRACE(body);
    // A separate home per case, so a bridge-status.json written by an earlier case cannot satisfy
    // a later check.
    TempDir home;
    HostOptions o;
    o.home = home.path();
    RunResult result = run_host_once(o, frame(body));
    EXPECT_EQ(result.responses.size(), 1u);
    expect_normal_end(result.exit);
    EXPECT_EQ(fs::exists(state_dir_of(home.path()) / "bridge-status.json"), recorded);
  }
}

TEST_F(RequestLoop, ClosedStandardDescriptorsAreReplacedAtStart) {
  const std::string host = built_program("quorvix-print-host").string();
  const fs::path input = home_.path() / "input";
  write_file(input, frame(HELLO));
  const std::vector<std::pair<std::string, std::string>> env = {{"HOME", home_.path().string()}};

  // A closed standard input is end of input at once.
  std::string out, err;
  // `<&-` closes standard input before the shell execs the host (`$0` is the host path). The host
  // must treat this as immediate end of input and exit 0 with no output.
  EXPECT_EQ(run_command({"/bin/sh", "-c", "exec \"$0\" <&-", host}, &out, &err, env), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");

  // With standard output closed, no file the host opens may take its place:
  // the answer goes to /dev/null, not into ledger.lock or a state file.
  EXPECT_EQ(run_command({"/bin/sh", "-c", "exec \"$0\" <\"$1\" >&-", host, input.string()}, &out, &err, env), 0);
  EXPECT_EQ(err, "");
  // An empty lock file shows the answer did not land in ledger.lock, which would happen if the
  // lock file had been opened as descriptor 1.
  EXPECT_EQ(read_file(state_dir() / "ledger.lock"), std::optional<std::string>(""));
  EXPECT_FALSE(fs::exists(state_dir() / "ledger.json"));
}

TEST_F(RequestLoop, StateFailureStillEchoesTheRequestId) {
  // A home folder that is a file: the state folder cannot be created.
  const fs::path home_file = home_.path() / "not-a-folder";
  write_file(home_file, "");
  HostOptions o;
  o.home = home_file;
  // Even protocol 7 and a body that is not JSON get STATE_UNAVAILABLE, so the state step runs
  // before the protocol check. Submit alone gets PRE_SUBMIT_UNAVAILABLE. The id is echoed as
  // given, even "a b", and is empty for unreadable JSON.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"protocol":7,"request_id":"p7","type":"hello"})", R"("request_id":"p7","ok":false,"error":{"code":"STATE_UNAVAILABLE")"},
      {R"({"protocol":1,"request_id":"s","type":"submit"})", R"("request_id":"s","ok":false,"error":{"code":"PRE_SUBMIT_UNAVAILABLE")"},
      {R"({"protocol":1,"request_id":"a b","type":"get_job"})", R"("request_id":"a b","ok":false,"error":{"code":"STATE_UNAVAILABLE")"},
      {"not json", R"("request_id":"","ok":false,"error":{"code":"STATE_UNAVAILABLE")"},
  };
  std::string input;
  for (const auto& c : cases) input += frame(c.first);
  RunResult result = run_host_once(o, input);
  ASSERT_EQ(result.responses.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The `x(` delimiter is needed because the text contains `)"`, which would end an ordinary raw
    // string.
    const std::string expected = R"({"protocol":1,)" + cases[i].second +
                                       R"x(,"message":"Cannot create print-helper state: Not a directory (os error 20)"}})x";
    EXPECT_EQ(result.responses[i], expected) << cases[i].first;
  }
  // State failures are answers, not fatal errors, so the host still ends normally.
  expect_normal_end(result.exit);
}

// Holds ledger.lock of a state folder like another host process would.
class LockHolder {
 public:
  // Creates the state folder, then takes a blocking exclusive flock on ledger.lock with mode 0600.
  // O_CLOEXEC keeps hosts started by the test from inheriting the descriptor, which would keep the
  // lock alive past this holder.
  explicit LockHolder(const fs::path& state_dir) {
    fs::create_directories(state_dir);
    fd_ = ::open((state_dir / "ledger.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
  }
  // Closing the only descriptor of the open file releases the flock.
  ~LockHolder() { ::close(fd_); }

 private:
  int fd_ = -1;
};

TEST_F(RequestLoop, BusyLockAnswersBridgeBusyForEveryType) {
  LockHolder holder(state_dir());
  // Both a submit and a hello get the same BRIDGE_BUSY answer, with no per-type exception.
  RunResult result = run(frame(R"({"protocol":1,"request_id":"s","type":"submit"})") + frame(HELLO));
  const std::string busy = "Another print-helper request is still finishing. Check status again shortly.";
  ASSERT_EQ(result.responses.size(), 2u);
  EXPECT_EQ(result.responses[0], error_answer("s", "BRIDGE_BUSY", busy));
  EXPECT_EQ(result.responses[1], error_answer("r1", "BRIDGE_BUSY", busy));
  expect_normal_end(result.exit);
  // A busy answer records no contact.
  EXPECT_FALSE(fs::exists(state_dir() / "bridge-status.json"));
}

// Whether the process sleeps in writev, as the kernel reports it.
bool sleeps_in_writev(pid_t pid) {
  // The first field of /proc/<pid>/syscall is the number of the system call the task is blocked
  // in. The trailing space stops, for example, 20 from matching 200. An unreadable file counts as
  // not blocked.
  auto text = read_file("/proc/" + std::to_string(pid) + "/syscall");
  return text && text->starts_with(std::to_string(SYS_writev) + " ");
}

TEST_F(RequestLoop, LockIsFreeWhileAnAnswerWaitsToBeWritten) {
  // Host A gets more requests than its output pipe can hold answers for and
  // nobody reads them, so it ends up blocked writing an answer. (Protocol 2
  // keeps each request cheap: nothing is written to the state folder.)
  HostProcess blocked(options());
  // A 128-character id makes each mismatch answer longer than 150 bytes, so the 600 answers come
  // to more than 90 KB of unread output.
  const std::string id(128, 'm');
  const std::string mismatched = R"({"protocol":2,"request_id":")" + id + R"(","type":"hello"})";
  std::string input;
  for (int i = 0; i < 600; ++i) input += frame(mismatched);
  // The writes run on their own thread, because once A stops reading, write_raw blocks on A's full
  // input pipe.
  std::thread writer([&] { blocked.write_raw(input); });
  // Runs on every exit path, including a failed ASSERT. Killing A first lets a blocked writer
  // return. Destroying a still-joinable std::thread would call std::terminate.
  struct KillAtEnd {
    std::thread& thread;
    pid_t pid;
    ~KillAtEnd() {
      // The writer may still be blocked on A's full input pipe.
      ::kill(pid, SIGKILL);
      thread.join();
    }
  } kill_at_end{writer, blocked.pid()};
  auto deadline = std::chrono::steady_clock::now() + 20s;
  // Polls every 5 ms for up to 20 s until the kernel reports A blocked in writev.
  while (!sleeps_in_writev(blocked.pid()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(sleeps_in_writev(blocked.pid()));

  // Host B must get the lock while A is stuck writing.
  RunResult second = run(frame(R"({"protocol":1,"request_id":"b","type":"hello"})"));
  ASSERT_EQ(second.responses.size(), 1u);
  EXPECT_EQ(second.responses[0], hello_answer("b"));
  expect_normal_end(second.exit);

  // Reading one answer from A confirms it was blocked on its output, and that what it was writing
  // is the mismatch answer.
  auto first = blocked.read_response(10s);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, error_answer(id, "PROTOCOL_MISMATCH", "Expected protocol 1."));
}

}  // namespace
}  // namespace qv::test
