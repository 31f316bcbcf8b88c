// A link clicked in an answer: web pages open through the workspace, node
// links go to the app model (which opens the node's window), and every
// other scheme, the application's other links included, does nothing.

#include "ostravane_app_ask/ask_links.hpp"

#include <QGuiApplication>
#include <string>
#include <vector>

#include "../../model/tests/app_model_fixture.hpp"

namespace ostravane_app {
namespace {

class GuiApplication : public ::testing::Environment {
 public:
  void SetUp() override { ostravane_testing::qt_application<QGuiApplication>("offscreen"); }
};
[[maybe_unused]] const auto* const kGui = ::testing::AddGlobalTestEnvironment(new GuiApplication);

class AskLinksTest : public AppModelTest {
 protected:
  AppModel& signed_in() {
    auto& m = started(true);
    // Answers whatever id is asked for with a record of that id, so a node link always finds its
    // node and a missing window means that the link was not followed.
    core().ops.item.handle(
        [](const std::string& id) -> CallResult<std::optional<ostravane_ffi::FfiNode>> {
          ostravane_ffi::FfiNode n;
          n.id = id;
          n.name = "clip.mov";
          return std::optional(n);
        });
    m.set_spaces({space("s")});
    return m;
  }
  // The keys in the order the windows were opened, such as "preview-n"; their contents are left
  // out.
  std::vector<std::string> windows() const {
    std::vector<std::string> out;
    for (const auto& [key, content] : windows_->opened) out.push_back(key);
    return out;
  }
};

TEST_F(AskLinksTest, OnlyWebPagesAndNodeLinksAct) {
  const struct {
    const char* link;
    std::vector<std::string> opened;   // by the workspace
    std::vector<std::string> windows;  // by the app model
  } cases[] = {
      {"https://example.com/a?b=1", {"https://example.com/a?b=1"}, {}},
      {"http://example.com", {"http://example.com"}, {}},
      {"HTTPS://EXAMPLE.COM/", {"https://example.com/"}, {}},
      {"ostravane://node/s/n?action=preview", {}, {"preview-n"}},
      {"ostravane://node/s/n", {}, {"info-n"}},
      {"ostravane://settings", {}, {}},
      {"ostravane://signin", {}, {}},
      {"ostravane://ask?q=hello", {}, {}},
      {"file:///etc/passwd", {}, {}},
      {"javascript:alert(1)", {}, {}},
      {"x-foo:bar", {}, {}},
      {"https:///no-host", {}, {}},
      {"not a url at all", {}, {}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    // The old model goes before its recorder is replaced, and signed_in then starts a new one, so
    // each case begins with no windows and no opened pages.
    model_.reset();
    windows_ = std::make_shared<RecordingAppWindows>(journal_);
    workspace_->opened.clear();
    AskLinks links(*workspace_, signed_in());
    links.open(QString::fromUtf8(c.link));
    // Lets work queued by the click run before the results are read, so a late window is seen as
    // well.
    QCoreApplication::processEvents();
    std::vector<std::string> opened;
    for (const auto& url : workspace_->opened) opened.push_back(url.toString().toStdString());
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(windows(), c.windows);
  }
}

TEST_F(AskLinksTest, AnIgnoredLinkIsLoggedByItsSchemeOnly) {
  // Set up before the capture begins, so what the start logs is not part of the text searched
  // below.
  AskLinks links(*workspace_, signed_in());
  ::testing::internal::CaptureStderr();
  links.open("file:///home/ada/secret-plan.txt");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("ignored (scheme \"file\")"), std::string::npos) << log;
  // The scheme is enough to tell why a link was ignored; the path could hold a user's own file
  // names and must stay out of the log.
  EXPECT_EQ(log.find("secret-plan"), std::string::npos) << log;
  EXPECT_TRUE(workspace_->opened.empty());
}

}  // namespace
}  // namespace ostravane_app
