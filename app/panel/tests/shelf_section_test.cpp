// The shelf section's rules (placeholder, rows, menus, drops, the note) and
// the transfer row's, over the app model and FakeCore.

#include <QVariantMap>
#include <fstream>

#include "ostravane_app_panel/panel_lists.hpp"
#include "ostravane_app_panel/transfer_row.hpp"
#include "panel_test_support.hpp"

namespace ostravane_app {
namespace {

namespace ss = shelf_section;
using DropItem = ss::DropItem;

// The locale is pinned because the expected texts are English. With no space or just one, the
// plain invitation is expected, even when that one space is the current one. With two, the current
// id is looked up: "sp_2" gives "Studio", while "sp_9", which is not in the list, reads the same
// as having no current space.
TEST(ShelfRulesTest, PlaceholderNamesTheCurrentSpaceOnlyWithAChoice) {
  ostravane_platform::set_text_locale("en");
  auto one = space("sp_1");
  auto two = space("sp_2");
  two.name = "Studio";
  EXPECT_EQ(ss::placeholder({}, std::nullopt), "Drop or paste to share with the team");
  EXPECT_EQ(ss::placeholder({one}, "sp_1"), "Drop or paste to share with the team");
  EXPECT_EQ(ss::placeholder({one, two}, "sp_2"), "Share with Studio…");
  EXPECT_EQ(ss::placeholder({one, two}, "sp_9"), "Share with the team…");
  EXPECT_EQ(ss::placeholder({one, two}, std::nullopt), "Share with the team…");
}

// Runs one item of each kind, plus some awkward variants, through the rule functions that make up
// a row. A file without a name is titled "File" and has no size text, and a kind the rules do not
// know is treated like a note.
TEST(ShelfRulesTest, RowsByKind) {
  auto note = shelf_item("1", "text");
  note.text = "Call at 3";
  auto link = shelf_item("2", "link");
  link.text = "https://example.com/a";
  auto file = shelf_item("3", "file");
  // Sizes are expected in decimal units: 2,500,000 bytes reads "2.5 MB".
  file.size = 2'500'000;
  file.name = "cut.mov";
  auto unnamed = shelf_item("4", "file");
  auto folder = shelf_item("5", "file");
  folder.is_folder = true;
  // The folder carries a size on purpose: no size text is expected, so is_folder must win over a
  // number that is present.
  folder.size = 10;
  folder.name = "Cuts";
  // "sticker" stands for an unknown kind. It must still give a usable row: the quote symbol,
  // copying as its action and an empty title, since the item has no text.
  auto odd = shelf_item("6", "sticker");

  struct Case {
    FfiShelfItem item;
    std::string symbol, title;
    std::optional<std::string> size;
    std::string tooltip;
    std::vector<std::string> menu;  // titles, "-" for the divider; "!" marks destructive
  };
  const Case cases[] = {
      {note,
       "text.quote",
       "Call at 3",
       std::nullopt,
       "Copy to the clipboard",
       {"Copy", "Copy", "-", "!Take Off the Shelf"}},
      {link,
       "link",
       "https://example.com/a",
       std::nullopt,
       "Open in your browser",
       {"Open Link", "Copy", "-", "!Take Off the Shelf"}},
      {file,
       "doc",
       "cut.mov",
       "2.5 MB",
       "Show in Finder (it lives in the space's Shelf folder)",
       {"Show in Finder", "-", "!Take Off the Shelf"}},
      {unnamed,
       "doc",
       "File",
       std::nullopt,
       "Show in Finder (it lives in the space's Shelf folder)",
       {"Show in Finder", "-", "!Take Off the Shelf"}},
      {folder,
       "folder",
       "Cuts",
       std::nullopt,
       "Show in Finder (it lives in the space's Shelf folder)",
       {"Show in Finder", "-", "!Take Off the Shelf"}},
      {odd,
       "text.quote",
       "",
       std::nullopt,
       "Copy to the clipboard",
       {"Copy", "Copy", "-", "!Take Off the Shelf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item.id);
    EXPECT_EQ(ss::symbol(c.item), c.symbol);
    EXPECT_EQ(ss::title(c.item), c.title);
    EXPECT_EQ(ss::size_text(c.item), c.size);
    EXPECT_EQ(ss::tooltip(c.item), c.tooltip);
    std::vector<std::string> menu;
    // Each menu is flattened to strings so that one comparison covers order, titles and the
    // destructive mark. An entry with an empty action counts as the divider whatever its title, so
    // a real entry that lost its action would show up here as "-".
    for (const auto& e : ss::menu(c.item)) {
      menu.push_back(e.action.empty() ? "-" : (e.destructive ? "!" : "") + e.title);
    }
    EXPECT_EQ(menu, c.menu);
  }
}

// Covers both halves of a drop: drop_items turns URLs and an optional text into items, and dropped
// sorts those into file paths and at most one text. Local URLs, folders included, become paths; at
// this stage nothing is refused for being a folder.
TEST(ShelfRulesTest, DropsSplitIntoFilesAndOneText) {
  const QUrl a = QUrl::fromLocalFile("/home/ada/a.pdf");
  const QUrl b = QUrl::fromLocalFile("/home/ada/b c.pdf");
  const QUrl folder = QUrl::fromLocalFile("/home/ada/Cuts");
  // The raw space in the query shows which source is used: the expected text has "a%20b", so it
  // comes from the URL and not from the plain text dropped with it.
  const QUrl web("https://example.com/page?q=a b");
  struct Case {
    const char* what;
    std::vector<DropItem> items;
    std::vector<std::filesystem::path> files;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"two files and a folder",
       ss::drop_items({a, b, folder}, QStringLiteral("ignored")),
       {"/home/ada/a.pdf", "/home/ada/b c.pdf", "/home/ada/Cuts"},
       std::nullopt},
      {"a web link, as its absolute text",
       ss::drop_items({web}, QStringLiteral("https://example.com/page?q=a b")),
       {},
       "https://example.com/page?q=a%20b"},
      {"two texts, joined by a line feed",
       {{DropItem::Kind::text, {}, "first"}, {DropItem::Kind::text, {}, "second"}},
       {},
       "first\nsecond"},
      {"plain text alone", ss::drop_items({}, QStringLiteral("hello")), {}, "hello"},
      {"nothing loadable", ss::drop_items({QUrl()}, std::nullopt), {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto out = ss::dropped(c.items);
    EXPECT_EQ(out.files, c.files);
    EXPECT_EQ(out.text, c.text);
  }
}

// The finished, failed and paused states have icons of their own, and the others show the arrow of
// their direction. Progress is expected only for paused, retrying and active transfers with a
// known total, so the active one with total 0 shows none.
TEST(TransferRowTest, IconTintProgressAndReveal) {
  struct Case {
    std::string direction, state;
    std::uint64_t total;
    bool node;
    std::string_view icon, tint;
    bool progress, reveal;
  };
  const Case cases[] = {
      {"up", "done", 100, true, "checkmark.circle.fill", "green", false, true},
      {"down", "failed", 100, false, "exclamationmark.circle.fill", "red", false, false},
      {"up", "paused", 100, true, "pause.circle", "orange", true, true},
      {"down", "retrying", 100, true, "arrow.down.circle", "orange", true, true},
      {"up", "cancelled", 100, true, "arrow.up.circle", "accent", false, true},
      {"up", "preparing", 100, true, "arrow.up.circle", "accent", false, true},
      {"down", "active", 100, false, "arrow.down.circle", "accent", true, false},
      {"up", "active", 0, true, "arrow.up.circle", "accent", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direction + " " + c.state);
    auto t = moving("t", c.direction, c.state, c.total);
    // In every case the expected reveal equals this flag: a transfer can be revealed once it has a
    // node, whatever its state, even cancelled.
    if (c.node) t.node_id = "n1";
    EXPECT_EQ(transfer_row::icon(t), c.icon);
    EXPECT_EQ(transfer_row::tint(t), c.tint);
    EXPECT_EQ(transfer_row::shows_progress(t), c.progress);
    EXPECT_EQ(transfer_row::can_reveal(t), c.reveal);
    // The map built for the view must agree with the single functions, or a row could show
    // something other than what the rules decide.
    const QVariantMap row = transfer_row::row(t);
    EXPECT_EQ(row["icon"].toString().toStdString(), c.icon);
    EXPECT_EQ(row["showsProgress"].toBool(), c.progress);
    EXPECT_EQ(row["canReveal"].toBool(), c.reveal);
    EXPECT_EQ(row["failed"].toBool(), c.state == "failed");
  }
}

// Adds a running record of core calls to the panel fixture. Taking calls from calls_ empties it,
// so asked() moves them into seen_, where a test can later check the full sequence. Calls a test
// takes from calls_ directly never reach seen_.
class ShelfSectionTest : public PanelTest {
 protected:
  // Waits until the core was asked `call` (other calls pass by).
  bool asked(const std::string& call) {
    // The count runs over everything seen so far, so a call recorded earlier satisfies the wait at
    // once. To wait for a repeat of the same call, clear seen_.all first.
    return pump_until([&] { return std::ranges::count(seen_.take_into(calls_), call) > 0; });
  }
  struct Seen {
    std::vector<std::string> all;
    const std::vector<std::string>& take_into(CoreCalls& calls) {
      for (auto& c : calls.take()) all.push_back(std::move(c));
      return all;
    }
  } seen_;
};

TEST_F(ShelfSectionTest, TwoNewestRowsAndTheAgentMark) {
  auto first = shelf_item("i1", "file");
  first.name = "brief.pdf";
  first.size = 1200;
  first.author_is_agent = true;
  // 120,000 ms before the fixture's present, which the relative time below reads as "2 min. ago".
  first.created_ms = now_ms_ - 120'000;
  shelf_ = {first, shelf_item("i2", "text"), shelf_item("i3", "link")};
  showing({space("sp_1")});
  auto& s = shelf_section();
  ShelfListModel items;
  items.set_shelf(&s);
  s.appeared();
  // The load is asynchronous, so the rows are read only after all three items have reached the app
  // model.
  ASSERT_TRUE(pump_until([&] { return app().shelf().size() == 3; }));
  const auto rows = listed(items);
  // Three items are on the shelf but the list holds two. The assertion also stops the test before
  // the indexing below could run past the end.
  ASSERT_EQ(rows.size(), 2);
  const auto row = rows[0].toMap();
  EXPECT_EQ(row["id"], "i1");
  EXPECT_TRUE(row["agent"].toBool());
  EXPECT_EQ(row["symbol"], "doc");
  EXPECT_EQ(row["size"], "1 KB");
  EXPECT_EQ(row["author"], "Bob");
  EXPECT_EQ(s.relativeTime(row["createdMs"].toDouble(), s.clock()), "2 min. ago");
  // Three entries for a file: show, divider, take off.
  EXPECT_EQ(row["menu"].toList().size(), 3);
  EXPECT_FALSE(rows[1].toMap()["agent"].toBool());
  EXPECT_FALSE(s.picker_shown());
  EXPECT_EQ(s.placeholder(), "Drop or paste to share with the team");
}

TEST_F(ShelfSectionTest, ThePickerChoosesAndTheSectionReloads) {
  auto studio = space("sp_2");
  studio.name = "Studio";
  showing({space("sp_1"), studio});
  auto& s = shelf_section();
  s.appeared();
  // Appearing loads the current space once, although nobody has chosen one yet.
  ASSERT_TRUE(pump_until([&] { return calls_.size() == 1; }));
  EXPECT_EQ(calls_.take(), std::vector<std::string>{"shelf sp_1"});
  EXPECT_TRUE(s.picker_shown());
  EXPECT_EQ(s.space_choices().size(), 2);
  EXPECT_EQ(s.placeholder(), "Share with Space sp_1…");

  s.chooseSpace("sp_2");
  EXPECT_EQ(s.placeholder(), "Share with Studio…");
  // The choice is also written to the preferences, not just held by the section.
  EXPECT_EQ(prefs_.string("shelfSpace"), "sp_2");
  ASSERT_TRUE(pump_until([&] { return calls_.size() >= 1; }));
  // More than one reload is tolerated, so pending events are run first to let further calls
  // arrive. What matters is that none of them still asks for "sp_1".
  QCoreApplication::processEvents();
  const auto calls = calls_.take();
  EXPECT_TRUE(std::ranges::all_of(calls, [](const auto& c) { return c == "shelf sp_2"; }));
  EXPECT_EQ(s.loaded_key(), "sp_2");

  // Gone from the screen: a change of space loads nothing of its own.
  s.disappeared();
  app().set_spaces({studio});
  EXPECT_EQ(s.loaded_key(), "sp_2");
}

TEST_F(ShelfSectionTest, NotesDropsAndRowActions) {
  auto note = shelf_item("i1", "text");
  note.text = "Call at 3";
  auto file = shelf_item("i2", "file");
  file.node_id = "n9";
  shelf_ = {note, file};
  showing({space("sp_1")});
  // The handlers note their arguments, so the checks below cover the space and the exact text or
  // id, not merely that a call was made.
  core().ops.shelf_add_text.handle(
      [this](const std::string& space, const std::string& text) -> CallResult<FfiShelfItem> {
        calls_.note("add_text " + space + " " + text);
        return shelf_item("new", "text");
      });
  core().ops.shelf_remove.handle(
      [this](const std::string& space, const std::string& id) -> CallResult<void> {
        calls_.note("remove " + space + " " + id);
        return {};
      });
  auto& s = shelf_section();
  ShelfListModel items;
  items.set_shelf(&s);
  s.appeared();
  ASSERT_TRUE(pump_until([&] { return app().shelf().size() == 2; }));
  // Drops the calls made by loading, so that seen_ starts with the actions below.
  calls_.take();

  // A submitted note goes as typed; the field empties at once.
  s.setNote("  Lunch?  ");
  s.submit();
  EXPECT_EQ(s.note(), "");
  // The whole string is compared: the text reached the core without the two spaces typed on either
  // side.
  EXPECT_TRUE(asked("add_text sp_1 Lunch?"));
  // Only spaces: nothing goes, the field empties all the same.
  s.setNote("   ");
  s.submit();
  EXPECT_EQ(s.note(), "");

  // A drop of two texts: one note.
  s.drop({{DropItem::Kind::text, {}, "a"}, {DropItem::Kind::text, {}, "b"}});
  // Waiting for this later call also gives a wrongly sent blank note time to be recorded, which
  // the count at the end would reveal.
  EXPECT_TRUE(asked("add_text sp_1 a\nb"));

  // The rows' actions.
  items.run(0, "copy");
  EXPECT_EQ(pasteboard_->text(), "Call at 3");
  // Overwritten so that the next copy can be told apart from the previous one.
  pasteboard_->set_text("other");
  items.run(0, "open");  // a note's primary action copies it too
  EXPECT_EQ(pasteboard_->text(), "Call at 3");
  items.run(0, "remove");
  EXPECT_TRUE(asked("remove sp_1 i1"));
  // The shelf was loaded with two items, rows 0 and 1, so index 2 is out of range and has to be
  // harmless.
  items.run(2, "remove");  // no such row
  // The blank note asked nothing.
  EXPECT_EQ(
      std::ranges::count_if(seen_.all, [](const auto& c) { return c.starts_with("add_text"); }), 2);
}

TEST_F(ShelfSectionTest, DroppedFilesGoUpAndAFolderIsToldOnce) {
  showing({space("sp_1")});
  core().ops.shelf_add_file.handle(
      [this](const std::string& space, const std::string& path) -> CallResult<FfiShelfItem> {
        // Only the file name is noted, because the temporary directory's path is not fixed.
        calls_.note("add_file " + space + " " + std::filesystem::path(path).filename().string());
        return shelf_item("f", "file");
      });
  ostravane_testing::TempDir dir;
  std::filesystem::create_directories(dir / "Cuts");
  for (const char* name : {"a.pdf", "b c.pdf"}) std::ofstream(dir / name) << "x";
  const auto url = [&](const char* name) {
    return QUrl::fromLocalFile(QString::fromStdString((dir / name).string()));
  };
  auto& s = shelf_section();
  // As the drop zone hands it over: URLs, and a text the URLs win over.
  s.drop(QList<QUrl>{url("a.pdf"), url("Cuts"), url("b c.pdf")}, QStringLiteral("ignored"), true);
  EXPECT_TRUE(asked("shelf sp_1"));  // the reload comes last
  // The exact sequence matters: the folder sits between the files yet causes no call and does not
  // stop the second file, and there is one reload for the whole drop rather than one per file.
  EXPECT_EQ(seen_.all, (std::vector<std::string>{"add_file sp_1 a.pdf", "add_file sp_1 b c.pdf",
                                                 "shelf sp_1"}));
  EXPECT_EQ(app().last_error(),
            "Folders can't go on the shelf from here. Put the folder in the space, then use Copy "
            "Share Link or drop its files.");
  // Nothing loadable still asks the model, which adds nothing but reloads.
  seen_.all.clear();
  // The record was emptied first because the earlier "shelf sp_1" would otherwise satisfy asked()
  // without a new reload.
  s.drop(QList<QUrl>{}, QString(), false);
  EXPECT_TRUE(asked("shelf sp_1"));
  EXPECT_EQ(seen_.all, std::vector<std::string>{"shelf sp_1"});
}

}  // namespace
}  // namespace ostravane_app
