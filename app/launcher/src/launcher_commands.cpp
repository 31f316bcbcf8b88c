// The launcher's commands, the Get started checklist and the upload flow.

#include <algorithm>
#include <array>

#include "ostravane_app/app_model.hpp"
#include "ostravane_app/launcher_model.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

using ostravane_ffi::FfiSpace;
using ostravane_platform::localized;
using Kind = LauncherRoute::Kind;

// The names are part of stored preference keys and of row ids, so renaming one loses the marks
// already saved under it. A value outside the enumerators gives an empty name.
std::string_view raw_value(GetStarted step) {
  switch (step) {
    case GetStarted::bringFiles:
      return "bringFiles";
    case GetStarted::search:
      return "search";
    case GetStarted::browse:
      return "browse";
    case GetStarted::shortcut:
      return "shortcut";
    case GetStarted::invite:
      return "invite";
  }
  return {};
}

std::string step_key(GetStarted step) { return "getStarted." + std::string(raw_value(step)); }

bool step_done(const Prefs& prefs, GetStarted step) {
  return prefs.boolean(step_key(step)).value_or(false);
}

GetStartedMarks GetStartedMarks::read(const Prefs& prefs) {
  // Read together: each read opens the preferences file.
  std::array<std::string, 6> keys;
  // The views point into the strings of keys, so they are copied only after all six are filled;
  // assigning to a key later could leave its view dangling.
  std::array<std::string_view, 6> views;
  for (std::size_t i = 0; i < 5; ++i) keys[i] = step_key(kGetStartedSteps[i]);
  keys[5] = "getStarted.hidden";
  std::ranges::copy(keys, views.begin());
  const auto values = prefs.booleans(views);
  GetStartedMarks marks;
  // Results are taken in the order of the keys, the hidden flag last. This fills done by position
  // in kGetStartedSteps, but get_started_items reads it by enumerator value, so the two orders
  // must agree.
  for (std::size_t i = 0; i < 5; ++i) marks.done[i] = values[i].value_or(false);
  marks.hidden = values[5].value_or(false);
  return marks;
}

int GetStartedMarks::done_count() const { return static_cast<int>(std::ranges::count(done, true)); }

int done_count(const Prefs& prefs) { return GetStartedMarks::read(prefs).done_count(); }

void reset_get_started(const Prefs& prefs) {
  for (const auto step : kGetStartedSteps) (void)prefs.remove(step_key(step));
  (void)prefs.set_bool("getStarted.hidden", false);
}

// Raises only a first letter from a to z, then looks the result up as a text: "editor" is looked
// up as "Editor". An empty role goes to the lookup unchanged.
std::string capitalized_role(std::string_view role) {
  std::string text(role);
  if (!text.empty() && text.front() >= 'a' && text.front() <= 'z') {
    text.front() = static_cast<char>(text.front() - 'a' + 'A');
  }
  return localized(text);
}

// Looks up title and primary here, while the subtitle must come already localized, since some are
// formatted with a count. The body receives the model as its argument and need not capture it.
LauncherItem LauncherModel::command(std::string id, std::string icon, std::string title,
                                    std::optional<std::string> subtitle, std::string primary,
                                    std::function<void(LauncherModel&)> body) const {
  LauncherItem item;
  item.id = std::move(id);
  item.icon.symbol = std::move(icon);
  item.title = localized(title);
  if (subtitle) item.subtitle = std::move(subtitle);
  item.primary = localized(primary);
  item.run = weakly(std::move(body));
  return item;
}

// Collects everything the command rows depend on, so that kept_commands can tell by one comparison
// whether its rows still hold.
LauncherModel::CommandState LauncherModel::command_state(const GetStartedMarks& marks) const {
  CommandState state;
  state.active_uploads = std::ranges::count_if(app_.transfers(), [](const auto& t) {
    return t.direction == "up" && t.state != "done" && t.state != "cancelled";
  });
  state.paused = app_.transfer_settings().uploads_paused;
  state.unread = app_.unread_notification_count();
  // Offered when the checklist is hidden or complete: with four of five steps done, only if it was
  // hidden.
  state.offer_get_started = marks.hidden || marks.done_count() == 5;
  // The rows hold localized texts, so a change of language must count as a change of state.
  state.locale = ostravane_platform::text_locale();
  return state;
}

// Rebuilds the rows only when the state differs from the one they were built for. The reference is
// to the kept list itself, which a later call may clear and refill; commands copies the items out
// instead.
const std::vector<LauncherModel::KeptRow>& LauncherModel::kept_commands(
    const GetStartedMarks& marks) const {
  auto state = command_state(marks);
  if (commands_for_ != state) {
    commands_.clear();
    for (auto& item : build_commands(state)) {
      // Both search texts are made before the item is moved from, as they read its title and
      // subtitle.
      LooseText title(item.title);
      LooseText subtitle(item.subtitle.value_or(std::string()));
      commands_.push_back({std::move(item), std::move(title), std::move(subtitle)});
    }
    commands_for_ = std::move(state);
  }
  return commands_;
}

std::vector<LauncherItem> LauncherModel::commands() const {
  return commands(GetStartedMarks::read(prefs_));
}

std::vector<LauncherItem> LauncherModel::commands(const GetStartedMarks& marks) const {
  const auto& kept = kept_commands(marks);
  std::vector<LauncherItem> out;
  out.reserve(kept.size());
  for (const auto& row : kept) out.push_back(row.item);
  return out;
}

// Whatever varies in a row must come from state: a value read from the app here but left out of
// CommandState would cause no rebuild, and its row would go stale.
std::vector<LauncherItem> LauncherModel::build_commands(const CommandState& state) const {
  const auto active_uploads = state.active_uploads;
  const bool paused = state.paused;
  const int unread = state.unread;
  const auto push = [](Kind kind) {
    return [kind](LauncherModel& self) { self.push(LauncherRoute::of(kind)); };
  };
  std::vector<LauncherItem> out;
  // Fourteen rows are unconditional; Show Get Started is the fifteenth.
  out.reserve(15);
  out.push_back(command("cmd-upload", "arrow.up.doc", "Upload to Ostravane",
                        localized("Pick files and folders to bring in"), "Choose Files",
                        [](LauncherModel& self) { self.upload(std::nullopt); }));
  out.push_back(command("cmd-uploads", "arrow.up.circle", "Upload Activity",
                        active_uploads > 0
                            ? localized("%lld uploading", {std::int64_t{active_uploads}})
                            : localized("Track, pause and cancel uploads"),
                        "Show", push(Kind::uploads)));
  out.push_back(command("cmd-spaces", "externaldrive", "Drives",
                        localized("Mount, open and create drives"), "Show", push(Kind::spaces)));
  out.push_back(command("cmd-team", "person.2", "Team", localized("The people in your spaces"),
                        "Show", push(Kind::team)));
  out.push_back(command("cmd-ask", "sparkles", "Ask Ostravane", localized("Chat about your files"),
                        "Open", [](LauncherModel& self) {
                          self.hide_panel();
                          self.app_.open_ask(std::nullopt, std::nullopt);
                        }));
  out.push_back(command("cmd-ai", "app.connected.to.app.below.fill", "Connect AI Tools",
                        localized("Use your files from Claude, Codex or Cursor"), "Open",
                        [](LauncherModel& self) {
                          self.hide_panel();
                          self.app_.open_settings(SettingsPane::ai);
                        }));
  out.push_back(command("cmd-clipboard", "doc.on.clipboard", "Clipboard History",
                        localized("Paste something you copied earlier"), "Show",
                        push(Kind::clipboard)));
  out.push_back(command("cmd-windows", "rectangle.split.2x1", "Window Layout",
                        localized("Halves, thirds, center, next display"), "Show",
                        push(Kind::windows)));
  out.push_back(command(
      "cmd-activity", "clock.arrow.circlepath", "Recent Activity",
      unread > 0 ? localized("%lld new", {std::int64_t{unread}}) : localized("Who changed what"),
      "Show", push(Kind::activity)));
  // The body captures the paused value the row was built with, so it does what the title says: a
  // row built while uploads run pauses them, and running that same row again does not resume them.
  out.push_back(command(
      "cmd-pause", paused ? "play.circle" : "pause.circle",
      paused ? "Resume Uploads" : "Pause Uploads",
      localized(paused ? "Uploads are paused on this Mac" : "Stop sending until you resume"),
      paused ? "Resume" : "Pause", [paused](LauncherModel& self) {
        // The settings are read when the command runs, so that only uploads_paused changes and the
        // others keep their present values.
        auto settings = self.app_.transfer_settings();
        settings.uploads_paused = !paused;
        self.app_.set_transfer_settings(settings);
      }));
  if (state.offer_get_started) {
    out.push_back(command("cmd-getstarted", "checklist", "Show Get Started",
                          localized("The first steps with Ostravane"), "Show",
                          [](LauncherModel& self) { self.show_get_started(); }));
  }
  out.push_back(command("cmd-settings", "gearshape", "Settings",
                        localized("Shortcuts, cache, account"), "Open", [](LauncherModel& self) {
                          self.hide_panel();
                          self.app_.open_settings(std::nullopt);
                        }));
  out.push_back(command("cmd-replay", "sparkles.rectangle.stack", "Replay Onboarding",
                        localized("The welcome tour and permissions again"), "Replay",
                        [](LauncherModel& self) {
                          (void)self.prefs_.set_bool("onboarded", false);
                          reset_get_started(self.prefs_);
                          self.hide_panel();
                          self.app_.open_onboarding();
                        }));
  out.push_back(
      command("cmd-updates", "arrow.down.circle", "Check for Updates", std::nullopt, "Check",
              [](LauncherModel& self) { spawn_for(&self.app_, self.app_.updater().check()); }));
  out.push_back(
      command("cmd-quit", "power", "Quit Ostravane", std::nullopt, "Quit", [](LauncherModel& self) {
        if (self.services_.workspace) self.services_.workspace->terminate();
      }));
  return out;
}

std::vector<LauncherItem> LauncherModel::get_started_items() const {
  return get_started_items(GetStartedMarks::read(prefs_));
}

std::vector<LauncherItem> LauncherModel::get_started_items(const GetStartedMarks& marks) const {
  std::vector<LauncherItem> out;
  for (const auto step : kGetStartedSteps) {
    out.push_back(get_started_item(step, marks.done[static_cast<std::size_t>(step)]));
  }
  return out;
}

LauncherItem LauncherModel::get_started_item(GetStarted step) const {
  return get_started_item(step, step_done(prefs_, step));
}

LauncherItem LauncherModel::get_started_item(GetStarted step, bool done) const {
  struct Text {
    const char* title;
    const char* subtitle;
  };
  // Indexed by the enumerator's value, so the texts must stand in the order of GetStarted.
  static constexpr Text kTexts[] = {
      {"Bring files into Ostravane", "They stay in Finder, not on your disk"},
      {"Search for any file", "Names, tags and what's said in videos"},
      {"Browse your files", "Step into your space in Finder"},
      {"Set your launcher shortcut", "Open Ostravane from anywhere"},
      {"Invite a teammate", "Work on the same files, live"},
  };
  const auto& text = kTexts[static_cast<int>(step)];
  LauncherItem item;
  item.id = "gs-" + std::string(raw_value(step));
  item.icon.kind = LauncherItem::Icon::Kind::check;
  item.icon.done = done;
  item.title = localized(text.title);
  item.subtitle = localized(text.subtitle);
  item.primary = localized("Run");
  // The label goes by the mark the row was built with, whereas toggle_step flips the mark stored
  // at the time it runs.
  item.actions = deferred([step, done](const LauncherModel& model) {
    return std::vector<LauncherAction>{
        model.action(localized(done ? "Mark as Not Completed" : "Mark as Completed"),
                     "checkmark.circle", std::nullopt,
                     [step](LauncherModel& self) { self.toggle_step(step); }),
        model.action(localized("Hide Get Started"), "eye.slash", std::nullopt,
                     [](LauncherModel& self) { self.hide_get_started(); }),
    };
  });
  item.run = weakly([step](LauncherModel& self) { self.run_step(step); });
  return item;
}

// Not done is stored as no entry at all: toggling an open step writes true, and toggling it again
// removes the key.
void LauncherModel::toggle_step(GetStarted step) {
  if (step_done(prefs_, step)) {
    (void)prefs_.remove(step_key(step));
  } else {
    (void)prefs_.set_bool(step_key(step), true);
  }
  Q_EMIT changed();
}

void LauncherModel::hide_get_started() {
  (void)prefs_.set_bool("getStarted.hidden", true);
  selected_ = 0;
  Q_EMIT changed();
}

// Leaves the marks alone, so with all five steps done the command stays on offer even after this,
// because command_state also goes by the count. The search step sets commands_only_, which is
// cleared here.
void LauncherModel::show_get_started() {
  (void)prefs_.set_bool("getStarted.hidden", false);
  commands_only_ = false;
  Q_EMIT changed();
}

// Starts a step whether or not it is already marked. This method itself marks only browse and
// shortcut; it leaves the marks of the other three as they are.
void LauncherModel::run_step(GetStarted step) {
  switch (step) {
    case GetStarted::bringFiles:
      upload(std::nullopt);
      break;
    case GetStarted::search:
      search().set_query({});
      ++focus_tick_;
      commands_only_ = true;
      break;
    case GetStarted::browse:
      // With no space there is nothing to reveal: the step stays unmarked and the panel is not
      // hidden.
      if (!app_.spaces().empty()) {
        // The task is only started here, so the mark does not wait for the reveal and says nothing
        // about its success.
        spawn_for(&app_, app_.reveal_space(app_.spaces().front()));
        (void)prefs_.set_bool(step_key(GetStarted::browse), true);
        hide_panel();
      }
      break;
    case GetStarted::shortcut:
      hide_panel();
      app_.open_settings(SettingsPane::shortcuts);
      (void)prefs_.set_bool(step_key(GetStarted::shortcut), true);
      break;
    case GetStarted::invite:
      hide_panel();
      app_.open_settings(SettingsPane::team);
      break;
  }
  Q_EMIT changed();
}

// Without file panels, or when nothing is chosen, this returns with the panel hidden and the
// routes and query untouched. With a target space the files go off at once and the uploads page
// shows; otherwise they travel in a choose-space route until upload_here gets them.
void LauncherModel::upload(std::optional<FfiSpace> into) {
  hide_panel();
  if (!services_.file_panels) return;
  ostravane_platform::OpenPanelSpec spec;
  spec.title =
      QString::fromStdString(localized("Choose files and folders to bring into Ostravane"));
  spec.files = true;
  spec.folders = true;
  spec.multiple = true;
  auto urls = services_.file_panels->choose_open(spec);
  if (urls.empty()) return;
  // A single space needs no choice. With none or several the choose-space page follows, and with
  // none it has no rows.
  if (!into && app_.spaces().size() == 1) into = app_.spaces().front();
  std::vector<LauncherRoute> routes{LauncherRoute::root()};
  if (into) {
    spawn_for(&app_, app_.bring_files(urls, *into));
    routes.push_back(LauncherRoute::of(Kind::uploads));
  } else {
    routes.push_back(LauncherRoute::choose_space(std::move(urls)));
  }
  routes_ = std::move(routes);
  search().set_query({});
  selected_ = 0;
  // Routes, query and selection are set before the panel is shown, so that it opens on the new
  // page.
  Q_EMIT changed();
  app_.show_search_panel();
}

// Each row carries its own copy of the paths and of the space, so it does not depend on the app's
// list of spaces staying the same while the page is open.
std::vector<LauncherItem> LauncherModel::choose_space_items(
    const std::vector<std::filesystem::path>& urls) const {
  std::vector<LauncherItem> out;
  for (const auto& space : app_.spaces()) {
    LauncherItem item;
    item.id = "choose-" + space.id;
    item.icon.symbol = "folder.fill";
    item.title = space.name;
    item.subtitle = capitalized_role(space.role);
    item.primary = localized("Upload Here");
    item.run = weakly([urls, space](LauncherModel& self) { self.upload_here(urls, space); });
    out.push_back(std::move(item));
  }
  return out;
}

void LauncherModel::upload_here(std::vector<std::filesystem::path> urls, FfiSpace space) {
  spawn_for(&app_, app_.bring_files(std::move(urls), std::move(space)));
  // Replaces the whole stack, so the choose-space page is gone from it and going back from the
  // uploads page cannot offer the same files again. Unlike upload, this neither hides nor shows
  // the panel.
  routes_ = {LauncherRoute::root(), LauncherRoute::of(Kind::uploads)};
  selected_ = 0;
  Q_EMIT changed();
}

}  // namespace ostravane_app
