// The bundle table, group containers and the host's name.

#include "ostravane_platform/bundle.hpp"

#include <gtest/gtest.h>

#include "ostravane_testing/files.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_testing/xdg_home.hpp"

namespace ostravane_platform {
namespace {

TEST(BundleInfo, TheGeneratedTableIsTheExecutablesUntilATestInstallsAnother) {
  EXPECT_EQ(BundleInfo::identifier(), "ostravane.BundleTests");
  EXPECT_EQ(BundleInfo::string("OstravaneAppGroup"), "group.ostravane \"quoted\"");
  EXPECT_EQ(BundleInfo::string("OstravaneKeychainGroup"), std::nullopt);
  EXPECT_EQ(BundleInfo::access_groups(), std::vector<std::string>{"team.ostravane"});

  // An install replaces the table whole rather than merging: the earlier string is gone, and the
  // access groups left out here read as empty.
  BundleInfo::install({.identifier = "other", .strings = {{"k", "v"}}});
  EXPECT_EQ(BundleInfo::identifier(), "other");
  EXPECT_EQ(BundleInfo::string("k"), "v");
  EXPECT_EQ(BundleInfo::string("OstravaneAppGroup"), std::nullopt);
  EXPECT_TRUE(BundleInfo::access_groups().empty());
  // The table belongs to the process and outlives this test, so the generated one is put back for
  // the tests that follow.
  BundleInfo::install(generated_bundle_table());
}

TEST(GroupContainer, IsTheGroupsFolderInTheXdgDataFolderForPlainNamesOnly) {
  ostravane_testing::XdgHome xdg;
  EXPECT_EQ(xdg_data_home(), xdg.data());
  EXPECT_EQ(xdg_config_home(), xdg.config());
  EXPECT_EQ(GroupContainer::url("group.ostravane"), xdg.data() / "group.ostravane");
  EXPECT_EQ(GroupContainer::url(" spaced "), xdg.data() / " spaced ");
  for (std::string_view unsafe : {"", ".", "..", "a/b", "/abs", "../up"}) {
    EXPECT_EQ(GroupContainer::url(unsafe), std::nullopt) << unsafe;
    EXPECT_FALSE(is_plain_file_name(unsafe)) << unsafe;
  }
  // The explicit length carries the NUL into the view; from the bare literal the view would stop
  // at "a" and pass as plain.
  EXPECT_FALSE(is_plain_file_name(std::string_view("a\0b", 3)));
  // Only one or two dots are special to a path; three make an ordinary name.
  EXPECT_TRUE(is_plain_file_name("..."));
}

TEST(Host, ThePrettyNameOfMachineInfoElseTheHostNameElseNothing) {
  ostravane_testing::TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> machine_info;  // absent: no file
    std::optional<std::string> host_name;
    std::optional<std::string> expected;
  };
  // In the first case the file holds "Jane's \"Box\"" in double quotes: the apostrophe is plain
  // text there, and each backslash goes while its quote stays. The empty pretty name shows that a
  // present but blank value still falls through to the host name.
  const Case cases[] = {
      {"double quotes and escapes", "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Jane's \\\"Box\\\"\"\n",
       "jane-box", "Jane's \"Box\""},
      {"single quotes", "PRETTY_HOSTNAME='Work station'\n", "ws", "Work station"},
      {"unquoted, last one wins", "PRETTY_HOSTNAME=first\nPRETTY_HOSTNAME=Second\n", "h", "Second"},
      {"no pretty name", "CHASSIS=desktop\n", "plain-host", "plain-host"},
      {"empty pretty name", "PRETTY_HOSTNAME=\"\"\n", "plain-host", "plain-host"},
      {"no file", std::nullopt, "plain-host", "plain-host"},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"empty host name", std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case has its own file name, so a case without machine-info cannot pick up the file of
    // an earlier one.
    auto file = dir / (std::string(c.name) + ".machine-info");
    if (c.machine_info) ostravane_testing::write_file(file, *c.machine_info);
    // The lambda holds a reference into the local cases, which is fine while the loop runs.
    Host::install({.machine_info = file, .host_name = [&] { return c.host_name; }});
    EXPECT_EQ(Host::localized_name(), c.expected) << c.name;
  }
  // Default sources replace the last lambda before the cases it refers to go out of scope.
  Host::install({});
}

}  // namespace
}  // namespace ostravane_platform
