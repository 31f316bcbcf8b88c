// The file store behind the answers' cards over the app model's fixture
// (the fake core's scripted item, ensure_item and rendition_file, and a
// scripted file-manager lookup): each node loads once, failures still end
// done, posters are read with bounds, and `url` finds or reuses a place.

#include "ostravane_app_ask/ask_files.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QSignalSpy>

#include "../../model/tests/app_model_fixture.hpp"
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

}  // namespace
}  // namespace ostravane_app
