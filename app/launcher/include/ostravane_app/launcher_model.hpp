#pragma once
// LauncherModel: the model behind the launcher panel. It keeps the stack of
// routes, the selection and the actions list, and turns the current route,
// the search model's query and the application's state into sections of
// rows, each carrying what Return and its actions do. Sections are built
// on every read from in-memory state, with the rows that do not depend on
// the query kept between reads and each item's actions built on demand
// (app/launcher/README.md); nothing here waits. Main thread only.

#include <QObject>
#include <QString>
#include <QUrl>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_app/launcher_seams.hpp"
#include "ostravane_app/prefs.hpp"
#include "ostravane_ffi/records.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_kit/session.hpp"
#include "ostravane_platform/alerts.hpp"
#include "ostravane_platform/pasteboard.hpp"
#include "ostravane_platform/running_app.hpp"
#include "ostravane_platform/workspace.hpp"

namespace ostravane_app {

class AppModel;

struct LauncherRoute {
  enum class Kind { chooseSpace, root, uploads, spaces, team, activity, clipboard, windows };
  Kind kind = Kind::root;
  std::vector<std::filesystem::path> urls;  // chooseSpace: the files waiting for a space

  static LauncherRoute root() { return {}; }
  static LauncherRoute of(Kind kind) { return {kind, {}}; }
  static LauncherRoute choose_space(std::vector<std::filesystem::path> urls) {
    return {Kind::chooseSpace, std::move(urls)};
  }
  // The heading the view shows; none for the root list.
  std::optional<std::string> title() const;
  bool operator==(const LauncherRoute&) const = default;
};

struct LauncherAction {
  std::string id;  // new for each action built
  std::string title;
  std::string icon;
  std::optional<std::string> key;
  bool destructive = false;
  std::function<void()> run;  // holds the model weakly
};

// An item's actions. Rows are built on every read, their actions are wanted
// only when the actions list opens or one of them runs: a deferred list is
// built on first use, once for the item and every copy of it.
class LauncherActions {
 public:
  using Builder = std::function<std::vector<LauncherAction>()>;
  LauncherActions() = default;
  LauncherActions(std::vector<LauncherAction> ready);  // NOLINT: a list converts
  LauncherActions(std::initializer_list<LauncherAction> ready)
      : LauncherActions(std::vector<LauncherAction>(ready)) {}
  static LauncherActions deferred(Builder build);

  const std::vector<LauncherAction>& list() const;
  bool empty() const { return list().empty(); }
  std::size_t size() const { return list().size(); }
  const LauncherAction& operator[](std::size_t i) const { return list()[i]; }
  const LauncherAction& front() const { return list().front(); }
  const LauncherAction& back() const { return list().back(); }
  std::vector<LauncherAction>::const_iterator begin() const { return list().begin(); }
  std::vector<LauncherAction>::const_iterator end() const { return list().end(); }

 private:
  struct State {
    Builder build;  // emptied once run
    std::vector<LauncherAction> built;
  };
  std::shared_ptr<State> state_;
};

struct LauncherItem {
  struct Icon {
    enum class Kind { symbol, check, transfer, clip, hit };
    Kind kind = Kind::symbol;
    std::string symbol;
    bool done = false;
    bool operator==(const Icon&) const = default;
  };
  std::string id;
  Icon icon;
  std::string title;
  std::optional<std::string> subtitle;
  std::optional<std::string> accessory;
  std::string primary;
  // A file result's record, shared by the row's copies and actions.
  std::shared_ptr<const ostravane_ffi::FfiSearchHit> hit;
  std::optional<ostravane_ffi::FfiTransfer> transfer;
  std::optional<ClipEntry> clip;
  LauncherActions actions;
  std::function<void()> run;  // holds the model weakly
};

struct LauncherSection {
  std::optional<std::string> title;
  // The view at the trailing end of the header ("progress": the Get
  // started progress); empty: none.
  std::string trailing;
  std::vector<LauncherItem> items;
  std::optional<std::string> key;
  // The key, else the title, else "_".
  std::string identity() const;
};

// Whether `text` contains `needle` ignoring case and diacritics (both
// decomposed, combining marks dropped, then case-folded). `needle` is taken
// as it is; an empty needle is contained everywhere.
bool loosely_contains(std::string_view text, std::string_view needle);

// A text matched against many queries, folded once when it is not plain
// ASCII.
class LooseText {
 public:
  explicit LooseText(std::string_view text);

 private:
  friend class LooseNeedle;
  std::string raw_;
  bool ascii_ = true;
  QString folded_;
};

// A needle folded once, for matching many texts against one query.
class LooseNeedle {
 public:
  explicit LooseNeedle(std::string_view needle);
  bool empty() const { return raw_.empty(); }
  bool in(std::string_view text) const;
  bool in(const LooseText& text) const;

 private:
  std::string raw_;
  bool ascii_ = true;
  QString folded_;
};

// The Get started checklist's steps, in order; their state lives in the
// shared defaults under "getStarted." + the raw value.
enum class GetStarted { bringFiles, search, browse, shortcut, invite };
inline constexpr GetStarted kGetStartedSteps[] = {GetStarted::bringFiles, GetStarted::search,
                                                  GetStarted::browse, GetStarted::shortcut,
                                                  GetStarted::invite};
std::string_view raw_value(GetStarted step);
std::string step_key(GetStarted step);
bool step_done(const Prefs& prefs, GetStarted step);
// How many of the five steps are done.
int done_count(const Prefs& prefs);
// The checklist's marks, read at once.
struct GetStartedMarks {
  std::array<bool, 5> done{};  // by step
  bool hidden = false;
  static GetStartedMarks read(const Prefs& prefs);
  int done_count() const;
};
// Removes the five step keys and shows the checklist again.
void reset_get_started(const Prefs& prefs);

// A member's role as shown: its first letter capitalised, localised
// ("editor" → "Editor"); any role that arrives is shown so.
std::string capitalized_role(std::string_view role);

// What the launcher asks of the desktop beyond the application model; the
// tests give recording fakes.
struct LauncherServices {
  std::shared_ptr<SearchModel> search;          // required
  std::shared_ptr<ClipboardHistory> clipboard;  // required
  std::shared_ptr<WindowArranger> arranger;     // required
  std::shared_ptr<ostravane_platform::Alerts> alerts;
  std::shared_ptr<ostravane_platform::FilePanels> file_panels;
  std::shared_ptr<ostravane_platform::Pasteboard> pasteboard;
  std::shared_ptr<ostravane_platform::Workspace> workspace;  // activation and quitting
  std::optional<Prefs> prefs;                                // Prefs::shared() when absent
  std::shared_ptr<ostravane_kit::Scheduler> scheduler;       // the main queue's when null
  // Where a space's folder shows; none when not (yet) known. The domain
  // manager's when unset.
  std::function<boost::asio::awaitable<std::optional<std::filesystem::path>>(std::string space_id)>
      space_root;
  // Milliseconds since 1970 (the system clock when unset).
  std::function<std::int64_t()> now_ms;
};

// "5 sec. ago", "in 2 hr." (short units, localised).
std::string relative_time(std::int64_t ms, std::int64_t now_ms);

class LauncherModel final : public QObject {
  Q_OBJECT
 public:
  struct DriveInfo {
    std::optional<std::int64_t> size;
    std::optional<std::string> shared_by;
    bool operator==(const DriveInfo&) const = default;
  };
  struct TeamEntry {
    ostravane_ffi::FfiMember member;
    ostravane_ffi::FfiSpace space;
    bool operator==(const TeamEntry&) const = default;
  };

  LauncherModel(AppModel& app, LauncherServices services, QObject* parent = nullptr);
  ~LauncherModel() override;

  AppModel& app() const { return app_; }
  // The shared defaults the model reads (the Get started marks).
  const Prefs& prefs() const { return prefs_; }
  SearchModel& search() const { return *services_.search; }
  ClipboardHistory& clipboard() const { return *services_.clipboard; }

  // ---- Routes -------------------------------------------------------------

  const std::vector<LauncherRoute>& routes() const { return routes_; }
  LauncherRoute route() const;
  // [root] for root, else [root, route]; empties the query, selects the
  // first row, closes the actions list, then loads the route.
  void show(const LauncherRoute& route);
  // Appends the route (also when it is the current one), then as show.
  void push(const LauncherRoute& route);
  // Drops the current route unless it is the last; selects the first row
  // and closes the actions list in any case.
  void back();
  // Back to the root list with nothing typed, nothing found.
  void reset();
  // Steps back one level; false when there was nothing to undo.
  bool escape();

  // ---- Rows ---------------------------------------------------------------

  std::vector<LauncherSection> sections() const;
  std::vector<LauncherItem> items() const;
  std::optional<LauncherItem> selected_item() const;
  // The items whose title, else subtitle, contains the trimmed query.
  std::vector<LauncherItem> filter(std::vector<LauncherItem> items) const;
  std::vector<LauncherItem> window_items() const;
  LauncherItem window_item(WindowLayout layout) const;

  // ---- Commands and Get started -------------------------------------------

  std::vector<LauncherItem> commands() const;
  std::vector<LauncherItem> get_started_items() const;
  // The same with the Get started marks already read.
  std::vector<LauncherItem> commands(const GetStartedMarks& marks) const;
  std::vector<LauncherItem> get_started_items(const GetStartedMarks& marks) const;
  LauncherItem get_started_item(GetStarted step) const;
  void toggle_step(GetStarted step);
  void hide_get_started();
  void show_get_started();
  void run_step(GetStarted step);
  // Picks files, then copies them into `into`, the only space, or the
  // space chosen on the next route.
  void upload(std::optional<ostravane_ffi::FfiSpace> into);
  void upload_here(std::vector<std::filesystem::path> urls, ostravane_ffi::FfiSpace space);

  // ---- Route rows -----------------------------------------------------------

  std::vector<LauncherItem> transfer_items() const;
  LauncherItem transfer_item(const ostravane_ffi::FfiTransfer& transfer) const;
  void confirm_cancel_upload(const ostravane_ffi::FfiTransfer& transfer);

  std::vector<LauncherSection> clipboard_sections() const;
  LauncherItem clip_item(const ClipEntry& entry) const;
  void paste_clip(const ClipEntry& entry);
  void copy_clip(const ClipEntry& entry);
  void copy_selected_clip();
  void copy_text_from_image(const ClipEntry& entry);
  void show_files_in_finder(const std::vector<std::filesystem::path>& files);
  void open_link(const QUrl& url);
  std::string relative_time(std::int64_t ms) const;

  std::vector<LauncherSection> activity_sections() const;
  void open_notification(const ostravane_ffi::FfiNotification& notification);
  void show_change_in_finder(const ostravane_ffi::FfiActivity& change);

  std::vector<LauncherSection> space_sections() const;
  LauncherItem space_item(const ostravane_ffi::FfiSpace& space, bool mounted) const;
  void open_space_in_finder(const ostravane_ffi::FfiSpace& space);
  void mount(const ostravane_ffi::FfiSpace& space);
  void confirm_unmount(const ostravane_ffi::FfiSpace& space);
  void new_space();

  std::vector<LauncherSection> team_sections() const;
  LauncherItem team_item(const TeamEntry& entry) const;
  static std::string activity_text(const ostravane_ffi::FfiActiveFile& active);
  void invite_someone();
  void change_role(const TeamEntry& entry);
  // The role pop-up's items (viewer, commenter, editor, manager).
  static std::vector<std::pair<QString, QString>> role_choices();

  // ---- Loaders --------------------------------------------------------------

  boost::asio::awaitable<void> load_drive_info();
  boost::asio::awaitable<void> load_team();

  // ---- Selection ----------------------------------------------------------

  int selected() const { return selected_; }
  bool showing_actions() const { return showing_actions_; }
  int action_selected() const { return action_selected_; }
  void clamp_selection();
  // What the view sets directly: the selected row, the actions list open or
  // closed, its highlighted entry. Each tells `changed` when it changes.
  void set_selected(int index);
  void set_showing_actions(bool on);
  void set_action_selected(int index);
  void move(int step);
  void run_selected();
  void toggle_actions();

  bool commands_only() const { return commands_only_; }
  void set_commands_only(bool on);
  int focus_tick() const { return focus_tick_; }
  // Puts the cursor back into the search field (one more focus tick).
  void raise_focus();
  const std::optional<ostravane_platform::RunningApp>& target_app() const { return target_app_; }
  void set_target_app(std::optional<ostravane_platform::RunningApp> app) {
    target_app_ = std::move(app);
  }
  const std::map<std::string, DriveInfo>& drive_info() const { return drive_info_; }
  const std::vector<TeamEntry>& team() const { return team_; }
  bool team_loaded() const { return team_loaded_; }

  // ---- Row operations -----------------------------------------------------

  void arrange(WindowLayout layout);

  // File results and the calculator's answer.
  LauncherItem file_item(const ostravane_ffi::FfiSearchHit& hit) const;
  LauncherItem calculator_item(const std::string& expression, const std::string& result) const;
  void select_hit(const ostravane_ffi::FfiSearchHit& hit);
  void open_hit(const ostravane_ffi::FfiSearchHit& hit);
  void ask_about(const ostravane_ffi::FfiSearchHit& hit);
  void open_file_window(const ostravane_ffi::FfiSearchHit& hit, int action);
  void keep_downloaded(const ostravane_ffi::FfiSearchHit& hit);
  void copy_name(const ostravane_ffi::FfiSearchHit& hit);
  // Puts the text on the pasteboard and hides the launcher.
  void copy_text(const std::string& text);
  // Hides the launcher and pastes the entry or the text into the target
  // application; without the right to type there, says how to paste.
  void paste(const std::optional<ClipEntry>& clip, const std::optional<std::string>& text);
  // What a route needs loaded when it is shown (the drives' sizes and
  // owners, the team).
  void load(const LauncherRoute& route);

 Q_SIGNALS:
  // Sent after any change the view shows; it re-reads the sections.
  void changed();

 private:
  // Wraps `body` so that it runs only while this model lives.
  template <class Body>
  std::function<void()> weakly(Body body) const {
    return [weak = std::weak_ptr<LauncherModel*>(alive_), body = std::move(body)] {
      if (auto self = weak.lock(); self && *self) body(**self);
    };
  }
  // Actions built by `build` when first read, while this model lives; none
  // after.
  template <class Build>
  LauncherActions deferred(Build build) const {
    return LauncherActions::deferred(
        [weak = std::weak_ptr<LauncherModel*>(alive_), build = std::move(build)] {
          auto self = weak.lock();
          if (!self || !*self) return std::vector<LauncherAction>();
          return build(static_cast<const LauncherModel&>(**self));
        });
  }
  // A row kept between reads, with its texts ready for matching.
  struct KeptRow {
    LauncherItem item;
    LooseText title;
    LooseText subtitle;
  };
  // What the commands show besides the texts' locale.
  struct CommandState {
    std::int64_t active_uploads = 0;
    bool paused = false;
    int unread = 0;
    bool offer_get_started = false;
    std::string locale;
    bool operator==(const CommandState&) const = default;
  };
  // The commands and window rows depend on little beyond the query; they
  // are built again only when that changes.
  CommandState command_state(const GetStartedMarks& marks) const;
  std::vector<LauncherItem> build_commands(const CommandState& state) const;
  const std::vector<KeptRow>& kept_commands(const GetStartedMarks& marks) const;
  const std::vector<KeptRow>& kept_window_items() const;
  LauncherItem get_started_item(GetStarted step, bool done) const;
  std::vector<LauncherAction> file_actions(
      const std::shared_ptr<const ostravane_ffi::FfiSearchHit>& hit) const;
  void hide_panel();
  // Awaited in the launcher's own tasks (spawn_for) only.
  static boost::asio::awaitable<void> drive_info_task(
      LauncherModel* self, std::shared_ptr<ostravane_kit::OstravaneSession> session);
  static boost::asio::awaitable<void> team_task(
      LauncherModel* self, std::shared_ptr<ostravane_kit::OstravaneSession> session,
      std::vector<ostravane_ffi::FfiSpace> spaces);
  LauncherAction action(std::string title, std::string icon, std::optional<std::string> key,
                        std::function<void(LauncherModel&)> body, bool destructive = false) const;
  void set_routes(std::vector<LauncherRoute> routes);
  LauncherItem command(std::string id, std::string icon, std::string title,
                       std::optional<std::string> subtitle, std::string primary,
                       std::function<void(LauncherModel&)> body) const;
  std::vector<LauncherSection> root_sections() const;
  std::vector<LauncherItem> choose_space_items(
      const std::vector<std::filesystem::path>& urls) const;

  AppModel& app_;
  LauncherServices services_;
  Prefs prefs_;
  std::shared_ptr<LauncherModel*> alive_;

  std::vector<LauncherRoute> routes_{LauncherRoute::root()};
  int selected_ = 0;
  bool showing_actions_ = false;
  int action_selected_ = 0;
  bool commands_only_ = false;
  int focus_tick_ = 0;
  std::optional<ostravane_platform::RunningApp> target_app_;
  ChangeNotice::Token forward_;
  ChangeNotice::Token forward_clips_;
  std::map<std::string, DriveInfo> drive_info_;
  std::vector<TeamEntry> team_;
  bool team_loaded_ = false;

  mutable std::optional<CommandState> commands_for_;
  mutable std::vector<KeptRow> commands_;
  mutable std::optional<std::pair<std::string, std::string>> window_items_for_;  // app, locale
  mutable std::vector<KeptRow> window_items_;
  // The file results' rows of the last read, by node id, in this locale.
  struct KeptFile {
    LauncherItem item;
    unsigned read = 0;  // the last read that showed it
  };
  mutable std::unordered_map<std::string, KeptFile> file_items_;
  mutable std::string file_items_locale_;
  mutable unsigned file_items_read_ = 0;
};

}  // namespace ostravane_app
