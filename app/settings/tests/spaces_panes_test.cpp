// The Spaces and Members panes without a display, over FakeCore, the app
// model's fixture, the file provider stand-in and the manual scheduler:
// the rows and their texts, the folder scans, the sheets, the menus, the
// member loads and operations, the presence switch and the keyed rows.

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <future>
#include <map>
#include <set>

#include "ostravane_app_settings/members_pane_model.hpp"
#include "ostravane_app_settings/spaces_pane_model.hpp"
#include "settings_test_support.hpp"

namespace ostravane_app {
namespace {

using ostravane_ffi::FfiMember;
using ostravane_ffi::FfiUser;
using ostravane_kit::DomainManager;
using ostravane_kit::DomainResult;
namespace fs = std::filesystem;

// Checks the two panes by what they ask of the core and what their rows then say. The handlers set
// in script() note each call in calls_ and answer from the fixture's fields, so a test sets a
// field, acts on the pane, pumps until the result shows and compares calls and rows as text.
// Folder lookups and one space's member list can be held back, which lets a test choose the order
// in which overlapping answers end. The last test works on the member list model alone and counts
// its signals.
FfiSpace space_as(std::string id, std::string name, std::string role) {
  FfiSpace s = space(std::move(id));
  s.name = std::move(name);
  s.role = std::move(role);
  return s;
}

FfiMember member(std::string id, std::string name, std::string role, bool agent = false) {
  FfiMember m;
  m.user.id = id;
  m.user.email = id + "@example.com";
  m.user.display_name = std::move(name);
  m.user.is_agent = agent;
  m.role = std::move(role);
  return m;
}

// Member handlers run off the test's thread: one of them can block on held_answer_ while the test
// goes on pumping. That is why the lists have a mutex and the presence value is atomic. A pane has
// to be bound to window() of this class for its lookups to be recorded and held.
class SpacesPanesTest : public SettingsTest {
 protected:
  ~SpacesPanesTest() override {
    // A test that stops early leaves the handler waiting, so it is let go here. The flag matters
    // because setting a promise twice throws.
    if (!held_members_.empty() && !released_) release_answer_.set_value();
    // Done in this destructor, while the fields the handlers use still exist; they are destroyed
    // before the base's destructor runs.
    maker_.retire();
  }

  void script(ostravane_bindings::FakeCore& core) override {
    SettingsTest::script(core);
    // The new space is returned but not put in spaces_, so the refresh that follows still brings
    // the old ids. The scan counts below depend on that.
    core.ops.create_space.handle([this](const std::string& name) -> CallResult<FfiSpace> {
      calls_.note("create_space '" + name + "'");
      if (!create_ok_) return std::unexpected(failure("the name is taken"));
      return space_as("sp_new", name, "manager");
    });
    core.ops.rename_space.handle(
        [this](const std::string& id, const std::string& name) -> CallResult<FfiSpace> {
          calls_.note("rename_space " + id + " '" + name + "'");
          return space_as(id, name, "manager");
        });
    core.ops.members.handle([this](const std::string& id) -> CallResult<std::vector<FfiMember>> {
      calls_.note("members " + id);
      // Waits after the call is noted, so a test can see that it has arrived, and before the lock
      // is taken, so the list of another space can still be answered meanwhile.
      if (id == held_members_) held_answer_.wait();
      std::lock_guard lock(members_mu_);
      if (members_fail_) return std::unexpected(failure("the list is gone"));
      return members_[id];
    });
    core.ops.add_member.handle([this](const std::string& id, const std::string& email,
                                      const std::string& role) -> CallResult<FfiMember> {
      calls_.note("add_member " + id + " '" + email + "' " + role);
      if (!change_ok_) return std::unexpected(failure("only managers can change members"));
      // The e-mail is kept exactly as the pane sent it, blanks included, and the member is
      // appended without a look for duplicates, so an invite sent twice would show as two rows.
      auto m = member("u_new", "", role);
      m.user.email = email;
      std::lock_guard lock(members_mu_);
      members_[id].push_back(m);
      return m;
    });
    core.ops.set_member_role.handle([this](const std::string& id, const std::string& user,
                                           const std::string& role) -> CallResult<FfiMember> {
      calls_.note("set_member_role " + id + " " + user + " " + role);
      if (!change_ok_) return std::unexpected(failure("only managers can change members"));
      std::lock_guard lock(members_mu_);
      // Changes the stored list, so the next members call returns the new role.
      for (auto& m : members_[id]) {
        if (m.user.id == user) m.role = role;
      }
      // This answer has no display name; the stored member keeps its own, which is what a reload
      // shows.
      return member(user, "", role);
    });
    core.ops.remove_member.handle(
        [this](const std::string& id, const std::string& user) -> CallResult<void> {
          calls_.note("remove_member " + id + " " + user);
          if (!change_ok_) return std::unexpected(failure("only managers can change members"));
          std::lock_guard lock(members_mu_);
          std::erase_if(members_[id], [&](const FfiMember& m) { return m.user.id == user; });
          return {};
        });
    core.ops.share_presence.handle([this] { return presence_.load(); });
    core.ops.set_share_presence.handle([this](const bool& on) -> CallResult<void> {
      calls_.note(on ? "set_share_presence on" : "set_share_presence off");
      // Leaves before presence_ is touched, so reading the core back gives the old value.
      if (!presence_ok_) return std::unexpected(failure("the setting cannot be stored"));
      presence_ = on;
      return {};
    });
  }

  // The window with the folder lookups going through `held_root`.
  SettingsWindowModel& window() {
    // Hides the base's window(), which is not virtual, but fills the same window_. The first call
    // builds it and later calls return that one until window_ is reset.
    if (!window_) {
      auto s = services();
      // The lambda is no coroutine itself: it hands over the fixture and the id as arguments,
      // which held_root's frame keeps while it is suspended.
      s.space_root = [this](std::string id) { return held_root(this, std::move(id)); };
      window_ = std::make_unique<SettingsWindowModel>(model(), std::move(s));
    }
    return *window_;
  }

  // The real lookup, held first for the ids in `hold_` until released.
  static boost::asio::awaitable<DomainResult<std::optional<fs::path>>> held_root(
      SpacesPanesTest* self, std::string id) {
    // Recorded before any wait, so lookups_ gives the order in which lookups start, not the order
    // in which they end.
    self->lookups_.push_back(id);
    if (self->hold_.contains(id)) {
      // Parks the callback under the id; the coroutine stays suspended until release() calls it.
      std::function<void(std::function<void()>)> wait = [self, id](std::function<void()> done) {
        self->held_[id] = std::move(done);
      };
      co_await until_called(std::move(wait));
    }
    co_return co_await DomainManager::root_url(id);
  }
  void release(const std::string& id) {
    // Taken out of hold_ first, so that later lookups of the same id pass straight through.
    hold_.erase(id);
    // The lookup may not have reached its wait yet. A failed ASSERT leaves this helper alone, not
    // the test that called it.
    ASSERT_TRUE(pump_until([&] { return held_.contains(id); }));
    // Moved out and erased before the call, because the call resumes the scan and that may change
    // held_ again.
    auto done = std::move(held_[id]);
    held_.erase(id);
    done();
  }

  // Registers a domain for each space (as the app model's sync does).
  void mount(std::vector<FfiSpace> spaces) {
    auto synced = run(DomainManager::sync(std::move(spaces)));
    ASSERT_TRUE(synced.has_value());
  }
  // A space's domain shows at `path`.
  void show_at(const std::string& id, fs::path path) {
    host_->set_visible_paths(DomainManager::domain_identifier(id),
                             [path](const auto&) { return std::optional(path); });
  }
  // The home that the rows shorten to "~": a folder at home()/Spaces/sp_2 reads "~/Spaces/sp_2".
  fs::path home() const { return xdg_.root() / "home"; }

  template <class Done>
  void settle(Done done) {
    ASSERT_TRUE(pump_until(done));
  }
  // Until the last scan started has replaced what the rows show.
  void settle_scan(SpacesPaneModel& pane) {
    // Needs a scan that has already begun, which holds right after set_settings.
    settle([&] { return !pane.scanning(); });
  }

  // Guards members_, which handlers read and change while a test may edit it.
  std::mutex members_mu_;
  std::map<std::string, std::vector<FfiMember>> members_;
  bool members_fail_ = false;
  // The answer for this space waits until `release_answer_` is set.
  std::string held_members_;
  std::promise<void> release_answer_;
  // Declared after release_answer_, from which it is initialised. Shared, so more than one call
  // can wait on the same release.
  std::shared_future<void> held_answer_ = release_answer_.get_future().share();
  bool released_ = false;
  bool create_ok_ = true;
  bool change_ok_ = true;
  std::atomic<bool> presence_ = false;
  bool presence_ok_ = true;
  std::vector<std::string> lookups_;
  std::set<std::string> hold_;
  std::map<std::string, std::function<void()>> held_;
};

// The rows of the Spaces pane as "name | detail", with "+rename" and
// "+copy" for the menu entries that depend on the space.
std::vector<std::string> space_rows(SpacesPaneModel& pane) {
  // The menu is asked for by id and read by action, so a row's text also shows whether its role
  // allows a rename and whether a folder was found.
  std::vector<std::string> out;
  for (const auto& row : pane.rows()->rows()) {
    std::string line = row.name.toStdString() + " | " + row.detail.toStdString();
    for (const auto& entry : pane.menu(QString::fromStdString(row.id))) {
      const auto action = entry.toMap()["action"].toString();
      if (action == "rename") line += " +rename";
      if (action == "copy") line += " +copy";
    }
    out.push_back(line);
  }
  return out;
}

// ---- The Spaces pane ----------------------------------------------------------

TEST(SpacesPathTest, HomeAbbreviatedOnlyAtAWholeFolder) {
  // The home has to match as a whole folder. "/home/adam" starts with the same letters as
  // "/home/ada" but stays as it is, a slash at the end of the home changes nothing, and a home of
  // "/" shortens nothing, though every absolute path starts with it.
  const fs::path home = "/home/ada";
  EXPECT_EQ(abbreviated_path("/home/ada/Spaces/Film", home), "~/Spaces/Film");
  EXPECT_EQ(abbreviated_path("/home/ada", home), "~");
  EXPECT_EQ(abbreviated_path("/home/adam/Film", home), "/home/adam/Film");
  EXPECT_EQ(abbreviated_path("/srv/Film", home), "/srv/Film");
  EXPECT_EQ(abbreviated_path("/home/ada/Film", "/home/ada/"), "~/Film");
  EXPECT_EQ(abbreviated_path("/Film", "/"), "/Film");
}

TEST_F(SpacesPanesTest, SummarySectionAndRowsBySignInSpacesAndFolders) {
  struct Row {
    const char* name;
    bool signed_in;
    std::vector<FfiSpace> spaces;
    std::vector<std::string> mounted;  // ids with a domain shown under the home
    const char* summary;
    const char* empty;
    bool can_create;
    std::vector<std::string> rows;
  };
  // The third case varies role and folder. "manager" gets a rename, while "Manager" reads the same
  // in the row but gets none, so the right depends on the exact spelling. The space with a folder
  // shows its path in place of the role.
  const std::vector<Row> table = {
      {"signed out, no spaces",
       false,
       {},
       {},
       "0 spaces · 0 in Finder",
       "Sign in to see your spaces.",
       false,
       {}},
      {"signed in, no spaces",
       true,
       {},
       {},
       "0 spaces · 0 in Finder",
       "No spaces yet. Create one to start sharing files.",
       true,
       {}},
      {"one space without a domain, one with",
       true,
       {space_as("sp_1", "Film", "manager"), space_as("sp_2", "Docs", "editor"),
        space_as("sp_3", "Notes", "Manager")},
       {"sp_2"},
       "3 spaces · 1 in Finder",
       "",
       true,
       {"Film | Manager · not in Finder yet +rename", "Docs | ~/Spaces/sp_2 +copy",
        "Notes | Manager · not in Finder yet"}},
  };
  // Started once; each case then replaces the user, the list and the domains, and a new pane
  // begins with a scan of its own.
  auto& m = started(true);
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    m.set_user(row.signed_in ? std::optional(user_) : std::nullopt);
    m.set_spaces(row.spaces);
    std::vector<FfiSpace> mounted;
    // Spaces left out here get no domain, which is what makes their rows read as not in Finder
    // yet.
    for (const auto& s : row.spaces) {
      if (std::ranges::find(row.mounted, s.id) != row.mounted.end()) mounted.push_back(s);
    }
    mount(mounted);
    for (const auto& id : row.mounted) show_at(id, home() / "Spaces" / id);
    SpacesPaneModel pane;
    pane.set_settings(&window());
    settle_scan(pane);
    EXPECT_EQ(pane.summary(), row.summary);
    EXPECT_EQ(pane.empty_text(), row.empty);
    EXPECT_EQ(pane.can_start_create(), row.can_create);
    EXPECT_EQ(space_rows(pane), row.rows);
  }
  // In Chinese: one text for the summary, the role looked up.
  ostravane_platform::set_text_locale("zh-Hans");
  // The spaces and domains are still those of the last case, so the counts are 3 and 1 again.
  SpacesPaneModel zh;
  zh.set_settings(&window());
  settle_scan(zh);
  EXPECT_EQ(zh.summary(), "3 个空间 · 1 个在访达中");
  EXPECT_EQ(zh.rows()->rows()[0].detail, "管理者 · 尚未在访达中");
  ostravane_platform::set_text_locale("en");
}

TEST_F(SpacesPanesTest, MenuActionsCopyOpenAndGoToMembers) {
  auto& m = started(true);
  m.set_spaces({space_as("sp_1", "Film", "manager"), space_as("sp_2", "Docs", "viewer")});
  // sp_2 gets no domain on purpose: its copy entry is missing, and triggering the action anyway
  // has to do nothing.
  mount({m.spaces()[0]});
  const fs::path folder = home() / "Spaces" / "Film";
  show_at("sp_1", folder);
  SpacesPaneModel pane;
  pane.set_settings(&window());
  settle_scan(pane);

  // Copy Path: the whole path, alone on the pasteboard.
  pasteboard_->set_text("before");
  pane.trigger("sp_1", "copy");
  EXPECT_EQ(pasteboard_->text(), folder.string());
  pane.trigger("sp_2", "copy");  // no folder: nothing changes
  EXPECT_EQ(pasteboard_->text(), folder.string());

  pane.trigger("sp_2", "web");
  ASSERT_EQ(workspace_->opened.size(), 1u);
  const QUrl opened = workspace_->opened[0];
  EXPECT_EQ(opened.path(), "/files/sp_2");
  // The address names the space in its path and carries nothing else.
  EXPECT_FALSE(opened.hasQuery());
  EXPECT_FALSE(opened.hasFragment());

  // Set to another pane first, so that the switch to the team pane can be seen.
  m.set_settings_pane(SettingsPane::spaces);
  pane.trigger("sp_2", "members");
  EXPECT_EQ(m.settings_pane(), SettingsPane::team);

  // Rename… fills the sheet with the current name; a viewer has none.
  const auto titles = [&](const char* id) {
    QStringList out;
    for (const auto& e : pane.menu(id)) out << e.toMap()["title"].toString();
    return out;
  };
  EXPECT_EQ(titles("sp_1"), (QStringList{"Rename…", "Members…", "Copy Path", "Open on the Web"}));
  EXPECT_EQ(titles("sp_2"), (QStringList{"Members…", "Open on the Web"}));
  pane.trigger("sp_1", "rename");
  EXPECT_TRUE(pane.renaming());
  EXPECT_EQ(pane.rename_text(), "Film");
  EXPECT_EQ(pane.rename_title(), "Rename Film");

  // Show in Finder: the file manager shows the folder.
  pane.showInFinder("sp_1");
  // The other menu actions above show their effect at once; this one needs the event loop before
  // the folder is selected.
  settle([&] { return workspace_->selected.size() == 1; });
  EXPECT_EQ(workspace_->selected[0], std::vector<fs::path>{folder});
}

TEST_F(SpacesPanesTest, ScansOnShowAfterACreateAndOnNewIdsButNotAfterARename) {
  auto& m = started(true);
  // Set in both places because the refresh after an operation answers from spaces_. With a
  // different list there, the refresh would bring new ids and a scan of its own.
  spaces_ = {space_as("sp_1", "Film", "manager")};
  m.set_spaces(spaces_);
  SpacesPaneModel pane;
  pane.set_settings(&window());
  // The first scan is counted before set_settings returns, without any pumping.
  EXPECT_EQ(pane.scans(), 1u);

  // A creation the list does not show yet: one scan, after it.
  pane.startCreate();
  pane.set_new_name(" Trip ");
  pane.create();
  // The sheet closes as soon as the creation is sent, before its answer.
  EXPECT_FALSE(pane.creating());
  // The refreshed list has the same ids, so it starts no scan; the count goes from 1 to 2 through
  // the creation itself.
  settle([&] { return pane.scans() == 2; });
  EXPECT_EQ(calls_.take(), (std::vector<std::string>{"create_space ' Trip '", "refresh_spaces"}));

  // A rename changes names, not ids: no scan.
  spaces_[0].name = "Films";
  pane.startRename("sp_1");
  pane.set_rename_text("  Films");
  pane.rename();
  EXPECT_FALSE(pane.renaming());
  settle([&] { return m.spaces()[0].name == "Films"; });
  // One more turn of the loop, so that a scan started by the refresh would have been counted by
  // now.
  pump_until([] { return true; });
  EXPECT_EQ(pane.scans(), 2u);
  EXPECT_EQ(calls_.take(),
            (std::vector<std::string>{"rename_space sp_1 '  Films'", "refresh_spaces"}));
  EXPECT_EQ(pane.rows()->rows()[0].name, "Films");

  // Another order of the same ids: a scan.
  m.set_spaces({space("b"), space("a")});
  // The ids are compared in order: b, a and then a, b are two changes and take the count to 3 and
  // to 4.
  EXPECT_EQ(pane.scans(), 3u);
  m.set_spaces({space("a"), space("b")});
  EXPECT_EQ(pane.scans(), 4u);
}

TEST_F(SpacesPanesTest, AnOlderScanEndingLastIsDropped) {
  auto& m = started(true);
  const auto a = space_as("sp_a", "A", "editor");
  const auto b = space_as("sp_b", "B", "editor");
  m.set_spaces({a, b});
  mount({a, b});
  show_at("sp_a", home() / "A");
  show_at("sp_b", home() / "B");
  // Must be set before the pane is bound, because binding starts the first lookup.
  hold_ = {"sp_a"};
  SpacesPaneModel pane;
  pane.set_settings(&window());
  settle([&] { return held_.contains("sp_a"); });
  // The list changes while the first scan waits: the second ends first.
  m.set_spaces({b});
  // The second scan looks up sp_b alone and does not wait for the one held at sp_a.
  settle([&] { return pane.in_finder().size() == 1; });
  EXPECT_EQ(space_rows(pane), std::vector<std::string>{"B | ~/B +copy"});
  release("sp_a");
  // The first one goes on with the list it started with, then is dropped.
  settle([&] { return lookups_.size() == 3; });
  // Gives the first scan's result time to arrive; without these turns the checks could pass before
  // it had a chance to be applied.
  for (int i = 0; i < 5; ++i) pump_until([] { return true; });
  // sp_a from the first scan, sp_b from the second, then sp_b again as the first one goes on. Had
  // its result been applied, two ids would be in Finder instead of one.
  EXPECT_EQ(lookups_, (std::vector<std::string>{"sp_a", "sp_b", "sp_b"}));
  EXPECT_EQ(pane.in_finder().size(), 1u);
  EXPECT_TRUE(pane.in_finder().contains("sp_b"));
}

TEST_F(SpacesPanesTest, SheetsNamesAsTypedBlankNamesAndAFailedCreation) {
  auto& m = started(true);
  m.set_spaces({space_as("sp_1", "Film", "manager")});
  SpacesPaneModel pane;
  pane.set_settings(&window());

  // A name of spaces and tabs: the button stays disabled, Return does nothing.
  pane.startCreate();
  // Setting a blank name is allowed; it is create() that must refuse it, leaving the sheet open.
  for (const char* blank : {"", "   ", " \t "}) {
    pane.set_new_name(blank);
    EXPECT_FALSE(pane.can_create()) << blank;
    pane.create();
    EXPECT_TRUE(pane.creating());
  }
  // One visible letter is enough: the newline is neither refused nor a reason to disable the
  // button.
  pane.set_new_name("Trip\n");
  EXPECT_TRUE(pane.can_create());
  // Escape: closed without a call; opening again starts empty.
  pane.cancelCreate();
  EXPECT_FALSE(pane.creating());
  pane.startCreate();
  EXPECT_EQ(pane.new_name(), "");
  pane.startRename("sp_1");
  pane.set_rename_text("\t ");
  EXPECT_FALSE(pane.can_rename());
  pane.rename();
  EXPECT_TRUE(pane.renaming());
  pane.cancelRename();
  // Calls reach the core through the loop, so it has to turn before an empty record means
  // anything.
  pump_until([] { return true; });
  EXPECT_EQ(calls_.take(), std::vector<std::string>{});

  // A failed creation: the sheet stays closed, the app model's line shows
  // in red and goes 8 s later.
  create_ok_ = false;
  pane.set_new_name("Film");
  pane.create();
  settle([&] { return !pane.error_text().isEmpty(); });
  EXPECT_FALSE(pane.creating());
  EXPECT_EQ(pane.error_text(), "the name is taken");
  // The clock stands at 7 s here, where the line still shows; the next second makes it 8 and the
  // line goes.
  scheduler_->advance(std::chrono::seconds(7));
  pump_until([] { return true; });
  EXPECT_EQ(pane.error_text(), "the name is taken");
  scheduler_->advance(std::chrono::seconds(1));
  settle([&] { return pane.error_text().isEmpty(); });

  // Signed out: New Space does not open.
  SpacesPaneModel signed_out;
  // The user goes before the new pane is bound, so that pane never has a signed-in state.
  m.set_user(std::nullopt);
  signed_out.set_settings(&window());
  signed_out.startCreate();
  EXPECT_FALSE(signed_out.creating());
}

// ---- The Members pane ---------------------------------------------------------

// The member rows as "name | email | role" and their marks.
std::vector<std::string> member_rows(const MembersPaneModel& pane) {
  std::vector<std::string> out;
  // The cast is there because rows() is not const; the rows are read and not changed.
  for (const auto& row : const_cast<MembersPaneModel&>(pane).rows()->rows()) {
    std::string line = row.name.toStdString() + " | " + row.email.toStdString() + " | " +
                       row.role_label.toStdString();
    if (row.you) line += " +you";
    if (row.agent) line += " +agent";
    if (row.menu) line += " +menu";
    out.push_back(line);
  }
  return out;
}

TEST_F(SpacesPanesTest, MembersBySpacesRoleSelfAndAgents) {
  // Takes the signed-in user's id, which is what marks the row as "you". Being an agent is a
  // separate mark, so the row carries both.
  const auto ada = [&] {
    auto m = member(user_.id, user_.display_name, "manager", true);
    m.user.email = user_.email;
    return m;
  }();
  // u_3 has no display name, so its row shows the e-mail in both places.
  members_["sp_1"] = {ada, member("u_2", "Bo", "viewer"), member("u_3", "", "commenter")};
  members_["sp_2"] = {member("u_2", "Bo", "editor")};
  struct Row {
    const char* name;
    std::vector<FfiSpace> spaces;
    bool picker, plus;
    const char* footer;
    std::vector<std::string> rows;
    std::vector<std::string> calls;
  };
  const char* managers =
      "Use + to invite people by email. Viewers open and download; commenters also comment; "
      "editors also add, change and delete; managers also invite.";
  const char* others = "Only the space's managers can invite or remove members.";
  // What a manager may do follows the role in the chosen space, which is the first one at the
  // start. In the last case the user manages sp_2, yet sp_1 is shown, so there is no plus and no
  // row has a menu. In the second case the user's own row has no menu either.
  const std::vector<Row> table = {
      {"no spaces", {}, false, false, others, {}, {}},
      {"one space, a manager's",
       {space_as("sp_1", "Film", "manager")},
       false,
       true,
       managers,
       {"Ada | ada@example.com | Manager +you +agent", "Bo | u_2@example.com | Viewer +menu",
        "u_3@example.com | u_3@example.com | Commenter +menu"},
       {"members sp_1"}},
      {"an editor's space first of two",
       {space_as("sp_1", "Film", "editor"), space_as("sp_2", "Docs", "manager")},
       true,
       false,
       others,
       {"Ada | ada@example.com | Manager +you +agent", "Bo | u_2@example.com | Viewer",
        "u_3@example.com | u_3@example.com | Commenter"},
       {"members sp_1"}},
  };
  auto& m = started(true);
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    m.set_spaces(row.spaces);
    MembersPaneModel pane;
    pane.set_settings(&window());
    // Without a space no load is expected, so there is nothing to wait for; the turn after it then
    // shows that no call was made.
    if (!row.calls.empty()) settle([&] { return pane.rows()->rowCount() > 0; });
    pump_until([] { return true; });
    EXPECT_EQ(calls_.take(), row.calls);
    EXPECT_EQ(pane.show_picker(), row.picker);
    EXPECT_EQ(pane.manager(), row.plus);
    EXPECT_EQ(pane.footer(), row.footer);
    EXPECT_EQ(member_rows(pane), row.rows);
  }
  // The avatar's name is the row's name: the e-mail without a display name.
  // Without a user every member is someone else.
  m.set_spaces({space_as("sp_1", "Film", "manager")});
  MembersPaneModel pane;
  pane.set_settings(&window());
  settle([&] { return pane.rows()->rowCount() == 3; });
  // The rows are made again without a new load: "+you" goes, and the row gains the menu that
  // others have.
  m.set_user(std::nullopt);
  EXPECT_EQ(member_rows(pane)[0], "Ada | ada@example.com | Manager +agent +menu");
  EXPECT_FALSE(pane.presence_enabled());
  // The picker from two spaces: choosing loads the other space.
  m.set_user(user_);
  m.set_spaces({space_as("sp_1", "Film", "manager"), space_as("sp_2", "Docs", "editor")});
  EXPECT_EQ(pane.space_names(), (QStringList{"Film", "Docs"}));
  // Drops the calls made so far, so that the next check sees the load caused by the choice alone.
  calls_.take();
  pane.chooseSpace(1);
  EXPECT_EQ(pane.space_index(), 1);
  settle([&] { return pane.rows()->rowCount() == 1; });
  EXPECT_EQ(calls_.take(), std::vector<std::string>{"members sp_2"});
  EXPECT_EQ(member_rows(pane), std::vector<std::string>{"Bo | u_2@example.com | Editor"});
  EXPECT_EQ(pane.invite_title(), "Invite to Docs");
}

TEST_F(SpacesPanesTest, InviteSheetRoleChangeRemovalAndTheirFailures) {
  auto& m = started(true);
  m.set_spaces({space_as("sp_1", "Film", "manager")});
  members_["sp_1"] = {member("u_2", "Bo", "viewer")};
  MembersPaneModel pane;
  pane.set_settings(&window());
  settle([&] { return pane.rows()->rowCount() == 1; });
  calls_.take();

  // The button follows the "@"; Escape keeps the text, "plus" clears it.
  pane.startInvite();
  EXPECT_EQ(pane.invite_role(), "editor");
  EXPECT_EQ(pane.invite_title(), "Invite to Film");
  // The test is for an "@" and no more: "cy@" and a lone "@" enable the button, and blanks around
  // the address are kept. Judging the address is left to the core.
  for (const auto& [text, can] : std::vector<std::pair<QString, bool>>{
           {"", false}, {"cy", false}, {"cy@", true}, {"@", true}, {" cy@example.com ", true}}) {
    pane.set_email(text);
    EXPECT_EQ(pane.can_invite(), can) << text.toStdString();
  }
  pane.cancelInvite();
  EXPECT_FALSE(pane.inviting());
  EXPECT_EQ(pane.email(), " cy@example.com ");
  pane.startInvite();
  EXPECT_EQ(pane.email(), "");

  // A refused invite: the sheet stays with the text, the message shows.
  change_ok_ = false;
  pane.chooseInviteRole(0);
  pane.set_email(" cy@example.com ");
  pane.invite();
  settle([&] { return !pane.error_text().isEmpty(); });
  EXPECT_TRUE(pane.inviting());
  EXPECT_EQ(pane.email(), " cy@example.com ");
  EXPECT_EQ(pane.error_text(), "only managers can change members");
  // Not stored at all, which differs from a stored false.
  EXPECT_EQ(prefs_.boolean("getStarted.invite"), std::nullopt);

  // Accepted: the text goes, the sheet closes, the step is stored, the list
  // reloads (and the error goes with the successful load); the role stays
  // for the next invite.
  change_ok_ = true;
  pane.invite();
  pane.invite();  // the field's Return and the sheet's: one invite
  settle([&] { return pane.rows()->rowCount() == 2; });
  EXPECT_FALSE(pane.inviting());
  EXPECT_EQ(pane.email(), "");
  EXPECT_EQ(prefs_.boolean("getStarted.invite"), std::optional(true));
  EXPECT_EQ(pane.error_text(), "");
  EXPECT_EQ(pane.invite_role(), "viewer");
  // The first add_member is the refused one and the second the accepted one. The repeated invite()
  // adds no third, and the refused try is not followed by a reload.
  EXPECT_EQ(calls_.take(), (std::vector<std::string>{"add_member sp_1 ' cy@example.com ' viewer",
                                                     "add_member sp_1 ' cy@example.com ' viewer",
                                                     "members sp_1"}));

  // A refused role change keeps the old label.
  change_ok_ = false;
  // The number is the same role index that the invite sheet uses: 0 is viewer and 2 is editor.
  pane.trigger("u_2", "role:2");
  settle([&] { return !pane.error_text().isEmpty(); });
  EXPECT_EQ(member_rows(pane)[0], "Bo | u_2@example.com | Viewer +menu");
  change_ok_ = true;
  pane.trigger("u_2", "role:2");
  settle([&] { return pane.rows()->rows()[0].role == "editor"; });
  EXPECT_EQ(pane.error_text(), "");
  pane.trigger("u_2", "remove");
  // Two rows become one: Bo goes and the member invited above stays.
  settle([&] { return pane.rows()->rowCount() == 1; });
  // A refused change makes no reload, while an accepted one is followed by a members call, which
  // is where the new rows come from.
  EXPECT_EQ(calls_.take(), (std::vector<std::string>{
                               "set_member_role sp_1 u_2 editor", "set_member_role sp_1 u_2 editor",
                               "members sp_1", "remove_member sp_1 u_2", "members sp_1"}));

  // A failed load keeps the list and shows its message.
  members_fail_ = true;
  pane.load();
  settle([&] { return !pane.error_text().isEmpty(); });
  EXPECT_EQ(pane.error_text(), "the list is gone");
  // The one row left after the removal is still there, as a failed load does not empty the list.
  EXPECT_EQ(pane.rows()->rowCount(), 1);
}

TEST_F(SpacesPanesTest, AChangeOfSpaceDropsTheEarlierLoad) {
  auto& m = started(true);
  m.set_spaces({space_as("sp_1", "Film", "manager"), space_as("sp_2", "Docs", "manager")});
  members_["sp_1"] = {member("u_1", "Old", "viewer")};
  members_["sp_2"] = {member("u_2", "New", "viewer")};
  // Set before the pane is bound, since binding starts the load of sp_1.
  held_members_ = "sp_1";
  MembersPaneModel pane;
  // Every list the rows ever held.
  std::vector<std::string> seen;
  const auto record = [&] {
    for (const auto& row : member_rows(pane)) seen.push_back(row);
  };
  // These two signals are enough to see new texts, because set_rows does not reset the model; the
  // last test checks that.
  QObject::connect(pane.rows(), &QAbstractItemModel::rowsInserted, record);
  QObject::connect(pane.rows(), &QAbstractItemModel::dataChanged, record);
  pane.set_settings(&window());
  // The call is noted before the handler waits, so the first load is now certainly under way.
  settle([&] { return calls_.size() == 1; });
  // Another space while the first answer is held: its answer shows...
  pane.chooseSpace(1);
  settle([&] { return pane.rows()->rowCount() == 1; });
  EXPECT_EQ(member_rows(pane), std::vector<std::string>{"New | u_2@example.com | Viewer +menu"});
  // ... and the first one, answered later, is not applied; the next load
  // of the chosen space shows after it.
  release_answer_.set_value();
  // Tells the destructor that the promise is already set.
  released_ = true;
  {
    // The handler just released may be reading the lists at this moment on another thread.
    std::lock_guard lock(members_mu_);
    members_["sp_2"][0].user.display_name = "Newer";
  }
  pane.load();
  // A new name makes the second load visible; with the same rows there would be nothing to wait
  // for.
  settle([&] { return pane.rows()->rows()[0].name == "Newer"; });
  for (int i = 0; i < 3; ++i) pump_until([] { return true; });
  EXPECT_EQ(member_rows(pane), std::vector<std::string>{"Newer | u_2@example.com | Viewer +menu"});
  EXPECT_EQ(calls_.take(),
            (std::vector<std::string>{"members sp_1", "members sp_2", "members sp_2"}));
  EXPECT_EQ(std::ranges::count_if(seen, [](const std::string& r) { return r.starts_with("Old"); }),
            0);
}

TEST_F(SpacesPanesTest, PresenceSwitchReadsTheCoreBack) {
  // No session: on, and the row disabled without a user.
  {
    MembersPaneModel pane;
    pane.set_settings(&window());
    EXPECT_TRUE(pane.share_presence());
    EXPECT_FALSE(pane.presence_enabled());
  }
  // window() returns the window it already has, so this one must go for the next call to build one
  // over the started model.
  window_.reset();
  started(true);
  MembersPaneModel pane;
  pane.set_settings(&window());
  EXPECT_TRUE(pane.presence_enabled());
  // The core's value starts as false while a pane without a session reads true, so this shows that
  // the value comes from the core.
  EXPECT_FALSE(pane.share_presence());
  QSignalSpy changed(&pane, &MembersPaneModel::changed);
  pane.setSharePresence(true);
  EXPECT_TRUE(pane.share_presence());
  EXPECT_GE(changed.size(), 1);
  // Refused: the core's unchanged value, read again.
  presence_ok_ = false;
  changed.clear();
  pane.setSharePresence(false);
  // The signal comes even though the value stays the same, so a bound switch that has already
  // flipped is told to read it again.
  EXPECT_GE(changed.size(), 1);
  EXPECT_TRUE(pane.share_presence());
  EXPECT_EQ(calls_.take(),
            (std::vector<std::string>{"set_share_presence on", "set_share_presence off"}));
}

// ---- The keyed rows ------------------------------------------------------------------

TEST(MemberListModelTest, ReloadsInsertRemoveMoveAndChangeInPlace) {
  // A plain TEST has no fixture to set up Qt, so it asks for the application itself.
  ostravane_testing::qt_application();
  const auto rows = [](std::initializer_list<std::pair<const char*, const char*>> list) {
    std::vector<MemberRow> out;
    for (const auto& [id, role] : list) {
      MemberRow r;
      r.user_id = id;
      r.name = id;
      r.role = role;
      r.role_label = role;
      out.push_back(r);
    }
    return out;
  };
  const auto ids = [](const MemberListModel& model) {
    std::string out;
    for (const auto& r : model.rows()) out += r.user_id + ":" + r.role + " ";
    return out;
  };
  struct Step {
    std::vector<MemberRow> rows;
    int resets, changes;
  };
  MemberListModel model;
  // Checks the model's own consistency on each signal and aborts on a violation, so a wrong row
  // range in an insert, move or removal fails here even if the final rows are right.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);

  model.set_rows(rows({{"a", "viewer"}, {"b", "editor"}, {"c", "viewer"}}));
  // Three new rows side by side are announced as one range, hence one signal.
  EXPECT_EQ(inserted.size(), 1);
  // One role changes: one row, nothing else.
  model.set_rows(rows({{"a", "viewer"}, {"b", "manager"}, {"c", "viewer"}}));
  ASSERT_EQ(changed.size(), 1);
  // The first argument of dataChanged is the top left index; row 1 is "b".
  EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);
  EXPECT_EQ(inserted.size(), 1);
  // Gone, new and moved rows at once.
  model.set_rows(rows({{"d", "viewer"}, {"c", "viewer"}, {"a", "editor"}, {"e", "viewer"}}));
  EXPECT_EQ(ids(model), "d:viewer c:viewer a:editor e:viewer ");
  EXPECT_EQ(removed.size(), 1);
  EXPECT_GE(moved.size(), 1);
  // One insertion from the first list and one each for d and e.
  EXPECT_EQ(inserted.size(), 3);
  model.set_rows({});
  EXPECT_EQ(model.rowCount(), 0);
  // Emptying the list also goes through row removals. A reset would make a view drop its rows and
  // build them again.
  EXPECT_EQ(reset.size(), 0);
}

}  // namespace
}  // namespace ostravane_app
