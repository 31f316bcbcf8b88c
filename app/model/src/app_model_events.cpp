// The session's events as the model answers them, the preference actions
// and the uninstall, and the team shelf's actions.

#include <unistd.h>

#include <QUrl>
#include <cstdlib>
#include <system_error>

#include "app_model_internal.hpp"
#include "ostravane_app/app_model.hpp"
#include "ostravane_app/error_text.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_kit/domain_manager.hpp"
#include "ostravane_kit/token_store.hpp"
#include "ostravane_platform/bundle.hpp"
#include "ostravane_platform/secret_store.hpp"

namespace ostravane_app {

using namespace detail;
namespace fs = std::filesystem;

namespace {

constexpr const char* kFolderOnShelfText =
    "Folders can't go on the shelf from here. Put the folder in the space, then use Copy Share "
    "Link or drop its files.";

// The name of the application's own folders: the bundle identifier, or
// "Ostravane" when it is no plain name.
std::string own_folder_name() {
  const auto id = ostravane_platform::BundleInfo::identifier();
  return ostravane_platform::is_plain_file_name(id) ? id : std::string("Ostravane");
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const auto ca = fs::weakly_canonical(a, ec);
  if (ec) return a.lexically_normal() == b.lexically_normal();
  const auto cb = fs::weakly_canonical(b, ec);
  if (ec) return a.lexically_normal() == b.lexically_normal();
  return ca == cb;
}

}  // namespace

// What the uninstall may delete: never nothing, the root or the home folder;
// only a folder named as the application's own, or the data folder "core"
// inside one of those or inside the app group's container.
bool uninstall_may_remove(const fs::path& path, const fs::path& home) {
  if (path.empty() || !path.is_absolute()) return false;
  const fs::path normal = path.lexically_normal();
  if (normal == normal.root_path() || same_folder(normal, "/")) return false;
  if (!home.empty() && same_folder(normal, home)) return false;
  const fs::path name = normal.has_filename() ? normal.filename() : normal.parent_path().filename();
  const fs::path folder = normal.has_filename() ? normal : normal.parent_path();
  const std::string own = own_folder_name();
  const auto own_name = [&](const fs::path& n) { return n == own || n == "Ostravane"; };
  if (own_name(name)) return true;
  if (name != "core") return false;
  if (own_name(folder.parent_path().filename())) return true;
  if (auto group = ostravane_kit::OstravaneConfig::app_group()) {
    if (auto container = ostravane_platform::GroupContainer::url(*group)) {
      return same_folder(folder.parent_path(), *container);
    }
  }
  return false;
}

// ---- The session's events -----------------------------------------------------------

void AppModel::Observer::space_changed(const std::string& space_id) {
  ostravane_kit::DomainManager::signal(space_id);
  sync_index();
  model_->spawn(
      [](AppModel* self) -> boost::asio::awaitable<void> {
        co_await self->refresh_notifications();
        co_await self->refresh_activity();
      }(model_),
      "space changed");
}

void AppModel::Observer::content_superseded(const ostravane_ffi::FfiSupersede& info) {
  model_->content_superseded(info);
  model_->spawn(model_->refresh_notifications(), "superseded");
}

void AppModel::Observer::spaces_changed() {
  model_->spawn(
      [](AppModel* self) -> boost::asio::awaitable<void> {
        co_await self->refresh_spaces();
        co_await self->refresh_notifications();
        self->observer_->sync_index();
      }(model_),
      "spaces changed");
}

void AppModel::Observer::signed_out() { model_->signed_out(); }

void AppModel::Observer::presence_changed(const std::string& space_id, const std::string&) {
  model_->presence_changed(space_id);
}

void AppModel::Observer::shelf_changed(const std::string& space_id) {
  const auto shown = model_->current_shelf_space_id();
  if (!shown || *shown != space_id) return;
  model_->spawn(model_->load_shelf(), "shelf changed");
}

void AppModel::Observer::sync_index() {
  model_->spawn(
      [](std::shared_ptr<SearchIndex> index) -> boost::asio::awaitable<void> {
        index->sync();
        co_return;
      }(model_->services_.search_index),
      "index sync");
}

void AppModel::presence_changed(const std::string& space_id) {
  if (presence_signal_pending_.contains(space_id)) return;
  presence_signal_pending_.insert(space_id);
  spawn(
      [](AppModel* self, std::shared_ptr<ostravane_kit::Scheduler> scheduler,
         std::string space_id) -> boost::asio::awaitable<void> {
        try {
          co_await scheduler->sleep(std::chrono::milliseconds(500));
        } catch (const std::exception&) {
          // An ended wait counts as done.
        }
        self->presence_signal_pending_.erase(space_id);
        ostravane_kit::DomainManager::signal(space_id);
        self->refresh_active_now();
      }(this, services_.scheduler, space_id),
      "presence");
}

// ---- Preferences and uninstall ---------------------------------------------------------

bool AppModel::set_search_shortcut(ostravane_platform::HotKeyChoice choice) {
  if (auto stored = prefs_.set_string(kSearchShortcut, ostravane_platform::raw_value(choice));
      !stored) {
    model_log().error("the shortcut could not be stored: " + stored.error().to_string());
  }
  const bool registered = register_hot_key();
  Q_EMIT preferencesChanged();
  return registered;
}

void AppModel::set_share_presence(bool on) {
  if (session_) (void)session_->core().set_share_presence(on);
  Q_EMIT preferencesChanged();
}

namespace {

// Deletes `path` when it is the application's own, never following a
// symbolic link (a link is removed, not what it names).
void remove_own(const fs::path& path, const fs::path& home) {
  if (!uninstall_may_remove(path, home)) {
    model_log().error("the uninstall left a folder that is not the application's: " +
                      path.string());
    return;
  }
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec)
    model_log().error("the uninstall could not remove " + path.string() + ": " + ec.message());
}

void remove_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// The stored sessions of every server the application signed in to, in
// whichever group.
void forget_every_session(const std::shared_ptr<ostravane_platform::SecretStore>& secrets) {
  const auto status =
      secrets->remove_all(ostravane_kit::kTokenService, ostravane_kit::kTokenAccount);
  if (status != ostravane_platform::secret_status::kSuccess &&
      status != ostravane_platform::secret_status::kItemNotFound) {
    model_log().error("the uninstall could not remove the stored sessions (backend " +
                      std::string(secrets->backend()) + ", status " + std::to_string(status) + ")");
  }
}

}  // namespace

boost::asio::awaitable<void> AppModel::reset_and_quit() {
  auto services = services_;  // the steps outlive nothing of the model's
  const Prefs shared = prefs_;
  // Signed out there is nothing to log out of.
  auto session = signed_in() ? session_ : nullptr;
  // 1-3.
  co_await services.command_line->uninstall();
  co_await services.search_index->reset();
  (void)co_await ostravane_kit::DomainManager::remove_all();
  // 4. Nobody stays signed in, at this server or any other.
  if (session) session->core().logout();
  forget_every_session(services.secrets ? services.secrets
                                        : ostravane_platform::SecretStore::process());
  // 5.
  if (services.login_item) (void)services.login_item->unregister_item();
  // 6, 7. The application's folder and the core's data.
  fs::path home = services.home;
  if (home.empty()) {
    if (const char* h = std::getenv("HOME")) home = h;
  }
  // The folder named by the bundle identifier, and "Ostravane", where the
  // session files of every server live when no keyring answers.
  remove_own(ostravane_platform::xdg_data_home() / own_folder_name(), home);
  if (own_folder_name() != "Ostravane") {
    remove_own(ostravane_platform::xdg_data_home() / "Ostravane", home);
  }
  remove_own(services.data_directory.empty() ? ostravane_kit::OstravaneConfig::data_directory()
                                             : services.data_directory,
             home);
  // 8, 9. Both preference files.
  const Prefs standard = services.standard_prefs ? *services.standard_prefs : Prefs::standard();
  remove_file(standard.suite().file());
  remove_file(shared.suite().file());
  // 10. The installation goes to the trash only when it is the
  // application's own folder that this user may change, inside the home.
  const auto& install = services.install_directory;
  if (!install.empty() && services.workspace && uninstall_may_remove(install, home) &&
      !home.empty() && install.lexically_normal().string().starts_with(home.string() + "/") &&
      ::access(install.c_str(), W_OK) == 0) {
    (void)services.workspace->trash(install);
  }
  auto workspace = services.workspace;
  services.main->post([workspace] {
    if (workspace) workspace->terminate();
  });
}

// ---- Shelf ---------------------------------------------------------------------------------

std::optional<std::string> AppModel::current_shelf_space_id() const {
  if (shelf_space_id_) {
    for (const auto& s : spaces_) {
      if (s.id == *shelf_space_id_) return s.id;
    }
  }
  if (spaces_.empty()) return std::nullopt;
  return spaces_.front().id;
}

void AppModel::add_to_shelf(std::vector<fs::path> files, std::optional<std::string> text) {
  if (!session_) return;
  auto space = current_shelf_space_id();
  if (!space) return;
  spawn(
      [](AppModel* self, std::shared_ptr<ostravane_kit::OstravaneSession> session,
         std::string space, std::vector<fs::path> files,
         std::optional<std::string> text) -> boost::asio::awaitable<void> {
        bool folder = false;
        for (const auto& file : files) {
          std::error_code ec;
          if (!file.has_filename() || fs::is_directory(file, ec)) {
            folder = true;
            continue;
          }
          auto added = co_await session->core().shelf_add_file(space, file.string());
          if (!added) {
            self->show_error(added.error());
            co_return;
          }
        }
        if (folder) self->show_error(std::string(kFolderOnShelfText));
        const std::string note = text ? trimmed(*text) : std::string();
        if (!note.empty()) {
          auto added = co_await session->core().shelf_add_text(space, note);
          if (!added) {
            self->show_error(added.error());
            co_return;
          }
        }
        co_await self->load_shelf();
      }(this, session_, *space, std::move(files), std::move(text)),
      "shelf add");
}

void AppModel::remove_from_shelf(const ostravane_ffi::FfiShelfItem& item) {
  if (!session_) return;
  spawn(
      [](AppModel* self, std::shared_ptr<ostravane_kit::OstravaneSession> session,
         ostravane_ffi::FfiShelfItem item) -> boost::asio::awaitable<void> {
        auto removed = co_await session->core().shelf_remove(item.space_id, item.id);
        if (!removed) {
          self->show_error(removed.error());
          co_return;
        }
        co_await self->load_shelf();
      }(this, session_, item),
      "shelf remove");
}

void AppModel::open_shelf_item(const ostravane_ffi::FfiShelfItem& item) {
  if (item.kind == "file") {
    if (item.node_id) reveal(item.space_id, *item.node_id);
    return;
  }
  if (item.kind == "link") {
    // Links come from any member or agent: only the web and mail are
    // opened; a link of another scheme is copied like a note. A "link"
    // that is no URL with a scheme (or has no text) does nothing.
    if (!item.text) return;
    const QUrl url(QString::fromStdString(*item.text), QUrl::StrictMode);
    if (openable_shelf_link(url)) {
      if (services_.workspace) services_.workspace->open(url);
      return;
    }
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || scheme.isEmpty() || scheme == QStringLiteral("http") ||
        scheme == QStringLiteral("https") || scheme == QStringLiteral("mailto")) {
      return;
    }
  }
  if (!services_.pasteboard) return;
  services_.pasteboard->clear();
  services_.pasteboard->set_text(item.text.value_or(""));
}

}  // namespace ostravane_app
