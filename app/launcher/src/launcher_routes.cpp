// The rows of the launcher's routes: uploads, clipboard, activity and
// drives.

#include <algorithm>
#include <chrono>

#include "ostravane_app/app_model.hpp"
#include "ostravane_app/launcher_model.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_kit/domain_manager.hpp"
#include "ostravane_kit/link.hpp"
#include "ostravane_kit/transfer_format.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

using ostravane_ffi::FfiActivity;
using ostravane_ffi::FfiNotification;
using ostravane_ffi::FfiSpace;
using ostravane_ffi::FfiTransfer;
using ostravane_platform::localized;

// Turns an instant into a short phrase relative to now_ms; both are milliseconds and must count
// from the same epoch. The units are tried from the largest down, the first that fits at least
// once is used, and its count is rounded down. An instant 90 minutes back gives s = 5400, which is
// too small for a day but not for an hour, and 5400 / 3600 = 1 yields "1 hr. ago".
std::string relative_time(std::int64_t ms, std::int64_t now_ms) {
  // Whole seconds between the two, then the largest unit that fits.
  const std::int64_t delta = (ms - now_ms) / 1000;
  // The division above drops fractions toward zero, so a difference under one second in either
  // direction gives 0 and is not counted as future.
  const bool future = delta > 0;
  const std::int64_t s = future ? delta : -delta;
  struct Unit {
    std::int64_t seconds;
    const char* past;
    const char* ahead;
  };
  // The order from large to small matters: the loop stops at the first unit that fits, so with
  // seconds first every span would be told in seconds.
  static constexpr Unit kUnits[] = {
      {31'536'000, "%lld yr. ago", "in %lld yr."}, {2'592'000, "%lld mo. ago", "in %lld mo."},
      {604'800, "%lld wk. ago", "in %lld wk."},    {86'400, "%lld days ago", "in %lld days"},
      {3'600, "%lld hr. ago", "in %lld hr."},      {60, "%lld min. ago", "in %lld min."},
      {1, "%lld sec. ago", "in %lld sec."},
  };
  for (const auto& unit : kUnits) {
    if (s >= unit.seconds) {
      const std::int64_t n = s / unit.seconds;
      // The day texts are spelled out and need a singular, while the other units are abbreviations
      // that read the same for one. Weeks take over at seven days, so n runs from 1 to 6 for this
      // unit.
      if (unit.seconds == 86'400 && n == 1) {
        return localized(future ? "in %lld day" : "%lld day ago", {n});
      }
      return localized(future ? unit.ahead : unit.past, {n});
    }
  }
  // Reached only when s is 0, because the one-second unit takes every other value.
  return localized("in %lld sec.", {std::int64_t{0}});
}

// Measures against the clock in the services if one is set, which lets the rows be built for a
// chosen time, and against the system clock otherwise. Either way ms must be milliseconds since
// the Unix epoch.
std::string LauncherModel::relative_time(std::int64_t ms) const {
  const std::int64_t now = services_.now_ms
                               ? services_.now_ms()
                               : std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
  return ostravane_app::relative_time(ms, now);
}

// ---- Uploads ------------------------------------------------------------------

std::vector<LauncherItem> LauncherModel::transfer_items() const {
  std::vector<LauncherItem> out;
  for (const auto& t : app_.transfers()) out.push_back(transfer_item(t));
  return out;
}

// Builds the row of one transfer. The actions depend on direction, state, node and cancellability,
// and the order of the checks below is the order shown, so the first check that passes also
// decides what the row does when run. A paused upload with a node that can be cancelled gets
// Resume, Show in Finder and Cancel Upload, and running the row resumes it.
LauncherItem LauncherModel::transfer_item(const FfiTransfer& t) const {
  LauncherItem item;
  item.id = "t-" + t.id;
  item.icon.kind = LauncherItem::Icon::Kind::transfer;
  item.title = t.name;
  item.subtitle = ostravane_kit::TransferFormat::detail(t);
  item.transfer = t;
  // The actions run later than this call, so they capture copies of what they need rather than the
  // reference t.
  const std::string id = t.id;
  // Built with the row: its first action is also its primary.
  std::vector<LauncherAction> actions;
  // Resume and Pause exclude each other and are offered for uploads only; a finished or cancelled
  // upload gets neither.
  if (t.direction == "up" && t.state == "paused") {
    actions.push_back(action(localized("Resume"), "play.fill", std::nullopt,
                             [id](LauncherModel& self) { self.app_.resume_transfer(id); }));
  } else if (t.direction == "up" && t.state != "done" && t.state != "cancelled") {
    actions.push_back(action(localized("Pause"), "pause.fill", std::nullopt,
                             [id](LauncherModel& self) { self.app_.pause_transfer(id); }));
  }
  if (t.state == "failed") {
    // This action takes no id: it retries the failed uploads as a group, not just the one in this
    // row.
    actions.push_back(action(localized("Retry Failed Uploads"), "arrow.clockwise", std::nullopt,
                             [](LauncherModel& self) { self.app_.retry_failed_uploads(); }));
  }
  // Without a node id there is nothing to reveal, so the action is left out rather than shown
  // without effect.
  if (t.node_id && t.state != "cancelled") {
    actions.push_back(action(localized("Show in Finder"), "folder", std::nullopt,
                             [space = t.space_id, node = *t.node_id](LauncherModel& self) {
                               self.hide_panel();
                               self.app_.reveal(space, node);
                             }));
  }
  if (t.cancellable) {
    // The whole transfer is captured because the confirmation shows its name as well as using its
    // id. The trailing true sets this action apart from the others, as it does for Delete on a
    // clip.
    actions.push_back(action(
        localized("Cancel Upload"), "xmark.circle", std::nullopt,
        [t](LauncherModel& self) { self.confirm_cancel_upload(t); }, true));
  }
  // A row can end up with no action, for instance a cancelled transfer that is not cancellable. It
  // then gets a neutral label and a run that does nothing, so that front() is not called on an
  // empty vector.
  item.primary = actions.empty() ? localized("Show") : actions.front().title;
  item.run = actions.empty() ? weakly([](LauncherModel&) {}) : actions.front().run;
  item.actions = std::move(actions);
  return item;
}

// Asks before cancelling. Where no alert service is set the question cannot be put, and the upload
// carries on.
void LauncherModel::confirm_cancel_upload(const FfiTransfer& t) {
  if (!services_.alerts) return;
  ostravane_platform::AlertSpec spec;
  spec.title =
      QString::fromStdString(localized("Cancel the upload of “%@”?", {std::string_view(t.name)}));
  spec.message = QString::fromStdString(
      localized("The partly uploaded file is removed from the space. The original on your Mac "
                "is not touched."));
  spec.buttons = {QString::fromStdString(localized("Cancel Upload")),
                  QString::fromStdString(localized("Keep Uploading"))};
  // The answer is an index into spec.buttons, so 0 means Cancel Upload. Reordering the buttons
  // above would reverse the meaning of this test.
  if (services_.alerts->run(spec).button == 0) app_.cancel_transfer(t.id);
}

// ---- Clipboard ----------------------------------------------------------------

std::vector<LauncherSection> LauncherModel::clipboard_sections() const {
  // Trimmed so that a query of blanks alone counts as empty and shows every entry.
  const std::string query = QString::fromStdString(search().query()).trimmed().toStdString();
  std::vector<LauncherItem> pinned;
  std::vector<LauncherItem> recent;
  for (const auto& entry : clipboard().entries()) {
    // The filter runs on the entry's search text rather than on the finished row, so a match may
    // lie in a later line of the text, in a file path or in the app's name, none of which the
    // title has to show.
    if (!query.empty() && !loosely_contains(entry.search_text(), query)) continue;
    (entry.pinned ? pinned : recent).push_back(clip_item(entry));
  }
  // With nothing pinned among the matches there is one section without a heading. Once something
  // is pinned both headings appear, and Recent is returned even if it is empty.
  if (pinned.empty()) return {LauncherSection{std::nullopt, {}, std::move(recent), std::nullopt}};
  return {LauncherSection{localized("Pinned"), {}, std::move(pinned), std::nullopt},
          LauncherSection{localized("Recent"), {}, std::move(recent), std::nullopt}};
}

// Builds the row of a clipboard entry. The closures hold their own copy of the entry, so a row
// already on screen keeps working on the same content when the clipboard's list changes underneath
// it.
LauncherItem LauncherModel::clip_item(const ClipEntry& entry) const {
  LauncherItem item;
  item.id = "clip-" + entry.id;
  item.icon.kind = LauncherItem::Icon::Kind::clip;
  item.title = entry.title();
  item.accessory = relative_time(static_cast<std::int64_t>(entry.date));
  item.primary = localized("Paste");
  // Kept on the row for copy_selected_clip, which has only the selected item to go by.
  item.clip = entry;
  // The list is put together by a callback instead of with the row, so the link parsing and the
  // copies of the entry are not repeated for each row that is merely listed.
  item.actions = deferred([entry](const LauncherModel& model) {
    std::vector<LauncherAction> out;
    out.push_back(model.action(localized("Paste"), "doc.on.clipboard", "↩",
                               [entry](LauncherModel& self) { self.paste_clip(entry); }));
    out.push_back(model.action(localized("Copy"), "doc.on.doc", "⌘↩",
                               [entry](LauncherModel& self) { self.copy_clip(entry); }));
    using Kind = ClipEntry::Kind;
    if (entry.kind == Kind::image) {
      out.push_back(
          model.action(localized("Copy Text from Image"), "text.viewfinder", std::nullopt,
                       [entry](LauncherModel& self) { self.copy_text_from_image(entry); }));
    } else if (entry.kind == Kind::files) {
      // An entry of this kind may still lack its file list; the action then works on an empty one.
      out.push_back(
          model.action(localized("Show in Finder"), "folder", std::nullopt,
                       [files = entry.files.value_or(std::vector<std::filesystem::path>{})](
                           LauncherModel& self) { self.show_files_in_finder(files); }));
    } else if (entry.kind == Kind::link && entry.text) {
      const QUrl url(QString::fromStdString(*entry.text).trimmed(), QUrl::StrictMode);
      if (url.isValid() && !url.scheme().isEmpty()) {
        out.push_back(model.action(localized("Open Link"), "safari", std::nullopt,
                                   [url](LauncherModel& self) { self.open_link(url); }));
      }
    }
    out.push_back(model.action(
        localized(entry.pinned ? "Unpin" : "Pin"), entry.pinned ? "pin.slash" : "pin", std::nullopt,
        [entry](LauncherModel& self) { self.clipboard().toggle_pin(entry); }));
    out.push_back(model.action(
        localized("Delete"), "trash", std::nullopt,
        [entry](LauncherModel& self) { self.clipboard().remove(entry); }, true));
    return out;
  });
  // Must stay the same as the first action above, since both stand for Paste and the return key.
  item.run = weakly([entry](LauncherModel& self) { self.paste_clip(entry); });
  return item;
}

void LauncherModel::paste_clip(const ClipEntry& entry) { paste(entry, std::nullopt); }

void LauncherModel::copy_clip(const ClipEntry& entry) {
  clipboard().copy(entry);
  hide_panel();
}

// Does nothing when no row is selected or the selected row is not a clipboard entry, so it can be
// called from any route.
void LauncherModel::copy_selected_clip() {
  const auto item = selected_item();
  if (item && item->clip) copy_clip(*item->clip);
}

void LauncherModel::copy_text_from_image(const ClipEntry& entry) {
  // The model and the entry are passed as parameters, not captured. A coroutine copies its
  // parameters into its own frame, but captures stay in the lambda object, a temporary that is
  // gone by the time the coroutine resumes. The other tasks started in this way follow the same
  // pattern.
  spawn_for(
      this,
      [](LauncherModel* self, ClipEntry entry) -> boost::asio::awaitable<void> {
        std::optional<std::string> text;
        {
          // The awaitable is given a name and then moved into the await, and the braces end its
          // life before the result is used.
          auto recognize = self->clipboard().recognize_text(entry);
          text = co_await std::move(recognize);
        }
        // A missing result and an empty text are treated alike: both end in the message, and the
        // clipboard is left as it was.
        if (text && !text->empty()) {
          self->copy_text(*text);
        } else {
          self->app_.show_error(localized("No text found in the image."));
        }
      }(this, entry),
      "text from image");
}

void LauncherModel::show_files_in_finder(const std::vector<std::filesystem::path>& files) {
  hide_panel();
  app_.show_in_file_manager(files);
}

void LauncherModel::open_link(const QUrl& url) {
  hide_panel();
  // The panel is hidden even if no workspace service is set to open the link.
  if (services_.workspace) services_.workspace->open(url);
}

// ---- Activity -----------------------------------------------------------------

std::vector<LauncherSection> LauncherModel::activity_sections() const {
  std::vector<LauncherSection> out;
  const auto& notifications = app_.notifications();
  if (!notifications.empty()) {
    std::vector<LauncherItem> items;
    // The limit of 10 is applied before the filter, so a search looks through the first ten
    // notifications only and does not reach further down for matches.
    for (std::size_t i = 0; i < std::min<std::size_t>(notifications.size(), 10); ++i) {
      const auto& n = notifications[i];
      LauncherItem item;
      item.id = "n-" + n.id;
      item.icon.symbol = n.read ? "bell" : "bell.badge";
      item.title = n.text;
      item.subtitle = relative_time(n.created_at_ms);
      item.primary = localized("Open");
      // The notification is captured by value, because refreshing may replace the list that n
      // refers into while the row is still shown.
      item.run = weakly([n](LauncherModel& self) { self.open_notification(n); });
      items.push_back(std::move(item));
    }
    // The section depends on there being notifications at all, not on any matching the query, so
    // it can be returned with no rows.
    out.push_back({localized("Notifications"), {}, filter(std::move(items)), std::nullopt});
  }
  std::vector<LauncherItem> changes;
  const auto& activity = app_.activity();
  for (std::size_t i = 0; i < std::min<std::size_t>(activity.size(), 20); ++i) {
    const auto& a = activity[i];
    LauncherItem item;
    // One file can appear several times in the activity, so the time is part of the id to tell its
    // rows apart.
    item.id = "a-" + a.space_id + "-" + a.node_id + "-" + std::to_string(a.at_ms);
    // An agent's change shows the sparkles whether it touched a folder or a file; only other
    // actors' changes are told apart by is_dir.
    item.icon.symbol = a.actor_kind == "agent" ? "sparkles" : a.is_dir ? "folder" : "doc";
    item.title = AppModel::activity_sentence(a);
    item.subtitle = a.space_name + " · " + relative_time(a.at_ms);
    item.primary = localized("Show in Finder");
    item.run = weakly([a](LauncherModel& self) { self.show_change_in_finder(a); });
    changes.push_back(std::move(item));
  }
  // Added even when empty, so the route has at least this one section.
  out.push_back({localized("Changes"), {}, filter(std::move(changes)), std::nullopt});
  return out;
}

// Opens what the notification points to, if it names both a space and a node, and marks it as read
// in either case. One without a target is only marked, and the panel stays open.
void LauncherModel::open_notification(const FfiNotification& n) {
  if (n.space_id && n.node_id) {
    hide_panel();
    const ostravane_kit::OstravaneLink link{*n.space_id, *n.node_id,
                                            ostravane_kit::OstravaneLink::Action::versions};
    app_.handle(link.url(), LinkOrigin::app);
  }
  auto session = app_.session();
  if (!session) return;
  spawn_for(
      this,
      [](std::shared_ptr<ostravane_kit::OstravaneSession> session, std::string id,
         LauncherModel* self) -> boost::asio::awaitable<void> {
        (void)co_await session->core().mark_notification_read(id);
        // The outcome of marking is ignored; the list is fetched again in both cases, so the rows
        // show what the server holds.
        co_await self->app_.refresh_notifications();
      }(session, n.id, this),
      "mark notification read");
}

void LauncherModel::show_change_in_finder(const FfiActivity& change) {
  hide_panel();
  app_.reveal(change.space_id, change.node_id);
}

// ---- Drives -------------------------------------------------------------------

std::vector<LauncherSection> LauncherModel::space_sections() const {
  std::vector<LauncherItem> mounted;
  std::vector<LauncherItem> unmounted;
  for (const auto& space : app_.spaces()) {
    // A space counts as mounted unless it is listed as unmounted, so a space not seen before lands
    // in the first section.
    const bool is_mounted = !app_.unmounted_space_ids().contains(space.id);
    (is_mounted ? mounted : unmounted).push_back(space_item(space, is_mounted));
  }
  LauncherItem add;
  add.id = "space-new";
  add.icon.symbol = "plus";
  add.title = localized("New Space…");
  add.subtitle = localized("A shared drive for a project or team");
  add.accessory = "⌘N";
  add.primary = localized("Create");
  add.run = weakly([](LauncherModel& self) { self.new_space(); });
  // Added after the loop so that it comes below the mounted spaces. It goes through the same
  // filter as they do, so a query can hide it.
  mounted.push_back(std::move(add));
  std::vector<LauncherSection> out;
  out.push_back({localized("Mounted"), {}, filter(std::move(mounted)), std::nullopt});
  auto rest = filter(std::move(unmounted));
  // Checked after filtering, so the heading disappears when no unmounted space matches.
  if (!rest.empty()) out.push_back({localized("Not Mounted"), {}, std::move(rest), std::nullopt});
  return out;
}

// Builds the row of one space. Size and sharer come from drive_info_, which drive_info_task fills
// later, so the row must also make sense without them: the subtitle falls back to the user's role
// and the accessory stays unset.
LauncherItem LauncherModel::space_item(const FfiSpace& space, bool mounted) const {
  LauncherItem item;
  item.id = "space-" + space.id;
  item.icon.symbol = mounted ? "externaldrive.fill" : "externaldrive";
  item.title = space.name;
  const auto info = drive_info_.find(space.id);
  if (info != drive_info_.end() && info->second.shared_by) {
    item.subtitle = localized("Shared by %@", {std::string_view(*info->second.shared_by)});
  } else {
    item.subtitle = capitalized_role(space.role);
  }
  // A size of 0 is left out rather than shown as an empty amount.
  if (info != drive_info_.end() && info->second.size && *info->second.size >= 1) {
    item.accessory = ostravane_platform::format_byte_count(*info->second.size);
  }
  if (mounted) {
    item.primary = localized("Open in Finder");
    item.run = weakly([space](LauncherModel& self) { self.open_space_in_finder(space); });
  } else {
    item.primary = localized("Mount");
    item.run = weakly([space](LauncherModel& self) { self.mount(space); });
  }
  // The actions come in two orders so that the first matches the row's primary and carries the
  // return key: Open in Finder for a mounted space, Mount for an unmounted one. Opening is offered
  // for both, since open_space_in_finder mounts the space first where needed.
  item.actions = deferred([space, mounted](const LauncherModel& model) {
    auto open = model.action(localized("Open in Finder"), "folder",
                             mounted ? std::optional<std::string>("↩") : std::nullopt,
                             [space](LauncherModel& self) { self.open_space_in_finder(space); });
    auto upload_here = model.action(localized("Upload Files Here…"), "arrow.up.doc", std::nullopt,
                                    [space](LauncherModel& self) { self.upload(space); });
    auto members =
        model.action(localized("Members…"), "person.2", std::nullopt, [](LauncherModel& self) {
          self.hide_panel();
          self.app_.open_settings(SettingsPane::team);
        });
    if (mounted) {
      return std::vector<LauncherAction>{
          std::move(open),
          model.action(localized("Unmount"), "eject", std::nullopt,
                       [space](LauncherModel& self) { self.confirm_unmount(space); }),
          std::move(upload_here), std::move(members)};
    }
    return std::vector<LauncherAction>{
        model.action(localized("Mount"), "externaldrive.badge.plus", "↩",
                     [space](LauncherModel& self) { self.mount(space); }),
        std::move(open), std::move(upload_here), std::move(members)};
  });
  return item;
}

// Reveals the space's folder, mounting the space beforehand if it is listed as unmounted. The step
// is recorded at once, before it is known whether the folder can be shown.
void LauncherModel::open_space_in_finder(const FfiSpace& space) {
  hide_panel();
  (void)prefs_.set_bool(step_key(GetStarted::browse), true);
  if (!app_.unmounted_space_ids().contains(space.id)) {
    spawn_for(&app_, app_.reveal_space(space), "reveal space");
    return;
  }
  spawn_for(
      this,
      [](LauncherModel* self, FfiSpace space) -> boost::asio::awaitable<void> {
        co_await self->app_.set_mounted(space, true);
        // The folder of a freshly mounted space takes a moment to show.
        for (int attempt = 0; attempt < 10; ++attempt) {
          // Checks up to ten times with 300 ms after each miss, so it waits about 3 seconds plus
          // the checks themselves. The reveal below is started even if the folder has not shown up
          // by then.
          if (co_await self->services_.space_root(space.id)) break;
          auto scheduler = self->services_.scheduler;
          co_await scheduler->sleep(std::chrono::milliseconds(300));
        }
        spawn_for(&self->app_, self->app_.reveal_space(space), "reveal space");
      }(this, space),
      "open space");
}

void LauncherModel::mount(const FfiSpace& space) {
  spawn_for(
      this,
      [](LauncherModel* self, FfiSpace space) -> boost::asio::awaitable<void> {
        co_await self->app_.set_mounted(space, true);
        // Sent only after the call has finished, so that listeners rebuilding the rows find the
        // space in its new section.
        Q_EMIT self->changed();
      }(this, space),
      "mount space");
}

// Unmounts after a confirmation. With no alert service, or any answer but the first button, the
// space stays mounted.
void LauncherModel::confirm_unmount(const FfiSpace& space) {
  if (!services_.alerts) return;
  ostravane_platform::AlertSpec spec;
  spec.title = QString::fromStdString(localized("Unmount “%@”?", {std::string_view(space.name)}));
  spec.message = QString::fromStdString(localized(
      "It leaves Finder until you mount it again, and its downloaded copies are removed from "
      "this Mac. Nothing is deleted from the space; changes not uploaded yet are kept."));
  spec.buttons = {QString::fromStdString(localized("Unmount")),
                  QString::fromStdString(localized("Cancel"))};
  if (services_.alerts->run(spec).button != 0) return;
  spawn_for(
      this,
      [](LauncherModel* self, FfiSpace space) -> boost::asio::awaitable<void> {
        co_await self->app_.set_mounted(space, false);
        Q_EMIT self->changed();
      }(this, space),
      "unmount space");
}

void LauncherModel::new_space() {
  if (!services_.alerts) return;
  ostravane_platform::AlertSpec spec;
  spec.title = QString::fromStdString(localized("New Space"));
  spec.message =
      QString::fromStdString(localized("Everyone you invite sees the same files, live."));
  spec.text_field = true;
  spec.placeholder = QString::fromStdString(localized("Name"));
  spec.buttons = {QString::fromStdString(localized("Create")),
                  QString::fromStdString(localized("Cancel"))};
  const auto answer = services_.alerts->run(spec);
  if (answer.button != 0) return;
  std::string name = answer.text.toStdString();
  const auto first = name.find_first_not_of(" \t");
  // A name that is empty or made of spaces and tabs ends here, and no space is created.
  if (first == std::string::npos) return;
  // Cuts blanks from both ends and keeps those inside. For two spaces, "Team" and a tab, first is
  // 2 and the last kept position is 5, so 5 - 2 + 1 = 4 characters remain.
  name = name.substr(first, name.find_last_not_of(" \t") - first + 1);
  spawn_for(&app_, app_.create_space(std::move(name)), "create space");
}

}  // namespace ostravane_app
