// The model's browser sign-in, its links and windows, and the conflict
// notices with the answers to every notice.

#include <QUrlQuery>
#include <algorithm>
#include <cmath>
#include <string_view>

#include "app_model_internal.hpp"
#include "ostravane_app/app_model.hpp"
#include "ostravane_app/error_text.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_kit/domain_manager.hpp"
#include "ostravane_kit/link.hpp"
#include "ostravane_kit/server.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

using namespace detail;
using ostravane_ffi::FfiError;

namespace {

constexpr const char* kExpiredText = "The sign-in page expired. Start again.";
constexpr const char* kBadPageText = "The sign-in page's address isn't valid.";
constexpr const char* kInsecurePageText =
    "The sign-in page isn't on a secure (https) address, so it wasn't opened.";
// What the session says when the core accepted a sign-in but its tokens did
// not stay in the store.
constexpr const char* kNotStoredText = "the session could not be stored";

// The saved frame of a window: "x,y,width,height".
std::optional<QRect> parse_frame(const std::optional<std::string>& text) {
  // No text, a wrong number of parts, a part that is no integer or a size that isn't positive all
  // give nullopt, so the caller places the window as if nothing had been saved.
  if (!text) return std::nullopt;
  const auto parts = QString::fromStdString(*text).split(u',');
  if (parts.size() != 4) return std::nullopt;
  int v[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    // Blanks around a number are allowed: "510, 173, 900, 760" reads the same as
    // "510,173,900,760".
    v[i] = parts[i].trimmed().toInt(&ok);
    if (!ok) return std::nullopt;
  }
  // Only the size must be positive. The position may be negative, as it is on a screen to the left
  // of or above the main one.
  if (v[2] <= 0 || v[3] <= 0) return std::nullopt;
  return QRect(v[0], v[1], v[2], v[3]);
}

// Both open_fixed_window and window_closing build the key here, so "OstravaneAsk" is read and
// written as "windowFrame.OstravaneAsk". Changing the prefix loses the frames saved so far.
std::string frame_key(const QString& autosave) { return "windowFrame." + autosave.toStdString(); }

}  // namespace

// Any https address with a host passes. Plain http passes only for a loopback host, so a server on
// this machine can be used without a certificate.
bool acceptable_sign_in_page(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QStringLiteral("https")) return true;
  return scheme == QStringLiteral("http") &&
         ostravane_kit::is_loopback_host(url.host().toStdString());
}

// A mailto address has no host; its recipient is in the path, so a bare "mailto:" is refused. Web
// links need a host instead. open_shelf_item decides what happens to a link refused here.
bool openable_shelf_link(const QUrl& url) {
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QStringLiteral("mailto")) return !url.path().isEmpty();
  return (scheme == QStringLiteral("https") || scheme == QStringLiteral("http")) &&
         !url.host().isEmpty();
}

// Finds the settings pane for a link's keyword: first among the aliases ("members" gives team),
// then among the panes' own raw names. The match is case-sensitive, and nullopt makes
// open_settings leave the current pane as it is.
std::optional<SettingsPane> route(std::string_view keyword) {
  static constexpr std::pair<std::string_view, SettingsPane> kAliases[] = {
      {"members", SettingsPane::team},     {"devices", SettingsPane::account},
      {"apps", SettingsPane::account},     {"forks", SettingsPane::spaces},
      {"clipboard", SettingsPane::search}, {"automations", SettingsPane::workspace},
  };
  for (const auto& [alias, pane] : kAliases) {
    if (alias == keyword) return pane;
  }
  // The loop runs over the values from 0 to about. A pane whose value lies beyond about would not
  // be found by its name, here or in setSettingsPane.
  for (int i = 0; i <= static_cast<int>(SettingsPane::about); ++i) {
    const auto pane = static_cast<SettingsPane>(i);
    if (raw_value(pane) == keyword) return pane;
  }
  return std::nullopt;
}

// ---- Browser sign-in -----------------------------------------------------------

void AppModel::start_browser_sign_in() {
  if (!session_) return;
  // Ends an earlier attempt first: its loop is stopped and the attempt number moves on, so a late
  // answer to it is dropped by poll_browser_sign_in.
  cancel_browser_sign_in();
  publish(sign_in_error_, std::optional<std::string>(), &AppModel::signInErrorChanged);
  spawn(
      [](AppModel* self,
         std::shared_ptr<ostravane_kit::OstravaneSession> session) -> boost::asio::awaitable<void> {
        auto started = co_await session->core().login_desktop_start(
            ostravane_kit::OstravaneConfig::device_name());
        // Every failure in this task ends in the failed phase, with the message in the detail
        // field. The waiting phase uses that same field for the page's address.
        const auto fail = [self](std::string text) {
          self->publish(self->browser_sign_in_,
                        BrowserSignIn{BrowserSignIn::Phase::failed, std::move(text)},
                        &AppModel::browserSignInChanged);
        };
        if (!started) {
          fail(error_message(started.error()));
          co_return;
        }
        // Strict mode makes a malformed address invalid where the tolerant mode would try to
        // repair it.
        const QUrl url(QString::fromStdString(started->url), QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty()) {
          fail(kBadPageText);
          co_return;
        }
        // The page is opened in the browser and kept as the base of the
        // web pages: only a secure address (or one on this machine).
        if (!acceptable_sign_in_page(url)) {
          fail(kInsecurePageText);
          co_return;
        }
        // Kept in the model as well as handed to the loop, because a "signed-in" link brings no
        // handle and polls with this one.
        self->browser_handle_ = started->handle;
        std::string origin = url.scheme().toStdString() + "://" + url.host().toStdString();
        if (url.port() != -1) origin += ":" + std::to_string(url.port());
        // A failed store is only logged; the sign-in goes on without it.
        if (auto stored = self->prefs_.set_string(kWebUrl, origin); !stored) {
          model_log().error("the web address could not be stored: " + stored.error().to_string());
        }
        // The address is published as the detail because reopen_browser_sign_in opens the page
        // again from there.
        self->publish(self->browser_sign_in_,
                      BrowserSignIn{BrowserSignIn::Phase::waiting, started->url},
                      &AppModel::browserSignInChanged);
        if (self->services_.workspace) self->services_.workspace->open(url);
        self->start_browser_poll(started->handle, started->expires_at_ms);
      }(this, session_),
      "browser sign-in");
}

// Asks the core every kBrowserPollPeriod until the sign-in succeeds, fails, is stopped or expires.
// The loop and the model share a stop flag; each loop holds its own, so replacing browser_poll_
// can't set an older loop going again.
void AppModel::start_browser_poll(std::string handle, std::int64_t expires_ms) {
  // At most one loop goes on: the flag of the previous one is raised before the model lets go of
  // it.
  if (browser_poll_) *browser_poll_ = true;
  auto stop = std::make_shared<bool>(false);
  browser_poll_ = stop;
  spawn(
      [](AppModel* self, std::shared_ptr<bool> stop, std::string handle, std::int64_t expires_ms,
         std::shared_ptr<ostravane_kit::Scheduler> scheduler,
         std::function<std::int64_t()> now_ms) -> boost::asio::awaitable<void> {
        for (;;) {
          if (*stop) co_return;
          // Expiry is tested before each poll, so a page that has already expired is never asked
          // about and goes straight to the expired message below.
          if (now_ms() >= expires_ms) break;
          if (co_await self->poll_browser_sign_in(handle)) co_return;
          // A false answer means "not yet" as well as "failed". After a failure
          // poll_browser_sign_in has raised this flag, so the loop ends here and the expired
          // message doesn't replace the error.
          if (*stop) co_return;
          co_await scheduler->sleep(kBrowserPollPeriod);
        }
        if (*stop) co_return;
        self->publish(self->browser_sign_in_,
                      BrowserSignIn{BrowserSignIn::Phase::failed, kExpiredText},
                      &AppModel::browserSignInChanged);
      }(this, stop, std::move(handle), expires_ms, services_.scheduler, services_.now_ms),
      "browser poll");
}

// Polls once, for the loop (with its handle) or for a "signed-in" link (with the stored one). It
// answers true only after the user is set and the steps after sign-in have run; no answer yet, a
// cancelled attempt and an error all give false.
boost::asio::awaitable<bool> AppModel::poll_browser_sign_in(std::optional<std::string> handle) {
  if (!session_) co_return false;
  if (!handle) handle = browser_handle_;
  if (!handle) co_return false;
  // The copy keeps the session alive across the await, whatever happens to the member meanwhile.
  auto session = session_;
  // Taken before the await. cancel_browser_sign_in raises the number, so a difference afterwards
  // shows that this poll belongs to an ended attempt.
  const std::uint64_t attempt = browser_attempt_;
  auto polled = co_await session->core().login_desktop_poll(*handle);
  // The call succeeded but holds no user: the page is not approved yet, and the loop must go on.
  if (polled && !*polled) co_return false;
  if (attempt != browser_attempt_) {
    // Cancelled (or started again) while this poll was on its way: its
    // answer signs nothing in. An approval the core already took is
    // signed out again, unless someone signed in meanwhile.
    if (polled && !user_ && session->core().current_user()) session->sign_out();
    co_return false;
  }
  // Ends the loop even when this poll came from a link, and forgets the handle so that a later
  // "signed-in" link has nothing left to poll.
  const auto stop_loop = [this] {
    if (browser_poll_) *browser_poll_ = true;
    browser_poll_.reset();
    browser_handle_.reset();
  };
  // An accepted sign-in without a current user is turned into an error here, so that it takes the
  // same path as a failed poll and no user is set.
  if (polled && !session->core().current_user()) {
    polled = std::unexpected(
        ostravane_bindings::CallError(FfiError(FfiError::Case::Io, kNotStoredText)));
  }
  if (!polled) {
    stop_loop();
    publish(browser_sign_in_,
            BrowserSignIn{BrowserSignIn::Phase::failed, error_message(polled.error())},
            &AppModel::browserSignInChanged);
    co_return false;
  }
  // Comes before the long wait below, so that the timed loop doesn't poll the used handle again
  // while the first load runs.
  stop_loop();
  publish(browser_sign_in_, BrowserSignIn{}, &AppModel::browserSignInChanged);
  set_user(std::move(**polled));
  publish(sign_in_error_, std::optional<std::string>(), &AppModel::signInErrorChanged);
  update_activation_policy();
  services_.windows->activate();
  // The chain is a task of its own: stopping the loop that polled cannot
  // cut it short. The poll answers once it has run.
  // (Named first: g++ 12 destroys a lambda made inside a co_await twice.)
  std::function<void(std::function<void()>)> run_chain = [this](std::function<void()> done) {
    spawn(
        [](AppModel* self, std::function<void()> done) -> boost::asio::awaitable<void> {
          // (Two awaits, not one over a conditional: g++ 12 destroys such a
          // temporary twice.)
          if (self->hooks.post_sign_in) {
            co_await self->hooks.post_sign_in();
          } else {
            co_await self->load_after_sign_in();
          }
          done();
        }(this, std::move(done)),
        "post-sign-in");
  };
  co_await until_called(std::move(run_chain));
  co_return true;
}

// Ends the current attempt; without one it only raises the number. start_browser_sign_in calls it
// before each new attempt, and window_closing when the onboarding window goes.
void AppModel::cancel_browser_sign_in() {
  ++browser_attempt_;
  if (browser_poll_) *browser_poll_ = true;
  browser_poll_.reset();
  browser_handle_.reset();
  // Only the waiting phase is cleared, so the message of a failed sign-in stays visible.
  if (browser_sign_in_.phase == BrowserSignIn::Phase::waiting) {
    publish(browser_sign_in_, BrowserSignIn{}, &AppModel::browserSignInChanged);
  }
}

void AppModel::reopen_browser_sign_in() {
  // Outside the waiting phase the detail may be an error text rather than an address, so nothing
  // is opened then.
  if (browser_sign_in_.phase != BrowserSignIn::Phase::waiting || !services_.workspace) return;
  services_.workspace->open(QUrl(QString::fromStdString(browser_sign_in_.detail)));
}

// ---- Links and windows ------------------------------------------------------------

void AppModel::handle(const QUrl& url, LinkOrigin origin) {
  // Only the application's own links are routed; a handed-over
  // "javascript://settings/..." or "file://settings/..." is no settings link.
  constexpr std::string_view scheme = ostravane_kit::OstravaneLink::kScheme;
  if (url.scheme().compare(QLatin1String(scheme.data(), static_cast<qsizetype>(scheme.size())),
                           Qt::CaseInsensitive) != 0) {
    // Only the scheme goes to the log, not the rest of the link.
    model_log().error("a link that is not an ostravane: link was refused (scheme \"" +
                      url.scheme().toStdString() + "\")");
    return;
  }
  const QString host = url.host();
  if (host == QStringLiteral("signin")) {
    open_onboarding();
  } else if (host == QStringLiteral("signed-in")) {
    // Polls at once instead of leaving the approval to the loop's next round. Without a stored
    // handle the poll does nothing.
    spawn(
        [](AppModel* self) -> boost::asio::awaitable<void> {
          (void)co_await self->poll_browser_sign_in(std::nullopt);
        }(this),
        "signed-in link");
  } else if (host == QStringLiteral("ask")) {
    std::optional<std::string> question;
    for (const auto& [name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
      // The first "q" decides, even when it is empty: "?q=&q=hello" opens the window without a
      // question.
      if (name != QStringLiteral("q")) continue;
      if (!value.isEmpty()) question = value.toStdString();
      break;
    }
    open_ask(std::move(question), std::nullopt, origin);
  } else if (host == QStringLiteral("settings")) {
    // The last non-empty path component names the pane, so that
    // "settings/members/" is "settings/members".
    const auto parts = url.path().split(u'/', Qt::SkipEmptyParts);
    // No path, or a name that route doesn't know, still opens the settings, on the pane last
    // shown.
    open_settings(parts.isEmpty() ? std::nullopt : route(parts.back().toStdString()));
  } else if (auto link = ostravane_kit::OstravaneLink::from_url(url)) {
    open_node(*link);
  }
}

void AppModel::open_node(const ostravane_kit::OstravaneLink& link) {
  using Action = ostravane_kit::OstravaneLink::Action;
  if (!session_) return;
  std::string node_id = link.node_id;
  // A link may say "root" for a space's top folder. The real id comes from the loaded spaces; if
  // the space isn't among them, the id stays "root".
  if (node_id == "root") {
    for (const auto& s : spaces_) {
      if (s.id == link.space_id) node_id = s.root_node_id;
    }
  }
  auto node = session_->core().item(node_id);
  // A failed lookup and an item the core doesn't have are treated alike: the window still opens,
  // under the name "Ostravane" and as a folder.
  const bool known = node && node->has_value();
  NodeWindowArgs args;
  // This shared pointer points at the core but shares ownership of the session, so the session
  // lives as long as a window keeps the pointer.
  args.core = std::shared_ptr<ostravane_bindings::CoreApi>(session_, &session_->core());
  args.space_id = link.space_id;
  args.node_id = node_id;
  args.name = known ? (*node)->name : "Ostravane";
  const bool known_folder = known && (*node)->is_dir;
  args.is_folder = known ? (*node)->is_dir : true;
  auto& contents = *services_.contents;
  // The info tabs share one key per item. A link to the comments of an item whose versions are
  // open changes that window's content instead of opening a second one.
  std::string key = "info-" + node_id;
  std::string title = args.name;
  WindowContent content;
  switch (link.action) {
    case Action::versions:
      args.tab = InfoTab::versions;
      break;
    case Action::comments:
      args.tab = InfoTab::comments;
      break;
    case Action::actions:
      // Tests known_folder, not args.is_folder: an unknown item counts as a folder for the window,
      // yet gets the actions tab here.
      args.tab = known_folder ? InfoTab::ai : InfoTab::actions;
      break;
    case Action::info:
      args.tab = InfoTab::ai;
      break;
    case Action::share:
      args.tab = InfoTab::share;
      break;
    case Action::preview:
      // A folder has no preview, so such a link opens nothing.
      if (known_folder) return;
      key = "preview-" + node_id;
      content = contents.preview(args);
      break;
    case Action::offline:
      key = "offline-" + node_id;
      title = ostravane_platform::localized("Make “%@” Available Offline",
                                            {std::string_view(args.name)});
      content = contents.offline(args);
      break;
  }
  // Built only after the switch, because the content takes its tab from args. Preview and offline
  // have changed the key and already have their content.
  if (key.starts_with("info-")) content = contents.info(args);
  content.title = QString::fromStdString(title);
  show_window(key, std::move(content), true);
}

// Opens one window per key. If the key is already open, its window comes to the front, with the
// new content when replace is true and with its old content otherwise.
void AppModel::show_window(const std::string& key, WindowContent content, bool replace) {
  auto& windows = *services_.windows;
  windows.activate();
  if (windows_.contains(key)) {
    if (replace) windows.replace(key, content);
    windows.front(key);
    return;
  }
  // A content that is hardly any height gets a window to grow into; a
  // content's own smallest size holds in any case (the file window's
  // 560 by 420), and the window opens no smaller.
  const QSize fitting = content.size;
  // A default QSize is -1 by -1 and not valid; it counts as 0 by 0 so that it can't affect the
  // maxima below.
  const QSize own = content.minimum.isValid() ? content.minimum : QSize(0, 0);
  if (fitting.height() < 120) {
    content.resizable = true;
    // For a content of 300 by 0 with a minimum of 560 by 420, the size becomes 560 by 520 and the
    // minimum 560 by 420.
    content.size =
        QSize(std::max({460, fitting.width(), own.width()}), std::max(520, own.height()));
    content.minimum =
        QSize(std::max({360, fitting.width(), own.width()}), std::max(280, own.height()));
  }
  content.frame.reset();
  // The key is recorded only once the window is open. Recorded after a failure, it would send
  // later calls to the front of a window that doesn't exist.
  if (!windows.open(key, content)) return;
  windows.front(key);
  windows_.insert(key);
  update_activation_policy();
}

// For windows with a given size and, if they name an autosave, a remembered place. When the window
// is already open it only comes to the front, and the content passed in is dropped.
void AppModel::open_fixed_window(const std::string& key, WindowContent content, QSize size) {
  auto& windows = *services_.windows;
  windows.activate();
  if (windows_.contains(key)) {
    windows.front(key);
    return;
  }
  content.size = size;
  if (!content.autosave.isEmpty()) {
    const Prefs standard = services_.standard_prefs ? *services_.standard_prefs : Prefs::standard();
    const auto saved = parse_frame(standard.string(frame_key(content.autosave)));
    const auto screens = services_.screens ? services_.screens->all()
                                           : std::vector<ostravane_platform::ScreenInfo>{};
    // The saved frame must lie wholly inside the visible part of one screen. One that spans two
    // screens, or lies on a screen since unplugged, is given up and the window is centred.
    const bool on_a_screen = saved && std::ranges::any_of(screens, [&](const auto& s) {
                               return s.visible.contains(*saved);
                             });
    if (on_a_screen) {
      content.frame = saved;
    } else if (!screens.empty()) {
      const auto& main = screens.front();
      // Centred across the whole screen but down its visible part. With a 1920 by 1080 screen at
      // 0,0, a visible part 1055 high from y 25 and a 900 by 760 window, x is 510 and y is 172.5,
      // rounded to 173.
      const double x = main.frame.x() + main.frame.width() / 2.0 - size.width() / 2.0;
      const double y = main.visible.y() + main.visible.height() / 2.0 - size.height() / 2.0;
      content.frame = QRect(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
                            size.width(), size.height());
    }
  }
  if (!windows.open(key, content)) return;
  windows.front(key);
  windows_.insert(key);
  update_activation_policy();
}

void AppModel::open_settings(std::optional<SettingsPane> pane) {
  if (pane) publish(settings_pane_, *pane, &AppModel::settingsPaneChanged);
  WindowContent content = services_.contents->settings();
  content.title = QString::fromStdString(ostravane_platform::localized("Settings"));
  content.minimum = QSize(820, 600);
  // window_closing saves the frame under this same name. If the two differ, the window no longer
  // finds its saved place.
  content.autosave = QStringLiteral("OstravaneSettings");
  content.resizable = true;
  open_fixed_window("settings", std::move(content), QSize(900, 760));
}

void AppModel::set_settings_pane(SettingsPane pane) {
  publish(settings_pane_, pane, &AppModel::settingsPaneChanged);
}

// Takes the panes' raw names only. An alias such as "members", which route accepts, changes
// nothing here, nor does an unknown name.
void AppModel::setSettingsPane(const QString& raw) {
  const auto name = raw.toStdString();
  for (int i = 0; i <= static_cast<int>(SettingsPane::about); ++i) {
    const auto pane = static_cast<SettingsPane>(i);
    if (raw_value(pane) == name) {
      set_settings_pane(pane);
      return;
    }
  }
}

void AppModel::open_ask(std::optional<std::string> question,
                        std::optional<AskAttachment> attachment, LinkOrigin origin) {
  auto ask = services_.ask;
  // An attachment begins a chat of its own, even without a question.
  if (attachment) {
    ask->new_chat();
    ask->set_attachment(attachment);
    ask->advance_focus();
  }
  // A question of nothing but blanks counts as none: the window opens and nothing is sent or
  // drafted.
  const std::string text = question ? trimmed(*question) : std::string();
  if (!text.empty()) {
    // With an attachment the new chat already exists; another one here would part the question
    // from it.
    if (!attachment) ask->new_chat();
    if (origin == LinkOrigin::outside) {
      // A link from elsewhere never sends on the person's behalf: the
      // question waits in the field until they send it.
      ask->set_draft(text);
    } else {
      spawn(
          [](std::shared_ptr<AskModel> ask, std::string text) -> boost::asio::awaitable<void> {
            if (!ask->models_loaded()) {
              // Set before the await, so that a second question arriving during the refresh
              // doesn't start it again.
              ask->mark_models_loaded();
              ask->refresh_available();
              co_await ask->refresh_agents();
            }
            if (ask->any_available()) {
              ask->send(text);
            } else {
              // With no model available the question stays in the field instead of being lost.
              ask->set_draft(text);
            }
          }(ask, text),
          "ask");
    }
  }
  WindowContent content = services_.contents->ask();
  content.title = QString::fromStdString(ostravane_platform::localized("Ask Ostravane"));
  content.minimum = QSize(760, 520);
  content.autosave = QStringLiteral("OstravaneAsk");
  content.resizable = true;
  open_fixed_window("ask", std::move(content), QSize(980, 700));
}

void AppModel::window_closing(const std::string& key) {
  // The two windows opened with an autosave name. Another window that gets one must be added here
  // too, or its frame is never saved.
  if (key == "settings" || key == "ask") {
    if (auto frame = services_.windows->frame(key)) {
      const Prefs standard =
          services_.standard_prefs ? *services_.standard_prefs : Prefs::standard();
      const QString name =
          key == "settings" ? QStringLiteral("OstravaneSettings") : QStringLiteral("OstravaneAsk");
      // Must keep the order and commas that parse_frame reads, as in "510,173,900,760".
      const std::string text = std::to_string(frame->x()) + "," + std::to_string(frame->y()) + "," +
                               std::to_string(frame->width()) + "," +
                               std::to_string(frame->height());
      (void)standard.set_string(frame_key(name), text);
    }
  }
  // Closing the onboarding window gives up a browser sign-in that is still waiting; its later
  // approval is not taken.
  if (key == kOnboardingWindow) cancel_browser_sign_in();
  // The model may be gone by the time the posted task runs. The weak pointer then yields nothing
  // and the task leaves the model alone.
  std::weak_ptr<AppModel*> alive = alive_;
  services_.main->post([alive, key] {
    auto model = alive.lock();
    if (!model) return;
    (*model)->windows_.erase(key);
    (*model)->update_activation_policy();
  });
}

// ---- Notifications --------------------------------------------------------------------

void AppModel::content_superseded(const ostravane_ffi::FfiSupersede& info) {
  // Without a notifier the notice is dropped; the version itself is not touched here.
  if (!services_.notifier) return;
  ostravane_platform::NotificationRequest request;
  request.id = info.new_version_id;
  request.title = info.name;
  request.body =
      ostravane_platform::localized("%@ saved over your version. Yours is kept in the history.",
                                    {std::string_view(info.by.display_name)});
  request.category = kSupersededCategory;
  // handle_notification_response reads these entries back by the same names. "yours" is the
  // version that restore_mine brings back, and "link" opens the versions tab.
  request.user_info = {
      {"space", info.space_id},
      {"node", info.node_id},
      {"yours", info.your_version_id},
      {"link", ostravane_kit::OstravaneLink{info.space_id, info.node_id,
                                            ostravane_kit::OstravaneLink::Action::versions}
                   .url()
                   .toString(QUrl::FullyEncoded)
                   .toStdString()},
  };
  services_.notifier->add(std::move(request));
}

bool AppModel::will_present(const ostravane_platform::NotificationRequest&) { return true; }

void AppModel::handle_notification_response(const ostravane_platform::NotificationResponse& r) {
  const auto entry = [&](const char* name) -> std::optional<std::string> {
    auto found = r.user_info.find(name);
    if (found == r.user_info.end()) return std::nullopt;
    return found->second;
  };
  const auto space = entry("space"), node = entry("node"), yours = entry("yours");
  std::optional<QUrl> link;
  if (auto text = entry("link")) {
    QUrl url(QString::fromStdString(*text), QUrl::StrictMode);
    if (url.isValid() && !url.isEmpty()) link = std::move(url);
  }
  // An action that lacks an entry it needs, or a restore without a session, falls through to the
  // link. So does a response with any other action; without a valid link nothing happens.
  if (r.action == "reveal" && space && node) {
    reveal(*space, *node);
  } else if (r.action == "restore-mine" && space && yours && session_) {
    spawn(restore_mine(*space, *yours), "restore mine");
  } else if (link) {
    handle(*link, LinkOrigin::app);
  }
}

boost::asio::awaitable<void> AppModel::restore_mine(std::string space_id, std::string version_id) {
  if (!session_) co_return;
  auto session = session_;
  auto restored = co_await session->core().restore_version(space_id, version_id);
  if (!restored) {
    show_error(restored.error());
    co_return;
  }
  // Signalled only after the core has restored the version; after an error the space is not
  // signalled.
  ostravane_kit::DomainManager::signal(space_id);
}

}  // namespace ostravane_app
