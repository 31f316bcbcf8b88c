// A 512-pixel PNG thumbnail of a 24-megapixel JPEG: Thumbnails::render_png
// against ImageMagick's `convert -thumbnail 512x512` of the same file, in
// interleaved rounds (medians). The JPEG is made here: 6000 by 4000 pixels
// of gradients and noise, quality 90.
//   ostravane_bench_thumbnails [--rounds N]
#include <unistd.h>

#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "ostravane_kit/thumbnails.hpp"

namespace fs = std::filesystem;
using ostravane_bench::median;
using ostravane_bench::seconds_since;

// Writes one synthetic photo into a directory named after the process id, then times both ways of
// shrinking it back to back in each round and prints the two medians and their ratio. Both sides
// read the same file and write their PNG into the same directory. For the command, the measured
// time includes starting its process.
int main(int argc, char** argv) {
  int rounds = 7;
  // Stopping one short of argc keeps argv[i + 1] valid, so a trailing --rounds without a number is
  // ignored and 7 stands.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--rounds") rounds = std::stoi(argv[i + 1]);
  }
  const fs::path dir =
      fs::temp_directory_path() / ("ostravane-bench-thumbs-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path jpeg = dir / "photo.jpg";
  {
    QImage image(6000, 4000, QImage::Format_RGB32);
    // The fixed seed gives the same pixels in each run.
    std::mt19937 random(3);
    for (int y = 0; y < image.height(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        const int noise = static_cast<int>(random() % 32);
        // The mask wraps a channel that passes 255: at x = 5999 the gradient is 254, and with
        // noise 31 the sum 285 becomes 29.
        row[x] = qRgb((x * 255 / 6000 + noise) & 255, (y * 255 / 4000 + noise) & 255,
                      ((x + y) / 40 + noise) & 255);
      }
    }
    if (!image.save(QString::fromStdString(jpeg.string()), "jpg", 90)) {
      std::fprintf(stderr, "cannot write the JPEG\n");
      return 1;
    }
  }
  const char* convert = fs::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
  std::vector<double> kit;
  std::vector<double> magick;
  QSize kit_size;
  for (int round = 0; round < rounds; ++round) {
    for (int side = 0; side < 2; ++side) {
      // Even rounds run render_png first, odd rounds run convert first, so neither side always
      // gets the file cache the other has just warmed.
      const bool run_kit = (side == 0) == (round % 2 == 0);
      const auto start = std::chrono::steady_clock::now();
      if (run_kit) {
        const auto png = ostravane_kit::Thumbnails::render_png(jpeg, dir);
        // The clock is read before the result is checked and its size looked up, which keeps both
        // out of the measurement.
        kit.push_back(seconds_since(start));
        if (!png) {
          std::fprintf(stderr, "no thumbnail\n");
          return 1;
        }
        kit_size = QImageReader(QString::fromStdString(png->string())).size();
        fs::remove(*png);
      } else {
        const std::string out = (dir / "magick.png").string();
        // execute blocks until the process ends and returns a negative code if it could not start
        // or crashed, so the test for nonzero covers those cases too.
        const int code =
            QProcess::execute(convert, {QString::fromStdString(jpeg.string()), "-thumbnail",
                                        "512x512", QString::fromStdString(out)});
        magick.push_back(seconds_since(start));
        if (code != 0) {
          std::fprintf(stderr, "convert failed (%d)\n", code);
          return 1;
        }
      }
    }
  }
  std::printf("24-megapixel JPEG (%lld bytes) to a PNG within 512 pixels, %d rounds, median\n",
              static_cast<long long>(fs::file_size(jpeg)), rounds);
  std::printf("  render_png            %7.1f ms  (%dx%d)\n", median(kit) * 1e3, kit_size.width(),
              kit_size.height());
  std::printf("  convert -thumbnail    %7.1f ms\n", median(magick) * 1e3);
  std::printf("  speed (convert / render_png) %.2f\n", median(magick) / median(kit));
  fs::remove_all(dir);
  return 0;
}
