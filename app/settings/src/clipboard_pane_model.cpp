/*
 * Runs the clipboard pane: the history's switch and entry count, clearing it, and the list of
 * applications it ignores. The ignored identifiers are kept in the preferences, while names and
 * icons come from a scan of the desktop's applications. That scan runs on a thread of its own and
 * its result is taken over by a task of the pane. Changes to the history reach the pane through a
 * subscription.
 */
#include "ostravane_app_settings/clipboard_pane_model.hpp"

#include <algorithm>
#include <thread>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ostravane_app/spawn_main.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

namespace {

using Apps = std::vector<ostravane_platform::AppEntry>;

// The scan on a thread of its own; the awaiting task resumes on its own
// executor with what it found.
boost::asio::awaitable<Apps> scan_off_main(std::shared_ptr<ostravane_platform::DesktopApps> apps,
                                           std::string locale) {
  // Makes the thread awaitable: the handler continues the waiting coroutine and is called once
  // with the applications found. The thread owns copies of the scanner and the locale, as nobody
  // joins it.
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Apps)>(
      [apps = std::move(apps), locale = std::move(locale)](auto handler) mutable {
        auto executor = boost::asio::get_associated_executor(handler);
        std::thread([apps, locale, executor, handler = std::move(handler)]() mutable {
          Apps found = apps->scan(locale);
          // Calling the handler right here would resume the coroutine on the scan's thread; the
          // post takes it back to the executor it was waiting on.
          boost::asio::post(executor,
                            [handler = std::move(handler), found = std::move(found)]() mutable {
                              std::move(handler)(std::move(found));
                            });
        }).detach();
      },
      boost::asio::use_awaitable);
}

}  // namespace

// The initialisers read the member services_, since the parameter has been moved from by then.
// Without preferences in the services the shared ones are used, and the history counts as enabled
// until a value is stored.
ClipboardPaneModel::ClipboardPaneModel(SettingsServices services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      prefs_(services_.prefs.value_or(Prefs::shared())),
      enabled_(prefs_.boolean(kEnabledKey).value_or(true)) {
  // A stored list wins even when it is empty, so a person who removed every application does not
  // get the defaults back. The defaults themselves are not stored here, only used.
  if (auto stored = prefs_.strings(kIgnoredKey)) {
    ignored_ = std::move(*stored);
  } else if (services_.clipboard) {
    ignored_ = services_.clipboard->default_ignored_apps();
  } else {
    ignored_ = clipboard_default_ignored_apps();
  }
  if (!services_.desktop_apps) {
    services_.desktop_apps = std::make_shared<ostravane_platform::XdgDesktopApps>();
  }
  if (services_.clipboard) {
    // Sent before the entries change: the new count is read a turn later.
    history_token_ = services_.clipboard->changes().subscribe([this] {
      // Queued, so that changed() is emitted from a later turn of the event loop, when the entries
      // can be counted anew.
      QMetaObject::invokeMethod(this, &ClipboardPaneModel::changed, Qt::QueuedConnection);
    });
  }
}

void ClipboardPaneModel::set_enabled(bool on) {
  enabled_ = on;
  (void)prefs_.set_bool(kEnabledKey, on);
  Q_EMIT changed();
}

QString ClipboardPaneModel::count_title() const {
  const auto count =
      static_cast<std::int64_t>(services_.clipboard ? services_.clipboard->entries().size() : 0);
  return QString::fromStdString(ostravane_platform::localized("%lld Entries", {count}));
}

bool ClipboardPaneModel::delete_all_enabled() const {
  if (!services_.clipboard) return false;
  const auto& entries = services_.clipboard->entries();
  // Pinned entries do not count: with two entries, both pinned, there is nothing to delete and the
  // button stays off.
  return std::ranges::any_of(entries, [](const ClipEntry& e) { return !e.pinned; });
}

void ClipboardPaneModel::set_confirm_clear(bool shown) {
  if (shown == confirm_clear_) return;
  confirm_clear_ = shown;
  Q_EMIT changed();
}

void ClipboardPaneModel::clear() {
  set_confirm_clear(false);
  if (services_.clipboard) services_.clipboard->clear();
}

QVariantList ClipboardPaneModel::rows() const {
  QVariantList out;
  // An identifier missing from apps_, as before the first scan has ended, is shown under its own
  // text with no icon and with known set to false.
  for (const auto& identifier : ignored_) {
    const auto* app = ostravane_platform::find_app(apps_, identifier);
    out.push_back(QVariantMap{
        {"identifier", QString::fromStdString(identifier)},
        {"name", app ? QString::fromStdString(ostravane_platform::app_display_name(app->name))
                     : QString::fromStdString(identifier)},
        {"icon", app ? QString::fromStdString(app->icon) : QString()},
        {"known", app != nullptr},
    });
  }
  return out;
}

void ClipboardPaneModel::store_ignored() { (void)prefs_.set_strings(kIgnoredKey, ignored_); }

void ClipboardPaneModel::removeApplication(const QString& identifier) {
  // Removes each entry equal to the identifier; one that is not listed leaves the list as it was.
  std::erase(ignored_, identifier.toStdString());
  store_ignored();
  Q_EMIT changed();
}

void ClipboardPaneModel::addApplications() {
  if (!services_.file_panels) return;
  ostravane_platform::OpenPanelSpec spec;
  spec.title = QString::fromStdString(ostravane_platform::localized("Add App…"));
  spec.files = true;
  spec.folders = false;
  spec.multiple = true;
  const auto folders = ostravane_platform::application_folders();
  // The first system folder's applications (after the person's own).
  if (folders.size() > 1) spec.start_folder = folders[1];
  spec.name_filters = {QString::fromStdString(ostravane_platform::localized("Applications")) +
                       QStringLiteral(" (*.desktop)")};
  const auto chosen = services_.file_panels->choose_open(spec);
  if (chosen.empty()) return;  // cancelled
  const std::string locale = ostravane_platform::text_locale();
  for (const auto& file : chosen) {
    const auto entry = ostravane_platform::read_desktop_entry(file, locale);
    // A file that yields no desktop entry is passed over and the others are still added.
    if (!entry) continue;
    // Tested against the growing list, so the same application chosen twice in one go is added
    // once.
    if (std::ranges::find(ignored_, entry->identifier) != ignored_.end()) continue;
    ignored_.push_back(entry->identifier);
    // Kept beside the identifiers so that rows() finds its name and icon without another scan.
    apps_.push_back(*entry);
  }
  store_ignored();
  Q_EMIT changed();
}

void ClipboardPaneModel::scanApplications() {
  // The task belongs to the pane, so self is reached only while the pane lives; the thread needs
  // nothing of the pane.
  spawn_for(
      this,
      [](ClipboardPaneModel* self, std::shared_ptr<ostravane_platform::DesktopApps> apps,
         std::string locale) -> boost::asio::awaitable<void> {
        auto scan = scan_off_main(std::move(apps), std::move(locale));
        Apps found = co_await std::move(scan);
        self->apps_ = std::move(found);
        Q_EMIT self->changed();
      }(this, services_.desktop_apps, ostravane_platform::text_locale()),
      "applications scan");
}

}  // namespace ostravane_app
