/*
 * Lets the app run when subsystems such as the launcher panel or the search index are not built
 * in: their interfaces get implementations that ignore or refuse the calls, handed out by the
 * factory functions. Each of these holds an Inert, which logs the first call it is told of and
 * then keeps quiet. Beside them stand working pieces: version strings read from the bundle, the
 * opening of a search result in the model, a bridge from callbacks to coroutines, and a network
 * watch that reports up or down through a function.
 */
#include "ostravane_app/app_seams.hpp"

#include <QNetworkInformation>
#include <QObject>
#include <filesystem>
#include <mutex>
#include <optional>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ostravane_app/app_model.hpp"
#include "ostravane_platform/bundle.hpp"
#include "ostravane_platform/log.hpp"

namespace ostravane_app {

// A bundle without the version key gives "0.0.0", while build_number() gives an empty string for
// its own key.
std::string current_version() {
  return ostravane_platform::BundleInfo::string("CFBundleShortVersionString").value_or("0.0.0");
}

std::string build_number() {
  return ostravane_platform::BundleInfo::string("CFBundleVersion").value_or("");
}

namespace {

// Says once per seam that the subsystem is not there yet.
class Inert {
 public:
  // The text opens the log line, so it must read as its subject: "the search index is not built
  // in; sync does nothing".
  explicit Inert(std::string_view what) : what_(what) {}
  void note(std::string_view call) {
    // The flag belongs to the object, so after one noted call the other methods of the same object
    // stay silent too.
    if (noted_) return;
    noted_ = true;
    static const ostravane_platform::Log log("ostravane.Ostravane", "Seams");
    log.info(what_ + " is not built in; " + std::string(call) + " does nothing");
  }

 private:
  std::string what_;
  bool noted_ = false;
};

class InertLauncherPanel final : public LauncherPanel {
 public:
  void show() override { inert_.note("show"); }
  void order_out() override { inert_.note("order_out"); }
  void dismiss() override { inert_.note("dismiss"); }
  // Queries like this one are const and note() is not, so they answer without logging.
  bool visible() const override { return false; }

 private:
  Inert inert_{"the launcher panel"};
};

class InertSearchIndex final : public SearchIndex {
 public:
  void connect(AppModel*) override { inert_.note("connect"); }
  void sync() override { inert_.note("sync"); }
  boost::asio::awaitable<void> reset() override {
    inert_.note("reset");
    co_return;
  }

 private:
  Inert inert_{"the search index"};
};

class InertUpdateChecker final : public UpdateChecker {
 public:
  void start() override { inert_.note("start"); }
  boost::asio::awaitable<void> check() override {
    inert_.note("check");
    co_return;
  }

 private:
  Inert inert_{"the update checker"};
};

class InertCommandLineLink final : public CommandLineLink {
 public:
  CommandLineState state() const override { return CommandLineState::unavailable(); }
  void link() override {
    inert_.note("link");
    // link() returns nothing, so an exception is how it tells the caller that no link was made;
    // install() can say so with false.
    throw std::filesystem::filesystem_error(
        "the command-line link is not built in",
        std::make_error_code(std::errc::operation_not_supported));
  }
  boost::asio::awaitable<bool> install() override {
    inert_.note("install");
    co_return false;
  }
  void repair_at_launch() override { inert_.note("repair_at_launch"); }
  boost::asio::awaitable<void> uninstall() override {
    inert_.note("uninstall");
    co_return;
  }
  boost::asio::awaitable<bool> run_as_administrator(std::string, std::string) override {
    inert_.note("run_as_administrator");
    co_return false;
  }

 private:
  Inert inert_{"the command-line link"};
};

class DesktopPermissionActions final : public PermissionActions {
 public:
  bool can_open_extension_settings() const override { return false; }
  void open_extension_settings() override { inert_.note("open_extension_settings"); }
  bool can_prompt_for_accessibility() const override { return false; }
  void prompt_for_accessibility() override { inert_.note("prompt_for_accessibility"); }

 private:
  Inert inert_{"a system settings panel for these permissions"};
};

class InertWindowContents final : public WindowContents {
 public:
  WindowContent welcome() override {
    inert_.note("welcome");
    return {};
  }

 private:
  Inert inert_{"the welcome page"};
};

class InertAppWindows final : public AppWindows {
 public:
  bool open(const std::string&, const WindowContent&) override {
    inert_.note("open");
    return false;
  }
  bool front(const std::string&) override { return false; }
  void close(const std::string&) override {}
  bool replace(const std::string&, const WindowContent&) override { return false; }
  std::optional<QRect> frame(const std::string&) const override { return std::nullopt; }
  void activate() override {}
  ActivationPolicy policy() const override { return policy_; }
  // The policy is kept although there are no windows, so that policy() returns what was last set;
  // it starts as accessory.
  void set_policy(ActivationPolicy policy) override { policy_ = policy; }

 private:
  Inert inert_{"the windows"};
  ActivationPolicy policy_ = ActivationPolicy::accessory;
};

// No answer source is ever available: a question waits in the draft.
class InertAskModel final : public AskModel {
 public:
  void set_attachment(std::optional<AskAttachment>) override { inert_.note("attachment"); }
  void advance_focus() override {}
  bool models_loaded() const override { return loaded_; }
  void mark_models_loaded() override { loaded_ = true; }
  bool any_available() const override { return false; }
  void new_chat() override { inert_.note("new_chat"); }
  void refresh_available() override {}
  boost::asio::awaitable<void> refresh_agents() override { co_return; }
  void send(const std::string&) override { inert_.note("send"); }
  void set_draft(const std::string&) override { inert_.note("draft"); }

 private:
  Inert inert_{"the chat model"};
  bool loaded_ = false;
};

}  // namespace

// Opens the item a search result stands for. True means the model was asked to reveal it; false
// means the activity is of another type or its identifier is missing or lacks a space or a node.
// "home.doc.v2" gives the space "home" and the node "doc.v2", while "home" and "home." are turned
// down.
bool SearchIndex::handle(const UserActivity& activity, AppModel& model) {
  if (activity.type != kResultActivity) return false;
  const auto found = activity.user_info.find(kItemIdentifier);
  if (found == activity.user_info.end()) return false;
  // At most two parts at a full stop, empty ones left out: the space, then
  // everything after the full stop that ends it.
  std::string_view rest = found->second;
  while (rest.starts_with('.')) rest.remove_prefix(1);
  const auto stop = rest.find('.');
  if (stop == std::string_view::npos) return false;
  const std::string_view space = rest.substr(0, stop);
  const std::string_view node = rest.substr(stop + 1);
  if (node.empty()) return false;
  model.reveal(std::string(space), std::string(node));
  return true;
}

std::shared_ptr<AskModel> inert_ask_model() { return std::make_shared<InertAskModel>(); }

std::unique_ptr<LauncherPanel> inert_launcher_panel() {
  return std::make_unique<InertLauncherPanel>();
}
std::shared_ptr<SearchIndex> inert_search_index() { return std::make_shared<InertSearchIndex>(); }
std::unique_ptr<UpdateChecker> inert_update_checker() {
  return std::make_unique<InertUpdateChecker>();
}
std::shared_ptr<CommandLineLink> inert_command_line_link() {
  return std::make_shared<InertCommandLineLink>();
}
std::shared_ptr<PermissionActions> desktop_permission_actions() {
  return std::make_shared<DesktopPermissionActions>();
}
std::shared_ptr<WindowContents> inert_window_contents() {
  return std::make_shared<InertWindowContents>();
}
std::shared_ptr<AppWindows> inert_app_windows() { return std::make_shared<InertAppWindows>(); }

// Turns a callback interface into something a coroutine can await: start receives done, and the
// coroutine goes on once done is called, from whichever thread. If done is never called, the code
// after the co_await does not run.
boost::asio::awaitable<void> until_called(std::function<void(std::function<void()> done)> start) {
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [&start](auto handler) {
        using Handler = decltype(handler);
        // The handler can only be moved, but what a std::function holds must be copyable, so the
        // handler sits behind a pointer that the copies of done share.
        auto held = std::make_shared<std::optional<Handler>>(std::move(handler));
        // The wait may be completed only once, so a second call of done has to do nothing.
        auto once = std::make_shared<std::once_flag>();
        start([held, once] {
          std::call_once(*once, [&] {
            // Taken out and cleared, so a copy of done that outlives the call no longer holds the
            // coroutine's handler.
            auto h = std::move(**held);
            held->reset();
            // Fetched in a statement of its own, because h is moved from in the next one. Posting
            // resumes the coroutine through its own executor, not inside done.
            auto executor = boost::asio::get_associated_executor(h);
            boost::asio::post(executor, std::move(h));
          });
        });
      },
      boost::asio::use_awaitable);
}

bool reachability_up(int reachability) {
  // Everything but Disconnected counts as up, including Unknown and the states that reach only the
  // local network.
  return static_cast<QNetworkInformation::Reachability>(reachability) !=
         QNetworkInformation::Reachability::Disconnected;
}

void QtNetworkWatch::start(std::function<void(bool up)> changed) {
  // Without a backend changed is never called, so the caller has to start from the assumption that
  // the network is up.
  if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
    static const ostravane_platform::Log log("ostravane.Ostravane", "Network");
    log.info("no network information backend: the network counts as up");
    return;
  }
  auto* info = QNetworkInformation::instance();
  // Connected before the first report below, so a change between the two is not missed. With info
  // as the context, the connection ends when info does.
  QObject::connect(info, &QNetworkInformation::reachabilityChanged, info,
                   [changed](QNetworkInformation::Reachability r) {
                     changed(reachability_up(static_cast<int>(r)));
                   });
  changed(reachability_up(static_cast<int>(info->reachability())));
}

}  // namespace ostravane_app
