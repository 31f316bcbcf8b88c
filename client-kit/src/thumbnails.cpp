#include "ostravane_kit/thumbnails.hpp"

#include <QImageWriter>
#include <QSaveFile>
#include <QUuid>
#include <exception>
#include <system_error>
#include <utility>

namespace ostravane_kit {

using ostravane_platform::ContentType;
using ostravane_platform::ThumbnailGenerator;

namespace {

// Removes the rendered PNG however the upload ends.
class Removed {
 public:
  explicit Removed(std::filesystem::path path) : path_(std::move(path)) {}
  ~Removed() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  Removed(const Removed&) = delete;
  Removed& operator=(const Removed&) = delete;

 private:
  std::filesystem::path path_;
};

}  // namespace

bool Thumbnails::wanted(const std::optional<ContentType>& type) {
  if (!type) return false;
  for (const ContentType& family : {ContentType::image(), ContentType::audiovisual_content(),
                                    ContentType::pdf(), ContentType::presentation()}) {
    if (type->conforms(family)) return true;
  }
  return false;
}

std::optional<std::filesystem::path> Thumbnails::render_png(const std::filesystem::path& file,
                                                            const std::filesystem::path& folder) {
  return render_png(file, folder, ostravane_platform::ThumbnailGenerator());
}

std::optional<std::filesystem::path> Thumbnails::render_png(
    const std::filesystem::path& file, const std::filesystem::path& folder,
    const ostravane_platform::ThumbnailGenerator& generator) {
  const auto image = generator.best(file, QSize(kMaxPixels, kMaxPixels), 1);
  if (!image) return std::nullopt;
  const std::string name =
      QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() + ".png";
  const std::filesystem::path output = folder / name;
  // Written beside its final name and renamed when complete; dropped on any
  // failure, so no partial PNG is ever left behind.
  QSaveFile save(QString::fromStdString(output.string()));
  save.setDirectWriteFallback(false);
  if (!save.open(QIODevice::WriteOnly)) return std::nullopt;
  // The picture waits in a shared temporary folder: no other user may
  // change it before it is uploaded, whatever the umask.
  if (!save.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    save.cancelWriting();
    return std::nullopt;
  }
  QImageWriter writer(&save, "png");
  if (!writer.write(*image)) {
    save.cancelWriting();
    return std::nullopt;
  }
  if (!save.commit()) {
    std::error_code ec;
    std::filesystem::remove(output, ec);
    return std::nullopt;
  }
  return output;
}

boost::asio::awaitable<void> Thumbnails::upload(ostravane_bindings::CoreApi& core,
                                                std::string space_id, std::string version_id,
                                                std::filesystem::path file,
                                                std::optional<ContentType> type) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) co_return;
  co_await upload(core, std::move(space_id), std::move(version_id), std::move(file),
                  std::move(type), std::move(folder), ThumbnailGenerator());
}

boost::asio::awaitable<void> Thumbnails::upload(ostravane_bindings::CoreApi& core,
                                                std::string space_id, std::string version_id,
                                                std::filesystem::path file,
                                                std::optional<ContentType> type,
                                                std::filesystem::path folder,
                                                ThumbnailGenerator generator) {
  if (!wanted(type)) co_return;
  const auto png = render_png(file, folder, generator);
  if (!png) co_return;
  const Removed removed(*png);
  try {
    // A failed upload leaves the version without a thumbnail; nobody is told.
    (void)co_await core.put_rendition(std::move(space_id), std::move(version_id),
                                      std::string(kKind), png->string(), std::string(kMime));
  } catch (const std::exception&) {
    // Nor of a fault on the way: the PNG goes all the same.
  }
}

}  // namespace ostravane_kit
