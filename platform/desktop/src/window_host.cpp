/*
 * Keeps a set of QML windows, one for each string key. open() either brings the existing window
 * forward or builds a new one, and both ways of closing, close() and the window's own close event
 * caught by eventFilter, meet in closed(). A window with an autosave name has its frame written to
 * Defaults on closing and read back on the next open. Opening and closing emit windows_changed;
 * replacing the content does not.
 */
#include "ostravane_platform/window_host.hpp"

#include <QEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>

#include "ostravane_platform/defaults.hpp"

namespace ostravane_platform {
namespace {

std::string frame_key(const QString& autosave) { return "windowFrame." + autosave.toStdString(); }

// Stores the frame as "x y width height", for example "100 120 500 400", the form saved_frame
// parses. An empty autosave name means nothing is remembered, and a failed write is ignored
// because only the window's position is lost.
void save_frame(const QString& autosave, const QRect& frame) {
  if (autosave.isEmpty() || !frame.isValid()) return;
  const auto text = QStringLiteral("%1 %2 %3 %4")
                        .arg(frame.x())
                        .arg(frame.y())
                        .arg(frame.width())
                        .arg(frame.height());
  (void)Defaults::standard().set(frame_key(autosave), text.toStdString());
}

}  // namespace

struct WindowHost::Entry {
  std::unique_ptr<QQuickView> view;
  QString autosave;
};

WindowHost::WindowHost(QQmlEngine& engine, QObject* parent) : QObject(parent), engine_(engine) {}

WindowHost::~WindowHost() {
  for (auto& [key, entry] : windows_) entry->view->disconnect(this);
}

// Accepts the stored text only as a whole: four integers that form a valid rectangle. Anything
// else, such as "100 120 500" with its three parts, gives an invalid QRect, which open() takes as
// no saved frame.
QRect WindowHost::saved_frame(const QString& autosave) {
  if (autosave.isEmpty()) return {};
  const auto text = Defaults::standard().string(frame_key(autosave));
  if (!text) return {};
  const QStringList parts = QString::fromStdString(*text).split(' ');
  if (parts.size() != 4) return {};
  int values[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    values[i] = parts[i].toInt(&ok);
    if (!ok) return {};
  }
  const QRect frame(values[0], values[1], values[2], values[3]);
  return frame.isValid() ? frame : QRect();
}

bool WindowHost::open(const std::string& key, const WindowSpec& spec) {
  // For a key already open, front() does all the work and the new spec is ignored; false means
  // that no window was created.
  if (front(key)) return false;
  auto entry = std::make_unique<Entry>();
  entry->autosave = spec.autosave;
  entry->view = std::make_unique<QQuickView>(&engine_, nullptr);
  QQuickView& view = *entry->view;
  view.setTitle(spec.title);
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  // Has to precede setSource, which creates the root object with these properties.
  view.setInitialProperties(spec.properties);
  view.setSource(spec.source);
  if (spec.minimum.isValid()) view.setMinimumSize(spec.minimum);
  QSize size = spec.size;
  // The fallback needs the root object, so it comes after setSource; content that failed to load
  // has none.
  if (!size.isValid() && view.rootObject() != nullptr) {
    size = QSize(static_cast<int>(view.rootObject()->implicitWidth()),
                 static_cast<int>(view.rootObject()->implicitHeight()));
  }
  // A root without an implicit size gives 0 by 0, which QSize counts as valid but also as empty,
  // so both tests are needed to avoid shrinking the window to nothing.
  if (size.isValid() && !size.isEmpty()) view.resize(size);
  // Applied last, so a remembered frame wins over the size chosen above.
  if (const QRect frame = saved_frame(spec.autosave); frame.isValid()) view.setGeometry(frame);
  // The person closing the window goes the same way as close(key).
  // (Through the window's close event: the signal's argument type is not
  // public.)
  view.installEventFilter(this);
  // eventFilter receives only a QObject, so the key travels with the window as a dynamic property.
  view.setProperty("ostravane_key", QString::fromStdString(key));
  windows_[key] = std::move(entry);
  view.show();
  view.raise();
  view.requestActivate();
  emit windows_changed();
  return true;
}

bool WindowHost::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Close) {
    const QString key = watched->property("ostravane_key").toString();
    if (!key.isEmpty()) closed(key.toStdString());
  }
  // The base filter returns false, so the close event still reaches the window after closed() has
  // run.
  return QObject::eventFilter(watched, event);
}

// Only the title, properties and source are taken from the spec, and an empty title keeps the
// current one. Size, minimum size and autosave name stay as open() set them.
bool WindowHost::replace_content(const std::string& key, const WindowSpec& spec) {
  const auto it = windows_.find(key);
  if (it == windows_.end()) return false;
  QQuickView& view = *it->second->view;
  if (!spec.title.isEmpty()) view.setTitle(spec.title);
  view.setInitialProperties(spec.properties);
  view.setSource(spec.source);
  return true;
}

bool WindowHost::front(const std::string& key) {
  const auto it = windows_.find(key);
  if (it == windows_.end()) return false;
  QQuickView& view = *it->second->view;
  // A minimised window is restored first.
  if (view.windowStates().testFlag(Qt::WindowMinimized)) {
    view.showNormal();
  } else {
    view.show();
  }
  view.raise();
  view.requestActivate();
  return true;
}

void WindowHost::close(const std::string& key) {
  if (!windows_.contains(key)) return;
  closed(key);
}

void WindowHost::closed(const std::string& key) {
  const auto it = windows_.find(key);
  if (it == windows_.end()) return;
  // Runs before the entry leaves the map, so the callback can still look the window up by its key.
  if (will_close) will_close(key);
  auto entry = std::move(it->second);
  // With the entry gone from the map, a further close request for this key finds nothing and does
  // nothing.
  windows_.erase(it);
  save_frame(entry->autosave, entry->view->geometry());
  entry->view->removeEventFilter(this);
  entry->view->disconnect(this);
  entry->view->hide();
  // The view may be inside its own close event: it goes once that is over.
  QQuickView* view = entry->view.release();
  view->deleteLater();
  emit windows_changed();
}

bool WindowHost::is_open(const std::string& key) const { return windows_.contains(key); }

std::vector<std::string> WindowHost::keys() const {
  std::vector<std::string> out;
  for (const auto& [key, entry] : windows_) out.push_back(key);
  return out;
}

// Width and height fall back separately. A Rectangle with only width 320 and height 200 gives 320
// by 200; an unknown key or missing root gives an invalid size.
QSize WindowHost::fitting_size(const std::string& key) const {
  const auto it = windows_.find(key);
  if (it == windows_.end() || it->second->view->rootObject() == nullptr) return {};
  const QQuickItem* root = it->second->view->rootObject();
  // The content's implicit size, else the size it set itself.
  const double width = root->implicitWidth() > 0 ? root->implicitWidth() : root->width();
  const double height = root->implicitHeight() > 0 ? root->implicitHeight() : root->height();
  return {static_cast<int>(width), static_cast<int>(height)};
}

// The host keeps ownership: the pointer must not be deleted by the caller, nor kept once the
// window is closed.
QQuickView* WindowHost::window(const std::string& key) const {
  const auto it = windows_.find(key);
  return it == windows_.end() ? nullptr : it->second->view.get();
}

}  // namespace ostravane_platform
