// Symbolic links that somebody else placed in the state folder, through the
// real host binary (and, for "submit", the real /usr/bin/lp and the suite's
// private CUPS scheduler): the host never acts through them, and every file
// outside the state folder keeps its bytes and its mode.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "commands_support.h"
#include "host_harness.h"
#include "submit_support.h"

namespace {

namespace fs = std::filesystem;
using namespace qv::test;
using namespace qv::test::commands;
using namespace qv::test::submit;
using namespace std::chrono_literals;

const std::string HEX64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Everything under a folder, by relative path: kind, mode and content (or
// link target), read without following links.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  const auto describe = [](const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return std::string("missing");
    std::ostringstream s;
    s << std::oct << (st.st_mode & 07777) << ' ';
    if (S_ISLNK(st.st_mode)) return s.str() + "link " + fs::read_symlink(p).string();
    if (S_ISDIR(st.st_mode)) return s.str() + "folder";
    return s.str() + "file " + read_file(p).value_or("<unreadable>");
  };
  out["."] = describe(root);
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out[e.path().lexically_relative(root).string()] = describe(e.path());
  }
  return out;
}

// The error of a response as "CODE: message", or "ok".
std::string outcome_of(const std::optional<std::string>& body) {
  if (!body) return "<no response>";
  const qv::json::Value response = parse_json(*body);
  const qv::json::Value* error = member(response, "error");
  if (error == nullptr) return "ok";
  return text_of(member(*error, "code")) + ": " + text_of(member(*error, "message"));
}

class PlantedLinks : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(state());
    ASSERT_EQ(::chmod(state().c_str(), 0700), 0);
    // What lies outside: a folder with a file named like a staged label, and a
    // plain file; both readable by others, so that any chmod shows.
    fs::create_directories(outside() / "folder");
    write_file(outside() / "folder" / (HEX64 + ".png"), "a picture that is nobody's staged label");
    write_file(outside() / "folder" / "notes.txt", "notes");
    write_file(outside() / "file.txt", "precious content");
    for (const fs::path& p : {outside() / "folder", outside()}) ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
    for (const fs::path& p : {outside() / "folder" / (HEX64 + ".png"), outside() / "folder" / "notes.txt",
                              outside() / "file.txt"}) {
      ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
    }
    before_ = snapshot(outside());
  }

  void TearDown() override {
    for (const std::string& queue : queues_) run_command({"lpadmin", "-x", queue});
  }

  // A queue of this test alone, on the suite's scheduler.
  std::string make_queue() {
    const std::string name = "links-" + std::to_string(::getpid()) + "-" + std::to_string(queues_.size());
    EXPECT_EQ(run_command({"lpadmin", "-p", name, "-E", "-v", "file:///dev/null"}), 0);
    queues_.push_back(name);
    return name;
  }
  // The ids of every job the scheduler holds for the queue, finished or not.
  static std::size_t jobs_of(const std::string& queue) {
    std::string out;
    run_command({"lpstat", "-W", "all", "-o", queue}, &out, nullptr, {{"LC_ALL", "C"}});
    return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
  }

  fs::path state() const { return state_dir_of(home_.path()); }
  fs::path outside() const { return elsewhere_.path() / "outside"; }
  HostOptions options() const { return host_options(home_.path()); }
  void expect_outside_untouched() const { EXPECT_EQ(snapshot(outside()), before_); }

  // One request to a fresh host, answered within a few seconds.
  std::string ask(HostProcess& host, std::string_view body) {
    host.send(body);
    const auto answer = host.read_response(5s);
    EXPECT_TRUE(answer.has_value()) << "no answer within 5 s";
    return outcome_of(answer);
  }

  TempDir home_;
  TempDir elsewhere_;
  std::map<std::string, std::string> before_;
  std::vector<std::string> queues_;
};

TEST_F(PlantedLinks, AJobsLinkToAnotherFolderIsRefusedAndNothingThereIsTouched) {
  fs::create_directory_symlink(outside() / "folder", state() / "jobs");

  // Every request sweeps the staging folder first.
  {
    HostProcess host(options());
    EXPECT_EQ(ask(host, request_body("r-1", "hello")),
              "STATE_UNAVAILABLE: Cannot inspect staged print labels: Not a directory (os error 20)");
  }
  expect_outside_untouched();

  // A submission neither protects that folder, stages there nor prints.
  if (!cups_server()) GTEST_SKIP() << "the submission needs the suite's CUPS scheduler (CUPS_SERVER)";
  const std::string queue = make_queue();
  {
    HostProcess host(options());
    EXPECT_EQ(ask(host, submit_body(SubmitSpec{.intent_id = "linked-1", .printer = queue})),
              "PRE_SUBMIT_UNAVAILABLE: Cannot inspect staged print labels: Not a directory (os error 20)");
  }
  EXPECT_EQ(jobs_of(queue), 0u) << "lp never ran";
  EXPECT_FALSE(fs::exists(ledger_path(home_.path()))) << "no attempt was recorded";
  EXPECT_TRUE(fs::is_symlink(state() / "jobs"));
  expect_outside_untouched();
}

TEST_F(PlantedLinks, ALockLinkIsNotFollowed) {
  const fs::path target = outside() / "created-by-nobody";
  fs::create_symlink(target, state() / "ledger.lock");
  HostProcess host(options());
  EXPECT_EQ(ask(host, request_body("r-1", "hello")),
            "STATE_UNAVAILABLE: Cannot open print-helper lock: Too many levels of symbolic links (os error 40)");
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  expect_outside_untouched();
}

TEST_F(PlantedLinks, TemporaryFileLinksAreReplacedNotWrittenThrough) {
  if (!cups_server()) GTEST_SKIP() << "the submission needs the suite's CUPS scheduler (CUPS_SERVER)";
  const std::string queue = make_queue();
  const SubmitSpec spec{.intent_id = "staged-through-a-link", .printer = queue};
  // A DISPATCHING record makes the hello save the ledger; every valid
  // request writes the activity file; a submission stages its label.
  const LedgerRecord interrupted = fresh_record("interrupted", "Office", "", "DISPATCHING");
  write_ledger(home_.path(), pretty_ledger(interrupted.updated_at_ms, {interrupted}));
  fs::create_directories(state() / "jobs");
  struct Case {
    fs::path target;
    std::string body;
  };
  const Case cases[] = {
      {state() / "ledger.json", request_body("r-1", "hello")},
      {state() / "bridge-status.json", request_body("r-2", "hello")},
      {staged_path(home_.path(), spec.intent_id), submit_body(spec)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.filename().string());
    HostProcess host(options());
    // The temporary name carries the host's process id, known once it started.
    const fs::path temp =
        c.target.parent_path() / ("." + c.target.filename().string() + "." + std::to_string(host.pid()) + ".tmp");
    fs::create_symlink(outside() / "file.txt", temp);
    EXPECT_EQ(ask(host, c.body), "ok");
    host.close_input();
    EXPECT_EQ(host.wait(5s).status, 0);

    EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
    expect_outside_untouched();
  }
  for (const char* name : {"ledger.json", "bridge-status.json"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(state() / name))) << name;
  }
  EXPECT_EQ(field(stored_record(home_.path(), "interrupted"), "state"), "UNKNOWN");
  EXPECT_EQ(field(stored_record(home_.path(), "interrupted"), "error_code"), "HOST_RESTARTED");
  EXPECT_EQ(field(stored_record(home_.path(), spec.intent_id), "state"), "SUBMITTED");
  EXPECT_NE(read_file(state() / "bridge-status.json").value_or("").find("last_contact_ms"), std::string::npos);
  EXPECT_TRUE(staged_files(home_.path()).empty());
  EXPECT_EQ(jobs_of(queue), 1u);
}

}  // namespace
