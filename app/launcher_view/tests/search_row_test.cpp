// A file result's row: the kind, the detail line, the presence badge, the
// moment's chip and the picture, from the hit alone.

#include "ostravane_app_launcher_view/search_row.hpp"

#include <gtest/gtest.h>

#include "ostravane_platform/text.hpp"

namespace ostravane_app {
namespace {

using ostravane_ffi::FfiActive;
using ostravane_ffi::FfiMoment;
using ostravane_ffi::FfiSearchHit;

// Builds the smallest hit the tests start from: matched by name alone, with no snippet, no moments
// and nobody active. Each test then changes only the fields it is about. The space "Design" and
// the folder "Cuts/Final" are what the untouched detail line "Design › Cuts › Final" is made of,
// so changing either here changes the expected text of many cases.
FfiSearchHit file(std::string name, std::optional<std::string> mime = std::nullopt) {
  FfiSearchHit h;
  h.node.id = "n1";
  h.node.name = std::move(name);
  h.node.mime = std::move(mime);
  h.space_name = "Design";
  h.folder = "Cuts/Final";
  h.matched = {"name"};
  return h;
}

class SearchRowTest : public ::testing::Test {
 protected:
  // The expected labels and tooltips are English, so the locale is set before each test rather
  // than taken from the machine or from an earlier test.
  SearchRowTest() { ostravane_platform::set_text_locale("en"); }
};

TEST_F(SearchRowTest, Cases) {
  struct Case {
    std::string name;
    FfiSearchHit hit;
    std::string detail;
    std::string kind;
    std::string chip;
    std::string quote;
  };
  // A hit with moments shows its path in the detail line, not the snippet, although it matched in
  // the transcripts. Only the first of the two moments reaches the row: 3,725,000 ms is 3,725 s,
  // or 1 h 2 min 5 s, hence "1:02:05".
  auto moment = file("Interview.mov", "video/quicktime");
  moment.matched = {"transcripts"};
  moment.snippet = "blue sky";
  moment.moments = {FfiMoment{3'725'000, std::nullopt, "the blue sky", "transcript"},
                    FfiMoment{4'000'000, std::nullopt, "later", "transcript"}};
  // "name" comes first in the matches but gives no prefix; the detail line takes its label and
  // snippet from "user".
  auto tags = file("Poster.png", "image/png");
  tags.matched = {"name", "user"};
  tags.snippet = "blue";
  auto transcript = file("Talk.mp3", "audio/mpeg");
  transcript.matched = {"transcripts"};
  transcript.snippet = "hello";
  // "ai.tags" has no label of its own, so the raw namespace stands before the snippet.
  auto other = file("Notes.txt", "text/plain");
  other.matched = {"name", "ai.tags"};
  other.snippet = "beach";
  // No MIME type here: the kind "Image" can come only from the extension.
  auto prompt = file("Render.png");
  prompt.matched = {"ai.generation"};
  prompt.snippet = "a cat";
  // A match in the name alone leaves the path in the detail line, even when a snippet is present.
  auto name_only = file("Cut.mov");
  name_only.snippet = "ignored";
  // An empty folder must leave just the space's name, with no separator after it.
  auto at_root = file("Brief.pdf", "application/pdf");
  at_root.folder = "";
  auto unknown = file("README", "application/x-nobody-knows-this");
  auto folder = file("Renders");
  folder.node.is_dir = true;
  // The time is cut to whole seconds, not rounded: 119,999 ms gives "1:59", where rounding would
  // give "2:00". Below an hour the hour part is left out. The quote appears though the hit matched
  // by name only, so it depends on the moment and not on the matches.
  auto short_moment = file("Clip.mp4", "video/mp4");
  short_moment.moments = {FfiMoment{119'999, std::nullopt, "yes", "comments"}};

  const std::vector<Case> cases{
      {"a transcript moment", moment, "Design › Cuts › Final", "Video", "1:02:05",
       "“the blue sky”"},
      {"tags", tags, "Tags: blue", "Image", "", ""},
      {"transcripts without moments", transcript, "Transcript: hello", "Audio", "", ""},
      {"a namespace as it came", other, "ai.tags: beach", "Text", "", ""},
      {"an AI prompt, by extension", prompt, "AI prompt: a cat", "Image", "", ""},
      {"by name only", name_only, "Design › Cuts › Final", "Video", "", ""},
      {"at the space's root", at_root, "Design", "PDF", "", ""},
      {"report.PDF without a MIME type", file("report.PDF"), "Design › Cuts › Final", "PDF", "",
       ""},
      {"an unknown type, no extension", unknown, "Design › Cuts › Final", "File", "", ""},
      {"a folder", folder, "Design › Cuts › Final", "Folder", "", ""},
      {"under a minute's hour", short_moment, "Design › Cuts › Final", "Video", "1:59", "“yes”"},
  };
  for (const auto& c : cases) {
    // Names the case in a failure's output; the checks below don't stop the loop, so the remaining
    // cases still run.
    SCOPED_TRACE(c.name);
    const auto row = search_row::row(c.hit, std::nullopt);
    EXPECT_EQ(row["detail"].toString().toStdString(), c.detail);
    EXPECT_EQ(row["kind"].toString().toStdString(), c.kind);
    EXPECT_EQ(row["chip"].toString().toStdString(), c.chip);
    EXPECT_EQ(row["quote"].toString().toStdString(), c.quote);
    // None of these hits has anyone active, so no badge may appear.
    EXPECT_TRUE(row["presenceSymbol"].toString().isEmpty());
  }
}

TEST_F(SearchRowTest, PictureAndIcon) {
  // A file's poster; a folder never shows one, and draws the folder's icon.
  const auto clip = search_row::row(file("Cut.mov", "video/quicktime"), "/tmp/thumb.jpg");
  // The poster is a file URL made from the plain path passed in, so it is turned back into a path
  // before comparing.
  EXPECT_EQ(clip["poster"].toUrl().toLocalFile().toStdString(), "/tmp/thumb.jpg");
  // The slash of the MIME type is percent-encoded, which keeps the type a single segment of the
  // icon's URL.
  EXPECT_EQ(clip["icon"].toUrl().toString().toStdString(),
            "image://fileicon/type:video%2Fquicktime");
  auto folder = file("Renders");
  folder.node.is_dir = true;
  const auto dir = search_row::row(folder, "/tmp/thumb.jpg");
  EXPECT_TRUE(dir["poster"].toUrl().isEmpty());
  EXPECT_EQ(dir["icon"].toUrl().toString().toStdString(),
            "image://fileicon/type:inode%2Fdirectory");
  // Without a type: the generic file's.
  const auto unknown = search_row::row(file("README"), std::nullopt);
  EXPECT_EQ(unknown["icon"].toUrl().toString().toStdString(),
            "image://fileicon/type:application%2Foctet-stream");
  EXPECT_TRUE(unknown["poster"].toUrl().isEmpty());
}

// The kind and the icon are kept by what decides them (a folder or not, the
// MIME type, the extension): rows met one after the other never take the
// previous one's.
TEST_F(SearchRowTest, KindAndIconFollowEachRowsOwnType) {
  struct Case {
    std::string name;
    FfiSearchHit hit;
    std::string kind;
    std::string icon;
  };
  auto folder = file("Renders.mov");
  folder.node.is_dir = true;
  const std::string unknown = "application/x-nobody-knows-this";
  // The order matters: neighbours share a name or a MIME type but differ in what decides the kind.
  // A lookup remembered by MIME type alone would give "README" the "PDF" of the row before it, and
  // one by extension alone would give the second "b.mov" the "Video" of the first. The last row
  // repeats the first to check that the rows between haven't changed its answer.
  const std::vector<Case> cases{
      {"a folder", folder, "Folder", "inode%2Fdirectory"},
      {"a file of the folder's name", file("Renders.mov"), "Video", "video%2Fquicktime"},
      {"an unknown type, by extension", file("a.pdf", unknown), "PDF", "application%2Fpdf"},
      {"the same type, no extension", file("README", unknown), "File",
       "application%2Foctet-stream"},
      {"no type, by extension", file("b.mov"), "Video", "video%2Fquicktime"},
      {"a type over the extension", file("b.mov", "image/png"), "Image", "image%2Fpng"},
      {"the first again", folder, "Folder", "inode%2Fdirectory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto row = search_row::row(c.hit, std::nullopt);
    EXPECT_EQ(row["kind"].toString().toStdString(), c.kind);
    EXPECT_EQ(row["icon"].toUrl().toString().toStdString(), "image://fileicon/type:" + c.icon);
  }
  // The label is in the texts' language of the moment, not of the first
  // lookup.
  ostravane_platform::set_text_locale("zh-Hans");
  // This same folder has already been looked up twice in English, so a label kept as text would
  // still read "Folder" here. Only the difference is checked, not the translation.
  EXPECT_NE(search_row::row(folder, std::nullopt)["kind"].toString().toStdString(), "Folder");
  // The locale outlives this test, so it is put back for whatever runs next in the process.
  ostravane_platform::set_text_locale("en");
}

TEST_F(SearchRowTest, PresenceOfTheFirstTeammate) {
  auto h = file("Mix.wav", "audio/wav");
  // Two people are active, and the first in the list decides the badge: Lea's true flag gives the
  // pencil and "is editing", and Tom isn't mentioned.
  h.node.active = {FfiActive{"u2", "Lea", true}, FfiActive{"u3", "Tom", false}};
  auto row = search_row::row(h, std::nullopt);
  EXPECT_EQ(row["presenceSymbol"].toString().toStdString(), "pencil.circle.fill");
  EXPECT_EQ(row["presenceColour"].toString().toStdString(), "accent");
  EXPECT_EQ(row["presenceTooltip"].toString().toStdString(), "Lea is editing this");
  // With a false flag the same fields turn to the eye, the secondary colour and "is viewing".
  h.node.active = {FfiActive{"u3", "Tom", false}};
  row = search_row::row(h, std::nullopt);
  EXPECT_EQ(row["presenceSymbol"].toString().toStdString(), "eye.circle");
  EXPECT_EQ(row["presenceColour"].toString().toStdString(), "secondary");
  EXPECT_EQ(row["presenceTooltip"].toString().toStdString(), "Tom is viewing this");
}

TEST_F(SearchRowTest, NamespaceLabels) {
  // These labels are the prefixes seen in the detail line, as in "Tags: blue". "transcripts" and
  // the suffixed "transcript.en" share one label, while a namespace without a label, the empty one
  // included, comes back unchanged.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"user", "Tags"},
      {"ai.generation", "AI prompt"},
      {"media", "Media"},
      {"comments", "Comment"},
      {"transcripts", "Transcript"},
      {"transcript.en", "Transcript"},
      {"ai.tags", "ai.tags"},
      {"", ""},
  };
  for (const auto& [name_space, label] : cases)
    EXPECT_EQ(search_row::namespace_label(name_space), label) << name_space;
}

}  // namespace
}  // namespace ostravane_app
