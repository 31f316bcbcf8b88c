/*
 * Reads and writes the system clipboard through QClipboard, converting between Qt's types and
 * standard ones. Nothing is cached: each read asks for the current QMimeData, which the clipboard
 * owns, and copies out what it needs. Absent data comes back as nullopt or an empty list.
 */
#include "ostravane_platform/pasteboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <algorithm>

namespace ostravane_platform {

SystemPasteboard::SystemPasteboard(QObject* parent) : QObject(parent) {
  // Counts every change the clipboard reports, those made through this object included. Passing
  // `this` as context drops the connection with the object.
  connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { ++changes_; });
}

std::optional<std::string> SystemPasteboard::text() const {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (data == nullptr || !data->hasText()) return std::nullopt;
  return data->text().toStdString();
}

std::vector<std::filesystem::path> SystemPasteboard::files() const {
  std::vector<std::filesystem::path> out;
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (data == nullptr || !data->hasUrls()) return out;
  for (const QUrl& url : data->urls()) {
    // Web addresses and other remote URLs are skipped, so the list can be shorter than the
    // clipboard's.
    if (url.isLocalFile()) out.emplace_back(url.toLocalFile().toStdString());
  }
  return out;
}

std::optional<QImage> SystemPasteboard::image() const {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (data == nullptr || !data->hasImage()) return std::nullopt;
  QImage image = qvariant_cast<QImage>(data->imageData());
  // The clipboard may announce an image that does not convert to a QImage; that counts as no
  // image.
  if (image.isNull()) return std::nullopt;
  return image;
}

std::vector<std::string> SystemPasteboard::types() const {
  std::vector<std::string> out;
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (data == nullptr) return out;
  for (const QString& format : data->formats()) out.push_back(format.toStdString());
  return out;
}

std::optional<std::string> SystemPasteboard::data(const std::string& type,
                                                  std::size_t limit) const {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  const QString format = QString::fromStdString(type);
  // A missing format gives nullopt, while a present but empty one gives an empty string.
  if (data == nullptr || !data->hasFormat(format)) return std::nullopt;
  const QByteArray bytes = data->data(format);
  // Cuts to `limit` bytes after the whole value was fetched: 10 bytes with a limit of 4 give the
  // first 4. The explicit length keeps zero bytes.
  return std::string(bytes.constData(), std::min(static_cast<std::size_t>(bytes.size()), limit));
}

void SystemPasteboard::clear() {
  // Empty contents of ours rather than no owner: X11 reports no change when
  // the owner lets go of the clipboard.
  QGuiApplication::clipboard()->setMimeData(new QMimeData);
}

void SystemPasteboard::set_text(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

void SystemPasteboard::set_files(const std::vector<std::filesystem::path>& files) {
  auto* data = new QMimeData;
  QList<QUrl> urls;
  QStringList paths;
  for (const auto& file : files) {
    urls << QUrl::fromLocalFile(QString::fromStdString(file.string()));
    paths << QString::fromStdString(file.string());
  }
  data->setUrls(urls);
  // The paths also go in as text, one per line, for programs that paste only text.
  data->setText(paths.join('\n'));
  // The clipboard takes ownership of `data`, so it must not be deleted or used after this.
  QGuiApplication::clipboard()->setMimeData(data);
}

void SystemPasteboard::set_text_and_url(const std::string& text, const QUrl& url) {
  auto* data = new QMimeData;
  data->setText(QString::fromStdString(text));
  data->setUrls({url});
  QGuiApplication::clipboard()->setMimeData(data);
}

void SystemPasteboard::set_image(const QImage& image) {
  QGuiApplication::clipboard()->setImage(image);
}

}  // namespace ostravane_platform
