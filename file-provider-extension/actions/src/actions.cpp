/*
 * Builds the two kinds of link the file actions hand out: a node link from a space, an item and an
 * action identifier, and the fixed sign-in link. The identifier is looked up in a constant table,
 * and the item is rewritten only when it is the root container. Nothing is kept between calls.
 */
#include "ostravane_file_actions/actions.hpp"

#include <array>
#include <utility>

#include "ostravane_kit/link.hpp"
#include "ostravane_platform/file_provider.hpp"

namespace ostravane_file_actions {

namespace {

using Action = ostravane_kit::OstravaneLink::Action;

// Compared exactly, in this order; the first equal one wins.
constexpr std::array<std::pair<std::string_view, Action>, 6> kTable{{
    {kShare, Action::share},
    {kInfo, Action::info},
    {kPreview, Action::preview},
    {kComments, Action::comments},
    {kActions, Action::actions},
    {kOffline, Action::offline},
}};

Action action_of(std::string_view id) {
  for (const auto& [text, action] : kTable) {
    if (text == id) return action;
  }
  // kVersions has no row of its own, so it arrives here exactly as an unknown identifier does.
  return Action::versions;
}

}  // namespace

std::optional<QUrl> link_for_action(const std::optional<std::string>& domain,
                                    const std::vector<std::string>& items,
                                    std::string_view action_id) {
  // Must come before front(), which is undefined on an empty vector. A domain that is present but
  // empty still passes.
  if (!domain || items.empty()) return std::nullopt;
  const std::string& first = items.front();
  ostravane_kit::OstravaneLink link{
      .space_id = *domain,
      .node_id = ostravane_platform::ItemIdentifier(first).is_root() ? std::string("root") : first,
      .action = action_of(action_id)};
  return link.url();
}

QUrl link_for_error() {
  return QUrl(
      QString::fromUtf8(ostravane_kit::OstravaneLink::kScheme.data(),
                        static_cast<qsizetype>(ostravane_kit::OstravaneLink::kScheme.size())) +
      QStringLiteral("://signin"));
}

}  // namespace ostravane_file_actions
