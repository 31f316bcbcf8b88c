#pragma once
// The file manager's actions on a space's files: an action identifier and
// the chosen items of one space become the application's node link for
// that sheet; the fix offered for a location in error is the sign-in link.
// No network, no session and no secrets: the link is all that comes out.

#include <QUrl>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostravane_file_actions {

// The identifiers the declared actions pass, each selecting its sheet.
// The versions action's own identifier is none of these: any identifier
// not listed opens the versions sheet.
inline constexpr std::string_view kShare = "ostravane.action.share";
inline constexpr std::string_view kInfo = "ostravane.action.info";
inline constexpr std::string_view kPreview = "ostravane.action.preview";
inline constexpr std::string_view kComments = "ostravane.action.comments";
inline constexpr std::string_view kActions = "ostravane.action.actions";
inline constexpr std::string_view kOffline = "ostravane.action.offline";
inline constexpr std::string_view kVersions = "ostravane.action.versions";

// The link that opens the sheet of `action_id` for the first of `items` of
// the space `domain` (the root container's item as node "root"); none (the
// request is cancelled, nothing is opened) without a domain or items.
std::optional<QUrl> link_for_action(const std::optional<std::string>& domain,
                                    const std::vector<std::string>& items,
                                    std::string_view action_id);

// ostravane://signin, whatever the error.
QUrl link_for_error();

}  // namespace ostravane_file_actions
