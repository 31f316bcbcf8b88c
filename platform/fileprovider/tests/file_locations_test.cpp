// Where a path is, read from its extended attributes: on files of the
// test's own with the attributes set by hand (the front end's side is
// tested with the mount).

#include "ostravane_platform/file_locations.hpp"

#include <sys/xattr.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ostravane_testing/temp_dir.hpp"

namespace ostravane_platform {
namespace {

// Each test starts with a fresh one-byte file that carries no location attributes. The tests then
// add them step by step, so an expectation depends on what the earlier steps left set.
class FileLocationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(file_) << "x";
    // Skipping here in SetUp also keeps the test body from running.
    if (::setxattr(file_.c_str(), "user.ostravane.probe", "1", 1, 0) != 0) {
      GTEST_SKIP() << "this file system keeps no user attributes";
    }
  }
  void set(const std::string& name, const std::string& value) {
    // Flags of 0 create or replace, so a test can set one name repeatedly. The size excludes any
    // terminating NUL, and an empty value leaves an attribute that exists with length zero.
    ASSERT_EQ(::setxattr(file_.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << name;
  }

  ostravane_testing::TempDir dir_;
  // Initialized from dir_, so it must stay declared after it.
  std::filesystem::path file_ = dir_.path() / "clip.webm";
  XattrFileLocations locations_;
};

TEST_F(FileLocationsTest, TheThreeAttributesNameTheLocation) {
  set("user.ostravane.domain", "spc_1");
  set("user.ostravane.item", "nod_2");
  set("user.ostravane.content", "remote");
  EXPECT_EQ(locations_.identify(file_), (FileLocation{"spc_1", "nod_2", false}));
  set("user.ostravane.content", "current");
  EXPECT_EQ(locations_.identify(file_), (FileLocation{"spc_1", "nod_2", true}));
  // Only "current" is current.
  set("user.ostravane.content", "currently");
  EXPECT_EQ(locations_.identify(file_), (FileLocation{"spc_1", "nod_2", false}));
  // Unlike domain and item, a missing content attribute still gives a location, just not a current
  // one.
  ASSERT_EQ(::removexattr(file_.c_str(), "user.ostravane.content"), 0);
  EXPECT_EQ(locations_.identify(file_), (FileLocation{"spc_1", "nod_2", false}));
}

TEST_F(FileLocationsTest, MissingEmptyOrOverlongAttributesAreNoLocation) {
  EXPECT_EQ(locations_.identify(file_), std::nullopt);
  set("user.ostravane.domain", "spc_1");
  EXPECT_EQ(locations_.identify(file_), std::nullopt);
  set("user.ostravane.item", "");
  EXPECT_EQ(locations_.identify(file_), std::nullopt);
  set("user.ostravane.item", std::string(256, 'n'));
  // 256 bytes come back whole; one more gives no location rather than a shortened item.
  EXPECT_EQ(locations_.identify(file_)->item.size(), 256u);
  set("user.ostravane.item", std::string(257, 'n'));
  EXPECT_EQ(locations_.identify(file_), std::nullopt);
  EXPECT_EQ(locations_.identify(dir_.path() / "absent"), std::nullopt);
}

}  // namespace
}  // namespace ostravane_platform
