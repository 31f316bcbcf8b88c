/*
 * Makes a thumbnail by trying Qt's image readers first and, if they can't read the file, the
 * installed thumbnailers one after another until one leaves a usable picture. A thumbnailer writes
 * into a temporary folder of its own, and its output goes through the same bounded reading as a
 * source image. Failures of either way end in an empty result, not an exception or a message.
 */
#include "ostravane_platform/thumbnail_generator.hpp"

#include <signal.h>
#include <unistd.h>

#include <QImageReader>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <system_error>

#include "thumbnailers.hpp"

namespace ostravane_platform {
namespace {

QString qpath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// The size within `box` with the aspect of `size`; never larger than `size`.
QSize fit(QSize size, QSize box) {
  // An image that already fits is never enlarged. Otherwise the tighter side sets the factor:
  // 4000x3000 in 256x256 gives 0.064 and so 256x192.
  if (size.width() <= box.width() && size.height() <= box.height()) return size;
  const double f = std::min(static_cast<double>(box.width()) / size.width(),
                            static_cast<double>(box.height()) / size.height());
  // The clamp keeps very thin images alive: 10000x10 in 100x100 would round to a height of 0,
  // which becomes 1.
  const int w = std::clamp(static_cast<int>(std::lround(size.width() * f)), 1, box.width());
  const int h = std::clamp(static_cast<int>(std::lround(size.height() * f)), 1, box.height());
  return {w, h};
}

// Reads an image no larger than the box, the orientation applied.
std::optional<QImage> read_within(const QString& path, QSize box, int allocation_limit_mb) {
  QImageReader reader(path);
  reader.setAutoTransform(true);
  reader.setAllocationLimit(allocation_limit_mb);
  if (!reader.canRead()) return std::nullopt;
  const QSize size = reader.size();
  // The scaled size is the decoder's, before the orientation is applied.
  const bool turned = (reader.transformation() & QImageIOHandler::TransformationRotate90) != 0;
  // For a quarter turn the box is turned as well. A stored 4000x3000 picture for a 100x200 box is
  // decoded within 200x100, to 133x100, and comes out as 100x133 once upright.
  const QSize decode_box = turned ? box.transposed() : box;
  if (size.isValid() && !size.isEmpty() && reader.supportsOption(QImageIOHandler::ScaledSize)) {
    reader.setScaledSize(fit(size, decode_box));
  }
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  // Catches formats that can't scale while decoding or don't tell their size beforehand. The image
  // is upright by now, so the box is used as given.
  if (image.width() > box.width() || image.height() > box.height()) {
    const QSize target = fit(image.size(), box);
    image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  if (image.isNull()) return std::nullopt;
  return image;
}

}  // namespace

std::optional<QImage> ThumbnailGenerator::best(const std::filesystem::path& file, QSize box,
                                               double scale) const {
  if (scale <= 0 || !box.isValid() || box.isEmpty()) return std::nullopt;
  // The box is turned into real pixels here, and the steps after this work in pixels only. A small
  // scale still leaves at least one pixel a side.
  const QSize pixels(std::max(1, static_cast<int>(std::lround(box.width() * scale))),
                     std::max(1, static_cast<int>(std::lround(box.height() * scale))));
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  // Qt goes first, so no process is started for a file it can read.
  if (auto image = from_image(file, pixels)) return image;
  return from_thumbnailer(file, pixels);
}

std::optional<QImage> ThumbnailGenerator::from_image(const std::filesystem::path& file,
                                                     QSize box) const {
  return read_within(qpath(file), box, limits_.allocation_limit_mb);
}

std::optional<QImage> ThumbnailGenerator::from_thumbnailer(const std::filesystem::path& file,
                                                           QSize box) const {
  const QMimeType type = QMimeDatabase().mimeTypeForFile(qpath(file));
  if (!type.isValid()) return std::nullopt;
  // The aliases are included so that an entry registered under another name of the same type can
  // match.
  std::vector<std::string> names{type.name().toStdString()};
  for (const QString& alias : type.aliases()) names.push_back(alias.toStdString());
  const auto entries = thumbnailers::for_types(names);
  if (entries.empty()) return std::nullopt;

  std::error_code absolute_ec;
  // A file URL needs an absolute path, and the thumbnailer gets the same path in its plain form.
  const std::string input = std::filesystem::absolute(file, absolute_ec).string();
  if (absolute_ec) return std::nullopt;
  const std::string uri =
      QUrl::fromLocalFile(QString::fromStdString(input)).toString(QUrl::FullyEncoded).toStdString();
  for (const auto& entry : entries) {
    if (!entry.try_exec.empty() &&
        QStandardPaths::findExecutable(QString::fromStdString(entry.try_exec)).isEmpty()) {
      continue;
    }
    // A new folder for each attempt, removed at the end of the pass, so a partial file from one
    // thumbnailer can't be taken for the next one's result.
    QTemporaryDir scratch;
    if (!scratch.isValid()) return std::nullopt;
    const std::string output =
        (std::filesystem::path(scratch.path().toStdString()) / "out.png").string();
    // The thumbnailer gets a single number for the size, the longer side of the box; read_within
    // later shrinks a result that exceeds the shorter side.
    const auto args =
        thumbnailers::fill(entry.exec, input, uri, output, std::max(box.width(), box.height()));
    QProcess process;
    QStringList arguments;
    for (std::size_t i = 1; i < args.size(); ++i) arguments << QString::fromStdString(args[i]);
    process.setProgram(QString::fromStdString(args.front()));
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // A group of its own, so that a time-out ends whatever it started.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.start();
    if (!process.waitForStarted(static_cast<int>(limits_.time_limit.count()))) continue;
    // Kept now because QProcess reports 0 once the process has ended. The checks for a positive
    // pid matter: kill with 0 would signal this program's own group.
    const qint64 pid = process.processId();
    if (!process.waitForFinished(static_cast<int>(limits_.time_limit.count()))) {
      if (pid > 0) ::kill(-static_cast<pid_t>(pid), SIGKILL);
      process.kill();
      // Waits for the killed process to be collected before its QProcess and folder are destroyed.
      process.waitForFinished(-1);
      continue;
    }
    if (pid > 0) ::kill(-static_cast<pid_t>(pid), SIGKILL);  // anything it left running
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) continue;
    std::error_code ec;
    // The size is checked before decoding, so an oversized file is never opened as an image. A
    // missing or empty one moves on to the next entry.
    const auto size = std::filesystem::file_size(output, ec);
    if (ec || size == 0 || size > limits_.max_output_bytes) continue;
    if (auto image =
            read_within(QString::fromStdString(output), box, limits_.allocation_limit_mb)) {
      return image;
    }
  }
  return std::nullopt;
}

}  // namespace ostravane_platform
