// The file store behind the answers' cards over the app model's fixture
// (the fake core's scripted item, ensure_item and rendition_file, and a
// scripted file-manager lookup): each node loads once, failures still end
// done, posters are read with bounds, and `url` finds or reuses a place.

#include "ostravane_app_ask/ask_files.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QSignalSpy>

#include "ask_files_fixture.hpp"

namespace ostravane_app {
namespace {

TEST_F(AskFilesTest, ANodeLoadsOnceWithItsRecordPosterAndPlace) {
  app_with({space("sp_1")});
  records_["n1"] = node("n1", "cut.mov");
  renditions_["v1"] = picture("thumb.png", 640, 360);
  places_["n1"] = "/home/p/Ostravane/Space sp_1/cut.mov";
  QSignalSpy changes(files_.get(), &AskFiles::entryChanged);
  // The counter belongs to the core and runs on from the start, so the test compares the rise.
  const auto before = core().ops.rendition_file.count();
  load(ref("n1"));
  // Under another label, and again: nothing more.
  load(ref("n1", "cut.mov"));
  load(ref("n1"));
  // Three loads give two signals, one rendition call and one lookup in total: the entry is kept by
  // node id, so a different label does not make a new one.
  EXPECT_EQ(changes.count(), 2);
  EXPECT_EQ(core().ops.rendition_file.count() - before, 1u);
  EXPECT_EQ(url_lookups_, 1);
  const auto* e = files_->entry("n1");
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->done);
  // Kept filling twice the card's 50 × 30, not at the file's 640 × 360.
  EXPECT_EQ(e->poster.height(), AskFiles::kPosterHeight);
  // 640 × 360 is wider in shape than the card, so the height is the side that fits exactly. At a
  // height of 60 the width is 60 × 640 / 360, about 107: over the 100 needed and within the 10
  // allowed.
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
  // sp_2 stays in the app's list but is not mounted, which the last case needs: its record is
  // still read, yet neither ensure_item nor the file manager is asked.
  run(m.set_mounted(space("sp_2"), false));
  records_["folder"] = node("folder", "Cuts", true);
  records_["headless"] = node("headless", "draft.txt", false, std::nullopt);
  pulled_["missing"] = node("missing", "late.pdf");
  // The two counts are the calls made during that case's load alone. An empty is_folder means that
  // no record was found, so the kind of the node is unknown.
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
    // The scripted lookup finds nothing in this test, so what is checked is whether it was asked
    // at all.
    EXPECT_EQ(url_lookups_ - lookups, c.in_file_manager ? 1 : 0);
    const auto info = files_->info(c.ref);
    EXPECT_EQ(info.is_folder, c.is_folder);
    // True even though no path was found: it follows the space being mounted, not a place being
    // known.
    EXPECT_EQ(info.in_file_manager, c.in_file_manager);
    // An empty optional does not equal false, so a node without a record expects no type, just as
    // a folder does. Only the cases known to be files expect one.
    EXPECT_EQ(info.type.has_value(), c.is_folder == false);
    // Holds for the failed and unknown nodes as well: a load that finds nothing still leaves an
    // entry marked done, so a card does not wait for ever.
    ASSERT_NE(files_->entry(c.ref.node_id), nullptr);
    EXPECT_TRUE(files_->entry(c.ref.node_id)->done);
  }
}

TEST_F(AskFilesTest, PostersAreReadWithBounds) {
  const fs::path big = dir_ / "big.png";
  // One byte past the limit.
  ostravane_testing::write_file(big, std::string(AskFiles::kPosterFileLimit + 1, 'x'));
  const fs::path text = dir_ / "notes.png";
  // The name promises a picture and the content is not one, so the extension alone must not be
  // enough.
  ostravane_testing::write_file(text, "not a picture");
  EXPECT_TRUE(AskFiles::read_poster(big).isNull());
  EXPECT_TRUE(AskFiles::read_poster(text).isNull());
  // A directory and a missing file also give a null image, not an exception.
  EXPECT_TRUE(AskFiles::read_poster(dir_.path()).isNull());
  EXPECT_TRUE(AskFiles::read_poster(dir_ / "gone.png").isNull());
  // Shows that the null results above are refusals and not what the reader gives for everything.
  EXPECT_FALSE(AskFiles::read_poster(picture("ok.png", 300, 300)).isNull());
}

TEST_F(AskFilesTest, UrlReusesAStoredPlaceAndNeedsAMountedSpace) {
  auto& m = app_with({space("sp_1")});
  places_["n1"] = "/home/p/Ostravane/Space sp_1/cut.mov";
  const auto ensures = core().ops.ensure_item.count();
  // Nothing was loaded before, and n1 has no record and ensure_item answers false for it. The
  // place still comes back, because url takes it from the lookup.
  EXPECT_EQ(run(files_->url(ref("n1"))), fs::path("/home/p/Ostravane/Space sp_1/cut.mov"));
  EXPECT_EQ(core().ops.ensure_item.count() - ensures, 1u);
  // Stored: no core call, no lookup.
  EXPECT_EQ(run(files_->url(ref("n1"))), fs::path("/home/p/Ostravane/Space sp_1/cut.mov"));
  EXPECT_EQ(core().ops.ensure_item.count() - ensures, 1u);
  EXPECT_EQ(url_lookups_, 1);
  // A space the app does not have.
  EXPECT_EQ(run(files_->url({.space_id = "sp_9", .node_id = "n2", .label = "", .url = ""})),
            std::nullopt);
  // The lookup count has not moved: a space missing from the app's list ends the call before the
  // file manager is asked.
  EXPECT_EQ(url_lookups_, 1);
  (void)m;
}

TEST_F(AskFileActionsTest, AskAboutAttachesTheNodeToTheEmptyCurrentChat) {
  auto& m = app_with({space("sp_1")});
  records_["folder"] = node("folder", "Cuts", true);
  load(ref("folder"));
  auto& a = actions(m);
  // The folder was loaded above, so its record supplies the name and the folder flag; a label
  // cannot say whether its last part is a folder.
  const auto with_record = a.attachment(ref("folder", "Space sp_1 \u203A Projects/Cuts"), {});
  EXPECT_EQ(with_record.name, "Cuts");
  EXPECT_TRUE(with_record.is_folder);
  // Neither sp_7 nor n9 is known here, so everything comes from the label. "Media" before the
  // separator is the space, "Projects/cut.mov" after it gets a leading slash as the path, and the
  // last part "cut.mov" is the name. Without a record the node counts as a file.
  const auto without = a.attachment(
      {.space_id = "sp_7", .node_id = "n9", .label = "Media \u203A Projects/cut.mov", .url = ""},
      {});
  EXPECT_EQ(without.name, "cut.mov");
  EXPECT_EQ(without.space_name, "Media");
  EXPECT_EQ(without.path, "/Projects/cut.mov");
  EXPECT_FALSE(without.is_folder);
  // The space's name from a label with the bare separator, trimmed.
  EXPECT_EQ(a.attachment(
                 {.space_id = "sp_7", .node_id = "n9", .label = " Media \u203ACuts", .url = ""}, {})
                .space_name,
            "Media");

  const auto tick = chat_->focus_tick();
  // The list of space names wins over the label: the label says "Space sp_1", the attachment says
  // "Studio".
  a.ask_about(ref("folder", "Space sp_1 \u203A Projects/Cuts"), {{"sp_1", "Studio"}});
  ASSERT_TRUE(chat_->current_id());
  const auto first = *chat_->current_id();
  EXPECT_EQ(chat_->attachment()->name, "Cuts");
  EXPECT_EQ(chat_->attachment()->space_name, "Studio");
  EXPECT_GT(chat_->focus_tick(), tick);
  // The current chat is still empty: it is reused.
  a.ask_about(ref("n2", "Space sp_1 \u203A cut.mov"), {});
  // An attachment alone does not make a chat count as used, so the second question about a file
  // replaces nothing but the attachment and adds no conversation.
  EXPECT_EQ(chat_->current_id(), first);
  EXPECT_EQ(chat_->conversations().size(), 1u);
}

TEST_F(AskFileActionsTest, CopyLinkAndTheFallbacksWithoutAPlace) {
  auto& m = app_with({space("sp_1")});
  records_["n1"] = node("n1", "cut.mov");
  records_["folder"] = node("folder", "Cuts", true);
  load(ref("folder"));
  auto& a = actions(m);
  // n1 has not been loaded: the link is built from the two ids in the reference. Nothing is pumped
  // before the checks, so the pasteboard must be written before copy_link returns.
  a.copy_link(ref("n1"));
  EXPECT_EQ(pasteboard_.text(), "ostravane://node/sp_1/n1?action=info");
  EXPECT_EQ(pasteboard_.data("text/uri-list", 1000), "ostravane://node/sp_1/n1?action=info");

  // No place in the file manager: the info window, and the app's reveal.
  windows_->open_keys.clear();
  a.open(ref("n1"));
  // Waiting for the first window before asking for the second fixes the order of the two keys
  // compared below.
  ASSERT_TRUE(ostravane_testing::pump_until([&] { return windows_->open_keys.size() == 1; }));
  a.preview(ref("n1"));
  // A fixed number of turns, not a wait for the second key, so that an extra window would also
  // have time to show up in the exact comparison.
  pump();
  EXPECT_EQ(windows_->open_keys, (std::vector<std::string>{"info-n1", "preview-n1"}));
  // sp_9 is not in the app's list, so reveal ends in the model's error message and nothing is
  // selected.
  a.reveal({.space_id = "sp_9", .node_id = "n1", .label = "", .url = ""});
  ASSERT_TRUE(ostravane_testing::pump_until([&] { return m.last_error().has_value(); }));
  EXPECT_EQ(m.last_error(), "That space isn't on this Mac any more.");
  EXPECT_TRUE(workspace_->selected.empty());

  // With one: selected and opened there; a mounted folder's preview shows it.
  places_["n1"] = "/home/p/Ostravane/Space sp_1/cut.mov";
  places_["folder"] = "/home/p/Ostravane/Space sp_1/Cuts";
  // The earlier misses were not kept as answers: n1 came up empty in open and the folder in load,
  // yet both are looked up again and found now.
  a.reveal(ref("n1"));
  ASSERT_TRUE(ostravane_testing::pump_until([&] { return workspace_->selected.size() == 1; }));
  a.preview(ref("folder"));
  ASSERT_TRUE(ostravane_testing::pump_until([&] { return workspace_->selected.size() == 2; }));
  // Index 0 is the reveal of n1, index 1 the folder's preview.
  EXPECT_EQ(workspace_->selected[1], (std::vector<fs::path>{"/home/p/Ostravane/Space sp_1/Cuts"}));
  // Emptied so that the wait below counts just the next open.
  workspace_->opened.clear();
  a.open(ref("n1"));
  ASSERT_TRUE(ostravane_testing::pump_until([&] { return workspace_->opened.size() == 1; }));
  EXPECT_EQ(workspace_->opened[0].toLocalFile().toStdString(),
            "/home/p/Ostravane/Space sp_1/cut.mov");
}
}  // namespace
}  // namespace ostravane_app
