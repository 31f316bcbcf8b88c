/*
 * Checks ContentType against the MIME database that Qt finds at run time, so the expected names
 * and ancestries depend on that database knowing these common types. Most tests walk a table of
 * cases and print the failing row. Between them they cover conformance, lookup by name and
 * extension, real files in a temporary folder, the fallbacks for listed items, and icon names.
 */
#include "ostravane_platform/content_type.hpp"

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostravane_testing/temp_dir.hpp"

namespace {

using ostravane_platform::ContentType;

// The tables fill these fields by position, and all six are bool, so reordering them would change
// what the rows mean without a compile error.
struct Expect {
  bool data, image, av, pdf, presentation, png;
};

// Uses EXPECT throughout, so one run reports each wrong answer for a type; the trace adds its
// identifier to the messages.
void expect_conformance(const ContentType& t, Expect e) {
  SCOPED_TRACE(t.identifier());
  EXPECT_EQ(t.conforms(ContentType::data()), e.data);
  EXPECT_EQ(t.conforms(ContentType::image()), e.image);
  EXPECT_EQ(t.conforms(ContentType::audiovisual_content()), e.av);
  EXPECT_EQ(t.conforms(ContentType::pdf()), e.pdf);
  EXPECT_EQ(t.conforms(ContentType::presentation()), e.presentation);
  EXPECT_EQ(t.conforms(ContentType::png()), e.png);
}

// The families a file's kind is read from: a song is audio and never a
// video, though audiovisual content holds both.
TEST(ContentTypeTest, VideoAudioAndTextFamilies) {
  const struct {
    const char* mime;
    bool video, audio, text;
  } cases[] = {
      {"video/quicktime", true, false, false},  {"video/mp4", true, false, false},
      {"audio/mpeg", false, true, false},       {"audio/flac", false, true, false},
      {"text/plain", false, false, true},       {"text/csv", false, false, true},
      {"application/pdf", false, false, false}, {"image/png", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mime);
    const auto type = ContentType::from_mime(c.mime);
    // Stops the test here when the lookup fails, since the lines below dereference the result.
    ASSERT_TRUE(type);
    EXPECT_EQ(type->conforms(ContentType::video()), c.video);
    EXPECT_EQ(type->conforms(ContentType::audio()), c.audio);
    // text() is the concrete type "text/plain" and not a family, so "text/csv" passes through its
    // ancestry in the database, not through its "text/" prefix.
    EXPECT_EQ(type->conforms(ContentType::text()), c.text);
  }
  // Audiovisual content accepts concrete video types, but the video family itself is turned away
  // because a family on the left matches nothing but itself.
  EXPECT_FALSE(ContentType::video().conforms(ContentType::audiovisual_content()));
}

TEST(ContentTypeTest, ConformsThroughInheritance) {
  struct Case {
    const char* extension;
    const char* mime;
    Expect expect;
  };
  // The flags follow the order of Expect. The "mp3" row, for instance, reads: data yes, image no,
  // audiovisual yes, and no to PDF, presentation and PNG.
  const Case cases[] = {
      {"jpg", "image/jpeg", {true, true, false, false, false, false}},
      {"png", "image/png", {true, true, false, false, false, true}},
      {"svg", "image/svg+xml", {true, true, false, false, false, false}},
      {"mp4", "video/mp4", {true, false, true, false, false, false}},
      {"mov", "video/quicktime", {true, false, true, false, false, false}},
      {"mp3", "audio/mpeg", {true, false, true, false, false, false}},
      {"pdf", "application/pdf", {true, false, false, true, false, false}},
      {"pptx",
       "application/vnd.openxmlformats-officedocument.presentationml.presentation",
       {true, false, false, false, true, false}},
      {"ppt", "application/vnd.ms-powerpoint", {true, false, false, false, true, false}},
      {"odp",
       "application/vnd.oasis.opendocument.presentation",
       {true, false, false, false, true, false}},
      {"txt", "text/plain", {true, false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    const auto by_extension = ContentType::from_extension(c.extension);
    ASSERT_TRUE(by_extension) << c.extension;
    // Compares with the exact MIME name, so this also shows that the database's main name is
    // stored and not an alias.
    EXPECT_EQ(by_extension->identifier(), c.mime);
    const auto by_mime = ContentType::from_mime(c.mime);
    ASSERT_TRUE(by_mime) << c.mime;
    EXPECT_EQ(*by_mime, *by_extension);
    expect_conformance(*by_mime, c.expect);
  }
  // Folders and links are inode types, which are not data, so even the first flag is false.
  expect_conformance(ContentType::folder(), {false, false, false, false, false, false});
  expect_conformance(ContentType::symbolic_link(), {false, false, false, false, false, false});
  // A family conforms to itself only.
  EXPECT_TRUE(ContentType::image().conforms(ContentType::image()));
  EXPECT_FALSE(ContentType::image().conforms(ContentType::data()));
}

TEST(ContentTypeTest, UnknownNamesAndPreferredExtensions) {
  EXPECT_FALSE(ContentType::from_mime("nonsense/nothing"));
  // An empty MIME name goes through the database and comes back invalid, while the empty extension
  // below is refused before any lookup.
  EXPECT_FALSE(ContentType::from_mime(""));
  EXPECT_FALSE(ContentType::from_extension(""));
  EXPECT_FALSE(ContentType::from_extension("zzqqxx"));
  EXPECT_EQ(ContentType::png().preferred_extension(), "png");
  EXPECT_EQ(ContentType::pdf().preferred_extension(), "pdf");
  // JPEG files go by several suffixes; the database's preferred one is expected, without a leading
  // dot.
  EXPECT_EQ(ContentType::from_mime("image/jpeg")->preferred_extension(), "jpg");
  EXPECT_EQ(ContentType::image().preferred_extension(), std::nullopt);
}

// An item's type from its MIME name or its extension, as data: what does
// not conform (a folder's MIME name, text asked as an image) gives nothing.
TEST(ContentTypeTest, ConformingForms) {
  // by_mime picks which two-argument lookup receives the tag. An empty expect means the type is
  // unknown or does not conform to supertype.
  struct Case {
    bool by_mime;
    const char* tag;
    ContentType supertype;
    std::optional<std::string> expect;
  };
  // The two "inode/directory" rows differ in the supertype alone: the name is known both times,
  // but a folder conforms to folder() and not to data().
  const Case cases[] = {
      {true, "image/png", ContentType::data(), "image/png"},
      {true, "application/octet-stream", ContentType::data(), "application/octet-stream"},
      {true, "inode/directory", ContentType::data(), std::nullopt},
      {true, "inode/directory", ContentType::folder(), "inode/directory"},
      {true, "text/plain", ContentType::image(), std::nullopt},
      {true, "nonsense/nothing", ContentType::data(), std::nullopt},
      {false, "txt", ContentType::data(), "text/plain"},
      {false, "png", ContentType::image(), "image/png"},
      {false, "pdf", ContentType::image(), std::nullopt},
      {false, "zzqqxx", ContentType::data(), std::nullopt},
      {false, "", ContentType::data(), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto type = c.by_mime ? ContentType::from_mime(c.tag, c.supertype)
                                : ContentType::from_extension(c.tag, c.supertype);
    // Wrapping the identifier in an optional lets one comparison cover both a wrong type and a
    // missing one.
    EXPECT_EQ(type ? std::optional(type->identifier()) : std::nullopt, c.expect)
        << c.tag << " as " << c.supertype.identifier();
  }
  // The factories take their names from constants, so these two lines check that the database uses
  // the same spelling; otherwise equal types would compare as different.
  EXPECT_EQ(ContentType::from_mime("inode/directory"), ContentType::folder());
  EXPECT_EQ(ContentType::from_mime("inode/symlink"), ContentType::symbolic_link());
  EXPECT_TRUE(ContentType::folder().conforms(ContentType::folder()));
  EXPECT_FALSE(ContentType::symbolic_link().conforms(ContentType::folder()));
  // A folder passes the family check and is a known type, but has no suffix to offer, which is the
  // second way to get nothing.
  EXPECT_EQ(ContentType::folder().preferred_extension(), std::nullopt);
}

TEST(ContentTypeTest, OfFile) {
  ostravane_testing::TempDir dir;
  // A PNG signature under a name that says nothing.
  std::ofstream(dir / "picture", std::ios::binary) << "\x89PNG\r\n\x1a\n";
  // The temporary stream is destroyed at the end of the statement, so the text is flushed and the
  // file closed before of_file reads it.
  std::ofstream(dir / "notes.txt") << "hello";
  std::filesystem::create_directory(dir / "folder");
  // The link's own name and its target both say text, so an answer of symbolic link shows that the
  // link was examined before name or content.
  std::filesystem::create_symlink(dir / "notes.txt", dir / "link.txt");
  // The name has no extension, so the answer can come from the file's bytes alone.
  EXPECT_EQ(ContentType::of_file(dir / "picture"), ContentType::png());
  EXPECT_EQ(ContentType::of_file(dir / "notes.txt"), ContentType::from_mime("text/plain"));
  EXPECT_EQ(ContentType::of_file(dir / "folder"), ContentType::folder());
  EXPECT_EQ(ContentType::of_file(dir / "link.txt"), ContentType::symbolic_link());
  // Missing: by its name alone.
  EXPECT_EQ(ContentType::of_file(dir / "missing.pdf"), ContentType::pdf());
}

// An item's type: the folder's for a folder whatever it says; else the MIME
// name's, else the extension's, each only when it is data; else data.
TEST(ContentTypeTest, OfItem) {
  struct Case {
    bool folder;
    const char* mime;
    const char* name;
    const char* expect;
  };
  // The first row gives the folder flag a MIME name and an extension that both disagree with it.
  // "clip.MOV" shows that the case of an extension does not matter, and "a.zzqqxx" that an unknown
  // one ends as plain data.
  const Case cases[] = {
      {true, "image/png", "shots.png", "inode/directory"},
      {true, "", "", "inode/directory"},
      {false, "image/png", "notes.txt", "image/png"},
      {false, "", "clip.MOV", "video/quicktime"},
      {false, "nonsense/nothing", "report.pdf", "application/pdf"},
      // A folder's MIME name is not data: the extension decides.
      {false, "inode/directory", "notes.txt", "text/plain"},
      // The last extension alone, as the name's path says it.
      {false, "", "archive.tar.gz", "application/gzip"},
      {false, "", "Makefile", "application/octet-stream"},
      {false, "", ".pdf", "application/octet-stream"},
      {false, "", "trailing.", "application/octet-stream"},
      {false, "", "a.zzqqxx", "application/octet-stream"},
      {false, "", "", "application/octet-stream"},
      {false, "", "dir.pdf/plain", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContentType::of_item(c.folder, c.mime, c.name).identifier(), c.expect)
        << c.folder << " " << c.mime << " " << c.name;
  }
}

TEST(ContentTypeTest, IconNames) {
  EXPECT_EQ(ContentType::folder().icon_names(),
            (std::vector<std::string>{"folder", "application-x-generic"}));
  // The exact order is checked: the type's own icon, then the icon for its kind, then the fallback
  // that closes the list.
  EXPECT_EQ(ContentType::png().icon_names(),
            (std::vector<std::string>{"image-png", "image-x-generic", "application-x-generic"}));
  // Just the last name is checked, because those before it come from the database.
  EXPECT_EQ(ContentType::data().icon_names().back(), "application-x-generic");
  EXPECT_EQ(ContentType::image().icon_names().front(), "image-x-generic");
}

}  // namespace
