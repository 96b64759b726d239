// Where both programs find the user's home folder.
#include "qv/home.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace qv {
namespace {

// Saves HOME before each test and restores or unsets it afterwards, so a test that changes it does
// not affect later tests in the same process.
class HomeVariable : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("HOME")) saved_ = old;
    // The expected fallback is the password database's home folder for the current user; it stays
    // empty when there is no entry or the folder text is empty.
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir[0] != '\0') {
      database_home_ = entry->pw_dir;
    }
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  std::optional<std::string> saved_;
  std::optional<std::string> database_home_;
};

TEST_F(HomeVariable, SetAndNotEmptyWinsAsItIs) {
  ::setenv("HOME", "/nowhere/in particular/", 1);
  EXPECT_EQ(home_folder(), "/nowhere/in particular/");
}

TEST_F(HomeVariable, EmptyOrUnsetFallsBackToTheUserDatabase) {
  ::setenv("HOME", "", 1);
  EXPECT_EQ(home_folder(), database_home_);
  ::unsetenv("HOME");
  EXPECT_EQ(home_folder(), database_home_);
}

}  // namespace
}  // namespace qv
