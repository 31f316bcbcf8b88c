// The rows of the launcher's routes and what their actions do, and the
// drive and team loaders over FakeCore.

#include "launcher_test_support.hpp"
#include "ostravane_app/launcher_model.hpp"

namespace ostravane_app {
namespace {

using Kind = LauncherRoute::Kind;
using ostravane_bindings::CallError;
using ostravane_bindings::CallResult;
using ostravane_ffi::FfiError;
using ostravane_ffi::FfiMember;
using ostravane_ffi::FfiTransfer;
using ostravane_testing::pump_until;
using testing::space;

// An empty name is a case of its own: rows and drive owners then show the email address instead,
// as for u_3 and u_9 below.
FfiMember member(std::string id, std::string name, std::string email, std::string role) {
  FfiMember m;
  m.user.id = std::move(id);
  m.user.display_name = std::move(name);
  m.user.email = std::move(email);
  m.role = std::move(role);
  return m;
}

// The titles keep the order of the actions, so a comparison also checks the positions that the
// tests rely on when they run an action by its index.
std::vector<std::string> action_titles(const LauncherItem& item) {
  std::vector<std::string> out;
  for (const auto& a : item.actions) out.push_back(a.title);
  return out;
}

// The handlers set in script() read the fields below at the time of each call. A test can
// therefore fill or change them after the core is made, as long as it does so before the call for
// show() that sends the requests.
class LauncherRoutesTest : public testing::LauncherTest {
 protected:
  // Answers still running on the host's pool read this fixture's members:
  // they end, and later ones go unscripted, before the members go.
  ~LauncherRoutesTest() override { maker_.retire(); }

  // The base class scripts the core first, and the handlers for members, plans, owners and
  // organisations are set after it.
  void script(ostravane_bindings::FakeCore& core) override {
    LauncherTest::script(core);
    // A space without an entry in members_ answers with the failure "offline". Tests use this to
    // make the request fail for one space while the others succeed; an entry holding an empty list
    // would be a success instead.
    core.ops.members.handle([this](const std::string& id) -> CallResult<std::vector<FfiMember>> {
      if (auto it = members_.find(id); it != members_.end()) return it->second;
      return std::unexpected(failure("offline"));
    });
    core.ops.space_plans.handle(
        [this]() -> CallResult<std::vector<ostravane_ffi::FfiPlan>> { return plans_; });
    core.ops.space_owners.handle(
        [this]() -> CallResult<std::vector<ostravane_ffi::FfiSpaceOwner>> { return owners_; });
    core.ops.orgs.handle([this]() -> CallResult<std::vector<ostravane_ffi::FfiOrg>> {
      if (orgs_fail_) return std::unexpected(failure("offline"));
      return orgs_;
    });
  }
  std::vector<std::string> section_titles() { return titles(); }

  // Keyed by space id, in the order the core answers. A missing key means a failed request, not a
  // space without members.
  std::map<std::string, std::vector<FfiMember>> members_;
  // Starts as a successful answer with no plans. Being a CallResult, it could also hold a failure,
  // which owners_ cannot.
  CallResult<std::vector<ostravane_ffi::FfiPlan>> plans_ = std::vector<ostravane_ffi::FfiPlan>{};
  std::vector<ostravane_ffi::FfiSpaceOwner> owners_;
  std::vector<ostravane_ffi::FfiOrg> orgs_;
  // Makes the organisations request fail whatever orgs_ holds, so that a failure can be told apart
  // from an empty list.
  bool orgs_fail_ = false;
};

TEST_F(LauncherRoutesTest, TransferActionsByDirectionAndState) {
  open_panel();
  // The node flag decides whether the transfer names a file at all. Without node_id there is
  // nothing to reveal, which is why the paused case expects no "Show in Finder".
  auto t = [](std::string direction, std::string state, bool node, bool cancellable) {
    FfiTransfer x;
    x.id = "x";
    x.space_id = "sp_1";
    x.name = "cut.mov";
    x.direction = std::move(direction);
    x.state = std::move(state);
    if (node) x.node_id = "n1";
    x.cancellable = cancellable;
    return x;
  };
  struct Case {
    FfiTransfer transfer;
    std::vector<std::string> actions;
    std::string primary;
  };
  // The primary label is the title of the first action, and "Show" when there are no actions. A
  // failed upload still offers "Pause" ahead of the retry, while a failed download offers no
  // "Pause", so the same state gives two different primaries. A cancelled transfer has no actions
  // even though it names a file.
  const std::vector<Case> cases = {
      {t("up", "active", true, true), {"Pause", "Show in Finder", "Cancel Upload"}, "Pause"},
      {t("up", "paused", false, false), {"Resume"}, "Resume"},
      {t("up", "failed", true, false),
       {"Pause", "Retry Failed Uploads", "Show in Finder"},
       "Pause"},
      {t("down", "failed", true, false),
       {"Retry Failed Uploads", "Show in Finder"},
       "Retry Failed Uploads"},
      {t("up", "done", true, false), {"Show in Finder"}, "Show in Finder"},
      {t("up", "cancelled", true, false), {}, "Show"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transfer.direction + " " + c.transfer.state);
    const auto item = launcher().transfer_item(c.transfer);
    EXPECT_EQ(action_titles(item), c.actions);
    EXPECT_EQ(item.primary, c.primary);
    EXPECT_EQ(item.id, "t-x");
    item.run();  // harmless without actions
  }
  // The cancel alert: only its first button cancels.
  const auto item = launcher().transfer_item(cases[0].transfer);
  // Index 2 is "Cancel Upload" in the first case, an active upload that is cancellable.
  EXPECT_TRUE(item.actions[2].destructive);
  const int hidden = panel_->order_outs;
  // The answers are used in order, one for each alert: first button 1, "Keep Uploading", then
  // button 0, which confirms. The handler counts the calls, so the first run must leave the count
  // at 0 and the second must bring it to 1.
  alerts_->answers = {{.button = 1}, {.button = 0}};
  int cancels = 0;
  maker_.core()->ops.cancel_transfer.handle([&](const std::string&) -> CallResult<bool> {
    ++cancels;
    return true;
  });
  item.actions[2].run();
  // Nothing signals that a call was not made, so pending work is run through before the count is
  // checked.
  settle();
  EXPECT_EQ(cancels, 0);
  item.actions[2].run();
  EXPECT_TRUE(pump_until([&] { return cancels == 1; }));
  ASSERT_EQ(alerts_->shown.size(), 2u);
  EXPECT_EQ(alerts_->shown[0].title, "Cancel the upload of “cut.mov”?");
  EXPECT_EQ(alerts_->shown[0].buttons.at(1), "Keep Uploading");
  // Neither answer hides the panel: the count is still the one taken before both alerts.
  EXPECT_EQ(panel_->order_outs, hidden);
}

TEST_F(LauncherRoutesTest, ClipboardSectionsAndActions) {
  open_panel();
  auto& m = launcher();
  auto clip = [](std::string id, ClipEntry::Kind kind, std::optional<std::string> text,
                 bool pinned = false) {
    ClipEntry e;
    e.id = std::move(id);
    e.kind = kind;
    e.text = std::move(text);
    e.pinned = pinned;
    // The date lies 120'000 ms before the same instant that RelativeTimes uses as now; 120'000 /
    // 60'000 gives the "2 min. ago" expected below.
    e.date = 1'700'000'000'000 - 120'000;
    return e;
  };
  // Trimming the whole text gives "first line \nsecond". Its first line then still ends in a
  // blank, and the title below keeps that blank.
  auto a = clip("a", ClipEntry::Kind::text, "\n  first line \nsecond");
  a.app_name = "Editor";
  const auto b = clip("b", ClipEntry::Kind::link, "  https://example.com/x \n");
  const auto c = clip("c", ClipEntry::Kind::image, std::nullopt);
  auto d = clip("d", ClipEntry::Kind::files, std::nullopt);
  d.files = std::vector<std::filesystem::path>{"/tmp/one.txt", "/tmp/two.txt"};
  // Nothing is pinned yet, so the route shows a single section without the "Pinned" and "Recent"
  // headings.
  clipboard_->set_entries({a, b, c, d});
  m.show(LauncherRoute::of(Kind::clipboard));
  EXPECT_EQ(section_titles(), std::vector<std::string>{"-"});
  const auto rows = m.items();
  ASSERT_EQ(rows.size(), 4u);
  // The whole text is trimmed, not its first line.
  EXPECT_EQ(rows[0].title, "first line ");
  EXPECT_EQ(rows[0].accessory, "2 min. ago");
  EXPECT_EQ(rows[3].title, "2 files");
  EXPECT_EQ(action_titles(rows[0]), (std::vector<std::string>{"Paste", "Copy", "Pin", "Delete"}));
  // The action that depends on the kind of entry sits at index 2, between "Copy" and "Pin". That
  // moves "Pin" from index 2 in a text row to index 3 in a link row.
  EXPECT_EQ(action_titles(rows[1]),
            (std::vector<std::string>{"Paste", "Copy", "Open Link", "Pin", "Delete"}));
  EXPECT_EQ(rows[2].actions[2].title, "Copy Text from Image");
  EXPECT_EQ(rows[3].actions[2].title, "Show in Finder");

  // Pins split the list; all pinned leaves "Recent" empty.
  rows[1].actions[3].run();
  EXPECT_EQ(section_titles(), (std::vector<std::string>{"Pinned", "Recent"}));
  // The pinned entry is now the first row of the route, but the earlier copy in rows keeps its old
  // order. The steps below can therefore still use rows[1] for the link.
  EXPECT_EQ(m.sections()[0].items[0].id, "clip-b");
  EXPECT_EQ(m.sections()[0].items[0].actions[3].title, "Unpin");
  // The rows are read again for each id, because every pin regroups the list. The action is found
  // by its title, since its index differs between kinds of entry; a row already pinned says
  // "Unpin" and would be passed over.
  for (const auto& id : {"a", "c", "d"}) {
    for (const auto& row : m.items()) {
      if (row.id != std::string("clip-") + id) continue;
      for (const auto& a : row.actions) {
        if (a.title == "Pin") a.run();
      }
    }
  }
  const auto all_pinned = m.sections();
  EXPECT_EQ(all_pinned[0].items.size(), 4u);
  EXPECT_TRUE(all_pinned[1].items.empty());

  // The query matches the source application too.
  search_->set_query(" editor ");
  // Only entry a has an application name. The query " editor " finds it through "Editor", so
  // blanks around the query and case do not count here either.
  ASSERT_EQ(m.items().size(), 1u);
  EXPECT_EQ(m.items()[0].id, "clip-a");
  search_->set_query("");

  // Open Link opens the trimmed address; Show in Finder selects both files.
  rows[1].actions[2].run();
  EXPECT_EQ(workspace_->opened.back(), QUrl("https://example.com/x"));
  rows[3].actions[2].run();
  EXPECT_EQ(workspace_->selected.back(), *d.files);

  // Text from an image: found, then none.
  const int hidden = panel_->order_outs;
  // The recognised text reaches the pasteboard later than run() returns, hence the wait. A success
  // also hides the panel once.
  clipboard_->recognized = "WORDS";
  rows[2].actions[2].run();
  EXPECT_TRUE(
      pump_until([&] { return pasteboard_->text() == std::optional<std::string>("WORDS"); }));
  EXPECT_EQ(panel_->order_outs, hidden + 1);
  clipboard_->recognized.reset();
  // A known text is put on the pasteboard first, so that a run which finds nothing would be
  // noticed if it overwrote or emptied it.
  pasteboard_->set_text("kept");
  rows[2].actions[2].run();
  EXPECT_TRUE(pump_until([&] { return app().last_error().has_value(); }));
  EXPECT_EQ(app().last_error(), "No text found in the image.");
  EXPECT_EQ(pasteboard_->text(), "kept");

  // Copy the selected entry; delete one.
  m.copy_selected_clip();
  // The selection was not moved in this test, so the selected entry is the first row, whichever
  // entry that is after the pinning.
  EXPECT_EQ(clipboard_->calls.back(), "copy " + m.items()[0].clip->id);
  // "Delete" is the last action of the row, so back() finds it whether or not the row has an
  // action for its kind. One of the four entries goes.
  m.items()[0].actions.back().run();
  EXPECT_EQ(clipboard_->entries().size(), 3u);
}

// The current time is passed in, so the results do not depend on a clock. A negative difference
// lies in the past.
TEST_F(LauncherRoutesTest, RelativeTimes) {
  const std::int64_t now = 1'700'000'000'000;
  struct Case {
    std::int64_t delta_ms;
    std::string text;
  };
  // Parts of a unit are dropped, not rounded: 90'000 ms is a minute and a half and reads "in 1
  // min.", and 400 days read as 1 year. A difference of 0 counts as the future. The LL suffix
  // matters for 400 days, since 34'560'000'000 ms does not fit a 32-bit int.
  const std::vector<Case> cases = {
      {-5'000, "5 sec. ago"},
      {-3 * 60'000, "3 min. ago"},
      {-2 * 3'600'000, "2 hr. ago"},
      {-86'400'000, "1 day ago"},
      {-3 * 86'400'000LL, "3 days ago"},
      {-14 * 86'400'000LL, "2 wk. ago"},
      {-400 * 86'400'000LL, "1 yr. ago"},
      {90'000, "in 1 min."},
      {0, "in 0 sec."},
  };
  for (const auto& c : cases) EXPECT_EQ(relative_time(now + c.delta_ms, now), c.text);
}

TEST_F(LauncherRoutesTest, ActivityRows) {
  open_panel();
  auto& m = launcher();
  std::vector<ostravane_ffi::FfiNotification> notes;
  // Eleven notes are one more than the section shows, so the count of 10 below proves the limit.
  // Only note 0 is unread, which gives it the "bell.badge" symbol.
  for (int i = 0; i < 11; ++i) {
    ostravane_ffi::FfiNotification n;
    n.id = std::to_string(i);
    n.text = "Note " + std::to_string(i);
    n.created_at_ms = now_ms_ - 60'000;
    n.read = i > 0;
    notes.push_back(n);
  }
  // Only note 0 points at a file. This is what makes opening it hide the panel at the end of the
  // test.
  notes[0].space_id = "sp_1";
  notes[0].node_id = "n1";
  app().set_notifications(notes);
  m.show(LauncherRoute::of(Kind::activity));
  auto sections = m.sections();
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].items.size(), 10u);
  EXPECT_EQ(sections[0].items[0].icon.symbol, "bell.badge");
  EXPECT_EQ(sections[0].items[1].icon.symbol, "bell");
  EXPECT_EQ(sections[1].title, "Changes");
  search_->set_query("nothing like it");
  // A query that matches nothing leaves both headings in place. "Notifications" goes only when the
  // list itself is empty, as the last check shows.
  EXPECT_EQ(section_titles(), (std::vector<std::string>{"Notifications", "Changes"}));
  search_->set_query("");

  // Opening marks read, then refreshes the list.
  int marked = 0;
  maker_.core()->ops.mark_notification_read.handle([&](const std::string& id) -> CallResult<void> {
    EXPECT_EQ(id, "0");
    ++marked;
    return std::unexpected(failure("offline"));  // a failure still refreshes
  });
  int refreshed = 0;
  // The count of marks is checked inside the handler, which proves the order: the mark was sent
  // before the list was asked for. The empty answer then replaces all eleven notes.
  maker_.core()->ops.notifications.handle(
      [&](const bool&) -> CallResult<std::vector<ostravane_ffi::FfiNotification>> {
        EXPECT_EQ(marked, 1);
        ++refreshed;
        return std::vector<ostravane_ffi::FfiNotification>{};
      });
  m.items()[0].run();
  EXPECT_EQ(panel_->order_outs, 1);  // it names a file
  EXPECT_TRUE(pump_until([&] { return refreshed == 1; }));
  EXPECT_TRUE(pump_until([&] { return app().notifications().empty(); }));
  EXPECT_EQ(section_titles(), std::vector<std::string>{"Changes"});
}

TEST_F(LauncherRoutesTest, DriveRowsAndActions) {
  open_panel();
  auto& m = launcher();
  app().set_spaces({space("sp_1", "Studio", "manager"), space("sp_2", "Archive", "viewer")});
  plans_ = std::vector<ostravane_ffi::FfiPlan>{{.space_id = "sp_1", .storage_used = 2'000'000},
                                               {.space_id = "sp_2", .storage_used = 0}};
  // sp_1 has no owner entry, so its row falls back to the user's role, "Manager". The owner of
  // sp_2 is looked up among its members and has no display name, so the email address stands in.
  owners_ = {{.space_id = "sp_2", .owner_id = "u_9", .org_id = std::nullopt}};
  members_["sp_2"] = {member("u_9", "", "bo@example.com", "manager")};
  m.show(LauncherRoute::of(Kind::spaces));
  // Sizes and owners arrive after the route is shown. Rows read before this wait would lack them.
  EXPECT_TRUE(pump_until([&] { return !m.drive_info().empty(); }));
  auto sections = m.sections();
  ASSERT_EQ(section_titles(), std::vector<std::string>{"Mounted"});
  const auto& rows = sections[0].items;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].subtitle, "Manager");
  EXPECT_EQ(rows[0].accessory, ostravane_platform::format_byte_count(2'000'000));
  EXPECT_EQ(rows[1].subtitle, "Shared by bo@example.com");
  EXPECT_EQ(rows[1].accessory, std::nullopt);  // a size of 0
  EXPECT_EQ(rows[2].id, "space-new");
  EXPECT_EQ(action_titles(rows[0]), (std::vector<std::string>{"Open in Finder", "Unmount",
                                                              "Upload Files Here…", "Members…"}));
  search_->set_query("shared");
  EXPECT_EQ(ids(), (std::vector<std::string>{"space-sp_2", "space-new"}));
  search_->set_query("");

  // Unmount asks first; only its first button acts.
  alerts_->answers = {{.button = 1}, {.button = 0}};
  rows[1].actions[1].run();
  settle();
  EXPECT_TRUE(app().unmounted_space_ids().empty());
  rows[1].actions[1].run();
  EXPECT_TRUE(pump_until([&] { return app().unmounted_space_ids().contains("sp_2"); }));
  EXPECT_EQ(section_titles(), (std::vector<std::string>{"Mounted", "Not Mounted"}));
  const auto unmounted = m.sections()[1].items[0];
  EXPECT_EQ(unmounted.primary, "Mount");

  // Open in Finder on an unmounted space mounts it, then looks for its
  // folder ten times, 300 ms apart, before revealing it anyway.
  int lookups = 0;
  // An empty answer means the folder is not there yet. Giving it every time makes the launcher use
  // up all its attempts.
  space_root_ = [&](std::string) -> boost::asio::awaitable<std::optional<std::filesystem::path>> {
    ++lookups;
    co_return std::nullopt;
  };
  // The launcher is dropped so that the next launcher() call makes a new one, after space_root_
  // has been replaced. The reference m belongs to the old one and must not be used below this
  // line.
  launcher_.reset();
  // In the row of an unmounted space "Open in Finder" is the second action; in a mounted row it is
  // the first.
  launcher().space_item(space("sp_2", "Archive", "viewer"), false).actions[1].run();
  EXPECT_TRUE(pump_until([&] { return lookups == 1; }));
  EXPECT_FALSE(app().unmounted_space_ids().contains("sp_2"));
  EXPECT_EQ(prefs_.boolean("getStarted.browse"), true);
  // The first lookup needs no time to pass; the other nine each follow a step of 300 ms, 2'700 ms
  // in all. Each lookup is awaited before the clock moves on, or the clock could run ahead of a
  // wait that has not begun.
  for (int i = 2; i <= 10; ++i) {
    scheduler_->advance(std::chrono::milliseconds(300));
    EXPECT_TRUE(pump_until([&] { return lookups == i; }));
  }
  // One more interval and then a much longer one: an eleventh lookup would show up here.
  scheduler_->advance(std::chrono::milliseconds(300));
  settle();
  scheduler_->advance(std::chrono::milliseconds(3000));
  settle();
  EXPECT_EQ(lookups, 10);

  // A new space: blanks create nothing; a name does.
  std::vector<std::string> created;
  maker_.core()->ops.create_space.handle(
      [&](const std::string& name) -> CallResult<ostravane_ffi::FfiSpace> {
        created.push_back(name);
        return space("sp_3", name);
      });
  // Both answers press the first button, so only the text differs. " \t " is empty once trimmed
  // and creates nothing, while "  Film  " is sent as "Film".
  alerts_->answers = {{.button = 0, .text = " \t "}, {.button = 0, .text = "  Film  "}};
  launcher().new_space();
  settle();
  EXPECT_TRUE(created.empty());
  launcher().new_space();
  EXPECT_TRUE(pump_until([&] { return created.size() == 1; }));
  EXPECT_EQ(created[0], "Film");
}

TEST_F(LauncherRoutesTest, TeamRowsAndActions) {
  open_panel();
  auto& m = launcher();
  app().set_spaces({space("sp_1", "Studio", "manager"), space("sp_2", "Archive", "editor")});
  members_["sp_1"] = {member("u_1", "Ada", "ada@example.com", "manager"),
                      member("u_2", "bo", "bo@example.com", "viewer"),
                      member("u_3", "", "cy@example.com", "editor")};
  members_["sp_2"] = {member("u_2", "bo", "bo@example.com", "editor")};
  m.show(LauncherRoute::of(Kind::team));
  // Until the members arrive the heading says so. The first section, which holds the invitation
  // row, is there from the start.
  EXPECT_EQ(section_titles(), (std::vector<std::string>{"-", "People (loading…)"}));
  EXPECT_TRUE(pump_until([&] { return m.team_loaded(); }));
  // People are ordered by the name shown, then by space: both rows of u_2 come first, Archive
  // before Studio, then the one shown by email address. The user's own row comes last, although
  // its name would sort first.
  EXPECT_EQ(ids(), (std::vector<std::string>{"team-invite", "team-sp_2-u_2", "team-sp_1-u_2",
                                             "team-sp_1-u_3", "team-sp_1-u_1"}));
  auto rows = m.items();
  EXPECT_EQ(rows[4].title, "Ada (You)");
  EXPECT_EQ(rows[3].title, "cy@example.com");
  EXPECT_EQ(rows[3].accessory, std::nullopt);
  EXPECT_EQ(rows[2].subtitle, "Viewer · Studio");
  // Change Role only where the user manages, never on their own entry.
  EXPECT_EQ(action_titles(rows[1]), (std::vector<std::string>{"Copy Email", "Team Settings…"}));
  EXPECT_EQ(action_titles(rows[2]),
            (std::vector<std::string>{"Copy Email", "Change Role…", "Team Settings…"}));
  EXPECT_EQ(action_titles(rows[4]), (std::vector<std::string>{"Copy Email", "Team Settings…"}));
  search_->set_query("bo@example");
  EXPECT_EQ(ids(), (std::vector<std::string>{"team-sp_2-u_2", "team-sp_1-u_2"}));
  search_->set_query("");

  // An unchanged role sends nothing; a new one sends and reloads.
  std::vector<std::string> sent;
  maker_.core()->ops.set_member_role.handle([&](const std::string& space, const std::string& user,
                                                const std::string& role) -> CallResult<FfiMember> {
    sent.push_back(space + " " + user + " " + role);
    return member(user, "bo", "bo@example.com", role);
  });
  // The alert opens with the member's present role chosen. The first answer keeps "viewer" and so
  // changes nothing; the second picks "manager".
  alerts_->answers = {{.button = 0, .chosen = "viewer"}, {.button = 0, .chosen = "manager"}};
  rows[2].actions[1].run();
  EXPECT_EQ(alerts_->shown.back().chosen, "viewer");
  settle();
  EXPECT_TRUE(sent.empty());
  // The reload asks for the members of each of the two spaces, hence two more calls than counted
  // here.
  const auto loads = maker_.core()->ops.members.count();
  rows[2].actions[1].run();
  EXPECT_TRUE(pump_until([&] { return maker_.core()->ops.members.count() == loads + 2; }));
  EXPECT_EQ(sent, std::vector<std::string>{"sp_1 u_2 manager"});

  // The invitation: without an "@" nothing is sent.
  std::vector<std::string> invited;
  maker_.core()->ops.add_member.handle([&](const std::string& space, const std::string& email,
                                           const std::string& role) -> CallResult<FfiMember> {
    invited.push_back(space + " " + email + " " + role);
    return std::unexpected(failure("offline"));
  });
  // The first choice is the position of the space in the list offered, so "0" means sp_1, and the
  // second is the role. The address is trimmed before it is sent.
  alerts_->answers = {
      {.button = 0, .text = "dee", .chosen = "0", .second_chosen = "viewer"},
      {.button = 0, .text = " dee@example.com ", .chosen = "0", .second_chosen = "viewer"}};
  m.items()[0].run();
  settle();
  EXPECT_TRUE(invited.empty());
  EXPECT_EQ(alerts_->shown.back().choices.size(), 1u);  // the managed space only
  m.items()[0].run();
  EXPECT_TRUE(pump_until([&] { return app().last_error().has_value(); }));
  EXPECT_EQ(invited, std::vector<std::string>{"sp_1 dee@example.com viewer"});
  EXPECT_EQ(app().last_error(), "offline");
  // A failed invitation reports its error and leaves the getting-started step unmarked.
  EXPECT_EQ(prefs_.boolean("getStarted.invite"), std::nullopt);

  // Managing no space: the settings' team pane instead.
  app().set_spaces({space("sp_2", "Archive", "editor")});
  m.invite_someone();
  EXPECT_EQ(app().settings_pane(), SettingsPane::team);
}

TEST_F(LauncherRoutesTest, DriveOwnersByPrecedence) {
  open_panel();
  auto& m = launcher();
  app().set_spaces({space("sp_1", "A"), space("sp_2", "B"), space("sp_3", "C"), space("sp_4", "D"),
                    space("sp_5", "E")});
  // Two organisations share an id; the first one in the list gives the name.
  orgs_ = {{.id = "o1", .name = "Acme"}, {.id = "o1", .name = "Later"}};
  owners_ = {{.space_id = "sp_1", .owner_id = "u_1", .org_id = "o1"},          // org, even own
             {.space_id = "sp_2", .owner_id = "u_1", .org_id = std::nullopt},  // own
             {.space_id = "sp_3", .owner_id = "u_7", .org_id = "o9"},  // unknown org: the person
             {.space_id = "sp_4", .owner_id = "u_8", .org_id = std::nullopt},   // members fail
             {.space_id = "sp_5", .owner_id = "u_6", .org_id = std::nullopt}};  // from the team
  // The other three spaces have no members entry, so their requests fail and the loaded team
  // covers just sp_3 and sp_5.
  members_["sp_3"] = {member("u_7", "Cy", "cy@example.com", "manager")};
  members_["sp_5"] = {member("u_6", "Di", "di@example.com", "manager")};
  plans_ = std::vector<ostravane_ffi::FfiPlan>{{.space_id = "sp_2", .storage_used = 10}};
  m.show(LauncherRoute::of(Kind::team));
  EXPECT_TRUE(pump_until([&] { return m.team_loaded(); }));
  // Counted after the team has loaded, so that the check at the end sees only the calls made for
  // the drives.
  const auto member_calls = maker_.core()->ops.members.count();
  m.show(LauncherRoute::of(Kind::spaces));
  EXPECT_TRUE(pump_until([&] { return !m.drive_info().empty(); }));
  using Info = LauncherModel::DriveInfo;
  // A space appears here if it has a size or someone to name. sp_2 is the user's own and has a
  // size alone; sp_4 has neither, because its owner could not be looked up, and is missing
  // altogether.
  EXPECT_EQ(m.drive_info(), (std::map<std::string, Info>{
                                {"sp_1", Info{std::nullopt, "Acme"}},
                                {"sp_2", Info{10, std::nullopt}},
                                {"sp_3", Info{std::nullopt, "Cy"}},
                                {"sp_5", Info{std::nullopt, "Di"}},
                            }));
  // The loaded team answers for sp_3 and sp_5; only sp_4 is asked for.
  EXPECT_EQ(maker_.core()->ops.members.count(), member_calls + 1);
}

TEST_F(LauncherRoutesTest, LoadersWithoutASessionAndWithFailures) {
  auto& m = launcher();  // the app model never started: no session
  app().set_spaces({space("sp_1", "A")});
  m.show(LauncherRoute::of(Kind::spaces));
  m.show(LauncherRoute::of(Kind::team));
  settle();
  EXPECT_TRUE(m.drive_info().empty());
  EXPECT_FALSE(m.team_loaded());

  open_panel();
  // A failing organisations request counts as none; a space whose members
  // fail is left out, and the others keep the spaces' order.
  app().set_spaces({space("sp_1", "A"), space("sp_2", "B"), space("sp_3", "C")});
  // sp_2 gets no entry, so its members request fails.
  members_["sp_1"] = {member("u_1", "Ada", "ada@example.com", "manager")};
  members_["sp_3"] = {member("u_5", "Ed", "ed@example.com", "viewer"),
                      member("u_4", "Al", "al@example.com", "viewer")};
  orgs_fail_ = true;
  // The owner entry names an organisation, but the organisations request fails, so no name is
  // found for "o1" and the drive falls back to the person, u_5.
  owners_ = {{.space_id = "sp_3", .owner_id = "u_5", .org_id = "o1"}};
  for (int i = 0; i < 5; ++i) m.move(1);
  m.show(LauncherRoute::of(Kind::team));
  EXPECT_TRUE(pump_until([&] { return m.team_loaded(); }));
  std::vector<std::string> order;
  for (const auto& e : m.team()) order.push_back(e.space.id + "/" + e.member.user.id);
  // team() keeps the order of the answers, u_5 before u_4. Sorting by name is left to the rows, as
  // TeamRowsAndActions checks.
  EXPECT_EQ(order, (std::vector<std::string>{"sp_1/u_1", "sp_3/u_5", "sp_3/u_4"}));
  m.show(LauncherRoute::of(Kind::spaces));
  EXPECT_TRUE(pump_until([&] { return !m.drive_info().empty(); }));
  EXPECT_EQ(m.drive_info().at("sp_3").shared_by, "Ed");
}

}  // namespace
}  // namespace ostravane_app
