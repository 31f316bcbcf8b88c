// The file manager's actions: which link each identifier and choice of
// items opens, and when nothing is opened.

#include "ostravane_file_actions/actions.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostravane_platform/file_provider.hpp"

namespace ostravane_file_actions {
namespace {

// Taken from ItemIdentifier rather than spelled out, so the root rows keep matching what is_root()
// recognises.
const std::string kRoot = ostravane_platform::ItemIdentifier::root_container().text();

struct Case {
  const char* what;
  std::optional<std::string> domain;
  std::vector<std::string> items;
  std::string action;
  std::optional<std::string> link;  // none: cancelled
};

// Each row goes through link_for_action alone, with no mount or process. The rows cover the six
// table entries, the fallback to versions, the root's rewriting and the two cancelled requests.
// With items N1, N2 and the root, the link names N1, which shows that later items have no effect.
TEST(FileActions, EachActionOpensItsSheetForTheFirstItem) {
  const std::vector<Case> cases = {
      {"comments", "S", {"N"}, "ostravane.action.comments", "ostravane://node/S/N?action=comments"},
      {"share", "S", {"N"}, "ostravane.action.share", "ostravane://node/S/N?action=share"},
      {"info", "S", {"N"}, "ostravane.action.info", "ostravane://node/S/N?action=info"},
      {"preview", "S", {"N"}, "ostravane.action.preview", "ostravane://node/S/N?action=preview"},
      {"actions", "S", {"N"}, "ostravane.action.actions", "ostravane://node/S/N?action=actions"},
      {"offline", "S", {"N"}, "ostravane.action.offline", "ostravane://node/S/N?action=offline"},
      {"the root folder",
       "S",
       {kRoot},
       "ostravane.action.info",
       "ostravane://node/S/root?action=info"},
      {"several items",
       "S",
       {"N1", "N2", kRoot},
       "ostravane.action.share",
       "ostravane://node/S/N1?action=share"},
      {"the versions action",
       "S",
       {"N"},
       "ostravane.action.versions",
       "ostravane://node/S/N?action=versions"},
      {"an unknown identifier",
       "S",
       {"N"},
       "ostravane.action.nothing",
       "ostravane://node/S/N?action=versions"},
      {"compared exactly",
       "S",
       {"N"},
       "Ostravane.action.share",
       "ostravane://node/S/N?action=versions"},
      {"a prefix is no match",
       "S",
       {"N"},
       "ostravane.action.sha",
       "ostravane://node/S/N?action=versions"},
      {"no items", "S", {}, "ostravane.action.info", std::nullopt},
      {"no domain", std::nullopt, {"N"}, "ostravane.action.info", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto link = link_for_action(c.domain, c.items, c.action);
    // A row without a link expects a cancelled request; the continue keeps the loop from
    // dereferencing the missing c.link below.
    if (!c.link) {
      EXPECT_FALSE(link.has_value()) << c.what;
      continue;
    }
    // ASSERT rather than EXPECT: it leaves the test before the empty optional is dereferenced, at
    // the price of skipping the remaining rows.
    ASSERT_TRUE(link.has_value()) << c.what;
    // Compared in the fully encoded form, the same one the helper passes to the program it starts.
    EXPECT_EQ(link->toString(QUrl::FullyEncoded).toStdString(), *c.link) << c.what;
  }
}

// The function takes no argument, so one comparison covers its whole result: kScheme followed by
// "://signin".
TEST(FileActions, ErrorResolutionOpensSignIn) {
  EXPECT_EQ(link_for_error().toString().toStdString(), "ostravane://signin");
}

}  // namespace
}  // namespace ostravane_file_actions
