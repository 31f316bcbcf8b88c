#pragma once
// Links to one file or folder of a space and the sheet to open for it:
// ostravane://node/<space id>/<node id>?action=<action>

#include <QUrl>
#include <optional>
#include <string>
#include <string_view>

namespace ostravane_kit {

struct OstravaneLink {
  enum class Action { versions, share, info, preview, comments, actions, offline };

  static constexpr std::string_view kScheme = "ostravane";
  static constexpr std::string_view kHost = "node";
  static constexpr std::string_view kActionItem = "action";

  std::string space_id;
  std::string node_id;
  Action action = Action::info;

  bool operator==(const OstravaneLink&) const = default;

  // The action's text value, and the action of exactly one of those texts.
  static std::string_view text(Action action);
  static std::optional<Action> action_from_text(std::string_view text);

  // The link as a URL. The ids are percent-encoded where a path needs it
  // ("%" included); a "/" inside an id becomes a separator.
  QUrl url() const;

  // The node link a URL holds, or nothing when it holds none.
  static std::optional<OstravaneLink> from_url(const QUrl& url);
  // The same from the link's text; the scheme and host are compared as
  // written, before any normalisation of letter case.
  static std::optional<OstravaneLink> from_string(std::string_view text);
};

}  // namespace ostravane_kit
