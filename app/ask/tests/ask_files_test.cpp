// The file store behind the answers' cards over the app model's fixture
// (the fake core's scripted item, ensure_item and rendition_file, and a
// scripted file-manager lookup): each node loads once, failures still end
// done, posters are read with bounds, and `url` finds or reuses a place.

#include "ostravane_app_ask/ask_files.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QSignalSpy>

#include "../../model/tests/app_model_fixture.hpp"
#include "ostravane_app_ask/ask_chat_model.hpp"
#include "ostravane_app_ask/ask_file_actions.hpp"
#include "ostravane_bindings/fake_core.hpp"
#include "ostravane_testing/files.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace ostravane_app {
namespace {

namespace fs = std::filesystem;

ostravane_bindings::CallError network_down() {
  return ostravane_ffi::FfiError(ostravane_ffi::FfiError::Case::Network, "unreachable");
}

class AskFilesTest : public AppModelTest {
 protected:
  AppModel& app_with(std::vector<ostravane_ffi::FfiSpace> spaces) {
    auto& m = started(true);
    core().ops.item.handle(
        [this](const std::string& id) -> CallResult<std::optional<ostravane_ffi::FfiNode>> {
          std::lock_guard lock(mu_);
          const auto found = records_.find(id);
          if (found == records_.end()) return std::optional<ostravane_ffi::FfiNode>{};
          return std::optional(found->second);
        });
    core().ops.ensure_item.handle(
        [this](const std::string&, const std::string& id) -> CallResult<bool> {
          std::lock_guard lock(mu_);
          if (id == "n_fail") return std::unexpected(network_down());
          if (const auto pulled = pulled_.find(id); pulled != pulled_.end()) {
            records_[id] = pulled->second;
            return true;
          }
          return false;
        });
    core().ops.rendition_file.handle(
        [this](const std::string&, const std::string& version,
               const std::string& kind) -> CallResult<std::optional<std::string>> {
          std::lock_guard lock(mu_);
          EXPECT_EQ(kind, "thumb");
          const auto found = renditions_.find(version);
          if (found == renditions_.end()) return std::optional<std::string>{};
          return std::optional(found->second.string());
        });
    m.set_spaces(std::move(spaces));
    files_ = std::make_unique<AskFiles>(
        m,
        [this](std::string, std::string node,
               std::string) -> boost::asio::awaitable<std::optional<fs::path>> {
          ++url_lookups_;
          const auto found = places_.find(node);
          if (found == places_.end()) co_return std::nullopt;
          co_return found->second;
        });
    return m;
  }
  static ostravane_ffi::FfiNode node(std::string id, std::string name, bool dir = false,
                                     std::optional<std::string> head = "v1") {
    ostravane_ffi::FfiNode n;
    n.id = std::move(id);
    n.space_id = "sp_1";
    n.name = std::move(name);
    n.is_dir = dir;
    n.head_version_id = dir ? std::nullopt : std::move(head);
    return n;
  }
  static AskFileRef ref(std::string node, std::string label = "Space sp_1 \u203A cut.mov") {
    return {.space_id = "sp_1", .node_id = std::move(node), .label = std::move(label), .url = ""};
  }
  void load(const AskFileRef& r) { run(files_->load(r)); }
  fs::path picture(const std::string& name, int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const fs::path path = dir_ / name;
    EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "png"));
    return path;
  }
  ~AskFilesTest() override {
    files_.reset();
    maker_.retire();
  }

  std::mutex mu_;
  std::map<std::string, ostravane_ffi::FfiNode> records_;
  std::map<std::string, ostravane_ffi::FfiNode> pulled_;  // what ensure_item brings
  std::map<std::string, fs::path> renditions_;            // by version id
  std::map<std::string, fs::path> places_;
  int url_lookups_ = 0;
  ostravane_testing::TempDir dir_{"ostravane-ask-files"};
  std::unique_ptr<AskFiles> files_;
};

TEST_F(AskFilesTest, ANodeLoadsOnceWithItsRecordPosterAndPlace) {
  app_with({space("sp_1")});
  records_["n1"] = node("n1", "cut.mov");
  renditions_["v1"] = picture("thumb.png", 640, 360);
  places_["n1"] = "/home/p/Ostravane/Space sp_1/cut.mov";
  QSignalSpy changes(files_.get(), &AskFiles::entryChanged);
  const auto before = core().ops.rendition_file.count();
  load(ref("n1"));
  // Under another label, and again: nothing more.
  load(ref("n1", "cut.mov"));
  load(ref("n1"));
  EXPECT_EQ(changes.count(), 2);
  EXPECT_EQ(core().ops.rendition_file.count() - before, 1u);
  EXPECT_EQ(url_lookups_, 1);
  const auto* e = files_->entry("n1");
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->done);
  // Kept filling twice the card's 50 × 30, not at the file's 640 × 360.
  EXPECT_EQ(e->poster.height(), AskFiles::kPosterHeight);
  EXPECT_GE(e->poster.width(), AskFiles::kPosterWidth);
  EXPECT_LE(e->poster.width(), AskFiles::kPosterWidth + 10);
  const auto a = files_->info(ref("n1"));
  const auto b = files_->info(ref("n1", "cut.mov"));
  EXPECT_TRUE(a.has_poster && b.has_poster);
  EXPECT_EQ(a.url, "/home/p/Ostravane/Space sp_1/cut.mov");
  EXPECT_EQ(a.url, b.url);
  EXPECT_EQ(a.is_folder, false);
}

TEST_F(AskFilesTest, WhatEachNodeAsksOfTheCore) {
  auto& m = app_with({space("sp_1"), space("sp_2")});
  run(m.set_mounted(space("sp_2"), false));
  records_["folder"] = node("folder", "Cuts", true);
  records_["headless"] = node("headless", "draft.txt", false, std::nullopt);
  pulled_["missing"] = node("missing", "late.pdf");
  const struct {
    const char* name;
    AskFileRef ref;
    std::size_t ensures;
    std::size_t renditions;
    std::optional<bool> is_folder;
    bool in_file_manager;
  } cases[] = {
      {"a folder: no type, no thumbnail", ref("folder"), 1, 0, true, true},
      {"a file without a head version", ref("headless"), 1, 0, false, true},
      {"a record pulled by ensure_item", ref("missing"), 1, 1, false, true},
      {"ensure_item false", ref("unknown"), 1, 0, std::nullopt, true},
      {"ensure_item fails", ref("n_fail"), 1, 0, std::nullopt, true},
      {"an unmounted space, a known record",
       {.space_id = "sp_2", .node_id = "folder", .label = "x", .url = ""},
       0,
       0,
       true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case its own node: a node already loaded stays as it is.
    files_ = std::make_unique<AskFiles>(
        m,
        [this](std::string, std::string,
               std::string) -> boost::asio::awaitable<std::optional<fs::path>> {
          ++url_lookups_;
          co_return std::nullopt;
        });
    const auto ensures = core().ops.ensure_item.count();
    const auto renditions = core().ops.rendition_file.count();
    const int lookups = url_lookups_;
    load(c.ref);
    EXPECT_EQ(core().ops.ensure_item.count() - ensures, c.ensures);
    EXPECT_EQ(core().ops.rendition_file.count() - renditions, c.renditions);
    EXPECT_EQ(url_lookups_ - lookups, c.in_file_manager ? 1 : 0);
    const auto info = files_->info(c.ref);
    EXPECT_EQ(info.is_folder, c.is_folder);
    EXPECT_EQ(info.in_file_manager, c.in_file_manager);
    EXPECT_EQ(info.type.has_value(), c.is_folder == false);
    ASSERT_NE(files_->entry(c.ref.node_id), nullptr);
    EXPECT_TRUE(files_->entry(c.ref.node_id)->done);
  }
}

TEST_F(AskFilesTest, PostersAreReadWithBounds) {
  const fs::path big = dir_ / "big.png";
  ostravane_testing::write_file(big, std::string(AskFiles::kPosterFileLimit + 1, 'x'));
  const fs::path text = dir_ / "notes.png";
  ostravane_testing::write_file(text, "not a picture");
  EXPECT_TRUE(AskFiles::read_poster(big).isNull());
  EXPECT_TRUE(AskFiles::read_poster(text).isNull());
  EXPECT_TRUE(AskFiles::read_poster(dir_.path()).isNull());
  EXPECT_TRUE(AskFiles::read_poster(dir_ / "gone.png").isNull());
  EXPECT_FALSE(AskFiles::read_poster(picture("ok.png", 300, 300)).isNull());
}

TEST_F(AskFilesTest, UrlReusesAStoredPlaceAndNeedsAMountedSpace) {
  auto& m = app_with({space("sp_1")});
  places_["n1"] = "/home/p/Ostravane/Space sp_1/cut.mov";
  const auto ensures = core().ops.ensure_item.count();
  EXPECT_EQ(run(files_->url(ref("n1"))), fs::path("/home/p/Ostravane/Space sp_1/cut.mov"));
  EXPECT_EQ(core().ops.ensure_item.count() - ensures, 1u);
  // Stored: no core call, no lookup.
  EXPECT_EQ(run(files_->url(ref("n1"))), fs::path("/home/p/Ostravane/Space sp_1/cut.mov"));
  EXPECT_EQ(core().ops.ensure_item.count() - ensures, 1u);
  EXPECT_EQ(url_lookups_, 1);
  // A space the app does not have.
  EXPECT_EQ(run(files_->url({.space_id = "sp_9", .node_id = "n2", .label = "", .url = ""})),
            std::nullopt);
  EXPECT_EQ(url_lookups_, 1);
  (void)m;
}

// No agent program and no keyring: nothing can be found.
class NoAgents final : public AskAgents {
 public:
  std::optional<std::string> locate(LocalAgent::Kind) override { return std::nullopt; }
  std::optional<bool> is_signed_in(LocalAgent::Kind, const std::string&) override {
    return std::nullopt;
  }
  AskResult<void> open_sign_in(LocalAgent::Kind, const std::string&) override { return {}; }
  void forget_session(const AskThread&) override {}
};
class NoKeys final : public AskKeys {
 public:
  bool has_key(AIKeys::Provider) override { return false; }
  std::string model(AIKeys::Provider) override { return ""; }
};

class AskFileActionsTest : public AskFilesTest {
 protected:
  AskFileActions& actions(AppModel& m) {
    AskChatServices s;
    s.agents = std::make_shared<NoAgents>();
    s.keys = std::make_shared<NoKeys>();
    s.main = main_;
    s.folder = dir_ / "Conversations";
    s.make_cancel = [] { return std::make_shared<ostravane_bindings::fake::Cancel>(); };
    chat_ = std::make_unique<AskChatModel>(std::move(s));
    EXPECT_TRUE(ostravane_testing::pump_until([&] { return chat_->lookups_known(); }));
    actions_ = std::make_unique<AskFileActions>(*files_, m, *chat_, *workspace_, pasteboard_);
    return *actions_;
  }
  void pump() {
    for (int i = 0; i < 10; ++i) ostravane_testing::pump_until([] { return true; });
  }
  ~AskFileActionsTest() override {
    actions_.reset();
    chat_.reset();
    pump();
  }

  ostravane_platform::MemoryPasteboard pasteboard_;
  std::unique_ptr<AskChatModel> chat_;
  std::unique_ptr<AskFileActions> actions_;
};

TEST_F(AskFileActionsTest, AskAboutAttachesTheNodeToTheEmptyCurrentChat) {
  auto& m = app_with({space("sp_1")});
  records_["folder"] = node("folder", "Cuts", true);
  load(ref("folder"));
  auto& a = actions(m);
  const auto with_record = a.attachment(ref("folder", "Space sp_1 \u203A Projects/Cuts"), {});
  EXPECT_EQ(with_record.name, "Cuts");
  EXPECT_TRUE(with_record.is_folder);
  const auto without = a.attachment(
      {.space_id = "sp_7", .node_id = "n9", .label = "Media \u203A Projects/cut.mov", .url = ""},
      {});
  EXPECT_EQ(without.name, "cut.mov");
  EXPECT_EQ(without.space_name, "Media");
  EXPECT_EQ(without.path, "/Projects/cut.mov");
  EXPECT_FALSE(without.is_folder);

  const auto tick = chat_->focus_tick();
  a.ask_about(ref("folder", "Space sp_1 \u203A Projects/Cuts"), {{"sp_1", "Studio"}});
  ASSERT_TRUE(chat_->current_id());
  const auto first = *chat_->current_id();
  EXPECT_EQ(chat_->attachment()->name, "Cuts");
  EXPECT_EQ(chat_->attachment()->space_name, "Studio");
  EXPECT_GT(chat_->focus_tick(), tick);
  // The current chat is still empty: it is reused.
  a.ask_about(ref("n2", "Space sp_1 \u203A cut.mov"), {});
  EXPECT_EQ(chat_->current_id(), first);
  EXPECT_EQ(chat_->conversations().size(), 1u);
}

TEST_F(AskFileActionsTest, CopyLinkAndTheFallbacksWithoutAPlace) {
  auto& m = app_with({space("sp_1")});
  records_["n1"] = node("n1", "cut.mov");
  records_["folder"] = node("folder", "Cuts", true);
  load(ref("folder"));
  auto& a = actions(m);
  a.copy_link(ref("n1"));
  EXPECT_EQ(pasteboard_.text(), "ostravane://node/sp_1/n1?action=info");
  EXPECT_EQ(pasteboard_.data("text/uri-list", 1000), "ostravane://node/sp_1/n1?action=info");

  // No place in the file manager: the info window, and the app's reveal.
  windows_->open_keys.clear();
  a.open(ref("n1"));
  ASSERT_TRUE(ostravane_testing::pump_until([&] { return windows_->open_keys.size() == 1; }));
  a.preview(ref("n1"));
  pump();
  EXPECT_EQ(windows_->open_keys, (std::vector<std::string>{"info-n1", "preview-n1"}));
  a.reveal({.space_id = "sp_9", .node_id = "n1", .label = "", .url = ""});
  ASSERT_TRUE(ostravane_testing::pump_until([&] { return m.last_error().has_value(); }));
  EXPECT_EQ(m.last_error(), "That space isn't on this Mac any more.");
  EXPECT_TRUE(workspace_->selected.empty());

  // With one: selected and opened there; a mounted folder's preview shows it.
  places_["n1"] = "/home/p/Ostravane/Space sp_1/cut.mov";
  places_["folder"] = "/home/p/Ostravane/Space sp_1/Cuts";
  a.reveal(ref("n1"));
  ASSERT_TRUE(ostravane_testing::pump_until([&] { return workspace_->selected.size() == 1; }));
  a.preview(ref("folder"));
  ASSERT_TRUE(ostravane_testing::pump_until([&] { return workspace_->selected.size() == 2; }));
  EXPECT_EQ(workspace_->selected[1], (std::vector<fs::path>{"/home/p/Ostravane/Space sp_1/Cuts"}));
  workspace_->opened.clear();
  a.open(ref("n1"));
  ASSERT_TRUE(ostravane_testing::pump_until([&] { return workspace_->opened.size() == 1; }));
  EXPECT_EQ(workspace_->opened[0].toLocalFile().toStdString(),
            "/home/p/Ostravane/Space sp_1/cut.mov");
}
}  // namespace
}  // namespace ostravane_app
