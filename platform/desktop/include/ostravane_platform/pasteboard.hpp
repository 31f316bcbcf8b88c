#pragma once
// The general pasteboard: the desktop's clipboard, with a change count that
// goes up on every change, ours or another application's, so that a poll
// can tell whether anything new arrived. Main thread only.

#include <QImage>
#include <QObject>
#include <QUrl>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostravane_platform {

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  virtual long change_count() const = 0;
  virtual std::optional<std::string> text() const = 0;
  // Local files (from "text/uri-list"); empty when there are none.
  virtual std::vector<std::filesystem::path> files() const = 0;
  virtual std::optional<QImage> image() const = 0;
  // The MIME types on offer ("text/plain", "x-kde-passwordManagerHint"...).
  virtual std::vector<std::string> types() const = 0;
  // The bytes offered as `type`, at most `limit` of them; none when the type
  // is not on offer.
  virtual std::optional<std::string> data(const std::string& type, std::size_t limit) const = 0;
  virtual void clear() = 0;
  virtual void set_text(const std::string& text) = 0;
  virtual void set_files(const std::vector<std::filesystem::path>& files) = 0;
  virtual void set_image(const QImage& image) = 0;
  // One copy of a link: `text` as text/plain and `url` as text/uri-list.
  virtual void set_text_and_url(const std::string& text, const QUrl& url) = 0;
};

// QClipboard's clipboard (not the selection).
class SystemPasteboard final : public QObject, public Pasteboard {
  Q_OBJECT
 public:
  explicit SystemPasteboard(QObject* parent = nullptr);
  long change_count() const override { return changes_; }
  std::optional<std::string> text() const override;
  std::vector<std::filesystem::path> files() const override;
  std::optional<QImage> image() const override;
  std::vector<std::string> types() const override;
  std::optional<std::string> data(const std::string& type, std::size_t limit) const override;
  void clear() override;
  void set_text(const std::string& text) override;
  void set_files(const std::vector<std::filesystem::path>& files) override;
  void set_image(const QImage& image) override;
  void set_text_and_url(const std::string& text, const QUrl& url) override;

 private:
  long changes_ = 0;
};

}  // namespace ostravane_platform
