#include "ostravane_file_actions/helper.hpp"

#include <unistd.h>

#include <cstdio>
#include <optional>

#include "ostravane_file_actions/actions.hpp"

namespace ostravane_file_actions {

namespace {

constexpr const char* kDesktopProgram = "ostravane-desktop";

// The link to ostravane-desktop beside the helper, else to the desktop's
// opener; what either makes of it is not looked at.
void hand_out(const QUrl& link, const HelperSeams& seams) {
  const auto program = seams.own_folder / kDesktopProgram;
  if (::access(program.c_str(), X_OK) == 0 &&
      seams.start(program, link.toString(QUrl::FullyEncoded).toStdString())) {
    return;
  }
  seams.open(link);
}

}  // namespace

int run_file_action(const std::vector<std::string>& arguments, const HelperSeams& seams) {
  if (arguments.size() == 1 && arguments[0] == "--resolve-error") {
    hand_out(link_for_error(), seams);
    return 0;
  }
  if (arguments.size() < 2 || arguments[0].starts_with("-")) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The first path only, as the action's first item.
  const auto location = seams.locations.identify(arguments[1]);
  std::optional<std::string> domain;
  std::vector<std::string> items;
  if (location) {
    domain = location->domain;
    items.push_back(location->item);
  }
  const auto link = link_for_action(domain, items, arguments[0]);
  if (!link) return 1;
  hand_out(*link, seams);
  return 0;
}

}  // namespace ostravane_file_actions
