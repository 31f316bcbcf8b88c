// The desktop's search as the application sets it up, on a private session
// bus: a result the shell opens reaches the model through the delegate and
// reveals its node; without a bus nothing is served.

#include "ostravane_app/desktop_search.hpp"

#include "app_model_fixture.hpp"
#include "ostravane_app/app_delegate.hpp"
#include "ostravane_platform/search_provider.hpp"
#include "ostravane_testing/shell_search.hpp"

namespace ostravane_app {
namespace {

using ostravane_platform::ManagerCallKind;
using ostravane_platform::SearchProviderService;

class DesktopSearchTest : public AppModelTest {
 protected:
  ~DesktopSearchTest() override {
    search_.reset();
    delegate_.reset();
  }

  // The item lookups the reveal asked the file manager's domains for, as
  // "<space> <node>".
  std::vector<std::string> lookups() const {
    std::vector<std::string> out;
    for (const auto& c : host_->manager_calls()) {
      if (c.kind == ManagerCallKind::user_visible_url) out.push_back(c.domain + " " + c.detail);
    }
    return out;
  }

  ostravane_testing::TempDir dir_{"desktop-search"};
  std::unique_ptr<DesktopSearch> search_ = std::make_unique<DesktopSearch>(
      DesktopSearch::Options{.file = dir_.path() / "search-index.sqlite", .main = main_});
  std::unique_ptr<AppDelegate> delegate_;
};

TEST_F(DesktopSearchTest, AnOpenedResultRevealsItsNodeThroughTheApplication) {
  auto& bus = ostravane_testing::PrivateBus::shared();
  if (!bus.running()) GTEST_SKIP() << bus.reason();
  auto& m = started(true);
  spaces_ = {space("spc_A")};
  run(m.refresh_spaces());
  delegate_ = std::make_unique<AppDelegate>(
      AppDelegate::Parts{.model = &m, .apply_appearance = [] {}, .main = main_});
  search_->serve(QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "app"),
                 [this](const UserActivity& activity) {
                   (void)delegate_->application_continue_user_activity(activity);
                 });
  ASSERT_TRUE(search_->serving());
  const ostravane_testing::ShellSearchClient shell(SearchProviderService::kBusName,
                                                   SearchProviderService::kObjectPath);
  host_->clear_record();

  // Everything after the space's full stop is the node.
  // (The reveal may go on to the space's folder where the node's own path
  // is not there; what it asks first is the node.)
  EXPECT_EQ(shell.activate("spc_A.nod_B.x").type(), QDBusMessage::ReplyMessage);
  ASSERT_TRUE(pump_until([&] { return workspace_->selected.size() == 1; }));
  ASSERT_FALSE(lookups().empty());
  EXPECT_EQ(lookups().front(), "spc_A nod_B.x");

  // No node: nothing is revealed and nothing is said.
  scheduler_->advance(AppModel::kErrorLine);
  host_->clear_record();
  EXPECT_EQ(shell.activate("spc_A.").type(), QDBusMessage::ReplyMessage);
  ostravane_testing::pump_until([] { return true; });
  EXPECT_TRUE(lookups().empty());
  EXPECT_EQ(workspace_->selected.size(), 1u);
  EXPECT_EQ(m.last_error(), std::nullopt);
}

TEST_F(DesktopSearchTest, WithoutABusNothingIsServed) {
  ::testing::internal::CaptureStderr();
  search_->serve(QDBusConnection("never-connected"), [](const UserActivity&) {});
  const auto logged = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(search_->serving());
  EXPECT_EQ(std::ranges::count(logged, '\n'), 1) << logged;
  EXPECT_NE(logged.find("no session bus"), std::string::npos) << logged;
  // The index itself is there for the model.
  EXPECT_TRUE(search_->file_index()->available());
  EXPECT_NE(search_->index(), nullptr);
}

}  // namespace
}  // namespace ostravane_app
