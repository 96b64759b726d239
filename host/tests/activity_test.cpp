// The activity status file.
#include "activity.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "clock.h"
#include "host_harness.h"

namespace fs = std::filesystem;

namespace qv::host {
namespace {

TEST(Activity, EncodesThePrettyFileForm) {
  // Members are indented two spaces and there is no newline at the end. The millisecond value is
  // written in full.
  EXPECT_EQ(encode_activity(1700000000123),
            "{\n"
            "  \"schema\": 1,\n"
            "  \"version\": \"1.0.0\",\n"
            "  \"protocol\": 1,\n"
            "  \"last_contact_ms\": 1700000000123\n"
            "}");
}

TEST(Activity, RecordContactWritesTheCurrentTimePrivately) {
  qv::test::TempDir temp;
  const fs::path file = temp.path() / "bridge-status.json";
  qv::test::write_file(file, "old");
  // before and after bracket the call, so the stored last_contact_ms must fall between them.
  const std::uint64_t before = now_ms();
  record_contact(temp.path());
  const std::uint64_t after = now_ms();
  const auto value = qv::test::parse_json(qv::test::read_file(file).value_or(""));
  const auto* object = value.as_object();
  ASSERT_NE(object, nullptr);
  const auto* ms = object->at("last_contact_ms").as_number();
  ASSERT_NE(ms, nullptr);
  EXPECT_GE(ms->u, before);
  EXPECT_LE(ms->u, after);
  // The file holds exactly the encoded form of the stored time, and the earlier "old" content is
  // completely gone.
  EXPECT_EQ(qv::test::read_file(file), encode_activity(ms->u));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Only the permission bits are compared, and they must be 0600 even though the file already
  // existed.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(Activity, FailuresAreDropped) {
  qv::test::TempDir temp;
  // The "state folder" is a file: nothing can be written below it.
  qv::test::write_file(temp.path() / "state", "a file");
  // record_contact returns nothing. A write that cannot succeed under a regular file must leave
  // that file unchanged.
  record_contact(temp.path() / "state");
  EXPECT_EQ(qv::test::read_file(temp.path() / "state"), "a file");
}

}  // namespace
}  // namespace qv::host
