#include "ostravane_kit/thumbnails.hpp"

#include <QImageWriter>
#include <QSaveFile>
#include <QUuid>
#include <system_error>

namespace ostravane_kit {

using ostravane_platform::ContentType;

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

}  // namespace ostravane_kit
