// The launcher's team route, and the loaders of the drives' sizes and
// owners and of every space's members.

#include <algorithm>
#include <map>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "ostravane_app/app_model.hpp"
#include "ostravane_app/error_text.hpp"
#include "ostravane_app/launcher_model.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

using ostravane_ffi::FfiActiveFile;
using ostravane_ffi::FfiMember;
using ostravane_platform::localized;

namespace {

// These are the raw values sent to the server, in the order the role pickers show them. They must
// not be translated; capitalized_role makes the visible label.
constexpr const char* kRoles[] = {"viewer", "commenter", "editor", "manager"};

// Returns a reference into member, falling back to the email when no display name is set. The
// member must outlive the result, so do not pass a temporary.
const std::string& shown_name(const FfiMember& member) {
  return member.user.display_name.empty() ? member.user.email : member.user.display_name;
}

// Changes only the letters A to Z and depends on no locale. The bytes of other UTF-8 characters
// are left alone, so "É" and "é" remain different when sorting.
std::string lower(std::string text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

// Each pair is the label to show and the raw role. The dialogs hand back the second part, which
// can then go to the server as it is.
std::vector<std::pair<QString, QString>> LauncherModel::role_choices() {
  std::vector<std::pair<QString, QString>> out;
  for (const char* role : kRoles) {
    out.emplace_back(QString::fromStdString(capitalized_role(role)), QString::fromUtf8(role));
  }
  return out;
}

std::string LauncherModel::activity_text(const FfiActiveFile& active) {
  return localized(active.editing ? "Editing “%@”" : "Viewing “%@”",
                   {std::string_view(active.name)});
}

// Builds the row of one person in one space; somebody who belongs to three spaces has three rows,
// which is why the id holds both the space and the user.
LauncherItem LauncherModel::team_item(const TeamEntry& entry) const {
  const auto& member = entry.member;
  const std::string& name = shown_name(member);
  const bool own = app_.user() && app_.user()->id == member.user.id;
  const auto& active_now = app_.active_now();
  // Active files carry a user name rather than an id here, so a person is matched by the shown
  // name within the same space.
  const auto active = std::ranges::find_if(active_now, [&](const FfiActiveFile& a) {
    return a.space_id == entry.space.id && a.user_name == name;
  });
  LauncherItem item;
  item.id = "team-" + entry.space.id + "-" + member.user.id;
  item.icon.symbol = member.user.is_agent         ? "sparkles"
                     : active != active_now.end() ? "person.crop.circle.fill.badge.checkmark"
                                                  : "person.crop.circle";
  item.title = own ? localized("%@ (You)", {std::string_view(name)}) : name;
  item.subtitle = capitalized_role(member.role) + " · " + entry.space.name;
  // What the person is doing now takes precedence over the email. The email is also left out when
  // it already serves as the title, so it does not appear twice.
  if (active != active_now.end()) {
    item.accessory = activity_text(*active);
  } else if (member.user.email != name) {
    item.accessory = member.user.email;
  }
  item.primary = localized("Copy Email");
  item.run = weakly([email = member.user.email](LauncherModel& self) { self.copy_text(email); });
  item.actions = deferred([entry, own](const LauncherModel& model) {
    std::vector<LauncherAction> out;
    out.push_back(model.action(
        localized("Copy Email"), "doc.on.doc", "↩",
        [email = entry.member.user.email](LauncherModel& self) { self.copy_text(email); }));
    // The role in entry.space is the signed-in user's own, while the one in entry.member belongs
    // to the person in the row. Only a manager of this space is offered the change, and not for
    // their own row.
    if (entry.space.role == "manager" && !own) {
      out.push_back(model.action(localized("Change Role…"), "person.crop.circle.badge.questionmark",
                                 std::nullopt,
                                 [entry](LauncherModel& self) { self.change_role(entry); }));
    }
    out.push_back(model.action(localized("Team Settings…"), "gearshape", std::nullopt,
                               [](LauncherModel& self) {
                                 self.hide_panel();
                                 self.app_.open_settings(SettingsPane::team);
                               }));
    return out;
  });
  return item;
}

// Builds the invite row and the list of people from team_, which team_task fills. Both are held
// against the trimmed query.
std::vector<LauncherSection> LauncherModel::team_sections() const {
  const std::string query = QString::fromStdString(search().query()).trimmed().toStdString();
  std::vector<LauncherItem> invite;
  const std::string invite_title = localized("Invite Someone…");
  if (query.empty() || loosely_contains(invite_title, query)) {
    LauncherItem item;
    item.id = "team-invite";
    item.icon.symbol = "person.badge.plus";
    item.title = invite_title;
    item.subtitle = localized("By email, to one of your spaces");
    item.primary = localized("Invite");
    item.run = weakly([](LauncherModel& self) { self.invite_someone(); });
    invite.push_back(std::move(item));
  }
  // Sorted as a copy, since this method is const and team_ keeps the order in which the spaces'
  // answers were joined.
  auto sorted = team_;
  const auto own = [&](const TeamEntry& e) {
    return app_.user() && app_.user()->id == e.member.user.id;
  };
  std::ranges::stable_sort(sorted, [&](const TeamEntry& a, const TeamEntry& b) {
    // The user's own rows go last: the comparison is true only if a is the other person. The rest
    // are ordered by name without regard to ASCII case, then by space, so "bob", "Ana" and the
    // user come out as Ana, bob, user.
    if (own(a) != own(b)) return !own(a);
    const auto na = lower(shown_name(a.member));
    const auto nb = lower(shown_name(b.member));
    if (na != nb) return na < nb;
    return a.space.name < b.space.name;
  });
  std::vector<LauncherItem> people;
  for (const auto& entry : sorted) {
    auto item = team_item(entry);
    // The row is built before it is tested, because the role, the space, the email and the current
    // activity are searched in the form in which they are shown.
    if (!query.empty() && !loosely_contains(item.title, query) &&
        !loosely_contains(item.subtitle.value_or(""), query) &&
        !loosely_contains(item.accessory.value_or(""), query)) {
      continue;
    }
    people.push_back(std::move(item));
  }
  return {
      LauncherSection{std::nullopt, {}, std::move(invite), std::nullopt},
      LauncherSection{localized(team_loaded_ || !team_.empty() ? "People" : "People (loading…)"),
                      {},
                      std::move(people),
                      "people"},
  };
}

// Offers only spaces the user manages. Without any, it opens the team settings instead of a dialog
// with nothing to choose.
void LauncherModel::invite_someone() {
  std::vector<ostravane_ffi::FfiSpace> managed;
  for (const auto& space : app_.spaces()) {
    if (space.role == "manager") managed.push_back(space);
  }
  if (managed.empty()) {
    hide_panel();
    app_.open_settings(SettingsPane::team);
    return;
  }
  if (!services_.alerts) return;
  ostravane_platform::AlertSpec spec;
  spec.title = QString::fromStdString(localized("Invite Someone"));
  spec.message = QString::fromStdString(
      localized("They'll get an email and see the space once they sign in."));
  spec.text_field = true;
  spec.placeholder = QStringLiteral("name@example.com");
  for (std::size_t i = 0; i < managed.size(); ++i) {
    // The choice's value is its position in managed, written as a number, so two spaces of the
    // same name stay distinct.
    spec.choices.emplace_back(QString::fromStdString(managed[i].name), QString::number(i));
  }
  spec.chosen = QStringLiteral("0");
  spec.second_choices = role_choices();
  spec.second_chosen = QStringLiteral("editor");
  spec.buttons = {QString::fromStdString(localized("Invite")),
                  QString::fromStdString(localized("Cancel"))};
  const auto answer = services_.alerts->run(spec);
  if (answer.button != 0) return;
  const QString email = answer.text.trimmed();
  // Only the presence of an @ is tested here; if the request itself is refused, the task below
  // shows its error.
  if (!email.contains('@')) return;
  auto session = app_.session();
  if (!session) return;
  // Text that is not a number converts to 0, and the clamp keeps the rest in range: with three
  // spaces "7" becomes 2. The upper bound is valid because managed is known not to be empty here.
  const int index = std::clamp(answer.chosen.toInt(), 0, static_cast<int>(managed.size()) - 1);
  const std::string role =
      answer.second_chosen.isEmpty() ? std::string("editor") : answer.second_chosen.toStdString();
  spawn_for(
      this,
      [](LauncherModel* self, std::shared_ptr<ostravane_kit::OstravaneSession> session,
         std::string space_id, std::string email,
         std::string role) -> boost::asio::awaitable<void> {
        auto added = co_await session->core().add_member(space_id, email, role);
        // On failure the task ends before the step is recorded and the team is reloaded, so a
        // failed invitation does not count as done.
        if (!added) {
          self->app_.show_error(error_message(added.error()));
          co_return;
        }
        (void)self->prefs_.set_bool(step_key(GetStarted::invite), true);
        co_await self->load_team();
      }(this, session, managed[static_cast<std::size_t>(index)].id, email.toStdString(), role),
      "invite");
}

void LauncherModel::change_role(const TeamEntry& entry) {
  if (!services_.alerts) return;
  const std::string& name = shown_name(entry.member);
  ostravane_platform::AlertSpec spec;
  spec.title = QString::fromStdString(localized("Change the role of %@", {std::string_view(name)}));
  spec.message = QString::fromStdString(
      localized("In “%@”. Viewers open and download; commenters also comment; editors also add, "
                "change and delete; managers also invite.",
                {std::string_view(entry.space.name)}));
  spec.choices = role_choices();
  // A role outside kRoles would match no choice in the picker, so editor is preselected in its
  // place.
  const bool known = std::ranges::find(kRoles, entry.member.role) != std::end(kRoles);
  spec.chosen = QString::fromStdString(known ? entry.member.role : std::string("editor"));
  spec.buttons = {QString::fromStdString(localized("Change Role")),
                  QString::fromStdString(localized("Cancel"))};
  const auto answer = services_.alerts->run(spec);
  if (answer.button != 0) return;
  auto session = app_.session();
  if (!session || answer.chosen.isEmpty()) return;
  const std::string role = answer.chosen.toStdString();
  // Confirming without a change sends no request.
  if (role == entry.member.role) return;
  spawn_for(
      this,
      [](LauncherModel* self, std::shared_ptr<ostravane_kit::OstravaneSession> session,
         std::string space_id, std::string user_id,
         std::string role) -> boost::asio::awaitable<void> {
        auto set = co_await session->core().set_member_role(space_id, user_id, role);
        if (!set) {
          self->app_.show_error(error_message(set.error()));
          co_return;
        }
        co_await self->load_team();
      }(this, session, entry.space.id, entry.member.user.id, role),
      "change role");
}

// ---- Loaders --------------------------------------------------------------------

boost::asio::awaitable<void> LauncherModel::load_drive_info() {
  // The session is read when the load is requested and handed over, so the task keeps to that one
  // even if the app's session changes while it runs.
  return drive_info_task(this, app_.session());
}

boost::asio::awaitable<void> LauncherModel::drive_info_task(
    LauncherModel* self, std::shared_ptr<ostravane_kit::OstravaneSession> session) {
  // Without a session the sizes and owners already loaded are kept.
  if (!session) co_return;
  auto& core = session->core();
  using namespace boost::asio::experimental::awaitable_operators;
  // The three requests run side by side and the task continues when all have answered. Each result
  // is unpacked on its own with an empty list as fallback, so one failure costs only its part of
  // the information.
  auto [plans, owners, orgs] = co_await (core.space_plans() && core.space_owners() && core.orgs());
  std::map<std::string, DriveInfo> info;
  for (const auto& plan : plans.value_or(std::vector<ostravane_ffi::FfiPlan>{})) {
    info[plan.space_id].size = plan.storage_used;
  }
  std::map<std::string, std::string> org_names;
  for (const auto& org : orgs.value_or(std::vector<ostravane_ffi::FfiOrg>{})) {
    org_names.emplace(org.id, org.name);
  }
  for (const auto& owner : owners.value_or(std::vector<ostravane_ffi::FfiSpaceOwner>{})) {
    // The name of the organisation comes before that of the owner. If its id is not among the
    // loaded ones, the search goes on to the person.
    if (owner.org_id) {
      if (const auto name = org_names.find(*owner.org_id); name != org_names.end()) {
        info[owner.space_id].shared_by = name->second;
        continue;
      }
    }
    const auto& user = self->app_.user();
    // The user's own space gets no sharer, and space_item then shows the role instead.
    if (user && user->id == owner.owner_id) continue;
    std::optional<FfiMember> found;
    // People already loaded are tried first, which saves a request; only an owner not found there
    // costs a call for that space's members. These calls run one after another.
    for (const auto& entry : self->team_) {
      if (entry.space.id == owner.space_id && entry.member.user.id == owner.owner_id) {
        found = entry.member;
        break;
      }
    }
    if (!found) {
      auto members = co_await core.members(owner.space_id);
      if (members) {
        const auto m = std::ranges::find_if(
            *members, [&](const FfiMember& m) { return m.user.id == owner.owner_id; });
        if (m != members->end()) found = *m;
      }
    }
    if (found) info[owner.space_id].shared_by = shown_name(*found);
  }
  // Listeners are told only if something differs, so a repeated load with the same answers does
  // not rebuild the rows.
  if (info != self->drive_info_) {
    self->drive_info_ = std::move(info);
    Q_EMIT self->changed();
  }
}

boost::asio::awaitable<void> LauncherModel::load_team() {
  // The list of spaces is copied into the task, so its indexes stay valid if the app's own list
  // changes during the requests.
  return team_task(this, app_.session(), app_.spaces());
}

boost::asio::awaitable<void> LauncherModel::team_task(
    LauncherModel* self, std::shared_ptr<ostravane_kit::OstravaneSession> session,
    std::vector<ostravane_ffi::FfiSpace> spaces) {
  if (!session) co_return;
  // Every space's request starts at once; the answers are read in the
  // spaces' order, whatever order they arrive in.
  struct Pending {
    // Starts out empty and stays so if the request fails. The pointer is shared with the request's
    // task, which receives a copy of Pending but writes to the same answer.
    std::shared_ptr<std::optional<std::vector<FfiMember>>> answer =
        std::make_shared<std::optional<std::vector<FfiMember>>>();
  };
  std::vector<Pending> pending(spaces.size());
  // Counts the requests still open. With three spaces it goes from 3 to 0, and the task that
  // brings it to 0 resumes the waiting one.
  auto remaining = std::make_shared<std::size_t>(spaces.size());
  auto all_done = std::make_shared<std::function<void()>>();
  for (std::size_t i = 0; i < spaces.size(); ++i) {
    spawn_main(
        [](std::shared_ptr<ostravane_kit::OstravaneSession> session, std::string id, Pending p,
           std::shared_ptr<std::size_t> remaining,
           std::shared_ptr<std::function<void()>> all_done) -> boost::asio::awaitable<void> {
          auto members = co_await session->core().members(id);
          if (members) *p.answer = std::move(*members);
          // The count drops for a failed request too, otherwise the wait would never end. The
          // function is still unset if every task finished before the wait began, hence the second
          // test.
          if (--*remaining == 0 && *all_done) (*all_done)();
        }(session, spaces[i].id, pending[i], remaining, all_done),
        "members");
  }
  // The members tasks alone hold this task's resumption: dropped unrun (their
  // executor ended), they take it with them rather than leave this frame
  // and its resumption holding each other.
  std::weak_ptr<std::function<void()>> resume = all_done;
  all_done.reset();
  // Named, not a temporary of the await: g++ 12 destroys such temporaries
  // twice.
  std::function<void(std::function<void()>)> wait = [resume](std::function<void()> done) {
    // While a request's task exists the slot is alive and takes the resumption. If none is left,
    // nobody would call it, so the wait ends right away.
    if (auto slot = resume.lock()) {
      *slot = std::move(done);
    } else {
      done();
    }
  };
  // Skipped when there are no spaces or every answer is already in, as no further task would then
  // end the wait.
  if (*remaining > 0) co_await until_called(std::move(wait));
  std::vector<TeamEntry> team;
  for (std::size_t i = 0; i < spaces.size(); ++i) {
    // A space whose request failed adds nobody, and the others are still shown.
    if (!*pending[i].answer) continue;
    for (const auto& member : **pending[i].answer) team.push_back({member, spaces[i]});
  }
  // The list is replaced in one step after the last await, so readers see either the old team or
  // the complete new one.
  self->team_ = std::move(team);
  self->team_loaded_ = true;
  Q_EMIT self->changed();
  // The new list may be shorter, so the selection is checked once the new rows are in place.
  self->clamp_selection();
}

}  // namespace ostravane_app
