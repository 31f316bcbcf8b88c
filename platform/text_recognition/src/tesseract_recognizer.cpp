#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <memory>
#include <string_view>

#include "ostravane_platform/text_recognizer.hpp"

namespace ostravane_platform {

namespace {

std::string_view without_line_break(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\f\v") == std::string_view::npos;
}

}  // namespace

std::optional<std::string> TesseractRecognizer::recognize(const QImage& image) const {
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) return std::nullopt;
  const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
  tesseract::TessBaseAPI api;
  if (api.Init(nullptr, kLanguages, tesseract::OEM_LSTM_ONLY) != 0) return std::nullopt;
  // Blocks and lines found as the command finds them, in reading order.
  api.SetPageSegMode(tesseract::PSM_AUTO);
  api.SetImage(gray.constBits(), gray.width(), gray.height(), 1,
               static_cast<int>(gray.bytesPerLine()));
  // Tesseract's engine runs its layers in OpenMP teams of a fixed size,
  // whose threads spin at every barrier: on a busy machine a recognition of
  // a second took half a minute, and ran out of its time. Teams started from
  // this thread are sized to the CPUs the load leaves free instead.
  omp_set_dynamic(1);
  tesseract::ETEXT_DESC monitor;
  monitor.set_deadline_msecs(static_cast<int>(limit_.count()));
  if (api.Recognize(&monitor) != 0 || monitor.deadline_exceeded()) return std::nullopt;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return std::nullopt;
  std::string out;
  bool any = false;
  do {
    std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
    if (!text) continue;
    const std::string_view line = without_line_break(text.get());
    if (line.empty() || blank(line)) continue;
    if (any) out += '\n';
    out += line;
    any = true;
  } while (it->Next(tesseract::RIL_TEXTLINE));
  if (!any) return std::nullopt;
  return out;
}

}  // namespace ostravane_platform
