#include "ostravane_app/launcher_seams.hpp"

#include <algorithm>

#include "ostravane_platform/text.hpp"

namespace ostravane_app {

ChangeNotice::Token ChangeNotice::subscribe(std::function<void()> listener) {
  auto token = std::make_shared<std::function<void()>>(std::move(listener));
  std::erase_if(listeners_, [](const auto& w) { return w.expired(); });
  listeners_.push_back(token);
  return token;
}

void ChangeNotice::send() {
  // A listener may subscribe or drop others while being told.
  auto listeners = listeners_;
  for (const auto& weak : listeners) {
    if (auto listener = weak.lock()) (*listener)();
  }
}

namespace {

struct LayoutRow {
  std::string_view identifier;
  std::string_view title;
  std::string_view symbol;
};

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

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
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
      std::string_view rest = text ? std::string_view(*text) : std::string_view();
      while (!rest.empty()) {
        const auto end = rest.find_first_of("\r\n");
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        while (!line.empty() && blank(line.front())) line.remove_prefix(1);
        while (!line.empty() && blank(line.back())) line.remove_suffix(1);
        if (!line.empty()) return std::string(line);
      }
      return {};
    }
    case Kind::image:
      if (width && height) {
        return localized("Image") + " (" + std::to_string(*width) + "×" + std::to_string(*height) +
               ")";
      }
      return localized("Image");
    case Kind::files:
      if (files.size() == 1) return files.front().filename().string();
      return localized("%lld files", {static_cast<std::int64_t>(files.size())});
  }
  return {};
}

std::string ClipEntry::search_text() const {
  std::vector<std::string> parts;
  if (text) parts.push_back(*text);
  for (const auto& file : files) parts.push_back(file.string());
  if (source_app) parts.push_back(*source_app);
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

}  // namespace ostravane_app
