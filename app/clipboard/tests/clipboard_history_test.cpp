#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "clipboard_test_support.hpp"
#include "ostravane_app_clipboard/clip_json.hpp"
#include "ostravane_app_clipboard/desktop_app_names.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app::clipboard_testing {
namespace {

using Kind = ClipEntry::Kind;
using Contents = ostravane_platform::MemoryPasteboard::Contents;

// Source application, files and image fields stay unset. A test that wants a link builds a text
// entry and changes its kind afterwards.
ClipEntry text_entry(std::string id, std::string text, double date, bool pinned = false) {
  ClipEntry e;
  e.id = std::move(id);
  e.kind = Kind::text;
  e.text = std::move(text);
  e.date = date;
  e.pinned = pinned;
  return e;
}

// Only the entry is made, with an invented size of 4 by 3. A test that needs the image on disk has
// to write the file under "images" itself.
ClipEntry image_entry(std::string id, std::string file, double date) {
  ClipEntry e;
  e.id = std::move(id);
  e.kind = Kind::image;
  e.image = std::move(file);
  e.image_width = 4;
  e.image_height = 3;
  e.date = date;
  return e;
}

// The mask strips the file type, so a regular file's 0100600 compares equal to 0600 and a
// directory's 040700 to 0700. If stat fails, the zeroed struct gives 0 and the test goes on with a
// recorded failure.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Reads whatever is on disk at this moment, so a save still under way is not seen. An unreadable
// file records a failure and yields an empty list instead of ending the test.
std::vector<ClipEntry> on_disk(const std::filesystem::path& file) {
  auto decoded = decode_history(read_file(file));
  EXPECT_TRUE(decoded.has_value()) << file;
  return decoded.value_or(std::vector<ClipEntry>{});
}

// Adds nothing to the fixture: the type is here because the test framework names the suite after
// it.
class ClipboardHistoryTest : public ClipboardFixture {};

TEST_F(ClipboardHistoryTest, CapturesEachKindOfCopy) {
  struct Case {
    const char* name;
    Contents contents;
    std::optional<Kind> kind;  // none: nothing captured
    std::optional<std::string> text;
  };
  // A link is recognised despite the spaces around it, yet its text is stored with them. Capitals
  // in the scheme, another scheme or a space inside make it plain text. The password manager hint
  // counts by its value: "secret" suppresses the copy, "other" does not.
  const std::vector<Case> cases = {
      {"link with spaces", {.text = " https://a.test/x "}, Kind::link, " https://a.test/x "},
      {"scheme in capitals", {.text = "HTTPS://A.TEST"}, Kind::text, "HTTPS://A.TEST"},
      {"another scheme", {.text = "ftp://a"}, Kind::text, "ftp://a"},
      {"space within", {.text = "https://a b"}, Kind::text, "https://a b"},
      {"blank alone", {.text = " \n\t "}, std::nullopt, std::nullopt},
      {"files with their names",
       {.text = "one.txt\ntwo.txt", .files = {"/tmp/d/one.txt", "/tmp/d/two.txt"}},
       Kind::files,
       std::nullopt},
      {"concealed",
       {.text = "hunter2", .types = {{"org.nspasteboard.ConcealedType", ""}}},
       std::nullopt,
       std::nullopt},
      {"1Password's marker",
       {.text = "hunter2", .types = {{"com.agilebits.onepassword", ""}}},
       std::nullopt,
       std::nullopt},
      {"password manager hint",
       {.text = "hunter2", .types = {{"x-kde-passwordManagerHint", "secret"}}},
       std::nullopt,
       std::nullopt},
      {"another hint",
       {.text = "plain", .types = {{"x-kde-passwordManagerHint", "other"}}},
       Kind::text,
       "plain"},
  };
  auto& history = started();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing here is pinned, so this empties the list. Without it the entry of an earlier case
    // would break both the check for no entry and the check for exactly one.
    history.clear();
    copied(c.contents);
    if (!c.kind) {
      EXPECT_TRUE(history.entries().empty());
      continue;
    }
    ASSERT_EQ(history.entries().size(), 1u);
    const auto& e = history.entries().front();
    EXPECT_EQ(e.kind, *c.kind);
    // For copied files this expects no text, although the pasteboard offered their names as text
    // too.
    EXPECT_EQ(e.text, c.text);
    EXPECT_EQ(e.files.has_value(), *c.kind == Kind::files);
    if (e.files) EXPECT_EQ(*e.files, c.contents.files);
    // 36 characters is the length of a UUID in text form: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(e.id.size(), 36u);
    // Upper-casing must change nothing, which shows that the letters in the id are capitals
    // already.
    EXPECT_EQ(QString::fromStdString(e.id).toUpper().toStdString(), e.id);
  }
}

TEST_F(ClipboardHistoryTest, AnImageBesideABlankTextIsKeptAsAPrivatePng) {
  auto& history = started();
  // Two spaces do not count as a text, so the image decides the kind and the blank text is
  // dropped.
  copied({.text = "  ", .image = solid_image(64, 48)});
  ASSERT_EQ(history.entries().size(), 1u);
  const auto& e = history.entries().front();
  EXPECT_EQ(e.kind, Kind::image);
  EXPECT_EQ(e.image, e.id + ".png");
  EXPECT_EQ(e.image_width, 64);
  EXPECT_EQ(e.image_height, 48);
  EXPECT_FALSE(e.text);
  const auto png = folder() / "images" / *e.image;
  QImage back;
  // The format is given explicitly, so the load fails if the bytes are not PNG, whatever the
  // file's extension says.
  ASSERT_TRUE(back.load(QString::fromStdString(png.string()), "PNG"));
  EXPECT_EQ(back.size(), QSize(64, 48));
  EXPECT_EQ(mode_of(png), 0600u);
  EXPECT_EQ(mode_of(folder()), 0700u);
  EXPECT_EQ(mode_of(folder() / "images"), 0700u);
  EXPECT_EQ(mode_of(history_file()), 0600u);
  // Nothing but the list and the images: no temporary file stays.
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(folder())) {
    names.push_back(item.path().filename().string());
  }
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared.
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"history.json", "images"}));

  // The same image again is another entry with a file of its own.
  copied({.image = solid_image(64, 48)});
  // Images are not matched against earlier ones the way texts are, so equal pictures give two
  // entries.
  ASSERT_EQ(history.entries().size(), 2u);
  EXPECT_NE(history.entries()[0].image, history.entries()[1].image);
  EXPECT_TRUE(std::filesystem::exists(folder() / "images" / *history.entries()[0].image));
  EXPECT_TRUE(std::filesystem::exists(folder() / "images" / *history.entries()[1].image));
}

TEST_F(ClipboardHistoryTest, ALaterCopyWaitsBehindAnImageBeingWritten) {
  auto& history = started();
  // Contents are set and polled by hand, with no settling until both polls have run. The text is
  // thus noticed while the larger image may still be on its way to disk, and it must still end up
  // above the image, as the newer copy.
  pasteboard_->set_contents({.image = solid_image(300, 200)});
  scheduler_->advance(SystemClipboardHistory::kPollPeriod);
  pasteboard_->set_contents({.text = "after"});
  scheduler_->advance(SystemClipboardHistory::kPollPeriod);
  settle();
  ASSERT_EQ(history.entries().size(), 2u);
  EXPECT_EQ(history.entries()[0].text, "after");
  EXPECT_EQ(history.entries()[1].kind, Kind::image);
}

TEST_F(ClipboardHistoryTest, TextsAreCutAtUserPerceivedCharacters) {
  auto& history = started();
  // Each "é" is two code points, one character.
  std::string text;
  // Each round adds three bytes, the letter and a two-byte combining accent. The text is one
  // character over the limit of 200,000: 600,003 bytes, of which 600,000 are kept. A cut counted
  // in code points would keep only half of that.
  for (int i = 0; i < 200'001; ++i) text += "e\xCC\x81";
  copied_text(text);
  ASSERT_EQ(history.entries().size(), 1u);
  const auto& stored = *history.entries().front().text;
  EXPECT_EQ(stored, text.substr(0, 200'000 * 3));
  const std::string id = history.entries().front().id;
  copied_text("other");
  // The long text has to be cut before it is compared with the stored one. Compared whole, its
  // 600,003 bytes would differ from the stored 600,000, and a third entry would appear instead of
  // the first moving up under its old id.
  copied_text(text);
  ASSERT_EQ(history.entries().size(), 2u);
  EXPECT_EQ(history.entries().front().id, id);
}

TEST_F(ClipboardHistoryTest, WhatIsNotToBeKeptIsSkippedAndTheNextCopyIsNot) {
  auto& history = started();
  // Switched off: the change counts as seen.
  ASSERT_TRUE(prefs_.set_bool("clipboard.enabled", false));
  EXPECT_FALSE(history.enabled());
  copied_text("while off");
  ASSERT_TRUE(prefs_.set_bool("clipboard.enabled", true));
  // Several polls pass after switching on again, to show that the copy made in the meantime is not
  // picked up late.
  scheduler_->advance(SystemClipboardHistory::kPollPeriod * 4);
  EXPECT_TRUE(history.entries().empty());

  // A password manager in front, by the default list and by the person's.
  workspace_->frontmost = RunningApp{.pid = 7, .window = 1, .name = "1Password"};
  // No list of ignored applications has been stored by this test yet, so the default one applies
  // here.
  copied_text("from the vault");
  EXPECT_TRUE(history.entries().empty());
  ASSERT_TRUE(prefs_.set_strings("clipboard.ignoredApps", {"KeePassXC"}));
  workspace_->frontmost = RunningApp{.pid = 8, .window = 2, .name = "KeePassXC"};
  copied_text("from keepass");
  EXPECT_TRUE(history.entries().empty());

  // An application on neither list is captured again, so the skipped copies before it do not hold
  // up later ones.
  workspace_->frontmost = RunningApp{.pid = 9, .window = 3, .name = "gedit"};
  copied_text("kept");
  ASSERT_EQ(history.entries().size(), 1u);
  EXPECT_EQ(history.entries().front().text, "kept");
  EXPECT_EQ(history.entries().front().app_bundle, "gedit");
  EXPECT_EQ(history.entries().front().app_name, "gedit");
}

// The name a copy's source shows, from the desktop entries the lookup
// scanned: by StartupWMClass, else by the desktop-file id, in the text
// locale; the class itself until the scan is back and for a class no entry
// stands for.
TEST_F(ClipboardHistoryTest, TheSourcesNameComesFromItsDesktopEntry) {
  const auto apps = dir_.path() / "applications";
  // The class "Gedit" differs from the file's id, so the two ways of finding an entry can be told
  // apart. The second file has no StartupWMClass and can be found by its id alone.
  write_file(apps / "org.gnome.gedit.desktop",
             "[Desktop Entry]\nType=Application\nName=Text Editor\n"
             "Name[zh_CN]=文本编辑器\nStartupWMClass=Gedit\n");
  write_file(apps / "kate.desktop", "[Desktop Entry]\nType=Application\nName=Kate\n");
  auto scanned = std::make_shared<ostravane_platform::XdgDesktopApps>(
      std::vector<std::filesystem::path>{apps});
  auto s = services();
  s.app_names = desktop_app_names(scanned, "en", main_);
  // Its result comes through the main thread's queue: not yet.
  EXPECT_EQ(s.app_names("Gedit"), "Gedit");
  // Both lookups share the scanned folder and differ only in locale: "zh-Hans" has to select the
  // name stored under zh_CN.
  const auto chinese = desktop_app_names(scanned, "zh-Hans", main_);
  // Kept as a copy because the services are moved into the history on the next line, and the test
  // still has to ask this lookup whether its scan is back.
  const auto english = s.app_names;
  history_ = std::make_unique<SystemClipboardHistory>(std::move(s));
  ASSERT_TRUE(ostravane_testing::pump_until([&] { return history_->loaded(); }));
  // Each lookup scans on a thread of its own: both answers are awaited.
  ASSERT_TRUE(ostravane_testing::pump_until([&] { return chinese("Gedit") != "Gedit"; }));
  ASSERT_TRUE(ostravane_testing::pump_until([&] { return english("Gedit") != "Gedit"; }));
  EXPECT_EQ(chinese("Gedit"), "文本编辑器");
  // Polling starts only once the names are known. An entry captured earlier could have been given
  // the bare class as its name.
  history_->start();

  struct Case {
    std::string window_class, name;
  };
  // In order: found by StartupWMClass, found by file id, found by file id although the entry also
  // has a class, and not found, where the class itself is the name.
  for (const Case& c : {Case{"Gedit", "Text Editor"}, Case{"kate", "Kate"},
                        Case{"org.gnome.gedit", "Text Editor"}, Case{"Unknown", "Unknown"}}) {
    SCOPED_TRACE(c.window_class);
    workspace_->frontmost = RunningApp{.pid = 9, .window = 3, .name = c.window_class};
    // The text differs from case to case, so each copy makes a new entry at the front and does not
    // revive an older one.
    copied_text("from " + c.window_class);
    ASSERT_FALSE(history_->entries().empty());
    EXPECT_EQ(history_->entries().front().app_bundle, c.window_class);
    EXPECT_EQ(history_->entries().front().app_name, c.name);
  }
}

TEST_F(ClipboardHistoryTest, APollWithoutAChangeReadsOnlyTheCount) {
  // What is already on the pasteboard when the history starts counts as seen and gives no entry.
  pasteboard_->set_contents({.text = "on the pasteboard at launch"});
  auto& history = started();
  // Reads made while starting are not of interest, so the counter begins again from zero before
  // the ten polls.
  pasteboard_->reads = 0;
  scheduler_->advance(SystemClipboardHistory::kPollPeriod * 10);
  EXPECT_EQ(pasteboard_->reads, 0);
  EXPECT_TRUE(history.entries().empty());
}

TEST_F(ClipboardHistoryTest, ACopyAgainMovesTheEntryUpAndKeepsWhatItHad) {
  auto& history = started();
  workspace_->frontmost = RunningApp{.pid = 9, .window = 3, .name = "gedit"};
  copied_text("again");
  // A copy and not a reference, because the entry changes and moves in the list during the
  // following steps.
  const ClipEntry first = history.entries().front();
  history.toggle_pin(first);
  // With no application in front, the next two copies have no source. The repeated one must
  // therefore keep the source it had.
  workspace_->frontmost.reset();
  copied_text("between");
  copied_text("again");
  ASSERT_EQ(history.entries().size(), 2u);
  const auto& top = history.entries().front();
  EXPECT_EQ(top.id, first.id);
  EXPECT_TRUE(top.pinned);
  EXPECT_EQ(top.date, now_ms_);
  EXPECT_EQ(top.app_name, "gedit");  // the new copy had no source

  // The reverse case: "between" was stored without a source, and a repeat that has one fills it
  // in.
  workspace_->frontmost = RunningApp{.pid = 10, .window = 4, .name = "kate"};
  copied_text("between");
  EXPECT_EQ(history.entries().front().app_bundle, "kate");
  EXPECT_EQ(history.entries().size(), 2u);
  // What changed in place reaches the file too.
  EXPECT_EQ(on_disk(history_file()), history.entries());
}

TEST_F(ClipboardHistoryTest, TheCountLimitDropsTheLowestAndItsImageNeverAPinnedOne) {
  std::vector<ClipEntry> list;
  // 499 texts and one image make 500 unpinned entries, exactly the limit, and the pinned one comes
  // on top, so 501 load. The new copy makes 501 unpinned and pushes out the image as the lowest.
  // The list is then "new", T0 to T498 at index 499, and P1 last.
  for (int i = 0; i < 499; ++i)
    list.push_back(text_entry("T" + std::to_string(i), "t" + std::to_string(i), now_ms_));
  list.push_back(image_entry("LOW", "LOW.png", now_ms_));
  // Dated 400 days back, so it also shows that a pin protects an entry from the age limit.
  list.push_back(text_entry("P1", "pinned one", now_ms_ - 400 * 86'400'000.0, true));
  write_file(history_file(), encode_history(list));
  // The content need not be a real picture, since only the file's removal is checked.
  write_file(folder() / "images" / "LOW.png", "png");
  auto& history = started();
  ASSERT_EQ(history.entries().size(), 501u);
  copied_text("new");
  settle();
  ASSERT_EQ(history.entries().size(), 501u);
  EXPECT_EQ(history.entries().front().text, "new");
  EXPECT_EQ(history.entries()[499].id, "T498");
  EXPECT_EQ(history.entries().back().id, "P1");
  EXPECT_FALSE(std::filesystem::exists(folder() / "images" / "LOW.png"));
  EXPECT_EQ(on_disk(history_file()), history.entries());
}

TEST_F(ClipboardHistoryTest, TheAgeLimitFollowsTheRetentionSetting) {
  // Dates are in milliseconds, and this is one day of them: 24 × 60 × 60 × 1000.
  const double day = 86'400'000.0;
  const std::vector<ClipEntry> list = {
      text_entry("NEW", "new", now_ms_ - day),
      text_entry("OLD", "old", now_ms_ - 40 * day),
      text_entry("OLDPIN", "old pinned", now_ms_ - 400 * day, true),
  };
  struct Case {
    const char* stored;  // "clipboard.retentionDays" as the suite holds it, none: absent
    int days;
    std::vector<std::string> kept;
  };
  // An absent or unusable value, such as a fraction or a word, falls back to 30 days, which drops
  // the 40-day-old entry. Zero and a negative number switch the limit off, and 60 days is long
  // enough to keep that entry. The pinned one survives all six cases.
  const Case cases[] = {
      {nullptr, 30, {"NEW", "OLDPIN"}},     {"0", 0, {"NEW", "OLD", "OLDPIN"}},
      {"-1", -1, {"NEW", "OLD", "OLDPIN"}}, {"2.5", 30, {"NEW", "OLDPIN"}},
      {"many", 30, {"NEW", "OLDPIN"}},      {"60", 60, {"NEW", "OLD", "OLDPIN"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "absent");
    history_.reset();  // the last one's writes land first
    if (c.stored) {
      ASSERT_TRUE(prefs_.set_string("clipboard.retentionDays", c.stored));
    } else {
      // The preferences outlive a single case, so "absent" has to be established and cannot be
      // assumed.
      ASSERT_TRUE(prefs_.remove("clipboard.retentionDays"));
    }
    // The case before may have pruned the file, so each one starts from the full list again.
    write_file(history_file(), encode_history(list));
    auto& history = make_history();
    EXPECT_EQ(history.retention_days(), c.days);
    history.prune();
    std::vector<std::string> ids;
    for (const auto& e : history.entries()) ids.push_back(e.id);
    EXPECT_EQ(ids, c.kept);
  }
}

TEST_F(ClipboardHistoryTest, EveryKindSurvivesASaveAndALoad) {
  // The fraction .625 is exact in binary and the whole date fits a double, so it can be compared
  // digit for digit after saving and equals itself after loading.
  ClipEntry text = text_entry("A", " some text ", 1'766'000'000'123.625);
  text.app_name = "Text Editor";
  text.app_bundle = "gedit";
  ClipEntry link = text_entry("B", "https://a.test", 2.5);
  link.kind = Kind::link;
  ClipEntry image = image_entry("C", "C.png", 3.75);
  ClipEntry files;
  files.id = "D";
  files.kind = Kind::files;
  files.files = std::vector<std::filesystem::path>{"/home/a/x y.txt", "/home/a/z"};
  files.date = 4;
  files.pinned = true;
  const std::vector<ClipEntry> list = {text, link, image, files};
  const std::string json = encode_history(list);
  EXPECT_EQ(json.find('\n'), std::string::npos);  // compact
  // The date must be written in full, with its fraction and without an exponent.
  EXPECT_NE(json.find("\"date\":1766000000123.625"), std::string::npos) << json;
  // Absent fields are left out.
  const auto parsed = nlohmann::json::parse(json);
  // Index 1 is the link and index 3 the files entry, in the order of the list above.
  EXPECT_FALSE(parsed[1].contains("files"));
  EXPECT_FALSE(parsed[1].contains("appName"));
  EXPECT_FALSE(parsed[3].contains("text"));
  EXPECT_TRUE(parsed[3].contains("pinned"));

  write_file(history_file(), json);
  auto& history = make_history();
  EXPECT_EQ(history.entries(), list);
  // The entry passed in is the test's own copy, still unpinned. The history has to find its
  // matching entry and change that one.
  history.toggle_pin(link);
  settle();
  auto expected = list;
  expected[1].pinned = true;
  EXPECT_EQ(on_disk(history_file()), expected);
}

TEST_F(ClipboardHistoryTest, AFileThatCannotBeReadIsSetAsideNotOverwritten) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The first three are valid JSON arrays whose entry breaks the format: a required field missing,
  // a kind that is not known, a number given as a string. The fourth is JSON of the wrong shape,
  // and the last does not parse at all.
  const Case cases[] = {
      {"an object without pinned", R"([{"id":"A","kind":"text","text":"x","date":1}])"},
      {"an unknown kind", R"([{"id":"A","kind":"sound","date":1,"pinned":true}])"},
      {"a width of the wrong type",
       R"([{"id":"A","kind":"image","imageWidth":"4","date":1,"pinned":true}])"},
      {"not an array", R"({"id":"A"})"},
      {"not JSON", "[{"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder());
    history_.reset();  // the last one's writes land first
    write_file(history_file(), c.bytes);
    auto& history = started();
    EXPECT_TRUE(history.entries().empty());
    std::vector<std::filesystem::path> aside;
    for (const auto& item : std::filesystem::directory_iterator(folder())) {
      // Only the start of the name is fixed, so whatever follows the prefix is left unchecked.
      if (item.path().filename().string().starts_with("history.json.unreadable-")) {
        aside.push_back(item.path());
      }
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside.front()), c.bytes);
    // After the old file is moved away, saving works as usual and the new list holds this copy
    // alone.
    copied_text("new");
    EXPECT_EQ(on_disk(history_file()).size(), 1u);
  }
}

TEST_F(ClipboardHistoryTest, AFileTooLargeToReadIsSetAside) {
  // Opening a stream for writing does not create directories, so the folder has to exist first.
  std::filesystem::create_directories(folder());
  { std::ofstream(history_file()) << "[]"; }
  // Growing the file pads it with zero bytes, which gives a size one byte over the limit without
  // writing that much data.
  std::filesystem::resize_file(history_file(), SystemClipboardHistory::kMaxFileBytes + 1);
  auto& history = make_history();
  EXPECT_TRUE(history.entries().empty());
  EXPECT_FALSE(std::filesystem::exists(history_file()));
}

TEST_F(ClipboardHistoryTest, AClearAskedBeforeTheFileIsReadKeepsItsPinnedEntries) {
  write_file(history_file(), encode_history({text_entry("A", "a", now_ms_),
                                             text_entry("P", "pinned", now_ms_, true)}));
  // Constructed directly, without waiting for the load, so that the next call comes before the
  // list is known. The clear must then apply to the entries that arrive later: A goes and P stays.
  history_ = std::make_unique<SystemClipboardHistory>(services());
  history_->clear();  // the file is still being read
  ASSERT_TRUE(ostravane_testing::pump_until([&] { return history_->loaded(); }));
  settle();
  ASSERT_EQ(history_->entries().size(), 1u);
  EXPECT_EQ(history_->entries().front().id, "P");
  EXPECT_EQ(on_disk(history_file()), history_->entries());
}

TEST_F(ClipboardHistoryTest, QuickInsertsLeaveTheNewestListOnDisk) {
  auto& history = started();
  // Ten polls follow each other without settling, so saves may be requested faster than they
  // finish. An older list that lands last would fail the comparison below.
  for (int i = 0; i < 10; ++i) {
    now_ms_ += 1;
    pasteboard_->set_contents({.text = "copy " + std::to_string(i)});
    scheduler_->advance(SystemClipboardHistory::kPollPeriod);
  }
  settle();
  ASSERT_EQ(history.entries().size(), 10u);
  EXPECT_EQ(on_disk(history_file()), history.entries());
}

// Delete All's Clear: every pinned entry stays, in its order, with its
// image; the others go with theirs, on disk too.
TEST_F(ClipboardHistoryTest, ClearKeepsEveryPinnedEntryAndItsImage) {
  for (const char* name : {"P1.png", "U1.png", "P2.png"}) {
    // Each file contains its own name, so the checks at the end can tell that the right images
    // survived unchanged.
    write_file(folder() / "images" / name, std::string("png of ") + name);
  }
  // The image helper takes no pin flag, so this sets it on a copy.
  auto pinned = [](ClipEntry e) {
    e.pinned = true;
    return e;
  };
  write_file(history_file(),
             encode_history({pinned(image_entry("P1", "P1.png", now_ms_)),
                             image_entry("U1", "U1.png", now_ms_), text_entry("U2", "u", now_ms_),
                             text_entry("P3", "pinned text", now_ms_, true),
                             pinned(image_entry("P2", "P2.png", now_ms_))}));
  auto& history = make_history();
  history.clear();
  settle();
  std::vector<std::string> ids;
  for (const auto& e : history.entries()) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"P1", "P3", "P2"}));
  EXPECT_EQ(on_disk(history_file()), history.entries());
  EXPECT_EQ(read_file(folder() / "images" / "P1.png"), "png of P1.png");
  EXPECT_EQ(read_file(folder() / "images" / "P2.png"), "png of P2.png");
  EXPECT_FALSE(std::filesystem::exists(folder() / "images" / "U1.png"));
}

TEST_F(ClipboardHistoryTest, AnImageNameOutsideTheFolderNamesNoFile) {
  // This file lies one level above the images, exactly where "../x.png" leads when it is joined to
  // the images folder.
  write_file(folder() / "x.png", "keep me");
  write_file(folder() / "images" / "fine.png", "and me");
  const std::vector<ClipEntry> list = {
      image_entry("A", "../x.png", 1),
      image_entry("B", "fine.txt", 1),
      image_entry("C", "fine.png", 1),
  };
  write_file(history_file(), encode_history(list));
  auto& history = make_history();
  ASSERT_EQ(history.entries().size(), 3u);  // still listed
  EXPECT_FALSE(history.image_path(list[0]));
  // A plain name within the folder, but not a .png, is refused as well.
  EXPECT_FALSE(history.image_path(list[1]));
  EXPECT_EQ(history.image_path(list[2]), folder() / "images" / "fine.png");
  history.copy(list[0]);
  EXPECT_FALSE(pasteboard_->image());
  // Deleting is tried both ways, one entry by itself and then the rest together. Neither may touch
  // x.png, while fine.png, a valid name, has to go with its entry.
  history.remove(list[0]);
  history.clear();
  settle();
  EXPECT_TRUE(history.entries().empty());
  EXPECT_EQ(read_file(folder() / "x.png"), "keep me");
  EXPECT_FALSE(std::filesystem::exists(folder() / "images" / "fine.png"));
}

TEST_F(ClipboardHistoryTest, CopyAndPaste) {
  const std::vector<ClipEntry> list = {
      text_entry("A", "top", now_ms_ - 1),
      text_entry("B", "middle", now_ms_ - 2),
      text_entry("P", "pinned", now_ms_ - 3, true),
  };
  const RunningApp other{.pid = 77, .window = 5, .name = "gedit"};
  // Carries this process's own pid, so a paste aimed at it must activate no window, though the
  // keystroke is still sent.
  const RunningApp self{.pid = kOwnPid, .window = 6, .name = "ostravane-desktop"};
  enum class Op { copy, paste, paste_text };
  // The "saved" field says whether the list file changes, which goes together with the entry
  // moving to the front with a new date. "answer" is what the paste call returns, and "activated"
  // holds the applications brought to the front.
  struct Case {
    const char* name;
    Op op;
    ClipEntry entry;
    std::optional<RunningApp> target;
    bool trusted;
    std::vector<std::string> order;  // the ids afterwards
    bool saved;
    bool answer;
    std::vector<RunningApp> activated;
  };
  // An unpinned entry moves to the top when used, a pinned one keeps its place and the file is
  // left alone. Without trust a paste still fills the pasteboard and moves the entry, but it
  // answers false and activates nothing. An entry that is gone, or a text given directly, is
  // written to the pasteboard without joining the list.
  const Case cases[] = {
      {"copy from the middle", Op::copy, list[1], {}, true, {"B", "A", "P"}, true, true, {}},
      {"copy a pinned one", Op::copy, list[2], {}, true, {"A", "B", "P"}, false, true, {}},
      {"copy one deleted meanwhile",
       Op::copy,
       text_entry("GONE", "gone", 9),
       {},
       true,
       {"A", "B", "P"},
       false,
       true,
       {}},
      {"paste into another", Op::paste, list[1], other, true, {"B", "A", "P"}, true, true, {other}},
      {"paste into this process", Op::paste, list[0], self, true, {"A", "B", "P"}, true, true, {}},
      {"paste untrusted", Op::paste, list[1], other, false, {"B", "A", "P"}, true, false, {}},
      {"paste a text",
       Op::paste_text,
       text_entry("", "typed", 0),
       other,
       true,
       {"A", "B", "P"},
       false,
       true,
       {other}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder());
    history_.reset();  // the last one's writes land first
    write_file(history_file(), encode_history(list));
    *accessibility_ = {};
    accessibility_->is_trusted = c.trusted;
    workspace_->activated.clear();
    auto& history = started();
    const std::string before = read_file(history_file());
    // A plain copy returns nothing, so the cases for it expect this initial value.
    bool answer = true;
    switch (c.op) {
      case Op::copy:
        history.copy(c.entry);
        break;
      case Op::paste:
        answer = history.paste(c.entry, c.target);
        break;
      case Op::paste_text:
        answer = history.paste_text(*c.entry.text, c.target);
        break;
    }
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(pasteboard_->text(), c.entry.text);
    std::vector<std::string> ids;
    for (const auto& e : history.entries()) ids.push_back(e.id);
    EXPECT_EQ(ids, c.order);
    if (c.saved) EXPECT_EQ(history.entries().front().date, now_ms_);
    settle();
    // The bytes are compared, not the order: pasting the top entry leaves the order as it was, but
    // its date goes from one millisecond ago to now, so the file still differs.
    EXPECT_EQ(read_file(history_file()) != before, c.saved);
    EXPECT_EQ(on_disk(history_file()), history.entries());
    EXPECT_EQ(workspace_->activated, c.activated);
    // A paste's keystroke comes 0.12 s later, not before; never when
    // untrusted.
    scheduler_->advance(SystemClipboardHistory::kPasteDelay - 1ms);
    EXPECT_TRUE(accessibility_->pastes.empty());
    scheduler_->advance(1ms);
    // One keystroke is expected for a trusted paste of either sort, and none for a copy or without
    // trust.
    EXPECT_EQ(accessibility_->pastes.size(), c.op != Op::copy && c.trusted ? 1u : 0u);
    if (!accessibility_->pastes.empty()) EXPECT_FALSE(accessibility_->pastes.front());
    // The history's own write is not captured.
    scheduler_->advance(SystemClipboardHistory::kPollPeriod);
    EXPECT_EQ(history.entries().size(), list.size());
  }
}

TEST_F(ClipboardHistoryTest, CopyWritesEachKindBack) {
  // The empty file is there so that the images folder exists, because saving a QImage does not
  // create directories. The picture then replaces it.
  write_file(folder() / "images" / "IMG.png", "");
  QImage picture = solid_image(5, 7, Qt::blue);
  ASSERT_TRUE(picture.save(QString::fromStdString((folder() / "images" / "IMG.png").string())));
  ClipEntry files;
  files.id = "F";
  files.kind = Kind::files;
  files.files = std::vector<std::filesystem::path>{"/a/b.txt", "/c"};
  // No file of this name is written, so the entry refers to an image that cannot be loaded.
  ClipEntry missing = image_entry("M", "M.png", 1);
  auto& history = make_history();
  // None of the copied entries is in the history's list: what is written comes from the entry
  // passed in and its image file.
  history.copy(image_entry("IMG", "IMG.png", 1));
  ASSERT_TRUE(pasteboard_->image());
  // The entry itself claims 4 by 3, so a size of 5 by 7 shows that the picture came from the file.
  EXPECT_EQ(pasteboard_->image()->size(), QSize(5, 7));
  history.copy(files);
  EXPECT_EQ(pasteboard_->files(), *files.files);
  history.copy(missing);
  EXPECT_FALSE(pasteboard_->image());
  EXPECT_FALSE(pasteboard_->text());
}

TEST(ClipEntry, TitleAndSearchText) {
  // The locale belongs to the whole process, so the test sets the one it needs and puts English
  // back after the Chinese check.
  ostravane_platform::set_text_locale("en");
  auto of = [](Kind kind, std::optional<std::string> text) {
    ClipEntry e;
    e.kind = kind;
    e.text = std::move(text);
    return e;
  };
  ClipEntry sized = of(Kind::image, std::nullopt);
  sized.image_width = 1280;
  sized.image_height = 720;
  // With only one of the two dimensions known, the title leaves the size out altogether.
  ClipEntry half = sized;
  half.image_height.reset();
  ClipEntry one = of(Kind::files, std::nullopt);
  one.files = std::vector<std::filesystem::path>{"/home/a/report.pdf"};
  ClipEntry two = one;
  two.files->push_back("/home/a/b c");
  two.app_name = "Files";
  struct Case {
    ClipEntry entry;
    std::string title;
  };
  // The title is the first line after trimming, where a line may end in LF, CR LF, a vertical tab,
  // U+0085, U+2028 or U+2029. In the first case the trim removes the leading newline and spaces,
  // and the cut at the next newline leaves "first line " with its trailing space.
  const Case cases[] = {
      // The whole text is trimmed; its first piece is not trimmed again.
      {of(Kind::text, "\n  first line \nsecond"), "first line "},
      {of(Kind::text, "\r\n\r\nafter CR LF\r\nnext"), "after CR LF"},
      {of(Kind::text, "a\u000Bb"), "a"},
      {of(Kind::text, "one\u2028two"), "one"},
      {of(Kind::text, "one\u0085two"), "one"},
      {of(Kind::link, "https://a.test\u2029x"), "https://a.test"},
      {of(Kind::text, " \n "), ""},
      {of(Kind::text, std::nullopt), ""},
      {sized, "Image (1280×720)"},
      {half, "Image"},
      {one, "report.pdf"},
      {two, "2 files"},
      {of(Kind::files, std::nullopt), "0 files"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.entry.title(), c.title) << c.title;
  ostravane_platform::set_text_locale("zh-Hans");
  // The same entry gives another title, so the text is made for the locale in force at the call
  // and is not stored in the entry.
  EXPECT_EQ(sized.title(), "图像（1280×720）");
  ostravane_platform::set_text_locale("en");

  // Files are searched by their full paths, though the title shows only a name or a count. The
  // application's name follows them, all joined by spaces.
  EXPECT_EQ(two.search_text(), "/home/a/report.pdf /home/a/b c Files");
  EXPECT_EQ(of(Kind::text, "words").search_text(), "words");
  EXPECT_EQ(of(Kind::image, std::nullopt).search_text(), "");
}

}  // namespace
}  // namespace ostravane_app::clipboard_testing
