#pragma once
// Text read from a picture: the lines of text it shows, in reading order.
// A recognition blocks its caller for as long as it takes (up to its time
// limit), so it runs off the UI thread; one recognizer may serve several
// threads at once.

#include <QImage>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace ostravane_platform {

class TextRecognizer {
 public:
  virtual ~TextRecognizer() = default;
  // The lines read, each without its line break, empty ones left out,
  // joined by "\n"; none when no line is left, the image is empty or the
  // work failed or ran out of time.
  virtual std::optional<std::string> recognize(const QImage& image) const = 0;
};

// Tesseract's LSTM engine with its English data. Tesseract detects no
// language by itself: the languages read are these, fixed.
class TesseractRecognizer final : public TextRecognizer {
 public:
  static constexpr const char* kLanguages = "eng";
  static constexpr std::chrono::milliseconds kLimit{30'000};

  // `limit` bounds one recognition (Tesseract's cancel monitor).
  explicit TesseractRecognizer(std::chrono::milliseconds limit = kLimit) : limit_(limit) {}
  std::optional<std::string> recognize(const QImage& image) const override;

 private:
  std::chrono::milliseconds limit_;
};

// For tests: answers with `answer` for the image (none when not set), on
// the calling thread.
class FakeTextRecognizer final : public TextRecognizer {
 public:
  explicit FakeTextRecognizer(std::function<std::optional<std::string>(const QImage&)> answer)
      : answer_(std::move(answer)) {}
  std::optional<std::string> recognize(const QImage& image) const override {
    return answer_ ? answer_(image) : std::nullopt;
  }

 private:
  std::function<std::optional<std::string>(const QImage&)> answer_;
};

}  // namespace ostravane_platform
