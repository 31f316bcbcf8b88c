/*
 * Runs the members pane: choosing a space, listing its members, inviting, changing roles and
 * removing. MembersPaneModel loads the members of the chosen space and gives them to
 * MemberListModel, which works out the smallest row changes it can so that views keep their place.
 * Changes to the space go to the session's core through hand_off, so they finish even if the pane
 * goes, and on success the list is loaded again. An epoch raised with each change of space keeps
 * late answers of an earlier space out.
 */
#include "ostravane_app_settings/members_pane_model.hpp"

#include <algorithm>
#include <unordered_set>

#include "handoff.hpp"
#include "ostravane_app/error_text.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

using ostravane_ffi::FfiMember;
using ostravane_ffi::FfiSpace;
using ostravane_platform::localized;

namespace {

QString q(std::string_view text) {
  // The length is passed along, so the text need not end in a null character.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

constexpr const char* kInviteStep = "getStarted.invite";

}  // namespace

QString member_role_label(std::string_view role) {
  std::string label(role);
  // Only an ASCII first letter is raised: "editor" becomes "Editor", which is then the key for the
  // translation. An empty role stays empty.
  if (!label.empty() && label[0] >= 'a' && label[0] <= 'z') label[0] = label[0] - 'a' + 'A';
  return q(localized(label));
}

namespace {

// The labels of the roles, each looked up once.
class RoleLabels {
 public:
  // The reference points into the map and holds as long as this object lives, since later
  // insertions do not move an unordered_map's elements.
  const QString& of(const std::string& role) {
    auto it = labels_.find(role);
    if (it == labels_.end()) it = labels_.emplace(role, member_role_label(role)).first;
    return it->second;
  }

 private:
  std::unordered_map<std::string, QString> labels_;
};

MemberRow member_row(const FfiMember& m, const std::optional<std::string>& user_id, bool manager,
                     RoleLabels& labels) {
  MemberRow row;
  row.user_id = m.user.id;
  row.email = q(m.user.email);
  // Falls back to the email, so a row has a name even when the display name is empty.
  row.name = m.user.display_name.empty() ? row.email : q(m.user.display_name);
  row.role = m.role;
  row.role_label = labels.of(m.role);
  // With no signed-in user no row is marked as one's own.
  row.you = user_id && *user_id == m.user.id;
  row.agent = m.user.is_agent;
  // Managers get a menu for others but not for themselves, so they cannot change or remove
  // themselves from here.
  row.menu = manager && !row.you;
  return row;
}

}  // namespace

std::vector<MemberRow> member_rows(const std::vector<FfiMember>& members,
                                   const std::optional<std::string>& user_id, bool manager) {
  std::vector<MemberRow> rows;
  rows.reserve(members.size());
  RoleLabels labels;
  for (const auto& m : members) rows.push_back(member_row(m, user_id, manager, labels));
  return rows;
}

// Takes a new list of members by one of two ways. When the viewer, the manager flag and the
// sequence of user ids are unchanged, only differing rows are touched; otherwise set_rows works
// out removals, moves and insertions. members_ and rows_ run in parallel, index by index, and both
// ways must leave them so.
void MemberListModel::set_members(const std::vector<FfiMember>& members,
                                  const std::optional<std::string>& user_id, bool manager) {
  // The viewer and the manager flag belong to the test because each row's own mark and menu are
  // derived from them, even if the members are the same.
  const bool same_order =
      user_id == user_id_ && manager == manager_ && members.size() == members_.size() &&
      std::ranges::equal(members, members_, [](const FfiMember& a, const FfiMember& b) {
        return a.user.id == b.user.id;
      });
  if (!same_order) {
    set_rows(member_rows(members, user_id, manager));
    members_ = members;
    user_id_ = user_id;
    manager_ = manager;
    return;
  }
  RoleLabels labels;
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Compares the raw members first, so that an unchanged one costs no new row.
    if (members[i] == members_[i]) continue;
    members_[i] = members[i];
    MemberRow row = member_row(members[i], user_id, manager, labels);
    // The member changed in something the row does not show; members_ is updated but the view
    // needs no signal.
    if (row == rows_[i]) continue;
    rows_[i] = std::move(row);
    const auto at = index(static_cast<int>(i));
    Q_EMIT dataChanged(at, at);
  }
}

// ---- The keyed rows ------------------------------------------------------------------

void MemberListModel::set_rows(std::vector<MemberRow> rows) {
  // Views into the strings of rows, used only in the removal pass, before the second pass moves
  // those rows away.
  std::unordered_set<std::string_view> wanted;
  wanted.reserve(rows.size());
  for (const auto& row : rows) wanted.insert(row.user_id);

  // The rows that go, a run at a time from the end.
  for (int i = static_cast<int>(rows_.size()) - 1; i >= 0;) {
    if (wanted.contains(rows_[static_cast<std::size_t>(i)].user_id)) {
      --i;
      continue;
    }
    int first = i;
    while (first > 0 && !wanted.contains(rows_[static_cast<std::size_t>(first - 1)].user_id)) {
      --first;
    }
    // Qt wants the announcement before the data changes and the closing call after it; the last
    // index is inclusive here, while erase takes the one past it.
    beginRemoveRows({}, first, i);
    rows_.erase(rows_.begin() + first, rows_.begin() + i + 1);
    endRemoveRows();
    i = first - 1;
  }

  // Every row left is wanted: walk the new order, moving, inserting and
  // changing in place.
  std::unordered_set<std::string> present;
  // Holds copies of the ids, not views, because the rows they come from are moved about below.
  present.reserve(rows_.size());
  for (const auto& row : rows_) present.insert(row.user_id);
  for (std::size_t i = 0; i < rows.size();) {
    // Before each turn the first i rows are already final. A row that stands in its place is at
    // most rewritten, and only a real difference is signalled.
    if (i < rows_.size() && rows_[i].user_id == rows[i].user_id) {
      if (!(rows_[i] == rows[i])) {
        rows_[i] = std::move(rows[i]);
        const auto at = index(static_cast<int>(i));
        Q_EMIT dataChanged(at, at);
      }
      ++i;
      continue;
    }
    if (present.contains(rows[i].user_id)) {
      // The search starts at i because earlier places are settled; the wanted row is known to be
      // present, so it lies further back.
      const auto from = static_cast<std::size_t>(
          std::find_if(rows_.begin() + static_cast<std::ptrdiff_t>(i), rows_.end(),
                       [&](const MemberRow& r) { return r.user_id == rows[i].user_id; }) -
          rows_.begin());
      // The target lies before the source, since the row at i has just been found to differ;
      // beginMoveRows refuses a move of a row onto itself.
      beginMoveRows({}, static_cast<int>(from), static_cast<int>(from), {}, static_cast<int>(i));
      // Brings the row at from to i and shifts those between back by one: with i at 0 and from at
      // 2, A, B, C becomes C, A, B.
      std::rotate(rows_.begin() + static_cast<std::ptrdiff_t>(i),
                  rows_.begin() + static_cast<std::ptrdiff_t>(from),
                  rows_.begin() + static_cast<std::ptrdiff_t>(from) + 1);
      endMoveRows();
      // i stays as it is, so the next turn finds the ids equal and updates the row's contents if
      // they differ.
      continue;  // compared on the next turn
    }
    // Collects neighbouring new rows so that they are announced as one insertion. The run ends at
    // the first id that already has a row, as that one must be moved or matched instead.
    std::size_t end = i + 1;
    while (end < rows.size() && !present.contains(rows[end].user_id)) ++end;
    beginInsertRows({}, static_cast<int>(i), static_cast<int>(end - 1));
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(i),
                 std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(i)),
                 std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(end)));
    endInsertRows();
    // The inserted rows were taken whole from the new list and need no comparison.
    i = end;
  }
}

int MemberListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant MemberListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const auto& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case UserIdRole:
      return q(row.user_id);
    case NameRole:
      return row.name;
    case EmailRole:
      return row.email;
    case RoleRole:
      return q(row.role);
    case RoleLabelRole:
      return row.role_label;
    case YouRole:
      return row.you;
    case AgentRole:
      return row.agent;
    case MenuRole:
      return row.menu;
    default:
      return {};
  }
}

QHash<int, QByteArray> MemberListModel::roleNames() const {
  return {{UserIdRole, "userId"}, {NameRole, "name"},           {EmailRole, "email"},
          {RoleRole, "role"},     {RoleLabelRole, "roleLabel"}, {YouRole, "you"},
          {AgentRole, "agent"},   {MenuRole, "hasMenu"}};
}

// ---- The pane -----------------------------------------------------------------------

MembersPaneModel::MembersPaneModel(QObject* parent) : QObject(parent), rows_(this) {}

void MembersPaneModel::set_settings(SettingsWindowModel* settings) {
  if (settings == settings_) return;
  // The connections are kept one by one so that exactly those to the former app model are cut;
  // otherwise its signals would go on refreshing this pane.
  for (const auto& c : connections_) disconnect(c);
  connections_.clear();
  settings_ = settings;
  Q_EMIT settingsChanged();
  if (!settings_) return;
  auto& app = settings_->app();
  // Whether the viewer is a manager comes from the app's spaces and user, so a change there alone
  // can alter the rows, with no new load.
  const auto refresh = [this] {
    refresh_rows();
    Q_EMIT changed();
  };
  connections_.push_back(connect(&app, &AppModel::spacesChanged, this, refresh));
  connections_.push_back(connect(&app, &AppModel::userChanged, this, refresh));
  connections_.push_back(connect(&app, &AppModel::sessionChanged, this, refresh));
  connections_.push_back(connect(&app, &AppModel::preferencesChanged, this, refresh));
  // Shown: the first space when none is chosen, and its load.
  if (space_id_.empty() && !app.spaces().empty()) space_id_ = app.spaces().front().id;
  refresh_rows();
  Q_EMIT changed();
  load();
}

void MembersPaneModel::set_space_id(std::string id) {
  if (id == space_id_) return;
  space_id_ = std::move(id);
  // Raised before the load, which carries the new number; an answer still on its way under the old
  // number is then dropped.
  ++epoch_;
  refresh_rows();
  Q_EMIT changed();
  load();
}

void MembersPaneModel::load() {
  if (!settings_) return;
  auto session = settings_->app().session();
  if (!session || space_id_.empty()) return;
  // The space's id and the epoch are copied into the task, which can so tell whether its answer is
  // still wanted.
  spawn_for(this, load_task(this, std::move(session), space_id_, epoch_), "members load");
}

boost::asio::awaitable<void> MembersPaneModel::load_task(
    MembersPaneModel* self, std::shared_ptr<ostravane_kit::OstravaneSession> session,
    std::string space_id, std::uint64_t epoch) {
  auto members = co_await session->core().members(std::move(space_id));
  // The space changed since: this answer is another space's.
  if (epoch != self->epoch_) co_return;
  if (members) {
    self->members_ = std::move(*members);
    self->error_.reset();
  } else {
    // The members already listed stay; only the error line is added.
    self->error_ = error_message(members.error());
  }
  self->refresh_rows();
  Q_EMIT self->changed();
}

// Builds the rows from the members already held, without a request. Called whenever the user, the
// spaces or the members may have changed.
void MembersPaneModel::refresh_rows() {
  std::optional<std::string> user_id;
  if (settings_ && settings_->app().user()) user_id = settings_->app().user()->id;
  rows_.set_members(members_, user_id, manager());
}

// The pointer goes into the app model's own list and is good only until that list changes, so
// callers use it at once and do not keep it. Null means no settings or no space with the chosen
// id.
const FfiSpace* MembersPaneModel::selected_space() const {
  if (!settings_) return nullptr;
  const auto& spaces = settings_->app().spaces();
  const auto it =
      std::ranges::find_if(spaces, [&](const FfiSpace& s) { return s.id == space_id_; });
  return it == spaces.end() ? nullptr : &*it;
}

bool MembersPaneModel::show_picker() const {
  return settings_ && settings_->app().spaces().size() >= 2;
}

QStringList MembersPaneModel::space_names() const {
  QStringList names;
  if (settings_) {
    for (const auto& s : settings_->app().spaces()) names << q(s.name);
  }
  return names;
}

int MembersPaneModel::space_index() const {
  const FfiSpace* s = selected_space();
  // The space's place is its distance from the start of the same list, which works because
  // selected_space returns a pointer into it and not to a copy.
  return s ? static_cast<int>(s - settings_->app().spaces().data()) : -1;
}

bool MembersPaneModel::manager() const {
  const FfiSpace* s = selected_space();
  // With no space found the viewer counts as no manager, so the menus stay off.
  return s && s->role == "manager";
}

QString MembersPaneModel::footer() const {
  return q(localized(manager() ? "Use + to invite people by email. Viewers open and download; "
                                 "commenters also comment; editors also add, change and delete; "
                                 "managers also invite."
                               : "Only the space's managers can invite or remove members."));
}

QStringList MembersPaneModel::role_labels() const {
  QStringList out;
  for (const auto role : kMemberRoles) out << member_role_label(role);
  return out;
}

bool MembersPaneModel::share_presence() const {
  // Without a session the switch reads as on; presence_enabled tells apart whether it can be used.
  if (!settings_ || !settings_->app().session()) return true;
  return settings_->app().session()->core().share_presence();
}

bool MembersPaneModel::presence_enabled() const {
  return settings_ && settings_->app().user().has_value();
}

QString MembersPaneModel::error_text() const { return error_ ? q(localized(*error_)) : QString(); }

QString MembersPaneModel::invite_title() const {
  const FfiSpace* s = selected_space();
  // Falls back to a general word when the chosen space is not in the list.
  const std::string name = s ? s->name : localized("Space");
  return q(localized("Invite to %@", {std::string_view(name)}));
}

void MembersPaneModel::set_email(const QString& email) {
  if (email == email_) return;
  email_ = email;
  Q_EMIT changed();
}

int MembersPaneModel::invite_role_index() const {
  const auto it = std::ranges::find(kMemberRoles, role_);
  // No entry of the table matches, so the picker shows no choice.
  return it == kMemberRoles.end() ? -1 : static_cast<int>(it - kMemberRoles.begin());
}

void MembersPaneModel::chooseSpace(int index) {
  if (!settings_) return;
  const auto& spaces = settings_->app().spaces();
  if (index < 0 || index >= static_cast<int>(spaces.size())) return;
  set_space_id(spaces[static_cast<std::size_t>(index)].id);
}

void MembersPaneModel::startInvite() {
  // Each sheet starts with an empty address, while the role chosen last time is kept.
  email_.clear();
  inviting_ = true;
  Q_EMIT changed();
}

void MembersPaneModel::cancelInvite() {
  if (!inviting_) return;
  inviting_ = false;
  Q_EMIT changed();
}

void MembersPaneModel::chooseInviteRole(int index) {
  if (index < 0 || index >= static_cast<int>(kMemberRoles.size())) return;
  role_ = kMemberRoles[static_cast<std::size_t>(index)];
  Q_EMIT changed();
}

void MembersPaneModel::invite() {
  // sending_ is among the conditions so that a second trigger during the request does nothing.
  if (!settings_ || !inviting_ || !can_invite() || sending_) return;
  auto session = settings_->app().session();
  // Has to come before sending_ is set: returning after it would leave the flag on and block later
  // invites, since only the callback below clears it.
  if (!session) return;
  // Return in the field and the sheet's default action send one invite.
  sending_ = true;
  // The invite, and the step of the launcher's list it completes, run to
  // their end also when the pane goes.
  detail::hand_off<std::optional<std::string>>(
      &settings_->app(), this,
      [](std::shared_ptr<ostravane_kit::OstravaneSession> session, Prefs prefs, std::string space,
         std::string email,
         std::string role) -> boost::asio::awaitable<std::optional<std::string>> {
        auto added = co_await session->core().add_member(std::move(space), std::move(email),
                                                         std::move(role));
        // The error travels back as text, with an empty optional for success; the step is marked
        // only after the core has accepted the member.
        if (!added) co_return error_message(added.error());
        (void)prefs.set_bool(kInviteStep, true);
        co_return std::nullopt;
      }(std::move(session), settings_->prefs(), space_id_, email_.toStdString(), role_),
      [this](std::optional<std::string> failure) {
        // Runs only if the pane is still there, and clears the flag for both outcomes, so that a
        // failed invite can be sent again.
        sending_ = false;
        if (failure) {
          // The sheet stays open with its address, ready for another try.
          error_ = std::move(failure);
          Q_EMIT changed();
          return;
        }
        email_.clear();
        inviting_ = false;
        Q_EMIT changed();
        load();
      },
      "invite");
}

// The common end of a role change and a removal: a failure is shown and the rows stay as they are,
// a success fetches the list again, so the rows show what the core reports.
void MembersPaneModel::after_change(const std::optional<std::string>& failure) {
  if (failure) {
    error_ = failure;
    Q_EMIT changed();
  } else {
    load();
  }
}

void MembersPaneModel::setRole(const QString& user_id, int role_index) {
  if (!settings_ || role_index < 0 || role_index >= static_cast<int>(kMemberRoles.size())) return;
  auto session = settings_->app().session();
  if (!session) return;
  // The space's id is copied now, so the change goes to the space shown at the click even if
  // another is chosen meanwhile.
  detail::hand_off<std::optional<std::string>>(
      &settings_->app(), this,
      [](std::shared_ptr<ostravane_kit::OstravaneSession> session, std::string space,
         std::string user,
         std::string role) -> boost::asio::awaitable<std::optional<std::string>> {
        auto set = co_await session->core().set_member_role(std::move(space), std::move(user),
                                                            std::move(role));
        if (!set) co_return error_message(set.error());
        co_return std::nullopt;
      }(std::move(session), space_id_, user_id.toStdString(),
                           std::string(kMemberRoles[static_cast<std::size_t>(role_index)])),
      [this](std::optional<std::string> failure) { after_change(failure); }, "member role");
}

void MembersPaneModel::remove(const QString& user_id) {
  if (!settings_) return;
  auto session = settings_->app().session();
  if (!session) return;
  // Takes the same way as setRole: the app model keeps the request running, and the pane, if still
  // there, gets the outcome in after_change.
  detail::hand_off<std::optional<std::string>>(
      &settings_->app(), this,
      [](std::shared_ptr<ostravane_kit::OstravaneSession> session, std::string space,
         std::string user) -> boost::asio::awaitable<std::optional<std::string>> {
        auto removed = co_await session->core().remove_member(std::move(space), std::move(user));
        if (!removed) co_return error_message(removed.error());
        co_return std::nullopt;
      }(std::move(session), space_id_, user_id.toStdString()),
      [this](std::optional<std::string> failure) { after_change(failure); }, "remove member");
}

void MembersPaneModel::setSharePresence(bool on) {
  if (!settings_ || !presence_enabled()) return;
  settings_->app().set_share_presence(on);
}

QVariantList MembersPaneModel::menu(const QString& user_id) const {
  const auto id = user_id.toStdString();
  const auto it =
      std::ranges::find_if(members_, [&](const FfiMember& m) { return m.user.id == id; });
  // The member may have left the list since the menu was asked for; the menu is then empty.
  if (it == members_.end()) return {};
  QVariantList out;
  for (std::size_t i = 0; i < kMemberRoles.size(); ++i) {
    const bool current = kMemberRoles[i] == it->role;
    // The tick marks the member's present role, and the other titles are indented with spaces. The
    // action carries the role's index in kMemberRoles, so the third role gives "role:2".
    out << QVariantMap{{"title", (current ? QStringLiteral("✓ ") : QStringLiteral("    ")) +
                                     member_role_label(kMemberRoles[i])},
                       {"action", "role:" + QString::number(i)}};
  }
  // An entry with neither title nor action parts the roles from the removal; trigger does nothing
  // for it.
  out << QVariantMap{{"title", QString()}, {"action", QString()}};
  out << QVariantMap{
      {"title", q(localized("Remove from Space"))}, {"action", "remove"}, {"destructive", true}};
  return out;
}

void MembersPaneModel::trigger(const QString& user_id, const QString& action) {
  if (action == "remove") {
    remove(user_id);
  } else if (action.startsWith("role:")) {
    // Reads the index after the five characters of "role:", so "role:2" gives 2. setRole checks it
    // against the table before using it.
    setRole(user_id, action.mid(5).toInt());
  }
}

}  // namespace ostravane_app
