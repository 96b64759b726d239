// Where the helper is found and whether the browsers' manifests register it:
// in-process for a temporary home folder, and through the built worker in a
// private mount namespace for the system folders under /Library.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host_harness.h"
#include "install_probe.h"
#include "path_text.h"
#include "qv/json.h"
#include "status_records.h"
#include "worker_runner.h"

namespace qv::bridge {
namespace {

namespace fs = std::filesystem;

// The cases below count a manifest as registering the helper only when its origin list holds
// exactly these two entries, in either order; a missing one, a third one or one listed twice
// fails.
const std::string O1(ALLOWED_EXTENSION_ORIGINS[0]);
const std::string O2(ALLOWED_EXTENSION_ORIGINS[1]);

// The defaults make a manifest that the probe accepts, so each case overrides a single field.
// `extra` is raw text spliced between the origin list's closing bracket and the object's closing
// brace, so it must begin with a comma to keep the object well formed.
struct ManifestFields {
  std::string path;
  std::vector<std::string> origins{O1, O2};
  std::string name{NATIVE_HOST_NAME};
  std::string type = "stdio";
  std::string extra{};  // raw members appended inside the object
};

// The text is assembled by hand so that cases can plant a duplicate key, an odd path or trailing
// members. Only the string values go through json::append_string for escaping. For example, path
// "/h" with the other defaults gives {"name":...,"description":"Quorvix print
// host","path":"/h","type":"stdio","allowed_origins":[O1,O2]}.
std::string manifest_json(const ManifestFields& m) {
  std::string out = "{\"name\":";
  json::append_string(out, m.name);
  out += ",\"description\":\"Quorvix print host\",\"path\":";
  json::append_string(out, m.path);
  out += ",\"type\":";
  json::append_string(out, m.type);
  out += ",\"allowed_origins\":[";
  for (std::size_t i = 0; i < m.origins.size(); ++i) {
    if (i > 0) out += ",";
    json::append_string(out, m.origins[i]);
  }
  out += "]" + m.extra + "}";
  return out;
}

TEST(InstallProbeTest, PathsCompareByWholeComponents) {
  struct Case {
    const char* path;
    const char* folder;
    bool under;
  };
  // lies_under compares whole components and ignores empty and "." components. It does not resolve
  // "..": "/home/ann/../ann/x" is under "/home/ann" only because its first two components are home
  // and ann. "anna" does not match "ann", a relative path never lies under "/", and a path counts
  // as lying under itself.
  for (const Case& c : std::vector<Case>{
           {"/home/ann/Library/x", "/home/ann", true},
           {"/home/ann/Library/x", "/home/ann/", true},
           {"/home//ann/./Library/x", "/home/ann", true},
           {"/home/anna/Library/x", "/home/ann", false},
           {"/Library/Application Support/x", "/Lib", false},
           {"/home/ann/../ann/x", "/home/ann", true},
           {"/home/x", "/home/ann", false},
           {"Library/x", "/", false},
           {"/home/ann", "/home/ann", true},
       }) {
    EXPECT_EQ(lies_under(c.path, c.folder), c.under) << c.path << " under " << c.folder;
  }
  // same_path drops repeated slashes, inner "." components and a trailing slash. It keeps ".."
  // literally, tells absolute from relative, and treats a leading "./" as significant, so "./a"
  // differs from "a".
  EXPECT_TRUE(same_path("/a//b/./c/", "/a/b/c"));
  EXPECT_TRUE(same_path("./a/b", "./a//b/."));
  EXPECT_FALSE(same_path("./a", "a"));
  EXPECT_FALSE(same_path("/a/../b", "/b"));
  EXPECT_FALSE(same_path("/a/b", "a/b"));
  // join_path puts exactly one slash between its parts, whether or not the folder already ends in
  // one.
  EXPECT_EQ(join_path("/home/ann/", "Library"), "/home/ann/Library");
  EXPECT_EQ(join_path("/home/ann", "Library"), "/home/ann/Library");
}

// A home folder with the helper installed at the user place and a valid
// manifest for each of the six browsers.
class UserScopeTest : public ::testing::Test {
 public:
  // Entries 0 to 5 of NATIVE_MANIFEST_PATHS are placed under the home folder here. Entries 6 to 11
  // are the ones SystemScopeTest stages under /Library.
  void SetUp() override {
    test::write_file(helper(), "#!/bin/sh\n");
    for (int i = 0; i < 6; ++i) write_manifest(i, {.path = helper()});
  }

  std::string home() const { return (tmp_.path() / "home").string(); }
  std::string helper() const { return join_path(home(), HELPER_USER_PLACE); }
  std::string manifest(int i) const { return join_path(home(), NATIVE_MANIFEST_PATHS[i].path); }
  fs::path manifest_folder(int i) const { return fs::path(manifest(i)).parent_path(); }
  void write_manifest(int i, const ManifestFields& m) { write_raw_manifest(i, manifest_json(m)); }
  void write_raw_manifest(int i, const std::string& text) { test::write_file(manifest(i), text); }

  test::TempDir tmp_;
};

// Every case changes only the manifest at index 2 (or removes one), so the helper's path and
// installed flag never vary; only browser_registered does.
TEST_F(UserScopeTest, ManifestChecks) {
  constexpr int CHROMIUM = 2;
  struct Case {
    const char* what;
    std::function<void(UserScopeTest&)> change;
    bool registered;
  };
  const std::vector<Case> cases = {
      {"all six valid", [](UserScopeTest&) {}, true},
      {"five browsers only", [](UserScopeTest& t) { fs::remove(t.manifest(5)); }, false},
      {"origins reversed",
       [](UserScopeTest& t) { t.write_manifest(CHROMIUM, {.path = t.helper(), .origins = {O2, O1}}); }, true},
      {"a third origin",
       [](UserScopeTest& t) {
         t.write_manifest(CHROMIUM, {.path = t.helper(),
                                     .origins = {O1, O2, "chrome-extension://bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb/"}});
       },
       false},
      {"one origin twice",
       [](UserScopeTest& t) { t.write_manifest(CHROMIUM, {.path = t.helper(), .origins = {O1, O1}}); }, false},
      {"one origin only",
       [](UserScopeTest& t) { t.write_manifest(CHROMIUM, {.path = t.helper(), .origins = {O1}}); }, false},
      {"relative path through ..",
       [](UserScopeTest& t) {
         // A relative path is taken from the manifest's own folder. This one climbs two levels and
         // must land on the helper for the case to expect registration.
         t.write_manifest(CHROMIUM, {.path = "../../Quorvix/Vexley/bin/quorvix-print-host"});
       },
       true},
      {"relative path through a symbolic link",
       [](UserScopeTest& t) {
         // Makes "bin" inside the manifest's folder a link to the helper's folder, so the relative
         // path reaches the helper only if links are followed.
         fs::create_directory_symlink(fs::path(t.helper()).parent_path(), t.manifest_folder(CHROMIUM) / "bin");
         t.write_manifest(CHROMIUM, {.path = "bin/quorvix-print-host"});
       },
       true},
      {"absolute path of a symbolic link to the helper",
       [](UserScopeTest& t) {
         // The link's own path differs from the helper's text, yet the case passes. The probe
         // therefore compares the file reached, not the path string.
         const fs::path link = t.tmp_.path() / "helper-link";
         fs::create_symlink(t.helper(), link);
         t.write_manifest(CHROMIUM, {.path = link.string()});
       },
       true},
      {"a copy of the helper",
       [](UserScopeTest& t) {
         // A byte-for-byte copy is still another file, so same contents are not enough.
         const fs::path copy = t.tmp_.path() / "helper-copy";
         fs::copy_file(t.helper(), copy);
         t.write_manifest(CHROMIUM, {.path = copy.string()});
       },
       false},
      {"path names a folder",
       [](UserScopeTest& t) {
         t.write_manifest(CHROMIUM, {.path = fs::path(t.helper()).parent_path().string()});
       },
       false},
      {"empty path", [](UserScopeTest& t) { t.write_manifest(CHROMIUM, {.path = ""}); }, false},
      {"path with a NUL byte after the helper's",
       [](UserScopeTest& t) { t.write_manifest(CHROMIUM, {.path = t.helper() + std::string("\0x", 2)}); }, false},
      {"name in other letter case",
       [](UserScopeTest& t) { t.write_manifest(CHROMIUM, {.path = t.helper(), .name = "com.Quorvix.print"}); },
       false},
      {"type other than stdio",
       [](UserScopeTest& t) { t.write_manifest(CHROMIUM, {.path = t.helper(), .type = "STDIO"}); }, false},
      {"an extra key",
       [](UserScopeTest& t) {
         t.write_manifest(CHROMIUM, {.path = t.helper(), .extra = R"(,"homepage":{"url":["x"]})"});
       },
       true},
      {"type twice",
       [](UserScopeTest& t) { t.write_manifest(CHROMIUM, {.path = t.helper(), .extra = R"(,"type":"stdio")"}); },
       false},
      {"array form",
       [](UserScopeTest& t) {
         // Array form: name, path, type and origins by position. It is accepted like the object
         // form.
         std::string text = "[\"com.quorvix.print\",";
         json::append_string(text, t.helper());
         text += ",\"stdio\",[\"" + O1 + "\",\"" + O2 + "\"]]";
         t.write_raw_manifest(CHROMIUM, text);
       },
       true},
      {"malformed", [](UserScopeTest& t) { t.write_raw_manifest(CHROMIUM, "{\"name\":"); }, false},
      {"text after the document",
       [](UserScopeTest& t) { t.write_raw_manifest(CHROMIUM, manifest_json({.path = t.helper()}) + " x"); },
       false},
      {"manifest is a folder",
       [](UserScopeTest& t) {
         fs::remove(t.manifest(CHROMIUM));
         fs::create_directory(t.manifest(CHROMIUM));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < 6; ++i) {
      // remove_all clears what earlier cases left behind, such as the "bin" link or a folder
      // standing in for a manifest. Each case then starts from six valid manifests.
      fs::remove_all(manifest_folder(i));
      write_manifest(i, {.path = helper()});
    }
    c.change(*this);
    const Installation found = probe_installation(home());
    EXPECT_EQ(found.host_path, helper());
    EXPECT_TRUE(found.host_installed);
    EXPECT_EQ(found.browser_registered, c.registered);
  }
}

// The helper may be a link to a regular file. When the link breaks or the user place holds a
// folder, the probe falls back to reporting HELPER_SYSTEM_PLACE.
TEST_F(UserScopeTest, HelperTests) {
  // A symbolic link to the helper counts as installed.
  const fs::path real = tmp_.path() / "real-helper";
  test::write_file(real, "x");
  fs::remove(helper());
  fs::create_symlink(real, helper());
  Installation found = probe_installation(home());
  EXPECT_EQ(found.host_path, helper());
  EXPECT_TRUE(found.host_installed);

  // A broken link, a folder or nothing: the system place, not installed, not registered.
  fs::remove(real);
  found = probe_installation(home());
  EXPECT_EQ(found.host_path, HELPER_SYSTEM_PLACE);
  EXPECT_FALSE(found.host_installed);
  // Without an installed helper nothing counts as registered, even though the six manifests are
  // still valid.
  EXPECT_FALSE(found.browser_registered);
  fs::remove(helper());
  fs::create_directory(helper());
  EXPECT_EQ(resolve_host_path(home()), HELPER_SYSTEM_PLACE);

  // The string is 13 bytes, with a NUL after "/etc/passwd". It is rejected while the plain path is
  // accepted, so is_regular_file does not stop at the NUL.
  EXPECT_FALSE(is_regular_file(std::string("/etc/passwd\0x", 13)));
  EXPECT_TRUE(is_regular_file("/etc/passwd"));
}

// Runs the worker with a tmpfs over /Library filled from `library`, in the
// working directory `workdir`; `runner` (e.g. setpriv) goes before the program.
testing::ProgramRun run_with_library(const test::TempDir& tmp, const fs::path& library, std::string home,
                                     const std::string& workdir, std::vector<std::string> runner = {}) {
  // The script copies the staged tree, hidden entries included, into the /Library tmpfs, changes
  // to $2, drops the first two arguments and execs the rest. The argument order must therefore be
  // library, workdir, runner words, binary, worker flag.
  const fs::path setup = test::write_script(tmp.path() / "setup.sh",
                                            "#!/bin/bash\nset -e\ncp -a \"$1/.\" /Library/\ncd \"$2\"\nshift 2\n"
                                            "exec \"$@\"\n");
  test::HostOptions options;
  options.home = std::move(home);
  // Points the queue reading at testing::NO_SCHEDULER, so queues come out as the read-failure
  // warning checked in the no-home test.
  options.env = {{"CUPS_SERVER", testing::NO_SCHEDULER}};
  // Mounts a tmpfs over /Library so the worker sees only the staged copy and the host's /Library
  // stays untouched.
  options.tmpfs = {"/Library"};
  options.program = setup.string();
  std::vector<std::string> args{library.string(), workdir};
  args.insert(args.end(), runner.begin(), runner.end());
  args.push_back(QV_VEXLEY_BINARY);
  args.emplace_back(WORKER_FLAG);
  return testing::run_program(options, args);
}

class SystemScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::can_bind_mount()) GTEST_SKIP() << "needs private mount namespaces (root): /Library cannot be faked";
    // The helper at the system place and the six system manifests, staged
    // relative to /Library.
    test::write_file(staged(HELPER_SYSTEM_PLACE), "#!/bin/sh\n");
    // Stages the six system manifests (indices 6 to 11), each naming the system helper.
    for (int i = 6; i < 12; ++i) {
      test::write_file(staged(NATIVE_MANIFEST_PATHS[i].path),
                       manifest_json({.path = std::string(HELPER_SYSTEM_PLACE)}));
    }
  }

  // Maps an absolute /Library path into the staging folder: "/Library/A/b" becomes library_/"A/b".
  fs::path staged(std::string_view absolute) const {
    return library_ / fs::path(absolute).lexically_relative("/Library");
  }
  std::string home() const { return (tmp_.path() / "home").string(); }

  // EXPECT failures do not stop the test. When the output does not parse, an empty Snapshot is
  // returned so that the caller's later checks fail visibly.
  Snapshot snapshot_of(const testing::ProgramRun& run) {
    EXPECT_TRUE(run.exit.exited && run.exit.status == 0) << run.exit.stderr_text;
    auto snapshot = read_snapshot(run.out);
    EXPECT_TRUE(snapshot) << (snapshot ? "" : snapshot.error().text) << "\n" << run.out;
    return snapshot ? *snapshot : Snapshot{};
  }

  test::TempDir tmp_;
  // This depends on declaration order: tmp_ is declared first, so it already exists when library_
  // is built from its path.
  fs::path library_ = tmp_.path() / "library";
};

// User manifests holding only "{" would fail in user scope. Registration still succeeds here, so
// system scope never reads them.
TEST_F(SystemScopeTest, SixSystemManifestsDecideAndUserOnesAreNotRead) {
  // Broken user manifests do not matter in system scope.
  for (int i = 0; i < 6; ++i) test::write_file(join_path(home(), NATIVE_MANIFEST_PATHS[i].path), "{");
  Snapshot s = snapshot_of(run_with_library(tmp_, library_, home(), "/"));
  EXPECT_EQ(s.host_path, HELPER_SYSTEM_PLACE);
  EXPECT_TRUE(s.host_installed);
  EXPECT_TRUE(s.browser_registered);

  // One system manifest with a wrong origin list.
  test::write_file(staged(NATIVE_MANIFEST_PATHS[11].path),
                   manifest_json({.path = std::string(HELPER_SYSTEM_PLACE), .origins = {O1}}));
  s = snapshot_of(run_with_library(tmp_, library_, home(), "/"));
  EXPECT_TRUE(s.host_installed);
  EXPECT_FALSE(s.browser_registered);
}

// With a helper at both places, the user place is the one reported. System manifests naming that
// helper do not register it; only the six user manifests do, which the second run shows.
TEST_F(SystemScopeTest, HelperAtBothPlacesIsUserScopeWhereSystemManifestsDoNotCount) {
  const std::string user_helper = join_path(home(), HELPER_USER_PLACE);
  test::write_file(user_helper, "#!/bin/sh\n");
  for (int i = 6; i < 12; ++i) {
    test::write_file(staged(NATIVE_MANIFEST_PATHS[i].path), manifest_json({.path = user_helper}));
  }
  Snapshot s = snapshot_of(run_with_library(tmp_, library_, home(), "/"));
  EXPECT_EQ(s.host_path, user_helper);
  EXPECT_TRUE(s.host_installed);
  EXPECT_FALSE(s.browser_registered);

  for (int i = 0; i < 6; ++i) {
    test::write_file(join_path(home(), NATIVE_MANIFEST_PATHS[i].path), manifest_json({.path = user_helper}));
  }
  s = snapshot_of(run_with_library(tmp_, library_, home(), "/"));
  EXPECT_TRUE(s.browser_registered);
}

// setpriv runs the worker under a user and group id that the test expects to have no user-database
// entry, so no home folder is known. Read from "/", the relative HELPER_USER_PLACE reaches the
// staged system helper, so both flags are true. With no state folder there are no jobs and no
// contact time.
TEST_F(SystemScopeTest, WithoutHomeTheRelativeUserPlaceNamesTheSystemHelper) {
  // A user id without a user-database entry, HOME unset, working directory "/".
  const std::vector<std::string> no_user{"/usr/bin/setpriv", "--reuid=54321", "--regid=54321", "--clear-groups"};
  Snapshot s = snapshot_of(run_with_library(tmp_, library_, "", "/", no_user));
  EXPECT_EQ(s.host_path, HELPER_USER_PLACE);
  EXPECT_TRUE(s.host_installed);
  EXPECT_TRUE(s.browser_registered);
  EXPECT_TRUE(s.jobs.empty());
  EXPECT_FALSE(s.last_contact_ms);
  ASSERT_TRUE(s.warning);
  EXPECT_TRUE(s.warning->starts_with("Operating-system printer queues could not be read: "))
      << *s.warning;
  // One line only: the queue warning is not joined to any job-history warning.
  EXPECT_EQ(s.warning->find('\n'), std::string::npos) << *s.warning;
}

}  // namespace
}  // namespace qv::bridge
