/*
 * Tests what the presentation says of each kind of entry and what the ClipIcon and ClipPreview
 * views show of it. The fixture sets up a new engine for each test; present() wraps an entry,
 * make() loads a view for it, drawn() shows the view in a window and grabs its picture, and find()
 * looks up a visible item by object name. A warning from the QML engine fails the running test.
 */
#include <QDir>
#include <QLocale>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "clipboard_test_support.hpp"
#include "ostravane_app_clipboard/clip_presentation.hpp"
#include "ostravane_app_qml/design.hpp"
#include "ostravane_platform/symbol_catalog.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app::clipboard_testing {
namespace {

using Kind = ClipEntry::Kind;

// Sets only the id, the kind and a fixed date. Tests add the fields they need, and leave others
// out to reach the fallbacks.
ClipEntry entry_of(Kind kind) {
  ClipEntry e;
  e.id = "E";
  e.kind = kind;
  e.date = 1'766'000'000'000;
  return e;
}

class ClipViewsTest : public ClipboardFixture {
 protected:
  void SetUp() override {
    ClipboardFixture::SetUp();
    // The expected strings below are English, whatever the language of the machine.
    ostravane_platform::set_text_locale("en");
    std::filesystem::create_directories(images());
    register_clipboard_types();
    engine_ = std::make_unique<QQmlEngine>();
    ostravane_platform::SymbolCatalog::install(*engine_);
    // The same folder that present() hands to set_entry, so the engine can load the URLs a
    // presentation gives.
    install_clip_images(*engine_, images());
    // A failed binding would otherwise only be logged while the test went on to pass.
    QObject::connect(engine_.get(), &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
      for (const auto& w : warnings) ADD_FAILURE() << w.toString().toStdString();
    });
  }
  void TearDown() override {
    // The window goes first, then the items it showed, then the engine that made them. The
    // presentations in clips_ outlive all three, as the items still refer to them.
    window_.reset();
    objects_.clear();
    engine_.reset();
    ClipboardFixture::TearDown();
  }

  std::filesystem::path images() const { return folder() / "images"; }

  ClipPresentation* present(std::optional<ClipEntry> entry) {
    auto clip = std::make_unique<ClipPresentation>();
    clip->set_entry(std::move(entry), images());
    // clips_ owns the presentation, so the pointer stays valid for the whole test; a growing
    // vector moves only the unique_ptrs.
    clips_.push_back(std::move(clip));
    return clips_.back().get();
  }

  // Reports a failure and returns null if the view cannot be loaded or created. objects_ owns the
  // result, so callers must not delete it.
  QQuickItem* make(const QString& name, ClipPresentation* clip) {
    QQmlComponent component(
        engine_.get(), QUrl("qrc:/qt-project.org/imports/Ostravane/Clipboard/" + name + ".qml"));
    if (!component.isReady()) {
      ADD_FAILURE() << name.toStdString() << ": " << component.errorString().toStdString();
      return nullptr;
    }
    // Passed as an initial property, so clip is set before creation completes and bindings do not
    // start with a null one.
    std::unique_ptr<QObject> object(
        component.createWithInitialProperties({{"clip", QVariant::fromValue<QObject*>(clip)}}));
    if (!object) {
      ADD_FAILURE() << name.toStdString() << ": " << component.errorString().toStdString();
      return nullptr;
    }
    objects_.push_back(std::move(object));
    QCoreApplication::processEvents();
    return qobject_cast<QQuickItem*>(objects_.back().get());
  }

  // `root` alone in a window of its own, drawn.
  QImage drawn(QQuickItem* root, QSize size, bool dark) {
    // Replaces the window of an earlier call. Items shown there survive it, because setParentItem
    // sets only the visual parent and not the owner.
    window_ = std::make_unique<QQuickWindow>();
    window_->setColor(dark ? QColor(30, 30, 30) : QColor(246, 246, 246));
    root->setParentItem(window_->contentItem());
    root->setSize(size);
    window_->resize(size);
    window_->show();
    EXPECT_TRUE(ostravane_testing::pump_until([&] { return window_->isExposed(); }));
    for (int round = 0; round < 3; ++round) ostravane_testing::pump_until([] { return true; });
    return window_->grabWindow();
  }

  DesignPalette* ov() {
    // The palette is a singleton of this engine, so a dark setting made through it ends with the
    // test.
    return engine_->singletonInstance<DesignPalette*>(qmlTypeId("Ostravane.Design", 1, 0, "OV"));
  }

  // Writes a real PNG under the name that the entry carries. The name is fixed, so a second call
  // in one test overwrites the first picture.
  ClipEntry image_with_file(int w, int h) {
    auto e = entry_of(Kind::image);
    e.image = "E.png";
    e.image_width = w;
    e.image_height = h;
    QImage picture(w, h, QImage::Format_RGB32);
    picture.fill(QColor(70, 130, 220));
    QPainter painter(&picture);
    painter.fillRect(QRect(w / 4, h / 4, w / 2, h / 2), QColor(250, 200, 60));
    // Ended by hand, as the picture should not be saved while a painter is still active on it.
    painter.end();
    EXPECT_TRUE(picture.save(QString::fromStdString((images() / "E.png").string()), "PNG"));
    return e;
  }

  // Goes depth first and passes over a hidden item with all its children, so null means "not
  // shown" rather than "does not exist".
  static QQuickItem* find(QQuickItem* root, const QString& name) {
    if (root == nullptr || !root->isVisible()) return nullptr;
    if (root->objectName() == name) return root;
    for (auto* child : root->childItems()) {
      if (auto* found = find(child, name)) return found;
    }
    return nullptr;
  }

  std::unique_ptr<QQmlEngine> engine_;
  std::vector<std::unique_ptr<ClipPresentation>> clips_;
  std::vector<std::unique_ptr<QObject>> objects_;
  std::unique_ptr<QQuickWindow> window_;
};

TEST_F(ClipViewsTest, TheIconOfEachKindAndItsFallbacks) {
  auto text = entry_of(Kind::text);
  auto link = entry_of(Kind::link);
  auto image = image_with_file(40, 20);
  auto missing = entry_of(Kind::image);
  // A plain PNG name without a file behind it: the name passes, but the reader cannot read it.
  missing.image = "GONE.png";
  auto outside = entry_of(Kind::image);
  // Refused for its name alone, so the fallback symbol shows.
  outside.image = "../E.png";
  auto files = entry_of(Kind::files);
  files.files = std::vector<std::filesystem::path>{"/home/a/notes.pdf", "/home/a/b.txt"};
  auto no_paths = entry_of(Kind::files);
  // In each case exactly one of the symbol, the picture and the file icon is expected.
  struct Case {
    const char* name;
    ClipEntry entry;
    QString symbol;
    bool image;
    bool file_icon;
  };
  const Case cases[] = {
      {"text", text, "text.alignleft", false, false},
      {"link", link, "link", false, false},
      {"image", image, "", true, false},
      {"missing PNG", missing, "photo", false, false},
      {"a name outside the folder", outside, "photo", false, false},
      {"files", files, "", false, true},
      {"no paths", no_paths, "doc", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* clip = present(c.entry);
    EXPECT_EQ(clip->symbol(), c.symbol);
    EXPECT_EQ(!clip->imageUrl().isEmpty(), c.image);
    EXPECT_EQ(!clip->fileIconUrl().isEmpty(), c.file_icon);
    auto* icon = make("ClipIcon", clip);
    ASSERT_NE(icon, nullptr);
    // The view must show the item that matches the presentation's answer and hide the other two.
    EXPECT_EQ(find(icon, "clipSymbol") != nullptr, !c.symbol.isEmpty());
    EXPECT_EQ(find(icon, "clipImage") != nullptr, c.image);
    EXPECT_EQ(find(icon, "clipFileIcon") != nullptr, c.file_icon);
  }
  // Only the first file gives the icon, and its slashes are encoded.
  EXPECT_EQ(present(files)->fileIconUrl(), QUrl("image://fileicon/%2Fhome%2Fa%2Fnotes.pdf"));
  // The theme has no icon of a PDF's own: its generic one.
  EXPECT_EQ(ostravane_platform::SymbolCatalog::file_icon_name("/home/a/notes.pdf"),
            "x-office-document");
  EXPECT_EQ(ostravane_platform::SymbolCatalog::file_icon_name("/nowhere/odd.zzzq"),
            "application-x-generic");
}

TEST_F(ClipViewsTest, WhatTheDetailsSay) {
  EXPECT_TRUE(ClipPresentation::looks_like_code("if (x) {"));
  EXPECT_TRUE(ClipPresentation::looks_like_code("a;"));
  EXPECT_TRUE(ClipPresentation::looks_like_code("    indented"));
  EXPECT_TRUE(ClipPresentation::looks_like_code("a\tb"));
  // The three spaces are one short of the four that count as code.
  EXPECT_FALSE(ClipPresentation::looks_like_code("A plain sentence, with a comma.   Three."));

  auto text = entry_of(Kind::text);
  // Five characters to a reader: é, t, é, the space, and the thumb with its skin tone. In UTF-16
  // the same text has 9 code units, so counting those would fail here.
  text.text =
      "e\xCC\x81t\xC3\xA9 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // é (two code points) té 👍🏽
  auto sized = entry_of(Kind::image);
  sized.image_width = 1280;
  sized.image_height = 720;
  // A width without a height, for the "1280×0 image" case.
  auto half = sized;
  half.image_height.reset();
  auto unsized = entry_of(Kind::image);
  auto one = entry_of(Kind::files);
  one.files = std::vector<std::filesystem::path>{"/a/x"};
  auto two = one;
  two.files->push_back("/a/y");
  struct Case {
    ClipEntry entry;
    QString summary;
  };
  const Case cases[] = {
      {text, "5 characters"},
      {entry_of(Kind::text), "0 characters"},
      {entry_of(Kind::link), "Link"},
      {sized, "1280×720 image"},
      {half, "1280×0 image"},
      {unsized, "Image"},
      {one, "1 file"},
      {two, "2 files"},
  };
  for (const auto& c : cases) EXPECT_EQ(ClipPresentation::summary(c.entry), c.summary);

  // The expected date text is in the US form. The default locale is global to the process, so the
  // last line of the test sets it back.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  auto dated = entry_of(Kind::text);
  // Built from local time, so the expected 9:46 AM does not depend on the machine's time zone.
  dated.date =
      static_cast<double>(QDateTime(QDate(2025, 12, 19), QTime(9, 46)).toMSecsSinceEpoch());
  auto* clip = present(dated);
  EXPECT_EQ(clip->source(), "Unknown");
  EXPECT_EQ(clip->copied(), "Dec 19, 2025 at 9:46 AM");
  dated.app_name = "Text Editor";
  EXPECT_EQ(present(dated)->source(), "Text Editor");
  EXPECT_FALSE(present(std::nullopt)->hasEntry());
  QLocale::setDefault(QLocale::system());
}

TEST_F(ClipViewsTest, ThePreviewShowsEachKind) {
  auto code = entry_of(Kind::text);
  code.text = "int main() {\n    return 0;\n}";
  auto plain = entry_of(Kind::text);
  plain.text = "A plain sentence.";
  auto files = entry_of(Kind::files);
  files.files = std::vector<std::filesystem::path>{
      "/home/a/A very long file name that cannot fit in the preview at all.pdf", "/home/a/b.txt"};

  auto* mono = make("ClipPreview", present(code));
  ASSERT_NE(mono, nullptr);
  drawn(mono, {360, 320}, false);
  auto* shown = find(mono, "clipText");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->property("text").toString().toStdString(), *code.text);
  // Kept only for comparison: prose must come out in another family, whatever fonts the machine
  // has.
  const auto mono_family = shown->property("font").value<QFont>().family();

  auto* prose = make("ClipPreview", present(plain));
  drawn(prose, {360, 320}, false);
  EXPECT_NE(find(prose, "clipText")->property("font").value<QFont>().family(), mono_family);

  auto* list = make("ClipPreview", present(files));
  drawn(list, {360, 320}, false);
  std::vector<QString> names;
  // A std::function, so that the lambda can call itself. Unlike find(), it visits hidden items
  // too.
  std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
    if (item->objectName() == "clipFileName") {
      names.push_back(item->property("text").toString());
      // The long name must be cut to fit, while the short one may show whole. The text property
      // keeps the full string either way, so the names can be compared in full below.
      EXPECT_TRUE(item->property("truncated").toBool() ||
                  item->property("text").toString() == "b.txt");
    }
    for (auto* child : item->childItems()) collect(child);
  };
  collect(list);
  EXPECT_EQ(names,
            (std::vector<QString>{"A very long file name that cannot fit in the preview at all.pdf",
                                  "b.txt"}));

  auto* none = make("ClipPreview", present(std::nullopt));
  drawn(none, {360, 320}, false);
  ASSERT_NE(find(none, "clipPlaceholder"), nullptr);
  EXPECT_EQ(find(none, "clipPlaceholder")->property("text").toString(),
            "Select an item to see it here");
}

// The views' pictures, light and dark: a row of every kind's icon, and the
// preview of each kind and of nothing selected. OSTRAVANE_CLIPBOARD_SHOTS
// names their folder (scripts/screenshots.sh: docs/screenshots).
TEST_F(ClipViewsTest, Screenshots) {
  const char* env = std::getenv("OSTRAVANE_CLIPBOARD_SHOTS");
  // Without the variable the pictures go to clipboard-shots in the current directory.
  const QDir out(env != nullptr ? QString::fromLocal8Bit(env)
                                : QDir::current().filePath("clipboard-shots"));
  ASSERT_TRUE(out.mkpath("."));
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

  auto text = entry_of(Kind::text);
  text.text =
      "Meeting notes: the new cut goes to the label on Friday, and the colour pass waits for "
      "the final grade.";
  text.app_name = "Text Editor";
  auto code = entry_of(Kind::text);
  code.text = "struct Take {\n    int number;\n    bool approved;\n};";
  code.app_name = "Code";
  auto link = entry_of(Kind::link);
  link.text = "https://example.com/brief";
  link.app_name = "Firefox";
  auto image = image_with_file(320, 180);
  auto files = entry_of(Kind::files);
  files.files = std::vector<std::filesystem::path>{
      "/home/ana/Projects/Storyboard for the opening sequence, final version.pdf",
      "/home/ana/Projects/Shot list.txt", "/home/ana/Projects/Footage"};
  files.app_name = "Files";

  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    // Set before the views are made, so both the icons and the previews of this round are drawn in
    // one appearance.
    ov()->setDark(dark);
    const QString appearance = dark ? "dark" : "light";

    // The icons in a row.
    auto row = std::make_unique<QQuickItem>();
    const ClipEntry kinds[] = {text, link, image, files};
    qreal x = 10;
    for (const auto& e : kinds) {
      auto* icon = make("ClipIcon", present(e));
      ASSERT_NE(icon, nullptr);
      // The icon is placed in the row, but objects_ still owns it, so deleting the row does not
      // delete the icon.
      icon->setParentItem(row.get());
      icon->setPosition({x, 10});
      x += 40;
    }
    // Four icons at steps of 40 from 10 leave x at 170, so the window is 170×50.
    const QImage icons = drawn(row.get(), {int(x) + 0, 50}, dark);
    EXPECT_TRUE(icons.save(out.filePath("clipboard-icons-" + appearance + ".png"), "png"));
    // The window goes before the row it shows; the next view then gets a window of its own.
    window_.reset();
    row.reset();

    const std::pair<QString, std::optional<ClipEntry>> previews[] = {
        {"text", text},   {"code", code},   {"link", link},
        {"image", image}, {"files", files}, {"none", std::nullopt},
    };
    for (const auto& [name, entry] : previews) {
      auto* preview = make("ClipPreview", present(entry));
      ASSERT_NE(preview, nullptr);
      const QImage picture = drawn(preview, {360, 320}, dark);
      ASSERT_FALSE(picture.isNull());
      EXPECT_TRUE(picture.save(
          out.filePath(QStringLiteral("clipboard-preview-%1-%2.png").arg(name, appearance)),
          "png"));
      window_.reset();
    }
  }
  QLocale::setDefault(QLocale::system());
}

}  // namespace
}  // namespace ostravane_app::clipboard_testing
