/*
 * Supplies small independent pieces the launcher builds on: a broadcaster of changes, the names
 * and symbols of the window layouts, and the texts by which a clipboard entry is shown and
 * searched. The broadcaster holds its listeners weakly, so a subscription lasts as long as the
 * token its subscriber keeps. The layout lookups all read one table through the enum's numeric
 * value, which ties the order of the rows to the order of the enum. A clipboard entry's title
 * picks out one line or a count, while its search text joins everything known about it.
 */
#include "ostravane_app/launcher_seams.hpp"

#include <QString>
#include <algorithm>

#include "ostravane_platform/text.hpp"

namespace ostravane_app {

// The returned token is the only strong reference to the listener. The caller must keep it, since
// discarding it ends the subscription at once, and there is no separate call to unsubscribe.
ChangeNotice::Token ChangeNotice::subscribe(std::function<void()> listener) {
  auto token = std::make_shared<std::function<void()>>(std::move(listener));
  // Ended subscriptions are cleared out here, so the list does not grow with every listener that
  // came and went.
  std::erase_if(listeners_, [](const auto& w) { return w.expired(); });
  listeners_.push_back(token);
  return token;
}

void ChangeNotice::send() {
  // A listener may subscribe or drop others while being told.
  auto listeners = listeners_;
  for (const auto& weak : listeners) {
    // The lock keeps a listener alive through its own call, even if it drops its token there. One
    // dropped by an earlier listener in the same round is skipped, and one added during the round
    // is first told in the next.
    if (auto listener = weak.lock()) (*listener)();
  }
}

namespace {

struct LayoutRow {
  std::string_view identifier;
  std::string_view title;
  std::string_view symbol;
};

// One row for each WindowLayout value, in the enum's order. A value added to the enum needs its
// row at the same position, or the layouts after it take on each other's names.
constexpr LayoutRow kLayoutRows[] = {
    {"leftHalf", "Left Half", "rectangle.lefthalf.filled"},
    {"rightHalf", "Right Half", "rectangle.righthalf.filled"},
    {"topHalf", "Top Half", "rectangle.tophalf.filled"},
    {"bottomHalf", "Bottom Half", "rectangle.bottomhalf.filled"},
    {"firstThird", "First Third", "rectangle.leadingthird.inset.filled"},
    {"centerThird", "Center Third", "rectangle.center.inset.filled"},
    {"lastThird", "Last Third", "rectangle.trailingthird.inset.filled"},
    {"firstTwoThirds", "First Two Thirds", "rectangle.leadingthird.inset.filled"},
    {"lastTwoThirds", "Last Two Thirds", "rectangle.trailingthird.inset.filled"},
    {"maximize", "Maximize", "rectangle.inset.filled"},
    {"almostMaximize", "Almost Maximize", "rectangle.inset.filled.and.person.filled"},
    {"center", "Center", "rectangle.center.inset.filled"},
    {"nextDisplay", "Next Display", "display.2"},
};

const LayoutRow& row(WindowLayout layout) { return kLayoutRows[static_cast<int>(layout)]; }

// Line feed, vertical tab, form feed, carriage return, next line, line and
// paragraph separators.
bool is_line_break(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

}  // namespace

std::string_view identifier(WindowLayout layout) { return row(layout).identifier; }
std::string_view title(WindowLayout layout) { return row(layout).title; }
std::string_view symbol(WindowLayout layout) { return row(layout).symbol; }

std::string ClipEntry::title() const {
  using ostravane_platform::localized;
  switch (kind) {
    case Kind::text:
    case Kind::link: {
      if (!text) return {};
      // QString::trimmed takes Unicode white space, line breaks included.
      const QString whole = QString::fromStdString(*text).trimmed();
      // Returns the first line that is not empty. The loop goes one step past the end so that a
      // last line without a break is also closed: for "hello" it reaches i = 5 and returns all
      // five characters. Text of white space alone trims to nothing and gives an empty title.
      qsizetype start = 0;
      for (qsizetype i = 0; i <= whole.size(); ++i) {
        if (i < whole.size() && !is_line_break(whole[i])) continue;
        if (i > start) return whole.mid(start, i - start).toStdString();
        start = i + 1;
      }
      return {};
    }
    case Kind::image:
      if (image_width && image_height) {
        return localized("Image (%lld×%lld)", {*image_width, *image_height});
      }
      return localized("Image");
    case Kind::files: {
      // A missing file list counts as zero, so front() is reached only with exactly one file.
      const std::size_t count = files ? files->size() : 0;
      if (count == 1) return files->front().filename().string();
      return localized("%lld files", {static_cast<std::int64_t>(count)});
    }
  }
  return {};
}

// Joins the whole text, the full file paths and the app's name with spaces. Whole paths are used,
// so a file can also be found by the name of a folder it lies in.
std::string ClipEntry::search_text() const {
  std::string out;
  auto add = [&out](const std::string& part) {
    if (!out.empty()) out += ' ';
    out += part;
  };
  if (text) add(*text);
  if (files) {
    std::string paths;
    for (const auto& file : *files) {
      if (!paths.empty()) paths += ' ';
      paths += file.string();
    }
    add(paths);
  }
  if (app_name) add(*app_name);
  return out;
}

// The list is built on the first call and lives until the program ends, so the returned reference
// may be kept.
const std::vector<std::string>& clipboard_default_ignored_apps() {
  // 1Password 7, 1Password 8, Bitwarden, Keychain Access, Passwords,
  // LastPass, Dashlane.
  static const std::vector<std::string> apps{
      "com.agilebits.onepassword7",      "1Password",           "Bitwarden",
      "com.apple.keychainaccess",        "com.apple.Passwords", "com.lastpass.LastPass",
      "com.dashlane.dashlanephonefinal",
  };
  return apps;
}

}  // namespace ostravane_app
