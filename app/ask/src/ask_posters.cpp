/*
 * Lets QML show file posters by address. Whenever a file entry changes, its poster is put on a
 * shelf, and an image provider serves it from there under the address built from the node id. Both
 * sides share the shelf, and a lock guards it because Qt may request images from another thread.
 */
#include "ostravane_app_ask/ask_posters.hpp"

#include <QImage>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QUrl>
#include <map>
#include <memory>
#include <mutex>

#include "ostravane_app_ask/ask_files.hpp"

namespace ostravane_app {
namespace {

constexpr auto kProvider = "askposter";

// Each node's poster, written on the main thread and read on any.
class PosterShelf {
 public:
  void put(const std::string& node_id, QImage poster) {
    std::lock_guard lock(mu_);
    posters_[node_id] = std::move(poster);
  }
  QImage get(const std::string& node_id) const {
    std::lock_guard lock(mu_);
    const auto found = posters_.find(node_id);
    // The copy shares its pixels with the shelf's image, so the lock is held only briefly.
    return found == posters_.end() ? QImage() : found->second;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, QImage> posters_;
};

class PosterProvider final : public QQuickImageProvider {
 public:
  explicit PosterProvider(std::shared_ptr<const PosterShelf> shelf)
      : QQuickImageProvider(QQuickImageProvider::Image), shelf_(std::move(shelf)) {}
  QImage requestImage(const QString& id, QSize* size, const QSize& requested) override {
    // Undoes the percent-encoding of ask_poster_url(), so that ids with reserved characters are
    // found.
    QImage image = shelf_->get(QUrl::fromPercentEncoding(id.toUtf8()).toStdString());
    if (!image.isNull() && requested.isValid() && !requested.isEmpty()) {
      // The result covers the requested size and may exceed it: a 200 by 100 poster asked for at
      // 50 by 50 becomes 100 by 50.
      image = image.scaled(requested, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    }
    if (size != nullptr) *size = image.size();
    return image;
  }

 private:
  std::shared_ptr<const PosterShelf> shelf_;
};

}  // namespace

QString ask_poster_url(const std::string& node_id) {
  return QStringLiteral("image://%1/").arg(QLatin1String(kProvider)) +
         QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(node_id)));
}

void install_ask_posters(QQmlEngine& engine, AskFiles& files) {
  auto shelf = std::make_shared<PosterShelf>();
  QObject::connect(&files, &AskFiles::entryChanged, &files,
                   [shelf, files = &files](const QString& node_id) {
                     const std::string id = node_id.toStdString();
                     const auto* entry = files->entry(id);
                     // An entry without a poster leaves an earlier one on the shelf.
                     if (entry != nullptr && !entry->poster.isNull()) shelf->put(id, entry->poster);
                   });
  // The engine takes ownership of the provider.
  engine.addImageProvider(QLatin1String(kProvider), new PosterProvider(shelf));
}

}  // namespace ostravane_app
