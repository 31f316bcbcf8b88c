// A file card's rules (name, place, kind, icon, tooltip, menu, drag) and
// the list's header and folding, over references as answers write them.

#include "ostravane_app_ask/ask_file_cards.hpp"

#include <gtest/gtest.h>

#include "ostravane_platform/text.hpp"

namespace ostravane_app {
namespace {

using ostravane_platform::ContentType;
using Kind = AskFileMenuItem::Kind;

// Only the label varies between cases; the ids and link are fixed because the card rules tested
// here depend on the label and the info.
AskFileRef ref(std::string label) {
  return {.space_id = "spc",
          .node_id = "nod",
          .label = std::move(label),
          .url = "ostravane://node/spc/nod"};
}

// The menu as one line each: "title", "title (off)", "—", "(note)".
std::vector<std::string> menu(const AskFileCard& card) {
  // Items keep their order, so comparing the result also checks where dividers and notes stand.
  // The enabled state is written for entries only.
  std::vector<std::string> out;
  for (const auto& item : card.menu) {
    switch (item.kind) {
      case Kind::divider:
        out.push_back("—");
        break;
      case Kind::note:
        out.push_back("(" + item.title + ")");
        break;
      case Kind::entry:
        out.push_back(item.title + (item.enabled ? "" : " (off)"));
        break;
    }
  }
  return out;
}

TEST(AskFileCardTest, WhatACardShowsAndOffers) {
  ostravane_platform::set_text_locale("en");
  // Neither a type nor a folder flag is set, so the kind of these cards has to come from the
  // name's extension, such as Video for ".mov".
  const AskFileCardInfo mounted{.in_file_manager = true, .url = "/home/a/Media/cut.mov"};
  struct Case {
    const char* name;
    std::string label;
    AskFileCardInfo info;
    // When true, the menu gains a divider and an "Ask About" entry, worded for a folder or a file.
    bool ask_about;
    std::string card_name, location, kind, icon, tooltip;
    std::vector<std::string> menu;
    // In these cases a card drags exactly when its info has a local path. Being in the file
    // manager is not enough: the PDF whose record is not loaded has the menu entries enabled but
    // does not drag.
    bool drags;
  };
  // The label is split at both the angle sign and the slash. "Media › Projects/2024/cut.mov" gives
  // the name "cut.mov", and the parts before it are joined again as "Media › Projects › 2024". A
  // name alone has an empty location. A known type decides the kind, which is how "song", with no
  // extension, becomes Audio.
  const Case cases[] = {
      {"a path under a space, no type known",
       "Media \u203A Projects/2024/cut.mov",
       mounted,
       false,
       "cut.mov",
       "Media \u203A Projects \u203A 2024",
       "Video",
       "video-x-generic",
       "Click to preview",
       {"Quick Preview", "Show in Finder", "Open", "Copy Link"},
       true},
      {"a name alone",
       "notes.txt",
       mounted,
       false,
       "notes.txt",
       "",
       "Text",
       "text-x-generic",
       "Click to preview",
       {"Quick Preview", "Show in Finder", "Open", "Copy Link"},
       true},
      {"a record not loaded, a PDF",
       "Docs \u203A brief.pdf",
       {.in_file_manager = true},
       false,
       "brief.pdf",
       "Docs",
       "PDF",
       "x-office-document",  // the theme's icon of a PDF
       "Click to preview",
       {"Quick Preview", "Show in Finder", "Open", "Copy Link"},
       false},
      {"a mounted folder with Ask About",
       "Media \u203A Projects",
       {.is_folder = true, .in_file_manager = true, .url = "/home/a/Media/Projects"},
       true,
       "Projects",
       "Media",
       "Folder",
       "folder",
       "Click to show it in Finder",
       {"Show in Finder", "Open", "Copy Link", "—", "Ask About This Folder"},
       true},
      {"an unmounted file",
       "Media \u203A cut.mov",
       {.is_folder = false, .in_file_manager = false},
       true,
       "cut.mov",
       "Media",
       "Video",
       "video-x-generic",
       "Click to preview",
       {"Quick Preview", "Show in Finder (off)", "Open (off)", "Copy Link", "—",
        "Ask About This File", "—", "(Mount its drive to show it in Finder)"},
       false},
      {"a song is audio, not video",
       "Media \u203A song",
       {.is_folder = false, .type = ContentType::from_mime("audio/mpeg"), .in_file_manager = true},
       false,
       "song",
       "Media",
       "Audio",
       "audio-x-generic",
       "Click to preview",
       {"Quick Preview", "Show in Finder", "Open", "Copy Link"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto card = file_card(ref(c.label), c.info, c.ask_about);
    EXPECT_EQ(card.name, c.card_name);
    EXPECT_EQ(card.location, c.location);
    EXPECT_EQ(card.kind, c.kind);
    EXPECT_EQ(card.icon, c.icon);
    EXPECT_EQ(card.tooltip, c.tooltip);
    EXPECT_EQ(menu(card), c.menu);
    EXPECT_EQ(card.drags, c.drags);
    // The accessible name is put together from the expected name, kind and location, so it cannot
    // drift from what the card shows.
    EXPECT_EQ(card.accessible_name, c.card_name + ", " + c.kind + ", " + c.location);
  }
}

TEST(AskFileCardTest, TheNameOfALabelWithoutAPath) {
  // A label ending in a separator has nothing after it, so the name falls back to the part before,
  // with outer spaces trimmed. A plain ">" separates like the angle sign. A label with no
  // separator is the name as it stands.
  const struct {
    std::string label;
    std::string name;
  } cases[] = {
      {"Media \u203A ", "Media"},
      {"Media > ", "Media"},
      {"  Media\u203A", "Media"},
      {"just words", "just words"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(card_name(ref(c.label)), c.name);
  }
}

TEST(AskFileCardTest, TheListFoldsFromSevenReferences) {
  ostravane_platform::set_text_locale("en");
  // Up to 6 references are shown in full. From 7 on only 5 are, so the button reveals at least two
  // more. The header counts the whole list even when it is folded: 7 references read "7 files"
  // with 5 shown.
  const struct {
    std::size_t count;
    bool show_all;
    std::string header;
    std::size_t shown;
    // Absent when nothing is hidden, either because the list is short or because it is already
    // unfolded.
    std::optional<std::string> button;
  } cases[] = {
      {1, false, "1 file in this answer", 1, std::nullopt},
      {2, false, "2 files in this answer", 2, std::nullopt},
      {6, false, "6 files in this answer", 6, std::nullopt},
      {7, false, "7 files in this answer", 5, "Show All 7 Files"},
      {7, true, "7 files in this answer", 7, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    const auto list = file_cards(c.count, c.show_all);
    EXPECT_EQ(list.header, c.header);
    EXPECT_EQ(list.shown, c.shown);
    EXPECT_EQ(list.show_all, c.button);
  }
}

}  // namespace
}  // namespace ostravane_app
