/*
 * Builds what each application window shows and opens it in the platform's window host.
 * AppWindowContents fills a WindowContent with a QML source and the objects that QML needs;
 * DesktopAppWindows turns it into a WindowSpec and works on the host's windows by key. An empty
 * source is the sign between the two that there is nothing to show: the builders return it when a
 * model or core is missing, and open and replace then refuse before touching the host.
 */
#include "ostravane_app/app_windows.hpp"

#include <QQuickView>

#include "ostravane_app_ask/ask_chat_column.hpp"
#include "ostravane_app_ask/ask_chat_list.hpp"
#include "ostravane_app_ask/ask_menus.hpp"
#include "ostravane_app_files/file_info_model.hpp"
#include "ostravane_app_files/offline_model.hpp"
#include "ostravane_app_onboarding/onboarding_context.hpp"
#include "ostravane_app_preview/preview_model.hpp"
#include "ostravane_app_settings/settings_window_model.hpp"
#include "ostravane_platform/window_host.hpp"

namespace ostravane_app {
namespace {

ostravane_platform::WindowSpec spec_of(const WindowContent& content) {
  // No autosave name: the model saves and restores the frames itself.
  return {.title = content.title,
          .source = content.source,
          .properties = content.properties,
          .size = content.size,
          .minimum = content.minimum,
          .autosave = {}};
}

}  // namespace

DesktopAppWindows::DesktopAppWindows(ostravane_platform::WindowHost& host) : host_(host) {
  // The outer callback is looked up at each close, so it may be set or changed after construction.
  // The host keeps a lambda that holds `this`, which is why the destructor clears the handler.
  host_.will_close = [this](const std::string& key) {
    if (will_close) will_close(key);
  };
}

DesktopAppWindows::~DesktopAppWindows() { host_.will_close = nullptr; }

bool DesktopAppWindows::open(const std::string& key, const WindowContent& content) {
  if (content.source.isEmpty()) return false;
  if (!host_.open(key, spec_of(content))) return false;
  QQuickView* view = host_.window(key);
  if (view == nullptr) return false;
  if (content.frame) view->setGeometry(*content.frame);
  // The size is fixed only after the frame is applied, so a restored frame decides it: with a
  // frame of 600 by 400, both limits become 600 by 400.
  if (!content.resizable) {
    view->setMinimumSize(view->size());
    view->setMaximumSize(view->size());
  }
  return true;
}

bool DesktopAppWindows::front(const std::string& key) { return host_.front(key); }

void DesktopAppWindows::close(const std::string& key) { host_.close(key); }

bool DesktopAppWindows::replace(const std::string& key, const WindowContent& content) {
  if (content.source.isEmpty()) return false;
  // Only what spec_of carries reaches the host here; the content's frame and resizable flag are
  // not applied again.
  return host_.replace_content(key, spec_of(content));
}

std::optional<QRect> DesktopAppWindows::frame(const std::string& key) const {
  const QQuickView* view = host_.window(key);
  if (view == nullptr) return std::nullopt;
  return view->geometry();
}

WindowContent AppWindowContents::welcome() {
  if (onboarding_ == nullptr) return {};
  WindowContent content;
  content.source = QUrl("qrc:/qt-project.org/imports/Ostravane/Onboarding/OnboardingRoot.qml");
  content.properties = {
      {"context", QVariant::fromValue<QObject*>(onboarding_)}, {"page", 0}, {"forward", true}};
  return content;
}

WindowContent AppWindowContents::settings() {
  if (settings_ == nullptr) return {};
  WindowContent content;
  content.source = QUrl("qrc:/qt-project.org/imports/Ostravane/Settings/SettingsWindow.qml");
  content.properties = {{"settings", QVariant::fromValue<QObject*>(settings_)}};
  return content;
}

WindowContent AppWindowContents::ask() {
  // The chat model is not handed to the QML, but the window's other models work over it, so its
  // absence also means no window.
  if (ask_.chat == nullptr || ask_.list == nullptr || ask_.column == nullptr ||
      ask_.menus == nullptr) {
    return {};
  }
  WindowContent content;
  content.source = QUrl("qrc:/qt-project.org/imports/Ostravane/Ask/AskWindow.qml");
  content.properties = {{"list", QVariant::fromValue<QObject*>(ask_.list)},
                        {"column", QVariant::fromValue<QObject*>(ask_.column)},
                        {"menus", QVariant::fromValue<QObject*>(ask_.menus)}};
  return content;
}

WindowContent AppWindowContents::info(const NodeWindowArgs& args) {
  if (!args.core) return {};
  // A copy, so that this window's core does not replace the one in the services kept for later
  // windows.
  FileTabServices services = files_;
  services.core = args.core;
  // Each call makes a model of its own, so two windows on the same node do not share one.
  auto* model = new FileInfoModel(std::move(services), args.space_id, args.node_id, args.name,
                                  args.tab, args.is_folder);
  model->give_to_view();
  WindowContent content;
  content.source = QUrl("qrc:/qt-project.org/imports/Ostravane/Files/FileInfoView.qml");
  content.properties = {{"info", QVariant::fromValue<QObject*>(model)}};
  content.minimum = QSize(model->minimum_width(), model->minimum_height());
  return content;
}

WindowContent AppWindowContents::offline(const NodeWindowArgs& args) {
  if (!args.core) return {};
  FileTabServices services = files_;
  services.core = args.core;
  auto* model = new OfflineModel(std::move(services), args.space_id, args.node_id, args.name);
  model->give_to_view();
  WindowContent content;
  content.source = QUrl("qrc:/qt-project.org/imports/Ostravane/Files/OfflineView.qml");
  content.properties = {{"offline", QVariant::fromValue<QObject*>(model)}};
  return content;
}

WindowContent AppWindowContents::preview(const NodeWindowArgs& args) {
  if (!args.core) return {};
  // This model takes just the core and the scheduler, so the file services are not copied as they
  // are for the other two.
  auto* model = new PreviewModel({.core = args.core, .scheduler = files_.scheduler}, args.space_id,
                                 args.node_id);
  model->give_to_view();
  WindowContent content;
  content.source = QUrl("qrc:/qt-project.org/imports/Ostravane/Preview/PreviewView.qml");
  content.properties = {{"preview", QVariant::fromValue<QObject*>(model)}};
  content.minimum = QSize(480, 270);
  return content;
}

}  // namespace ostravane_app
