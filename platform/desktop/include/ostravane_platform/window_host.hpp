#pragma once
// The application's windows, one per key ("settings", "ask", "node-<id>"):
// opened with Qt Quick content, brought to the front instead of opened twice,
// their frame saved under an autosave name and restored on the next open.
// Main thread only.

#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QQmlEngine;
class QQuickView;

namespace ostravane_platform {

struct WindowSpec {
  QString title;
  QUrl source;             // the content's QML file
  QVariantMap properties;  // the content's initial properties
  QSize size;              // the first size; empty: the content's own
  QSize minimum;
  QString autosave;  // empty: the frame is not kept
};

class WindowHost final : public QObject {
  Q_OBJECT
 public:
  explicit WindowHost(QQmlEngine& engine, QObject* parent = nullptr);
  ~WindowHost() override;

  // Opens the key's window, or brings the open one to the front (its
  // content as it is). True when a window was made.
  bool open(const std::string& key, const WindowSpec& spec);
  // New content in the key's open window, which keeps its frame; false when
  // the key has no window.
  bool replace_content(const std::string& key, const WindowSpec& spec);
  // Brings the key's window to the front, restored when minimised; false
  // when the key has no window.
  bool front(const std::string& key);
  // Closes the key's window as the person would: will_close runs first.
  void close(const std::string& key);
  bool is_open(const std::string& key) const;
  std::vector<std::string> keys() const;
  // The size the content asks for: its root's implicit size, else the size
  // the root gave itself.
  QSize fitting_size(const std::string& key) const;
  QQuickView* window(const std::string& key) const;

  // The frame stored under an autosave name; empty when none is.
  static QRect saved_frame(const QString& autosave);

  // Runs before a window closes, whoever closes it.
  std::function<void(const std::string& key)> will_close;

 Q_SIGNALS:
  // A window opened or closed.
  void windows_changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Entry;
  void closed(const std::string& key);

  QQmlEngine& engine_;
  std::map<std::string, std::unique_ptr<Entry>> windows_;
};

}  // namespace ostravane_platform
