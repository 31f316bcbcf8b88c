#pragma once
// What a file card under an answer shows and offers, and what the list of
// cards shows: every rule reads the reference and what is known of its
// node (a record not loaded yet counts as a file), and nothing else.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ostravane_app/ask_records.hpp"
#include "ostravane_platform/content_type.hpp"

namespace ostravane_app {

// What the application knows of a card's node.
struct AskFileCardInfo {
  std::optional<bool> is_folder;  // none while its record is not loaded
  std::optional<ostravane_platform::ContentType> type;
  bool has_poster = false;
  bool in_file_manager = false;  // its space is known and mounted
  std::optional<std::string> url;
};

// One line of a card's menu: an entry, a divider or the plain note.
struct AskFileMenuItem {
  enum class Kind { entry, divider, note };
  Kind kind = Kind::entry;
  std::string title;
  std::string symbol;
  std::string action;  // "preview", "reveal", "open", "copy-link", "ask-about"
  bool enabled = true;
  bool operator==(const AskFileMenuItem&) const = default;
};

struct AskFileCard {
  std::string name;
  std::string location;
  std::optional<ostravane_platform::ContentType> type;  // the effective type
  std::string kind;                                     // "Folder", "Video"… (localised)
  std::string icon;                                     // file_icon's name
  std::string tooltip;
  std::string accessible_name;
  std::vector<AskFileMenuItem> menu;
  bool drags = false;
};

// The display name: the path's last piece; without a path, the label's
// text before its first separator (" › ", " > ", "›"), else the label.
std::string card_name(const AskFileRef& ref);
// The kind of a folder flag and an effective type.
std::string card_kind(bool is_folder, const std::optional<ostravane_platform::ContentType>& type);
AskFileCard file_card(const AskFileRef& ref, const AskFileCardInfo& info, bool ask_about);

// The list: its header, how many cards show, and the "Show All" button's
// title while some are hidden.
struct AskFileCardList {
  std::string header;
  std::size_t shown = 0;
  std::optional<std::string> show_all;
};
AskFileCardList file_cards(std::size_t count, bool show_all);

}  // namespace ostravane_app
