// A ledger lock whose file was taken away, through the real host binary: a
// host whose ledger.lock (or whole state folder) disappears while it works
// must not overwrite the ledger another host saved meanwhile, and a host that
// waited for a lock whose file was replaced must lock the new file.
// A fake /usr/bin/lp, bound in a private mount namespace, holds a submission
// in the middle of its lp run for as long as the test needs.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "commands_support.h"
#include "host_harness.h"
#include "print_log.h"
#include "qv/unique_fd.h"
#include "submit_support.h"

namespace {

namespace fs = std::filesystem;
using namespace qv::test;
using namespace qv::test::commands;
using namespace qv::test::submit;
using namespace std::chrono_literals;
using qv::json::Value;

std::string outcome_of(const std::optional<std::string>& body) {
  if (!body) return "<no response>";
  const Value response = parse_json(*body);
  const Value* error = member(response, "error");
  if (error == nullptr) return "ok";
  return text_of(member(*error, "code")) + ": " + text_of(member(*error, "message"));
}

const Value* result_of(const Value& response) { return member(response, "result"); }

class LostLock : public testing::Test {
 protected:
  void SetUp() override {
    if (!can_bind_mount()) GTEST_SKIP() << "needs private mount namespaces (root)";
    fs::create_directories(holds());
    // Logs each print as print_log reads it, then waits while a hold file of
    // the staged label's name exists (at most 8 s, within the watchdog).
    write_script(tools_.path() / "lp",
                 "#!/bin/bash\n"
                 "f=\"${@: -1}\"\n"
                 "name=\"${f##*/}\"\n"
                 "printf 'P %s %s\\n' \"$name\" \"$$\" >> '" + log().string() + "'\n"
                 "for _ in $(seq 800); do [ -e '" + holds().string() + "/'\"$name\" ] || break; sleep 0.01; done\n"
                 "echo \"request id is Q-$$ (1 file(s))\"\n");
  }

  fs::path log() const { return tools_.path() / "lp.log"; }
  fs::path holds() const { return tools_.path() / "holds"; }
  fs::path state() const { return state_dir_of(home_.path()); }
  std::string staged_name(std::string_view intent) const {
    return staged_path(home_.path(), intent).filename().string();
  }
  std::size_t prints_of(std::string_view intent) const {
    return print_log::read(log()).received_count(staged_name(intent));
  }
  HostOptions options() const {
    HostOptions o = host_options(home_.path());
    o.binds.emplace_back((tools_.path() / "lp").string(), "/usr/bin/lp");
    return o;
  }
  // One submission by a fresh host, answered within a few seconds.
  Value submit_once(std::string_view intent) {
    HostProcess host(options());
    host.send(submit_body(SubmitSpec{.intent_id = std::string(intent)}));
    const auto answer = host.read_response(5s);
    EXPECT_EQ(outcome_of(answer), "ok") << intent;
    const Value response = answer ? parse_json(*answer) : Value();
    const Value* result = result_of(response);
    return result != nullptr ? *result : Value();
  }

  TempDir home_;
  TempDir tools_;
};

TEST_F(LostLock, AHostWhoseLockWasTakenAwayDoesNotOverwriteTheNextHostsLedger) {
  struct Case {
    const char* removed;
    bool whole_folder;
  };
  for (const Case c : {Case{"ledger.lock", false}, Case{"the state folder", true}}) {
    SCOPED_TRACE(c.removed);
    fs::remove_all(home_.path() / "Library");
    fs::remove(log());
    const std::string a = std::string("first-") + (c.whole_folder ? "f" : "l");
    const std::string b = std::string("second-") + (c.whole_folder ? "f" : "l");

    // Host A is in the middle of its lp run, holding the lock.
    write_file(holds() / staged_name(a), "");
    HostProcess host_a(options());
    host_a.send(submit_body(SubmitSpec{.intent_id = a}));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (prints_of(a) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(prints_of(a), 1u) << "A's lp did not start";

    // Somebody deletes the lock file (or the folder) under it; host B then
    // gets a lock of its own and records its attempt.
    if (c.whole_folder) {
      fs::remove_all(state());
    } else {
      fs::remove(state() / "ledger.lock");
    }
    const Value fresh = submit_once(b);
    EXPECT_EQ(text_of(member(fresh, "state")), "SUBMITTED");
    EXPECT_EQ(*member(fresh, "duplicate")->as_bool(), false);
    const std::string b_job = text_of(member(fresh, "os_job_id"));

    // A's lp ends: A may not save over B's record.
    fs::remove(holds() / staged_name(a));
    EXPECT_EQ(outcome_of(host_a.read_response(5s)),
              "STATE_UNAVAILABLE: Cannot save print-helper state: "
              "ledger.lock was removed or replaced while it was locked");
    host_a.close_input();
    EXPECT_EQ(host_a.wait(5s).status, 0);

    const Value b_record = stored_record(home_.path(), b);
    EXPECT_EQ(field(b_record, "state"), "SUBMITTED");
    EXPECT_EQ(field(b_record, "os_job_id"), b_job);
    const Value a_record = stored_record(home_.path(), a);
    if (c.whole_folder) {
      EXPECT_TRUE(a_record.is_null()) << "A's record went with the folder";
    } else {
      // B found A's attempt unfinished and recovered it.
      EXPECT_EQ(field(a_record, "state"), "UNKNOWN");
      EXPECT_EQ(field(a_record, "error_code"), "HOST_RESTARTED");
    }

    // B's retry is answered from the ledger and not printed again.
    const Value repeat = submit_once(b);
    EXPECT_EQ(*member(repeat, "duplicate")->as_bool(), true);
    EXPECT_EQ(text_of(member(repeat, "os_job_id")), b_job);
    EXPECT_EQ(prints_of(a), 1u);
    EXPECT_EQ(prints_of(b), 1u);
  }
}

TEST_F(LostLock, AHostWaitingOnALockFileThatIsReplacedWaitsForTheNewOne) {
  HostProcess host(options());
  ASSERT_EQ(outcome_of(host.request(request_body("warm-up", "hello"))), "ok");
  // An unfinished attempt: a host that gets in saves its recovery.
  const LedgerRecord interrupted = fresh_record("interrupted", "Office", "", "DISPATCHING");
  const std::string ledger = pretty_ledger(interrupted.updated_at_ms, {interrupted});
  write_ledger(home_.path(), ledger);

  const fs::path lock_path = state() / "ledger.lock";
  qv::UniqueFd old_holder(::open(lock_path.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(old_holder.valid());
  ASSERT_EQ(::flock(old_holder.get(), LOCK_EX | LOCK_NB), 0);

  const auto start = std::chrono::steady_clock::now();
  host.send(request_body("r-1", "hello"));
  std::this_thread::sleep_for(150ms);
  // Another process replaces the lock file and locks the new one; then the
  // old file's holder lets go.
  ASSERT_TRUE(fs::remove(lock_path));
  qv::UniqueFd new_holder(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_TRUE(new_holder.valid());
  ASSERT_EQ(::flock(new_holder.get(), LOCK_EX | LOCK_NB), 0);
  old_holder.reset();

  EXPECT_EQ(outcome_of(host.read_response(5s)),
            "BRIDGE_BUSY: Another print-helper request is still finishing. Check status again shortly.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(read_file(ledger_path(home_.path())), ledger) << "the host got in while the new lock was held";

  new_holder.reset();
  EXPECT_EQ(outcome_of(host.request(request_body("r-2", "hello"))), "ok");
  EXPECT_EQ(field(stored_record(home_.path(), "interrupted"), "state"), "UNKNOWN");
  host.close_input();
  EXPECT_EQ(host.wait(5s).status, 0);
}

}  // namespace
