// The inline markdown of one text: its runs (emphasis, strong,
// strikethrough, code, links, alone and nested), what stays literal, spaces
// and line breaks kept; and the rich text made from the runs: code in its
// type and fill and nothing around it, every character of the source
// escaped, so that neither a tag nor a picture of the answer is read.

#include "ostravane_app_ask/ask_inline.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <string>

#include <gtest/gtest.h>

#include "ostravane_testing/qt_app.hpp"

namespace ostravane_app {
namespace {

// Fonts and text documents need a QGuiApplication; the offscreen platform lets it start without a
// display.
class GuiApplication : public ::testing::Environment {
 public:
  void SetUp() override { ostravane_testing::qt_application<QGuiApplication>("offscreen"); }
};
// The pointer exists so that the registration runs during static initialization, before the tests
// start. GoogleTest takes ownership of the environment and deletes it.
[[maybe_unused]] const auto* const kGui = ::testing::AddGlobalTestEnvironment(new GuiApplication);

// The runs written into the text: "[i:…]" emphasis, "[b:…]" strong,
// "[s:…]" strikethrough, "[c:…]" code, "[a URL:…]" a link.
std::string marked(const AskInlineText& parsed) {
  // Needs the runs ordered by their beginning, the outer one first where two begin together. For
  // "bold and em here" with strong over 0 to 16 and emphasis over 5 to 11 it writes "[b:", "bold
  // ", "[i:", "and em]" and " here]".
  std::string out;
  std::vector<const AskInlineRun*> open;
  // How much of the text has been written so far; it moves forward only, so no character is
  // written twice.
  std::size_t at = 0;
  const auto close_until = [&](std::size_t position) {
    // The innermost run is on top and closes first. With <= a run that ends exactly where the next
    // begins is closed before it, so neighbours do not come out nested.
    while (!open.empty() && open.back()->end <= position) {
      out += parsed.text.substr(at, open.back()->end - at) + "]";
      at = open.back()->end;
      open.pop_back();
    }
  };
  for (const auto& run : parsed.runs) {
    close_until(run.begin);
    out += parsed.text.substr(at, run.begin - at);
    at = run.begin;
    switch (run.kind) {
      case AskInlineRun::Kind::emphasis:
        out += "[i:";
        break;
      case AskInlineRun::Kind::strong:
        out += "[b:";
        break;
      case AskInlineRun::Kind::strikethrough:
        out += "[s:";
        break;
      case AskInlineRun::Kind::code:
        out += "[c:";
        break;
      case AskInlineRun::Kind::link:
        out += "[a " + run.url + ":";
        break;
    }
    open.push_back(&run);
  }
  // Closes the runs that reach to the end of the text; what follows the last run is added below.
  close_until(parsed.text.size());
  return out + parsed.text.substr(at);
}

// Some results are less obvious. A link cannot hold another link, so with "[outer [inner](u)
// link](v)" the inner one wins and the outer brackets stay text. Three stars make strong inside
// emphasis. Where the counts differ, as in "**x*", the star left over is shown. Nothing inside a
// code span is read as markup.
TEST(AskInline, RunsAloneAndNested) {
  const struct {
    std::string source;
    std::string runs;
  } cases[] = {
      {"an *emphasis* and _this_", "an [i:emphasis] and [i:this]"},
      {"**strong** and __this__", "[b:strong] and [b:this]"},
      {"~~gone~~ now", "[s:gone] now"},
      {"run `make -j3` here", "run [c:make -j3] here"},
      {"see [the site](https://example.com/a?b=1)", "see [a https://example.com/a?b=1:the site]"},
      {"***both***", "[i:[b:both]]"},
      {"**bold *and em* here**", "[b:bold [i:and em] here]"},
      {"*em **and bold** here*", "[i:em [b:and bold] here]"},
      {"[**bold** `code`](https://x.org)", "[a https://x.org:[b:bold] [c:code]]"},
      {"**[link](https://x.org)**", "[b:[a https://x.org:link]]"},
      {"~~*struck em*~~", "[s:[i:struck em]]"},
      {"[t](<https://x.org/a b>) and [u](https://y.org \"Title\")",
       "[a https://x.org/a b:t] and [a https://y.org:u]"},
      {"[Harbor › lena.mov](ostravane://node/spc_7/nod_1)",
       "[a ostravane://node/spc_7/nod_1:Harbor › lena.mov]"},
      {"`*not em*` and ``a `tick` b``", "[c:*not em*] and [c:a `tick` b]"},
      {"an [outer [inner](u) link](v)", "an [outer [a u:inner] link](v)"},
      {"**open *inner**", "*[i:open [i:inner]]"},  // the nearest opener pairs first
      {"**x*", "*[i:x]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    // Comparing the marked string checks the remaining text, the bounds of each run and their
    // nesting at once.
    EXPECT_EQ(marked(AskInlineText::parse(c.source)), c.runs);
  }
}

// The cases sit just outside the rules: a star with spaces on both sides, underscores inside a
// word, one or three tildes where two are needed, a code span closed by a different number of
// backticks, and a parenthesis that does not directly follow its bracket. Tags and entities are
// plain text here.
TEST(AskInline, WhatClosesNothingStaysAsWritten) {
  // Each is shown exactly as written, without a run.
  const std::string cases[] = {
      "an *unclosed emphasis",
      "a ** lone pair",
      "2 * 3 * 4",
      "snake_case_name and __init__x",
      "`an open code span",
      "``two ` one",
      "[text](no closing parenthesis",
      "[text] (https://x.org)",
      "]brackets[ the wrong way",
      "~one~ and ~~~three~~~",
      "* a list marker left in the text",
      "<b>x</b> <img src=\"file:///tmp/p.png\"> &amp;",
      "",
  };
  for (const auto& source : cases) {
    SCOPED_TRACE(source);
    const auto parsed = AskInlineText::parse(source);
    // Equal to the source, so a delimiter that was tried and given up must be put back in full.
    EXPECT_EQ(parsed.text, source);
    EXPECT_TRUE(parsed.runs.empty());
  }
}

// A backslash goes away only before a character it can escape: "\q" and one at the end of the text
// keep theirs. A code span loses one space on each side if it has both, so two on each side leave
// one. Runs of spaces, tabs and line breaks are not folded.
TEST(AskInline, EscapesSpacesAndLineBreaks) {
  const struct {
    std::string source;
    std::string runs;
  } cases[] = {
      {"\\*not\\* \\[a\\](b) \\`c\\` \\~\\~d\\~\\~", "*not* [a](b) `c` ~~d~~"},
      {"a \\q backslash\\", "a \\q backslash\\"},
      {"two  spaces,\ta tab\nand  a line", "two  spaces,\ta tab\nand  a line"},
      {"*across\nlines*  kept", "[i:across\nlines]  kept"},
      {"`  padded  ` and ` one `", "[c: padded ] and [c:one]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(marked(AskInlineText::parse(c.source)), c.runs);
  }
}

TEST(AskInline, LongHostileTextsStayLinear) {
  // Openers that never close and brackets without targets, by the tens of
  // thousands: one pass, whatever their number.
  std::string source;
  // Eleven characters, 40,000 times, make 440,000. The stars and underscores can open but find
  // nothing to close them, and each "](" starts a target without an end. Searching the rest of the
  // text anew for each would take about 40,000 × 220,000 steps, nearly nine billion.
  for (int i = 0; i < 40'000; ++i) source += "*a _b [c ](";
  const auto parsed = AskInlineText::parse(source);
  EXPECT_EQ(parsed.text, source);
  EXPECT_TRUE(parsed.runs.empty());
  // One character over the longest target allowed, so the brackets do not become a link.
  const std::string target(AskInlineText::kMaxUrl + 1, 'x');
  EXPECT_TRUE(AskInlineText::parse("[t](" + target + ")").runs.empty());
}

// The fill is nearly transparent, so an alpha lost on the way through the HTML would show in the
// comparison below.
const AskInlineText::Style kStyle{QColor::fromRgbF(0, 0, 0, 0.07f), QColor(10, 132, 255)};

// The fragments of a rich text as Qt reads it, by their text.
std::vector<QTextFragment> fragments(QTextDocument& document) {
  // A fragment is a stretch of text in one format, so the code, the bold word and the link each
  // come back as their own.
  std::vector<QTextFragment> out;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) out.push_back(it.fragment());
  }
  return out;
}

TEST(AskInline, CodeCarriesItsTypeAndFillAndNothingAround) {
  QTextDocument document;
  document.setHtml(
      AskInlineText::parse("run `make` **now** [here](https://x.org)").rich_text(kStyle));
  // Also shows that no padding was put around the code: the spaces are those of the source.
  EXPECT_EQ(document.toPlainText(), "run make now here");
  // Guards the loop: if no fragment were exactly "make", the checks on code would be skipped
  // without a failure.
  bool saw_code = false;
  for (const auto& fragment : fragments(document)) {
    const QTextCharFormat format = fragment.charFormat();
    SCOPED_TRACE(fragment.text().toStdString());
    if (fragment.text() == "make") {
      saw_code = true;
      EXPECT_DOUBLE_EQ(format.fontPointSize(), 12.5);
      // QFontInfo tells which font was really matched, while the format's font is just the
      // request.
      EXPECT_TRUE(QFontInfo(format.font()).fixedPitch());
      ASSERT_EQ(format.background().style(), Qt::SolidPattern);
      EXPECT_EQ(format.background().color().alpha(), kStyle.code_fill.alpha());
    } else {
      EXPECT_NE(format.background().style(), Qt::SolidPattern);
      EXPECT_NE(format.fontPointSize(), 12.5);
      EXPECT_FALSE(QFontInfo(format.font()).fixedPitch());
    }
    if (fragment.text() == "now") {
      EXPECT_EQ(format.fontWeight(), QFont::Bold);
    }
    if (fragment.text() == "here") {
      EXPECT_TRUE(format.isAnchor());
      EXPECT_EQ(format.anchorHref(), "https://x.org");
    }
  }
  EXPECT_TRUE(saw_code);
}

TEST(AskInline, SpacesAndLineBreaksSurviveTheRichText) {
  for (const double spacing : {0.0, 3.0}) {
    SCOPED_TRACE(spacing);
    auto style = kStyle;
    style.line_spacing = spacing;
    QTextDocument document;
    document.setHtml(AskInlineText::parse("a  b\n  *c*   d").rich_text(style));
    // HTML folds white space by default, which would leave "a b c d" here.
    EXPECT_EQ(document.toPlainText(), "a  b\n  c   d");
    // toPlainText writes a new paragraph and a line break both as "\n", so the text alone cannot
    // tell them apart. A single block proves that the break stayed inside the paragraph.
    ASSERT_EQ(document.blockCount(), 1);
    const QTextBlockFormat format = document.begin().blockFormat();
    // Without spacing the block keeps its usual line height; with 3 it carries that as the
    // distance between lines.
    if (spacing > 0) {
      EXPECT_EQ(format.lineHeightType(), QTextBlockFormat::LineDistanceHeight);
      EXPECT_DOUBLE_EQ(format.lineHeight(), spacing);
    } else {
      EXPECT_NE(format.lineHeightType(), QTextBlockFormat::LineDistanceHeight);
    }
  }
}

// Whether anything opened `path` since the watch began.
class OpenWatch {
 public:
  // Non-blocking, so that asking when nothing has happened returns at once and does not hang the
  // test.
  explicit OpenWatch(const QString& path) : fd_(inotify_init1(IN_NONBLOCK)) {
    watch_ = inotify_add_watch(fd_, path.toLocal8Bit().constData(), IN_OPEN | IN_ACCESS);
  }
  ~OpenWatch() { ::close(fd_); }
  bool valid() const { return fd_ >= 0 && watch_ >= 0; }
  // Reading takes the events out of the queue, so the answer is for one call: a second may say no
  // after a yes.
  bool opened() const {
    // The kernel writes inotify_event records into the buffer, which therefore needs their
    // alignment.
    alignas(inotify_event) char buffer[4096];
    return ::read(fd_, buffer, sizeof buffer) > 0;
  }

 private:
  int fd_;
  int watch_ = -1;
};

TEST(AskInline, TagsOfTheAnswerAreShownAndNoPictureIsRead) {
  QTemporaryDir dir;
  const QString picture = dir.filePath("pic.png");
  QImage image(8, 8, QImage::Format_ARGB32);
  image.fill(Qt::red);
  // Written before a watch is set, so saving it is not taken for a read.
  ASSERT_TRUE(image.save(picture));
  const std::string source = "<b>x</b> and <img src=\"" +
                             QUrl::fromLocalFile(picture).toString().toStdString() +
                             "\"> <a href=\"https://x.org\">y</a>";
  const auto draw = [](const QString& html) {
    QTextDocument document;
    document.setHtml(html);
    QImage canvas(400, 100, QImage::Format_ARGB32);
    QPainter painter(&canvas);
    // Drawing matters: a document may fetch its pictures when it is laid out or painted and not
    // when the HTML is set.
    document.drawContents(&painter);
    return document.toPlainText();
  };
  {
    // The watch sees a document that does read the picture.
    OpenWatch watch(picture);
    ASSERT_TRUE(watch.valid());
    draw(QString::fromStdString(source));
    // Asserted, because if the watch missed a real read, finding nothing below would prove
    // nothing.
    ASSERT_TRUE(watch.opened());
  }
  // A new watch, so the read made on purpose above is not counted against the escaped text.
  OpenWatch watch(picture);
  const QString shown = draw(AskInlineText::parse(source).rich_text(kStyle));
  EXPECT_EQ(shown.toStdString(), source);
  EXPECT_FALSE(watch.opened());
}

}  // namespace
}  // namespace ostravane_app
