// The configuration every executable reads: groups, preferences, the server
// and its rule, the data directory and the device name.

#include "ostravane_kit/config.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ostravane_kit/server.hpp"
#include "ostravane_platform/bundle.hpp"
#include "ostravane_testing/child.hpp"
#include "ostravane_testing/files.hpp"
#include "ostravane_testing/loopback_cases.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_testing/xdg_home.hpp"

namespace ostravane_kit {
namespace {

namespace stdfs = std::filesystem;
using ostravane_platform::BundleInfo;
using ostravane_platform::BundleTable;

constexpr const char* kIdentifier = "ostravane.Ostravane";

// Installs a bundle table with the given group strings for the object's
// lifetime.
class Bundle {
 public:
  // A missing group adds no key at all, while an empty one adds a key with an empty value, so the
  // tests can tell the two apart.
  Bundle(std::optional<std::string> app_group, std::optional<std::string> keychain_group = {}) {
    BundleTable table{.identifier = kIdentifier};
    if (app_group) table.strings.emplace("OstravaneAppGroup", *app_group);
    if (keychain_group) table.strings.emplace("OstravaneKeychainGroup", *keychain_group);
    BundleInfo::install(std::move(table));
  }
  // Does not bring back an earlier table, so two of these objects should not overlap.
  ~Bundle() { BundleInfo::install({}); }
};

// Reading a group and using it as a file name follow different rules. "../escape" and "a/b" are
// still returned as groups, but the preferences file and the data directory fall back to the
// standard names, so a group cannot lead out of its folder.
TEST(Config, GroupValuesAndWhatTheSuiteAndDataDirectoryFallBackTo) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::optional<std::string> group;  // what app_group and keychain_group read
    std::string suite;                 // the preferences file's name
    stdfs::path data;                  // the data directory below the XDG data folder
  };
  const std::string standard = std::string(kIdentifier) + ".ini";
  const Case cases[] = {
      {"absent", std::nullopt, std::nullopt, standard, "Ostravane/core"},
      {"empty", "", std::nullopt, standard, "Ostravane/core"},
      {"unexpanded", "$(APP_GROUP)", std::nullopt, standard, "Ostravane/core"},
      {"plain", "group.ostravane", "group.ostravane", "group.ostravane.ini",
       "group.ostravane/core"},
      {"surrounding spaces kept", " group.ostravane ", " group.ostravane ", " group.ostravane .ini",
       " group.ostravane /core"},
      {"not a file name", "../escape", "../escape", standard, "Ostravane/core"},
      {"a path", "a/b", "a/b", standard, "Ostravane/core"},
  };
  for (const auto& c : cases) {
    // A new home and table for each case keep files written for one group from showing up in the
    // next.
    ostravane_testing::XdgHome xdg;
    Bundle bundle(c.value, c.value);
    EXPECT_EQ(OstravaneConfig::app_group(), c.group) << c.name;
    EXPECT_EQ(OstravaneConfig::keychain_group(), c.group) << c.name;
    EXPECT_EQ(OstravaneConfig::defaults().file(), xdg.config() / c.suite) << c.name;
    EXPECT_EQ(OstravaneConfig::data_directory(), xdg.data() / c.data) << c.name;
  }
}

// Reads alternate with writes from two processes, so a server address cached after its first read
// would fail here.
TEST(Config, TheServerUrlIsTheDefaultUntilWrittenAndAnotherProcessReadsTheWrite) {
  ostravane_testing::XdgHome xdg;
  Bundle bundle("group.ostravane");
  EXPECT_EQ(OstravaneConfig::server_url(), OstravaneConfig::default_server_url());
  // The default has to pass the rule itself, because it stands in for stored values the rule
  // refuses.
  EXPECT_TRUE(check_server_url(OstravaneConfig::default_server_url()));

  ASSERT_TRUE(OstravaneConfig::set_server_url("https://files.example.com/"));
  EXPECT_EQ(OstravaneConfig::server_url(), "https://files.example.com/");
  auto child = ostravane_testing::run_in_child([] { return OstravaneConfig::server_url(); });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.text, "https://files.example.com/");

  // The child's write is the parent's next read.
  child = ostravane_testing::run_in_child([] {
    return OstravaneConfig::set_server_url("https://127.0.0.1:9443") ? std::string("ok")
                                                                     : std::string("refused");
  });
  EXPECT_EQ(child.text, "ok");
  EXPECT_EQ(OstravaneConfig::server_url(), "https://127.0.0.1:9443");
}

// Tries each address by two routes: through the setter, which must refuse it, and written straight
// to the preferences, where the reader must refuse it.
TEST(Config, OnlyHttpsOrHttpToThisMachineIsWrittenOrRead) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://files.example.com", true},
      {"https://files.example.com:8443/api/", true},
      {"HTTPS://Files.Example.com", true},
      {"https://203.0.113.7", true},
      {"http://localhost:8080", true},
      {"http://LOCALHOST", true},
      {"http://127.0.0.1:8080/", true},
      {"http://127.255.1.2", true},
      {"http://[::1]:8080", true},
      {"http://files.example.com", false},
      {"http://192.168.1.10:8080", false},
      {"http://128.0.0.1", false},
      {"http://127.0.0.1.example.com", false},
      {"http://localhost.example.com", false},
      {"http://[::2]", false},
      {"ftp://files.example.com", false},
      {"ws://localhost:8080", false},
      {"file:///etc/passwd", false},
      {"files.example.com", false},
      {"not a url", false},
      {"", false},
      {"https://", false},
  };
  ostravane_testing::XdgHome xdg;
  Bundle bundle(std::nullopt);
  const std::string kept = "https://kept.example";
  for (const auto& c : cases) {
    // Puts a known good address back before each case, so a refused write can be told from one
    // that changed something.
    ASSERT_TRUE(OstravaneConfig::set_server_url(kept));
    auto written = OstravaneConfig::set_server_url(c.url);
    EXPECT_EQ(written.has_value(), c.allowed) << c.url;
    if (!written) {
      EXPECT_NE(written.error().message().find("https"), std::string::npos) << c.url;
    }
    // Written exactly as given, or nothing written.
    EXPECT_EQ(OstravaneConfig::server_url(), c.allowed ? std::string(c.url) : kept) << c.url;

    // A refused value stored by other means reads as the default, with a line.
    ASSERT_TRUE(OstravaneConfig::defaults().set("serverURL", c.url));
    // Capture begins after the direct write, so the lines counted below come from the read alone.
    testing::internal::CaptureStderr();
    auto read = OstravaneConfig::server_url();
    auto err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(read, c.allowed ? std::string(c.url) : OstravaneConfig::default_server_url())
        << c.url;
    // Exactly one line for a refused value, and silence for an allowed one.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.allowed ? 0 : 1) << c.url << err;
  }
}

// Runs the shared loopback cases through the full address check, then tests the host rule by
// itself.
TEST(Config, PlainHttpGoesOnlyToThisMachine) {
  for (const auto& c : ostravane_testing::kLoopbackCases) {
    auto allowed = check_server_url(c.url);
    EXPECT_EQ(allowed.has_value(), c.this_machine) << c.url;
    if (!allowed) {
      EXPECT_EQ(allowed.error().kind(), ostravane_types::CoreError::Kind::InvalidRequest) << c.url;
      // The message must name the exception for this machine, not just say that the address is
      // wrong.
      EXPECT_NE(allowed.error().message().find("this machine"), std::string::npos) << c.url;
    }
  }
  // The host alone, as the URL class hands it over.
  for (const char* host : {"localhost", "LOCALHOST", "127.0.0.1", "127.9.8.7", "::1"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  // Only the plain spellings pass. A trailing dot, the short form 127.1, an IPv4-mapped address
  // and a zone suffix are refused even where a resolver might lead them to loopback, and brackets
  // belong to the URL, not the host.
  for (const char* host : {"", "localhost.", "127.0.0.1.", "127.0.0.1.evil", "127.1",
                           "::ffff:127.0.0.1", "[::1]", "::1%lo", " 127.0.0.1"}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
  // The length is given because the text holds a zero byte: 9 characters, the zero and 5 more make
  // 15. A view made from the bare literal would stop at the zero and read as the allowed
  // 127.0.0.1.
  EXPECT_FALSE(is_loopback_host(std::string_view("127.0.0.1\0.evil", 15)));
}

// The token store puts this origin in its query, so a change in its form would keep saved sessions
// from being found.
TEST(Config, TheServerOriginHasSchemeHostAndPort) {
  struct Case {
    const char* url;
    const char* origin;
  };
  // The host is lower-cased, path and query are dropped, and a missing port becomes 443 or 80 by
  // scheme, so the forms with and without ":443" are equal. Text that is not a URL comes back
  // unchanged.
  const Case cases[] = {
      {"https://Files.Example.com/api/", "https://files.example.com:443"},
      {"https://files.example.com:443", "https://files.example.com:443"},
      {"https://files.example.com:8443/x?y", "https://files.example.com:8443"},
      {"http://localhost:8080", "http://localhost:8080"},
      {"http://127.0.0.1", "http://127.0.0.1:80"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"not a url", "not a url"},
  };
  for (const auto& c : cases) EXPECT_EQ(server_origin(c.url), c.origin) << c.url;
}

TEST(Config, TheDataDirectoryIsOnePrivateFolderReadAfterRead) {
  ostravane_testing::XdgHome xdg;
  Bundle bundle("group.ostravane");
  auto first = OstravaneConfig::data_directory();
  auto second = OstravaneConfig::data_directory();
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, xdg.data() / "group.ostravane" / "core");
  EXPECT_EQ(ostravane_testing::file_mode(first), 0700u);
  // The parent must be private too, not only the last folder.
  EXPECT_EQ(ostravane_testing::file_mode(first.parent_path()), 0700u);
  // Lists the parent to show that two reads leave a single folder and nothing beside it.
  std::vector<stdfs::path> made(stdfs::directory_iterator(first.parent_path()), {});
  EXPECT_EQ(made, std::vector<stdfs::path>{first});

  // A folder left open by someone else is closed at the next read.
  ::chmod(first.c_str(), 0755);
  // Called for its effect on the folder's mode; the path was checked above.
  OstravaneConfig::data_directory();
  EXPECT_EQ(ostravane_testing::file_mode(first), 0700u);
}

// A regular file stands where a parent folder is needed, so creation fails even for a user whom
// permissions would not stop. The caller still gets the path it would have had.
TEST(Config, ADataDirectoryThatCannotBeMadeIsStillReturned) {
  ostravane_testing::XdgHome xdg;
  Bundle bundle(std::nullopt);
  ostravane_testing::write_file(xdg.root() / "blocked", "a file");
  xdg.set("XDG_DATA_HOME", xdg.root() / "blocked" / "data");
  // Spelled out from the root because the variable was changed after the home was set up.
  EXPECT_EQ(OstravaneConfig::data_directory(),
            xdg.root() / "blocked" / "data" / "Ostravane" / "core");
  EXPECT_FALSE(stdfs::exists(xdg.root() / "blocked" / "data"));
}

TEST(Config, TheDeviceNameIsThePrettyNameElseTheHostNameElseMac) {
  ostravane_testing::TempDir dir;
  // Only this file is written; the cases that say "missing" point to a path that does not exist.
  // The expected name has no quotes, so the reader must strip them.
  ostravane_testing::write_file(dir / "pretty", "PRETTY_HOSTNAME=\"Jane's Laptop\"\n");
  struct Case {
    const char* name;
    const char* machine_info;
    std::optional<std::string> host_name;
    const char* expected;
  };
  const Case cases[] = {
      {"pretty name", "pretty", "jane-laptop", "Jane's Laptop"},
      {"host name", "missing", "jane-laptop", "jane-laptop"},
      {"neither", "missing", std::nullopt, "Mac"},
  };
  for (const auto& c : cases) {
    // The callback refers to a case in this test's local array, so it must not stay installed
    // after the test.
    ostravane_platform::Host::install(
        {.machine_info = dir / c.machine_info, .host_name = [&] { return c.host_name; }});
    EXPECT_EQ(OstravaneConfig::device_name(), c.expected) << c.name;
  }
  // Takes out the last callback before the array it refers to goes away, and keeps this host name
  // from reaching later tests.
  ostravane_platform::Host::install({});
}

}  // namespace
}  // namespace ostravane_kit
