/*
 * Supplies the rows of the launcher panel and carries out what the user does with them. A stack of
 * routes picks the page; sections() builds that page's rows from the current state, and items()
 * flattens them into the single list that the selection index counts through. Typing goes to the
 * search model, whose change notices are posted back to the main executor, where the model signals
 * changed() and pulls the selection into range. Running a row or one of its actions calls a stored
 * closure that is handed the model at that moment. File actions work through the search model's
 * own selection, so the hit has to be selected there first.
 */
#include "ostravane_app/launcher_model.hpp"

#include <algorithm>
#include <random>
#include <unordered_map>

#include "ostravane_app/app_model.hpp"
#include "ostravane_app/calculator.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_kit/domain_manager.hpp"
#include "ostravane_kit/link.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/text.hpp"
#include "text_rules.hpp"

namespace ostravane_app {

using ostravane_platform::localized;

namespace {

// Decomposed, combining marks dropped, case-folded.
QString folded(QStringView text) {
  // Decomposing has to come first: a precomposed "É" is one letter and no mark, while its
  // decomposed form is "E" plus a combining accent that the loop can drop, leaving "e" after
  // folding.
  const QString decomposed = text.toString().normalized(QString::NormalizationForm_D);
  QString out;
  out.reserve(decomposed.size());
  for (const QChar c : decomposed) {
    if (!c.isMark()) out.append(c);
  }
  return out.toCaseFolded();
}

// The cast matters where char is signed: a UTF-8 lead byte such as 0xC3 would be negative there
// and pass the comparison as if it were ASCII.
bool ascii_only(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A version 4 UUID from a generator seeded once from the system: every
// action built takes one, too many for a system call each.
std::string random_uuid() {
  // One generator per thread, so no lock is needed around its state.
  thread_local std::mt19937_64 bits{std::random_device{}()};
  // Clears bits 12 to 15 and sets them to 4, which puts the version digit at position 14 of the
  // text, the first digit of the third group.
  const std::uint64_t hi = (bits() & ~0xF000ull) | 0x4000ull;
  // The top two bits become binary 10, the UUID variant, so the fourth group starts with 8, 9, a
  // or b.
  const std::uint64_t lo = (bits() & ~(3ull << 62)) | (2ull << 62);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(36, '-');
  int at = 0;
  // The string starts out as 36 hyphens and only the digits are written over them. The position
  // carries on between the two calls: the first word's 16 digits and two skipped hyphens end at
  // 18, which is itself a hyphen that the second word skips.
  const auto put = [&](std::uint64_t word) {
    for (int shift = 60; shift >= 0; shift -= 4) {
      if (at == 8 || at == 13 || at == 18 || at == 23) ++at;
      out[static_cast<std::size_t>(at++)] = kHex[(word >> shift) & 0xF];
    }
  };
  put(hi);
  put(lo);
  return out;
}

// Independent of the C locale, and leaves bytes outside A to Z as they are.
char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

QString folded_utf8(std::string_view text) {
  return folded(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// An empty needle gives false here, since the range found is itself empty. LooseNeedle::in
// therefore answers for an empty needle before it calls this.
bool ascii_contains(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return false;
  return !std::ranges::search(text, needle, [](char a, char b) {
            return fold_ascii(a) == fold_ascii(b);
          }).empty();
}

// Plain ASCII is its own decomposition and folds to lower case.
QString folded_any(std::string_view text, bool ascii) {
  // Both branches have to agree on ASCII text, because a needle folded by one is compared with a
  // text folded by the other. Latin-1 maps each ASCII byte to the same code point.
  if (!ascii) return folded_utf8(text);
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), fold_ascii);
  return QString::fromLatin1(lower.data(), static_cast<qsizetype>(lower.size()));
}

}  // namespace

// Members are initialised in the order they are declared, so ascii_ has to be declared before
// folded_, which reads it. The same holds for LooseNeedle.
LooseText::LooseText(std::string_view text)
    : raw_(text), ascii_(ascii_only(text)), folded_(folded_any(text, ascii_)) {}

LooseNeedle::LooseNeedle(std::string_view needle)
    : raw_(needle), ascii_(ascii_only(needle)), folded_(folded_any(needle, ascii_)) {}

// An empty needle matches any text. When either side has a non-ASCII character both are compared
// folded, so "cafe" is found in "Café", and "é" is found in "cafe".
bool LooseNeedle::in(std::string_view text) const {
  if (raw_.empty()) return true;
  // The common case, plain ASCII on both sides, needs no Unicode tables.
  if (ascii_ && ascii_only(text)) return ascii_contains(text, raw_);
  return folded_utf8(text).contains(folded_);
}

// Same answer as the overload above, but the text's folding was done once when the LooseText was
// built, which pays off for rows searched again on each keystroke.
bool LooseNeedle::in(const LooseText& text) const {
  if (raw_.empty()) return true;
  if (ascii_ && text.ascii_) return ascii_contains(text.raw_, raw_);
  return text.folded_.contains(folded_);
}

bool loosely_contains(std::string_view text, std::string_view needle) {
  return LooseNeedle(needle).in(text);
}

std::optional<std::string> LauncherRoute::title() const {
  switch (kind) {
    case Kind::root:
      return std::nullopt;
    case Kind::uploads:
      return localized("Upload Activity");
    case Kind::spaces:
      return localized("Drives");
    case Kind::team:
      return localized("Team");
    case Kind::activity:
      return localized("Recent Activity");
    case Kind::clipboard:
      return localized("Clipboard History");
    case Kind::windows:
      return localized("Window Layout");
    case Kind::chooseSpace:
      return localized("Upload to…");
  }
  return std::nullopt;
}

// An empty list leaves state_ null, and list() reads that as no actions.
LauncherActions::LauncherActions(std::vector<LauncherAction> ready) {
  if (!ready.empty()) state_ = std::make_shared<State>(State{nullptr, std::move(ready)});
}

// Stores only the builder; nothing is built until list() is first called.
LauncherActions LauncherActions::deferred(Builder build) {
  LauncherActions out;
  out.state_ = std::make_shared<State>(State{std::move(build), {}});
  return out;
}

// Copies share one State, so the builder runs at most once for all of them. The returned reference
// stays good only while some copy keeps that State, except for the static empty list.
const std::vector<LauncherAction>& LauncherActions::list() const {
  static const std::vector<LauncherAction> kNone;
  if (!state_) return kNone;
  if (state_->build) {
    // The builder is taken out before it is called, so a call to list() from inside it finds no
    // builder and cannot recurse. Its captures are released once this block ends.
    const Builder build = std::exchange(state_->build, nullptr);
    state_->built = build();
  }
  return state_->built;
}

// The key wins over the title, which can change with the language or with the page's content.
// Sections with neither all share "_", so a page can tell just one such section apart.
std::string LauncherSection::identity() const {
  if (key) return *key;
  if (title) return *title;
  return "_";
}

// prefs_ is read from the member services_, not from the parameter, which has been moved from by
// then. services_ must therefore be declared before prefs_.
LauncherModel::LauncherModel(AppModel& app, LauncherServices services, QObject* parent)
    : QObject(parent),
      app_(app),
      services_(std::move(services)),
      prefs_(services_.prefs ? *services_.prefs : Prefs::shared()),
      alive_(std::make_shared<LauncherModel*>(this)) {
  if (!services_.scheduler)
    services_.scheduler = std::make_shared<ostravane_kit::MainQueueScheduler>();
  // Two cases end as nullopt: the lookup failed, or it succeeded and there is no root.
  if (!services_.space_root) {
    services_.space_root =
        [](std::string id) -> boost::asio::awaitable<std::optional<std::filesystem::path>> {
      auto root = co_await ostravane_kit::DomainManager::root_url(std::move(id));
      co_return root ? *root : std::nullopt;
    };
  }
  // The subscriptions hold only a weak pointer, so they don't keep the cell alive, and a task
  // still queued when the model goes finds nothing to lock.
  std::weak_ptr<LauncherModel*> weak = alive_;
  // Each notice comes before the change: the launcher re-reads in a task of
  // its own, once the value has changed.
  forward_ = services_.search->changes().subscribe([weak] {
    ostravane_platform::MainExecutor::main()->post([weak] {
      if (auto self = weak.lock()) {
        Q_EMIT(*self)->changed();
        (*self)->clamp_selection();
      }
    });
  });
  forward_clips_ = services_.clipboard->changes().subscribe([weak] {
    ostravane_platform::MainExecutor::main()->post([weak] {
      auto self = weak.lock();
      // The route is tested when the posted task runs, not when the notice arrives, so a page
      // change in between is taken into account.
      if (!self || (*self)->route().kind != LauncherRoute::Kind::clipboard) return;
      Q_EMIT(*self)->changed();
      (*self)->clamp_selection();
    });
  });
}

// Code that has already locked the cell can outlive the model; it then reads null instead of a
// dangling address.
LauncherModel::~LauncherModel() { *alive_ = nullptr; }

// The app may have no search panel, in which case there is nothing to hide.
void LauncherModel::hide_panel() {
  if (auto* panel = app_.search_panel()) panel->order_out();
}

// ---- Routes ---------------------------------------------------------------

LauncherRoute LauncherModel::route() const {
  // An empty stack counts as the root page.
  return routes_.empty() ? LauncherRoute::root() : routes_.back();
}

// The stack given must not be empty, since back() on an empty vector is undefined. Query,
// selection and action list are reset before changed(), so listeners read the new page in its
// starting state; loading starts after that.
void LauncherModel::set_routes(std::vector<LauncherRoute> routes) {
  const LauncherRoute current = routes.back();
  routes_ = std::move(routes);
  search().set_query({});
  selected_ = 0;
  showing_actions_ = false;
  Q_EMIT changed();
  load(current);
}

// Replaces the whole stack, with the root kept underneath so that one step back leads there
// however deep the user was before. push() adds to the stack instead.
void LauncherModel::show(const LauncherRoute& route) {
  if (route.kind == LauncherRoute::Kind::root) {
    set_routes({LauncherRoute::root()});
  } else {
    set_routes({LauncherRoute::root(), route});
  }
}

void LauncherModel::push(const LauncherRoute& route) {
  auto routes = routes_;
  routes.push_back(route);
  set_routes(std::move(routes));
}

// Unlike set_routes(), this leaves the query as it is and starts no load. The last route is not
// popped.
void LauncherModel::back() {
  if (routes_.size() > 1) routes_.pop_back();
  selected_ = 0;
  showing_actions_ = false;
  Q_EMIT changed();
}

// Goes further than a change of route: the search hits, the search model's selection and the
// commands-only mode are dropped too.
void LauncherModel::reset() {
  routes_ = {LauncherRoute::root()};
  search().set_query({});
  search().set_hits({});
  search().set_selected(0);
  selected_ = 0;
  showing_actions_ = false;
  commands_only_ = false;
  Q_EMIT changed();
}

// Undoes one thing per call, innermost first, and returns false when nothing is left to undo. With
// the actions open on the Team page, the first call closes them, the second goes back to the root,
// and the third clears the query if there is one.
bool LauncherModel::escape() {
  if (showing_actions_) {
    showing_actions_ = false;
    Q_EMIT changed();
  } else if (routes_.size() > 1) {
    back();
  } else if (!search().query().empty()) {
    search().set_query({});
  } else if (commands_only_) {
    commands_only_ = false;
    Q_EMIT changed();
  } else {
    return false;
  }
  return true;
}

void LauncherModel::set_commands_only(bool on) {
  if (commands_only_ == on) return;
  commands_only_ = on;
  Q_EMIT changed();
}

// Only these two pages start a fetch when they are entered; the others are built from what is
// already at hand.
void LauncherModel::load(const LauncherRoute& route) {
  if (route.kind == LauncherRoute::Kind::spaces) {
    spawn_for(this, load_drive_info(), "drive info");
  } else if (route.kind == LauncherRoute::Kind::team) {
    app_.refresh_active_now();
    spawn_for(this, load_team(), "team");
  }
}

// ---- Rows -----------------------------------------------------------------

std::vector<LauncherItem> LauncherModel::filter(std::vector<LauncherItem> items) const {
  const std::string query = QString::fromStdString(search().query()).trimmed().toStdString();
  if (query.empty()) return items;
  const LooseNeedle needle(query);
  std::erase_if(items, [&](const LauncherItem& item) {
    return !needle.in(item.title) && !needle.in(item.subtitle.value_or(std::string()));
  });
  return items;
}

std::vector<LauncherSection> LauncherModel::sections() const {
  using Kind = LauncherRoute::Kind;
  const LauncherRoute current = route();
  switch (current.kind) {
    case Kind::root:
      return root_sections();
    case Kind::windows:
      return {LauncherSection{std::nullopt, {}, filter(window_items()), std::nullopt}};
    // One file is named, several are counted: a single path ending in report.pdf gives
    // “report.pdf”, three paths give "3 items" in English.
    case Kind::chooseSpace: {
      std::string title = localized("Choose a space for ");
      if (current.urls.size() == 1) {
        title += "“" + current.urls.front().filename().string() + "”";
      } else {
        title += std::to_string(current.urls.size()) + localized(" items");
      }
      return {LauncherSection{
          std::move(title), {}, filter(choose_space_items(current.urls)), std::nullopt}};
    }
    case Kind::uploads:
      return {LauncherSection{std::nullopt, {}, filter(transfer_items()), std::nullopt}};
    case Kind::spaces:
      return space_sections();
    case Kind::team:
      return team_sections();
    case Kind::activity:
      return activity_sections();
    case Kind::clipboard:
      return clipboard_sections();
  }
  // Reached only if kind holds a value outside the enumeration.
  return {};
}

// The order here defines what selected_ means, as it counts straight through the sections: with
// sections of 3 and 2 rows, index 3 is the first row of the second one.
std::vector<LauncherItem> LauncherModel::items() const {
  std::vector<LauncherItem> out;
  for (auto& section : sections()) {
    std::ranges::move(section.items, std::back_inserter(out));
  }
  return out;
}

// Rebuilds the page and hands back a row of its own, so the caller can keep using it while the
// model changes. An index out of range gives nullopt.
std::optional<LauncherItem> LauncherModel::selected_item() const {
  auto all = items();
  if (selected_ < 0 || selected_ >= static_cast<int>(all.size())) return std::nullopt;
  return std::move(all[static_cast<std::size_t>(selected_)]);
}

// Without a query the page shows the commands, with Get started above them while it applies. With
// a query the order is calculator, commands, files, ask; the first two appear only if they have
// something to show, while Files and Ask are there even with no hits.
std::vector<LauncherSection> LauncherModel::root_sections() const {
  const QString typed = QString::fromStdString(search().query());
  const QString q = calculator_text::trim(typed).toString();
  std::vector<LauncherSection> out;
  // The Get started marks, read from the preferences once for the whole
  // list.
  const auto marks = GetStartedMarks::read(prefs_);
  if (q.isEmpty()) {
    // Four marks done still shows the section; the fifth removes it, as do the hidden mark and the
    // commands-only mode.
    if (!commands_only_ && !marks.hidden && marks.done_count() < 5) {
      out.push_back({localized("Get started"), "progress", get_started_items(marks), std::nullopt});
    }
    out.push_back({localized("Commands"), {}, commands(marks), std::nullopt});
    return out;
  }
  const std::string query = q.toStdString();
  if (const auto answer = Calculator::evaluate(q)) {
    out.push_back(
        {localized("Calculator"),
         {},
         {calculator_item(answer->expression.toStdString(), answer->result.toStdString())},
         std::nullopt});
  }
  const LooseNeedle needle(query);
  std::vector<LauncherItem> matching;
  matching.reserve(kept_commands(marks).size() + kept_window_items().size());
  // Commands and window layouts end up in one section. Both kept lists carry their texts already
  // folded, so a keystroke costs only the comparison, and just the matching rows are copied.
  for (const auto* kept : {&kept_commands(marks), &kept_window_items()}) {
    for (const auto& row : *kept) {
      if (needle.in(row.title) || needle.in(row.subtitle)) matching.push_back(row.item);
    }
  }
  if (!matching.empty()) {
    out.push_back({localized("Commands"), {}, std::move(matching), std::nullopt});
  }
  LauncherItem ask;
  ask.id = "ask-query";
  ask.icon.symbol = "sparkles";
  ask.title = localized("Ask Ostravane");
  ask.subtitle = "“" + query + "”";
  ask.primary = localized("Ask");
  // Captures the query by value: by the time the row runs, the search text may have changed.
  ask.run = weakly([query](LauncherModel& self) {
    self.hide_panel();
    self.app_.open_ask(query, std::nullopt);
  });
  std::vector<LauncherItem> files;
  files.reserve(search().hits().size());
  // A result's row is kept while the result and the texts' locale are the
  // same (most results stay from one keystroke to the next): its record,
  // texts and run are shared with the last read's, its actions deferred
  // anew as on every read.
  std::string locale = ostravane_platform::text_locale();
  if (locale != file_items_locale_) {
    file_items_.clear();
    file_items_locale_ = std::move(locale);
  }
  // Rows seen in this pass are stamped with its number, and the sweep after the loop erases those
  // with another stamp. If pass 8 no longer brings a node last seen in pass 7, its row goes.
  const unsigned read = ++file_items_read_;
  for (const auto& hit : search().hits()) {
    auto [at, added] = file_items_.try_emplace(hit.node.id);
    KeptFile& kept = at->second;
    // A node that comes twice keeps the row of its last result.
    const bool made = added || !(*kept.item.hit == hit);
    if (made) kept.item = file_item(hit);
    kept.read = read;
    LauncherItem& item = files.emplace_back(kept.item);
    if (!made) {
      // The copied row shares its action state with the kept one, so without a new deferral a list
      // built during an earlier read would be served again.
      item.actions =
          deferred([hit = item.hit](const LauncherModel& self) { return self.file_actions(hit); });
    }
  }
  std::erase_if(file_items_, [&](const auto& entry) { return entry.second.read != read; });
  out.push_back({localized("Files"), {}, std::move(files), std::nullopt});
  out.push_back({localized("Ask"), {}, {std::move(ask)}, std::nullopt});
  return out;
}

std::vector<LauncherItem> LauncherModel::window_items() const {
  std::vector<LauncherItem> out;
  out.reserve(std::size(kWindowLayouts));
  for (const auto& row : kept_window_items()) out.push_back(row.item);
  return out;
}

// Rebuilt only when the target app's name or the locale differs from the last build, the two
// things the texts depend on. The rows can outlast a change of target because their run captures
// just the layout, and arrange() reads target_app_ when it is called. The reference holds until
// the next rebuild.
const std::vector<LauncherModel::KeptRow>& LauncherModel::kept_window_items() const {
  std::pair<std::string, std::string> depends{target_app_ ? target_app_->name : std::string(),
                                              ostravane_platform::text_locale()};
  if (window_items_for_ != depends) {
    window_items_.clear();
    window_items_.reserve(std::size(kWindowLayouts));
    for (const auto layout : kWindowLayouts) {
      auto item = window_item(layout);
      LooseText title(item.title);
      LooseText subtitle(item.subtitle.value_or(std::string()));
      window_items_.push_back({std::move(item), std::move(title), std::move(subtitle)});
    }
    window_items_for_ = std::move(depends);
  }
  return window_items_;
}

LauncherItem LauncherModel::window_item(WindowLayout layout) const {
  LauncherItem item;
  item.id = "win-" + std::string(identifier(layout));
  item.icon.symbol = std::string(symbol(layout));
  item.title = localized(title(layout));
  // With no target app, or one without a name, the row has no subtitle.
  if (target_app_ && !target_app_->name.empty()) {
    item.subtitle = localized("Front window of %@", {std::string_view(target_app_->name)});
  }
  item.primary = localized("Arrange");
  item.run = weakly([layout](LauncherModel& self) { self.arrange(layout); });
  return item;
}

// The panel is hidden before the layout is applied. A missing Accessibility permission brings up
// the system's prompt along with a message; any other failure is reported as no window in front.
void LauncherModel::arrange(WindowLayout layout) {
  hide_panel();
  const auto failure = services_.arranger->apply(layout, target_app_);
  if (!failure) return;
  if (*failure == ArrangeFailure::notTrusted) {
    services_.arranger->prompt_for_trust();
    app_.show_error(
        localized("Allow Ostravane in Accessibility (Settings › Permissions) to arrange windows."));
  } else {
    app_.show_error(localized("There's no window in front to arrange."));
  }
}

// ---- Selection --------------------------------------------------------------

void LauncherModel::clamp_selection() {
  const int count = static_cast<int>(items().size());
  if (selected_ < count) return;
  selected_ = count > 0 ? count - 1 : 0;
  Q_EMIT changed();
}

// A counter rather than a flag, so that a second request in a row still gives a new value to
// notice.
void LauncherModel::raise_focus() {
  ++focus_tick_;
  Q_EMIT changed();
}

// Doesn't check the range; selected_item() does that on reading. The early return keeps a view
// that echoes the value back from setting off another changed().
void LauncherModel::set_selected(int index) {
  if (selected_ == index) return;
  selected_ = index;
  Q_EMIT changed();
}

void LauncherModel::set_showing_actions(bool on) {
  if (showing_actions_ == on) return;
  showing_actions_ = on;
  Q_EMIT changed();
}

void LauncherModel::set_action_selected(int index) {
  if (action_selected_ == index) return;
  action_selected_ = index;
  Q_EMIT changed();
}

// Moves within the open action list if there is one, otherwise through the rows. Both stop at the
// ends without wrapping: with 4 rows and the last selected, a step of 1 stays at index 3.
void LauncherModel::move(int step) {
  if (showing_actions_) {
    const auto item = selected_item();
    if (!item || item->actions.empty()) return;
    action_selected_ =
        std::clamp(action_selected_ + step, 0, static_cast<int>(item->actions.size()) - 1);
    Q_EMIT changed();
    return;
  }
  const auto all = items();
  if (all.empty()) return;
  selected_ = std::clamp(selected_ + step, 0, static_cast<int>(all.size()) - 1);
  Q_EMIT changed();
  const auto& item = all[static_cast<std::size_t>(selected_)];
  // A file row also moves the search model's selection. The index has to be looked up by node id,
  // because the launcher's index counts the rows of the other sections as well.
  if (!item.hit) return;
  const auto& hits = search().hits();
  const auto found =
      std::ranges::find_if(hits, [&](const auto& hit) { return hit.node.id == item.hit->node.id; });
  if (found != hits.end()) search().set_selected(static_cast<int>(found - hits.begin()));
  search().set_browsing(true);
}

void LauncherModel::run_selected() {
  auto item = selected_item();
  if (!item) return;
  if (showing_actions_) {
    if (action_selected_ < 0 || action_selected_ >= static_cast<int>(item->actions.size())) return;
    // The action list is closed and announced before the action runs, so whatever the action shows
    // or changes comes after that. The closure is a copy and doesn't depend on the list any more.
    showing_actions_ = false;
    Q_EMIT changed();
    auto run = item->actions[static_cast<std::size_t>(action_selected_)].run;
    if (run) run();
    return;
  }
  if (item->run) item->run();
}

// Starts at the first action each time, and does nothing for a row without actions.
void LauncherModel::toggle_actions() {
  const auto item = selected_item();
  if (!item || item->actions.empty()) return;
  showing_actions_ = !showing_actions_;
  action_selected_ = 0;
  Q_EMIT changed();
}

}  // namespace ostravane_app

// ---- File results and the calculator ------------------------------------------

namespace ostravane_app {

using ostravane_ffi::FfiSearchHit;
using Link = ostravane_kit::OstravaneLink;

// The body captures no model and receives it as an argument when it runs, so an action can be kept
// without holding a reference to the model. Each call takes a new id, even for the same title.
LauncherAction LauncherModel::action(std::string title, std::string icon,
                                     std::optional<std::string> key,
                                     std::function<void(LauncherModel&)> body,
                                     bool destructive) const {
  return LauncherAction{random_uuid(),  std::move(title), std::move(icon),
                        std::move(key), destructive,      weakly(std::move(body))};
}

LauncherItem LauncherModel::file_item(const FfiSearchHit& found) const {
  // One copy of the result, shared by the row's copies and actions.
  auto hit = std::make_shared<const FfiSearchHit>(found);
  LauncherItem item;
  item.id = "file-" + hit->node.id;
  item.icon.kind = LauncherItem::Icon::Kind::hit;
  item.title = hit->node.name;
  item.primary = localized("Show in Finder");
  item.actions = deferred([hit](const LauncherModel& self) { return self.file_actions(hit); });
  item.run = weakly([hit](LauncherModel& self) { self.open_hit(*hit); });
  // Moved last, since the closures above still copy the pointer.
  item.hit = std::move(hit);
  return item;
}

// Reveal, open and preview select the hit first, because the search model's calls take no hit and
// work on its own selection. A folder gets five actions; a file gets nine, with preview, versions,
// comments and keeping downloaded added.
std::vector<LauncherAction> LauncherModel::file_actions(
    const std::shared_ptr<const FfiSearchHit>& hit) const {
  auto reveal = action(localized("Show in Finder"), "folder", "↩", [hit](LauncherModel& self) {
    self.select_hit(*hit);
    self.search().reveal_selected();
  });
  auto open = action(localized("Open"), "arrow.up.forward.app", "⌘↩", [hit](LauncherModel& self) {
    self.select_hit(*hit);
    self.search().open_selected();
  });
  auto ask = action(localized(hit->node.is_dir ? "Ask About This Folder" : "Ask About This File"),
                    "sparkles", std::nullopt, [hit](LauncherModel& self) { self.ask_about(*hit); });
  // The title is passed untranslated and localized inside. The helper captures by reference and is
  // used only within this function, while the closure it makes copies the hit and the link action.
  auto window = [&](const char* title, const char* icon, Link::Action link_action) {
    return action(localized(title), icon, std::nullopt, [hit, link_action](LauncherModel& self) {
      self.open_file_window(*hit, static_cast<int>(link_action));
    });
  };
  auto copy = action(localized("Copy Name"), "doc.on.doc", std::nullopt,
                     [hit](LauncherModel& self) { self.copy_name(*hit); });
  if (hit->node.is_dir) {
    return {std::move(reveal), std::move(open), std::move(ask),
            window("Share Link…", "link", Link::Action::share), std::move(copy)};
  }
  return {
      std::move(reveal),
      std::move(open),
      action(localized("Quick Preview"), "eye", "⌘Y",
             [hit](LauncherModel& self) {
               self.select_hit(*hit);
               self.search().preview_selected();
             }),
      std::move(ask),
      window("Versions…", "clock.arrow.circlepath", Link::Action::versions),
      window("Comments…", "text.bubble", Link::Action::comments),
      action(localized("Keep Downloaded"), "arrow.down.circle", std::nullopt,
             [hit](LauncherModel& self) { self.keep_downloaded(*hit); }),
      window("Share Link…", "link", Link::Action::share),
      std::move(copy),
  };
}

// The result is the title and the expression the subtitle: "2+3" with result "5" shows 5 over "2+3
// =". Running the row copies the result alone, and the last action copies "2+3 = 5".
LauncherItem LauncherModel::calculator_item(const std::string& expression,
                                            const std::string& result) const {
  LauncherItem item;
  item.id = "calc";
  item.icon.symbol = "equal";
  item.title = result;
  item.subtitle = expression + " =";
  item.primary = localized("Copy");
  item.actions = deferred([expression, result](const LauncherModel& model) {
    const std::string both = expression + " = " + result;
    return std::vector<LauncherAction>{
        model.action(localized("Copy Result"), "doc.on.doc", "↩",
                     [result](LauncherModel& self) { self.copy_text(result); }),
        model.action(localized("Paste Result"), "doc.on.clipboard", std::nullopt,
                     [result](LauncherModel& self) { self.paste(std::nullopt, result); }),
        model.action(
            localized("Copy %@ = %@", {std::string_view(expression), std::string_view(result)}),
            "text.alignleft", std::nullopt, [both](LauncherModel& self) { self.copy_text(both); }),
    };
  });
  item.run = weakly([result](LauncherModel& self) { self.copy_text(result); });
  return item;
}

// Compares node ids, not whole hits, so a result whose other fields have changed since the row was
// made is still found.
void LauncherModel::select_hit(const FfiSearchHit& hit) {
  const auto& hits = search().hits();
  const auto found =
      std::ranges::find_if(hits, [&](const auto& h) { return h.node.id == hit.node.id; });
  if (found != hits.end()) search().set_selected(static_cast<int>(found - hits.begin()));
}

// What a file row does by default. It also records that search has been used, and the outcome of
// that write is deliberately ignored.
void LauncherModel::open_hit(const FfiSearchHit& hit) {
  select_hit(hit);
  search().reveal_selected();
  (void)prefs_.set_bool("getStarted.search", true);
}

void LauncherModel::ask_about(const FfiSearchHit& hit) {
  hide_panel();
  AskAttachment attachment;
  attachment.space_id = hit.node.space_id;
  attachment.node_id = hit.node.id;
  attachment.name = hit.node.name;
  attachment.space_name = hit.space_name;
  // An empty folder means the top of the space, giving "/a.pdf"; the folder "Reports/2024" gives
  // "/Reports/2024/a.pdf". The folder is joined as it is, so it is expected without a leading
  // slash.
  attachment.path =
      hit.folder.empty() ? "/" + hit.node.name : "/" + hit.folder + "/" + hit.node.name;
  attachment.is_folder = hit.node.is_dir;
  app_.open_ask(std::nullopt, std::move(attachment));
}

// The number is cast straight back to Link::Action, so it must come from one of its values, as it
// does in file_actions().
void LauncherModel::open_file_window(const FfiSearchHit& hit, int action) {
  hide_panel();
  const Link link{hit.node.space_id, hit.node.id, static_cast<Link::Action>(action)};
  app_.handle(link.url(), LinkOrigin::app);
}

void LauncherModel::keep_downloaded(const FfiSearchHit& hit) { app_.set_pinned(hit.node.id, true); }

// Leaves the panel open, unlike copy_text(), which hides it even when there is no pasteboard.
void LauncherModel::copy_name(const FfiSearchHit& hit) {
  if (!services_.pasteboard) return;
  services_.pasteboard->clear();
  services_.pasteboard->set_text(hit.node.name);
}

void LauncherModel::copy_text(const std::string& text) {
  if (services_.pasteboard) {
    services_.pasteboard->clear();
    services_.pasteboard->set_text(text);
  }
  hide_panel();
}

// A clip takes precedence over the text, and with neither an empty text is pasted. The panel goes
// first, as the paste is aimed at target_app_. If pasting fails, the user is asked for
// Accessibility access and told to press ⌘V.
void LauncherModel::paste(const std::optional<ClipEntry>& clip,
                          const std::optional<std::string>& text) {
  hide_panel();
  const bool pasted = clip ? clipboard().paste(*clip, target_app_)
                           : clipboard().paste_text(text.value_or(std::string()), target_app_);
  if (pasted) return;
  services_.arranger->prompt_for_trust();
  app_.show_error(localized(
      "Copied. Press ⌘V to paste, or allow Ostravane in Accessibility so ↩ pastes for you."));
}

}  // namespace ostravane_app
