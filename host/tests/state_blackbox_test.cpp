// The durable state as the browser sees it: the real host binary, a private
// home folder, and the files it leaves behind.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "clock.h"
#include "host_harness.h"
#include "ledger.h"
#include "qv/unique_fd.h"

namespace fs = std::filesystem;
using namespace qv::test;
using qv::host::HostLedger;
using qv::host::JobRecord;
using Clock = std::chrono::steady_clock;

namespace {

// A 64-character hex digest placed in every test record.
const std::string SHA = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Fields picked out of one answer. A field the answer lacks keeps its default: false or empty.
struct Reply {
  bool ok = false;
  std::string request_id;
  std::string code;
  std::string message;
};

// Records a failure when there is no body, or the body is not a JSON object, but still returns a
// default Reply, so the caller's checks fail instead of crashing. Each field is copied only when
// it has the expected JSON type.
Reply reply_of(const std::optional<std::string>& body) {
  Reply reply;
  EXPECT_TRUE(body.has_value()) << "no response";
  if (!body) return reply;
  const qv::json::Value value = parse_json(*body);
  const auto* object = value.as_object();
  EXPECT_NE(object, nullptr) << *body;
  if (object == nullptr) return reply;
  if (auto it = object->find("ok"); it != object->end() && it->second.as_bool()) reply.ok = *it->second.as_bool();
  if (auto it = object->find("request_id"); it != object->end() && it->second.as_string()) {
    reply.request_id = *it->second.as_string();
  }
  if (auto it = object->find("error"); it != object->end() && it->second.as_object()) {
    const auto& error = *it->second.as_object();
    if (auto c = error.find("code"); c != error.end() && c->second.as_string()) reply.code = *c->second.as_string();
    if (auto m = error.find("message"); m != error.end() && m->second.as_string()) {
      reply.message = *m->second.as_string();
    }
  }
  return reply;
}

// lstat reports a symlink's own mode instead of its target's. The mask keeps the special bits, so
// 0700 means exactly 0700.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Sets created_at_ms and updated_at_ms to the same time, as for a record that was never changed
// after it was made.
JobRecord record(std::string id, std::string_view state, std::uint64_t updated_at_ms) {
  JobRecord r;
  r.intent_id = std::move(id);
  r.payload_sha256 = SHA;
  r.state = state;
  r.printer = "Office";
  r.created_at_ms = updated_at_ms;
  r.updated_at_ms = updated_at_ms;
  return r;
}

void add(HostLedger& ledger, JobRecord r) {
  // The key is copied before the call, because `r` is moved into the map in the same call and the
  // order in which the arguments are evaluated is unspecified.
  std::string key = r.intent_id;
  ledger.jobs.insert_or_assign(std::move(key), std::move(r));
}

HostLedger saved_ledger(const fs::path& file) {
  auto bytes = read_file(file);
  EXPECT_TRUE(bytes.has_value()) << file;
  auto ledger = qv::host::parse_ledger(bytes.value_or(""));
  // gtest streams the message only when the check fails, so error() is called only when there is
  // no value. An empty ledger is returned then, so later checks fail cleanly.
  EXPECT_TRUE(ledger.has_value()) << ledger.error().text();
  return ledger.value_or(HostLedger{});
}

class StateBlackBox : public ::testing::Test {
 protected:
  TempDir home;
  fs::path state() const { return state_dir_of(home.path()); }
  fs::path ledger_file() const { return state() / "ledger.json"; }
  HostOptions options() const {
    HostOptions o;
    o.home = home.path();
    return o;
  }
  // Lets a host answer a first request, so that its start-up time
  // does not count against a lock holder's time.
  static void warm_up(HostProcess& host) {
    EXPECT_TRUE(reply_of(host.request(request_body("warm-up", "hello"))).ok);
  }
  Reply ask(std::string_view body) {
    // One host per question: it answers one frame and must exit 0. Its stderr is shown if it does
    // not.
    RunResult run = run_host_once(options(), frame(body));
    EXPECT_TRUE(run.exit.exited && run.exit.status == 0) << run.exit.stderr_text;
    EXPECT_EQ(run.responses.size(), 1u);
    return reply_of(run.responses.empty() ? std::nullopt : std::optional(run.responses[0]));
  }
};

TEST_F(StateBlackBox, HelloOnAFreshHomeCreatesThePrivateFolderButNoLedger) {
  // before and after bracket the request, so last_contact_ms must fall inside this window on the
  // same millisecond clock.
  const std::uint64_t before = qv::host::now_ms();
  const Reply reply = ask(request_body("r-1", "hello"));
  const std::uint64_t after = qv::host::now_ms();
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.request_id, "r-1");
  ASSERT_TRUE(fs::is_directory(state()));
  EXPECT_EQ(mode_of(state()), 0700u);
  EXPECT_EQ(mode_of(state() / "ledger.lock"), 0600u);
  EXPECT_EQ(mode_of(state() / "bridge-status.json"), 0600u);
  // A hello creates the folder, the lock and the contact record, but no ledger and no jobs folder
  // while nothing has changed.
  EXPECT_FALSE(fs::exists(ledger_file()));
  EXPECT_FALSE(fs::exists(state() / "jobs"));

  const qv::json::Value activity = parse_json(read_file(state() / "bridge-status.json").value_or(""));
  const auto* ms = activity.as_object() ? activity.as_object()->at("last_contact_ms").as_number() : nullptr;
  ASSERT_NE(ms, nullptr);
  EXPECT_GE(ms->u, before);
  EXPECT_LE(ms->u, after);
}

TEST_F(StateBlackBox, StateFolderFoundOpenIsClosedAgain) {
  fs::create_directories(state());
  // A folder already present with 0755 must be put back to 0700 by the host.
  ASSERT_EQ(::chmod(state().c_str(), 0755), 0);
  EXPECT_TRUE(ask(request_body("r", "hello")).ok);
  EXPECT_EQ(mode_of(state()), 0700u);
}

TEST_F(StateBlackBox, DispatchingAttemptIsRecoveredAndSavedBeforeTheAnswer) {
  // One minute earlier, so the save time is distinguishable from the old one.
  const std::uint64_t earlier = qv::host::now_ms() - 60'000;
  HostLedger stored;
  stored.updated_at_ms = earlier;
  JobRecord interrupted = record("intent-dispatching", "DISPATCHING", earlier);
  interrupted.os_job_id = "";
  add(stored, interrupted);
  JobRecord submitted = record("intent-submitted", "SUBMITTED", earlier);
  submitted.os_job_id = "Office-12";
  add(stored, submitted);
  write_file(ledger_file(), qv::host::encode_ledger(stored));

  // The host stays running while the file is read, so the check sees what was saved before the
  // answer was sent, not at exit.
  HostProcess host(options());
  const std::uint64_t before = qv::host::now_ms();
  const Reply reply = reply_of(host.request(request_body("r-2", "hello")));
  const std::uint64_t after = qv::host::now_ms();
  EXPECT_TRUE(reply.ok);
  // The host is still running: what the file holds now was saved before the answer.
  const HostLedger saved = saved_ledger(ledger_file());
  EXPECT_GE(saved.updated_at_ms, before);
  EXPECT_LE(saved.updated_at_ms, after);
  ASSERT_EQ(saved.jobs.size(), 2u);
  const JobRecord& recovered = saved.jobs.at("intent-dispatching");
  EXPECT_EQ(recovered.state, "UNKNOWN");
  EXPECT_EQ(recovered.error_code, "HOST_RESTARTED");
  EXPECT_EQ(recovered.error_message, "The helper restarted before the operating system acknowledged this job.");
  // The recovered record takes the save time, while its creation time and the SUBMITTED record
  // stay as they were.
  EXPECT_EQ(recovered.updated_at_ms, saved.updated_at_ms);
  EXPECT_EQ(recovered.created_at_ms, earlier);
  EXPECT_EQ(saved.jobs.at("intent-submitted"), submitted);
  EXPECT_EQ(mode_of(ledger_file()), 0600u);
  host.close_input();
  EXPECT_EQ(host.wait().status, 0);
}

TEST_F(StateBlackBox, OtherSchemaIsStateVersionAndTheFileStaysByteForByte) {
  // Schema 2 with a DISPATCHING record: recovery must not run, the file keeps every byte including
  // the trailing newline, and no contact is recorded.
  const std::string document =
      "{\"schema\":2,\"updated_at_ms\":1,\"jobs\":{\"a\":{\"intent_id\":\"a\",\"payload_sha256\":\"" + SHA +
      "\",\"state\":\"DISPATCHING\",\"printer\":\"Office\",\"created_at_ms\":1,\"updated_at_ms\":1}}}\n";
  write_file(ledger_file(), document);
  const Reply reply = ask(request_body("r-3", "hello"));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.request_id, "r-3");
  EXPECT_EQ(reply.code, "STATE_VERSION");
  EXPECT_EQ(reply.message, "The print-helper state was created by an incompatible version.");
  EXPECT_EQ(read_file(ledger_file()), document);
  EXPECT_FALSE(fs::exists(state() / "bridge-status.json"));
}

TEST_F(StateBlackBox, MalformedLedgersAreStateCorrupt) {
  // An empty file, trailing data, a float schema, a truncated document and a record missing
  // fields. The truncated one says schema 2 but is still corrupt rather than a version error.
  const std::string documents[] = {
      "",
      "{\"schema\":1,\"updated_at_ms\":5,\"jobs\":{}} {}",
      "{\"schema\":1.0,\"updated_at_ms\":5,\"jobs\":{}}",
      "{\"schema\":2,\"updated_at_ms\":5,\"jobs\":{",
      "{\"schema\":1,\"updated_at_ms\":5,\"jobs\":{\"a\":{\"intent_id\":\"a\"}}}",
  };
  // One host for all documents, so each request reads the ledger again rather than keeping an
  // earlier one.
  HostProcess host(options());
  for (const auto& document : documents) {
    write_file(ledger_file(), document);
    const Reply reply = reply_of(host.request(request_body("r-4", "hello")));
    EXPECT_FALSE(reply.ok) << document;
    EXPECT_EQ(reply.request_id, "r-4");
    EXPECT_EQ(reply.code, "STATE_CORRUPT") << document;
    EXPECT_EQ(reply.message, "The print-helper ledger is unreadable.");
    EXPECT_EQ(read_file(ledger_file()), document);
  }
  host.close_input();
  EXPECT_EQ(host.wait().status, 0);
}

TEST_F(StateBlackBox, LedgerThatIsAFolderIsStateUnavailable) {
  fs::create_directories(ledger_file());
  const Reply reply = ask(request_body("r-5", "hello"));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.code, "STATE_UNAVAILABLE");
  // A folder in place of the ledger is a read error carrying the OS text (EISDIR), not a corrupt
  // ledger.
  EXPECT_EQ(reply.message, "Cannot read print-helper state: Is a directory (os error 21)");
}

// A ledger.json that is no regular file, or one far too large, is a read
// failure at once: no host hangs in open() with the lock held (the next host
// is answered, not kept busy) and none runs out of memory.
TEST_F(StateBlackBox, LedgerThatIsNoRegularFileIsAnsweredAtOnce) {
  struct Case {
    const char* what;
    std::string error;
  };
  const Case cases[] = {
      {"fifo", "Invalid argument (os error 22)"},
      {"link to /dev/zero", "Invalid argument (os error 22)"},
      {"larger than the bound", "File too large (os error 27)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(state());
    fs::remove(ledger_file());
    const std::string kind = c.what;
    if (kind == "fifo") {
      ASSERT_EQ(::mkfifo(ledger_file().c_str(), 0600), 0);
    } else if (kind == "link to /dev/zero") {
      fs::create_symlink("/dev/zero", ledger_file());
    } else {
      write_file(ledger_file(), "");
      // resize_file extends the empty file with a hole, so it reports more than 64 MiB while using
      // almost no disk.
      fs::resize_file(ledger_file(), 64 * 1024 * 1024 + 1);  // a hole: nothing on disk
    }
    // The file's own type is recorded (lstat semantics), to check afterwards that the host left it
    // untouched.
    const auto type = fs::symlink_status(ledger_file()).type();

    // Two hosts at once: each request of either is answered within seconds.
    HostProcess first(options());
    HostProcess second(options());
    const std::string message = "Cannot read print-helper state: " + c.error;
    struct Ask {
      HostProcess& host;
      std::string body;
      const char* code;
    };
    // The second host is asked between two requests of the first one. If the first host were stuck
    // holding the lock, the second would get BRIDGE_BUSY or no answer within 3 s.
    const Ask asks[] = {
        {first, request_body("n-1", "hello"), "STATE_UNAVAILABLE"},
        {second, request_body("n-2", "get_job", R"({"intent_id":"a"})"), "STATE_UNAVAILABLE"},
        {first, request_body("n-3", "submit", R"({"intent_id":"a"})"), "PRE_SUBMIT_UNAVAILABLE"},
    };
    for (const Ask& ask : asks) {
      ask.host.send(ask.body);
      // A 3-second limit per answer fails any host that hangs opening the FIFO or reading the
      // endless link.
      const Reply reply = reply_of(ask.host.read_response(std::chrono::seconds(3)));
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.code, ask.code) << ask.body;
      EXPECT_EQ(reply.message, message) << ask.body;
    }
    for (HostProcess* host : {&first, &second}) {
      host->close_input();
      const Exit exit = host->wait(std::chrono::seconds(3));
      EXPECT_TRUE(exit.exited && exit.status == 0) << exit.stderr_text;
    }
    // The file is left as it was, and nothing was staged.
    EXPECT_EQ(fs::symlink_status(ledger_file()).type(), type);
    // No jobs folder means nothing was staged for the submit.
    EXPECT_FALSE(fs::exists(state() / "jobs"));
  }
}

TEST_F(StateBlackBox, UnreadableLedgerRefusesSubmitAsPreSubmitButKeepsTheCodeForGetJob) {
  write_file(ledger_file(), "{");
  HostProcess host(options());
  // Submit reports a ledger it cannot read as PRE_SUBMIT_UNAVAILABLE while keeping the corrupt
  // message. get_job reports the plain STATE_CORRUPT code.
  const Reply submit = reply_of(host.request(request_body("r-6", "submit", "{}")));
  EXPECT_FALSE(submit.ok);
  EXPECT_EQ(submit.request_id, "r-6");
  EXPECT_EQ(submit.code, "PRE_SUBMIT_UNAVAILABLE");
  EXPECT_EQ(submit.message, "The print-helper ledger is unreadable.");
  const Reply get_job = reply_of(host.request(request_body("r-7", "get_job", R"({"intent_id":"a"})")));
  EXPECT_FALSE(get_job.ok);
  EXPECT_EQ(get_job.request_id, "r-7");
  EXPECT_EQ(get_job.code, "STATE_CORRUPT");
  EXPECT_EQ(get_job.message, "The print-helper ledger is unreadable.");
  host.close_input();
  EXPECT_EQ(host.wait().status, 0);
}

// Holds ledger.lock through a descriptor of this test process, as another
// host process would, and lets go after `hold`.
class LockHolder {
 public:
  // The state folder must already exist, which the tests ensure with warm_up. LOCK_NB makes the
  // test fail at once if the lock is still held, instead of blocking. After `hold`, the thread
  // closes the descriptor, which releases the lock.
  LockHolder(const fs::path& state, std::chrono::milliseconds hold)
      : fd_(::open((state / "ledger.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    EXPECT_EQ(::flock(fd_.get(), LOCK_EX | LOCK_NB), 0);
    release_ = std::thread([this, hold] {
      std::this_thread::sleep_for(hold);
      fd_.reset();
    });
  }
  // Joining in the destructor body keeps fd_ alive until the release thread is done with it.
  // Members are destroyed only after this body runs.
  ~LockHolder() { release_.join(); }

 private:
  qv::UniqueFd fd_;
  std::thread release_;
};

TEST_F(StateBlackBox, LockHeldForASecondMakesTheRequestBusyAfterTheWaitLimit) {
  HostProcess host(options());
  warm_up(host);
  // A marker in the contact file shows whether the busy request wrote to it.
  write_file(state() / "bridge-status.json", "previous");
  std::optional<std::string> body;
  Clock::duration waited;
  {
    LockHolder holder(state(), std::chrono::milliseconds(1000));
    const auto start = Clock::now();
    body = host.request(request_body("r-8", "hello"));
    waited = Clock::now() - start;
  }
  const Reply reply = reply_of(body);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.request_id, "r-8");
  EXPECT_EQ(reply.code, "BRIDGE_BUSY");
  EXPECT_EQ(reply.message, "Another print-helper request is still finishing. Check status again shortly.");
  // The host kept trying for at least 750 ms before answering busy.
  EXPECT_GE(waited, std::chrono::milliseconds(750));
  // A host that waited until the holder let go (after 1 s) would have got
  // the lock and answered ok; the bound only keeps the wait finite.
  EXPECT_LT(waited, std::chrono::seconds(5));
  // A busy answer leaves the contact record as it was.
  EXPECT_EQ(read_file(state() / "bridge-status.json"), "previous");
  host.close_input();
  EXPECT_EQ(host.wait().status, 0);
}

TEST_F(StateBlackBox, BusyLockAnswersSubmitWithItsOwnCode) {
  HostProcess host(options());
  warm_up(host);
  std::optional<std::string> body;
  {
    LockHolder holder(state(), std::chrono::milliseconds(1000));
    // A submit that cannot get the lock within the wait is answered with BRIDGE_BUSY as well.
    body = host.request(request_body("r-9", "submit", "{}"));
  }
  const Reply reply = reply_of(body);
  EXPECT_EQ(reply.code, "BRIDGE_BUSY");
  EXPECT_EQ(reply.request_id, "r-9");
  host.close_input();
  EXPECT_EQ(host.wait().status, 0);
}

TEST_F(StateBlackBox, LockReleasedAfterAShortWhileLetsTheRequestThrough) {
  HostProcess host(options());
  warm_up(host);
  std::optional<std::string> body;
  Clock::duration waited;
  {
    // A 100 ms hold ends inside the host's wait, so the request gets the lock, is answered well
    // before 750 ms, and records contact.
    LockHolder holder(state(), std::chrono::milliseconds(100));
    const auto start = Clock::now();
    body = host.request(request_body("r-10", "hello"));
    waited = Clock::now() - start;
  }
  EXPECT_TRUE(reply_of(body).ok);
  EXPECT_LT(waited, std::chrono::milliseconds(750));
  EXPECT_TRUE(fs::exists(state() / "bridge-status.json"));
  host.close_input();
  EXPECT_EQ(host.wait().status, 0);
}

TEST_F(StateBlackBox, OrphanedLabelsAreSweptBeforeTheLedgerIsRead) {
  const fs::path jobs = state() / "jobs";
  const std::string label = "ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef0123456789.png";
  // Only regular files named like a label are swept: a folder with the same form of name, a
  // symlink, and the dot-prefixed temporary file must all survive.
  fs::create_directories(jobs / ("0" + label.substr(1)));  // a folder with a matching name
  write_file(jobs / label, "png");
  write_file(jobs / ("." + label + ".77.tmp"), "tmp");
  fs::create_symlink(jobs / ("." + label + ".77.tmp"), jobs / ("1" + label.substr(1)));
  // The sweep runs even when the ledger then turns out to be unreadable.
  write_file(ledger_file(), "[");
  // The sweep has already run when the unreadable ledger produces STATE_CORRUPT.
  EXPECT_EQ(ask(request_body("r-11", "hello")).code, "STATE_CORRUPT");
  EXPECT_FALSE(fs::exists(jobs / label));
  EXPECT_TRUE(fs::is_directory(jobs / ("0" + label.substr(1))));
  EXPECT_TRUE(fs::is_symlink(jobs / ("1" + label.substr(1))));
  EXPECT_EQ(read_file(jobs / ("." + label + ".77.tmp")), "tmp");
}

std::string numbered(std::size_t i) {
  char id[32];
  // Five-digit zero padding makes key order match number order, e.g. intent-00003 before
  // intent-00010, which the check on jobs.begin() relies on.
  std::snprintf(id, sizeof id, "intent-%05zu", i);
  return id;
}

TEST_F(StateBlackBox, PruningIsSavedWithTheRequestTime) {
  const std::uint64_t now = qv::host::now_ms();
  struct Case {
    const char* what;
    std::size_t recent;
    std::size_t old;
    std::size_t left;
  };
  // 5003 recent records lose the 3 oldest; with 5 old ones among 5003 only those go.
  const Case cases[] = {{"count pass", 5003, 0, 5000}, {"age pass", 4998, 5, 4998}};
  for (const auto& c : cases) {
    HostLedger stored;
    stored.updated_at_ms = now - 1000;
    for (std::size_t i = 0; i < c.recent; ++i) {
      // Recent records are spaced one millisecond apart, so a higher i is newer, and all of them
      // fall inside the retention time.
      add(stored, record(numbered(i), "COMPLETED", now - 100'000 + i));
    }
    for (std::size_t i = 0; i < c.old; ++i) {
      add(stored, record("old-" + std::to_string(i), "FAILED", now - qv::host::LEDGER_RETENTION_MS - 100'000));
    }
    write_file(ledger_file(), qv::host::encode_ledger(stored));
    const std::uint64_t before = qv::host::now_ms();
    EXPECT_TRUE(ask(request_body("r-12", "hello")).ok) << c.what;
    const std::uint64_t after = qv::host::now_ms();
    const HostLedger saved = saved_ledger(ledger_file());
    EXPECT_EQ(saved.jobs.size(), c.left) << c.what;
    EXPECT_GE(saved.updated_at_ms, before) << c.what;
    EXPECT_LE(saved.updated_at_ms, after) << c.what;
    // The survivors are the newest records.
    EXPECT_EQ(saved.jobs.begin()->first, numbered(c.recent - c.left)) << c.what;
    EXPECT_EQ(saved.jobs.count("old-0"), 0u) << c.what;
  }
}

// The user database as the host sees it, inside its own mount namespace.
class UserDatabase : public StateBlackBox {
 protected:
  void SetUp() override {
    if (!can_bind_mount()) GTEST_SKIP() << "needs a private mount namespace (root)";
    // Restricting passwd and group to files makes the bind-mounted passwd the only source of user
    // entries.
    write_file(files.path() / "nsswitch.conf", "passwd: files\ngroup: files\n");
  }
  // HOME is left unset, or set to empty when `empty_home_variable` is true. The test's passwd and
  // nsswitch.conf are bind-mounted over the system files for the host only.
  HostOptions with_passwd(std::string_view passwd, bool empty_home_variable) {
    write_file(files.path() / "passwd", passwd);
    HostOptions o;  // HOME unset
    if (empty_home_variable) o.env.push_back({"HOME", ""});
    o.binds.push_back({(files.path() / "passwd").string(), "/etc/passwd"});
    o.binds.push_back({(files.path() / "nsswitch.conf").string(), "/etc/nsswitch.conf"});
    return o;
  }
  TempDir files;
};

TEST_F(UserDatabase, EmptyHomeVariableUsesTheUserDatabase) {
  const std::string uid = std::to_string(::getuid());
  // The entry matches the caller's uid and points at the fixture's home, so state() names the
  // folder the host should create.
  HostOptions o = with_passwd("tester:x:" + uid + ":" + std::to_string(::getgid()) + ":Tester:" +
                                  home.path().string() + ":/bin/sh\n",
                              true);
  RunResult run = run_host_once(o, frame(request_body("r-13", "hello")));
  ASSERT_EQ(run.responses.size(), 1u) << run.exit.stderr_text;
  EXPECT_TRUE(reply_of(run.responses[0]).ok);
  EXPECT_EQ(mode_of(state()), 0700u);
  EXPECT_TRUE(fs::exists(state() / "bridge-status.json"));
}

TEST_F(UserDatabase, NoUsableHomeIsStateUnavailable) {
  const std::string uid = std::to_string(::getuid());
  // No entry for the caller's uid (the only uid is 4321 higher), or an entry with an empty home
  // field. Both must give STATE_UNAVAILABLE.
  const std::string databases[] = {
      "someone:x:" + std::to_string(::getuid() + 4321) + ":1:Someone else:/home/someone:/bin/sh\n",
      "tester:x:" + uid + ":" + std::to_string(::getgid()) + ":Tester::/bin/sh\n",  // empty home
  };
  for (const auto& passwd : databases) {
    RunResult run = run_host_once(with_passwd(passwd, false), frame(request_body("r-14", "hello")));
    ASSERT_EQ(run.responses.size(), 1u) << run.exit.stderr_text;
    const Reply reply = reply_of(run.responses[0]);
    EXPECT_FALSE(reply.ok) << passwd;
    EXPECT_EQ(reply.request_id, "r-14");
    EXPECT_EQ(reply.code, "STATE_UNAVAILABLE") << passwd;
    EXPECT_EQ(reply.message, "Cannot locate the current user's application-data directory.");
  }
}

}  // namespace
