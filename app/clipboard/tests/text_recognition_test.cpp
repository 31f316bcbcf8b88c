/*
 * Checks how the clipboard history turns an image entry into text, with the real Tesseract
 * recognizer and with a fake one. Drawn pages are saved as PNGs in the history's folder, and the
 * returned entry goes through recognize_text as a coroutine on the main executor. The test's own
 * thread is that main thread, so it has to pump events until the result arrives. The time limit is
 * tested on the recognizer directly, without a history.
 */
#include <QFont>
#include <future>

#include "clipboard_test_support.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_app_clipboard/clip_json.hpp"

// Fontconfig keeps what it reads for the drawn texts for the process's life.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace ostravane_app::clipboard_testing {
namespace {

// Black lines of text on white, as large as `size`.
QImage text_image(const QStringList& lines, QSize size = {640, 200}, int point = 28) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  QFont font("DejaVu Sans");
  font.setPixelSize(point);
  painter.setFont(font);
  painter.setPen(Qt::black);
  // drawText takes the baseline, so the first line sits two font sizes down: at size 28 the
  // baselines are 56, 112 and so on.
  int y = point * 2;
  for (const auto& line : lines) {
    painter.drawText(30, y, line);
    y += point * 2;
  }
  return image;
}

class TextRecognitionTest : public ClipboardFixture {
 protected:
  // The entry of an image saved in the history's folder.
  ClipEntry saved(const QImage& image, const std::string& id = "IMG") {
    std::filesystem::create_directories(folder() / "images");
    const auto path = folder() / "images" / (id + ".png");
    EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
    ClipEntry e;
    e.id = id;
    e.kind = ClipEntry::Kind::image;
    e.image = id + ".png";
    return e;
  }
  std::optional<std::string> recognized(SystemClipboardHistory& history, ClipEntry entry) {
    // The outer optional says the coroutine has finished, the inner one is its answer, so "no
    // text" differs from "not yet".
    std::optional<std::optional<std::string>> out;
    // The lambda captures nothing: its arguments are kept in the coroutine's frame, while captures
    // would die with the temporary lambda at the first suspension.
    spawn_main(*main_,
               [](SystemClipboardHistory& h, ClipEntry e,
                  std::optional<std::optional<std::string>>& out) -> boost::asio::awaitable<void> {
                 out = co_await h.recognize_text(std::move(e));
               }(history, std::move(entry), out));
    EXPECT_TRUE(ostravane_testing::eventually(
        [&] {
          QCoreApplication::processEvents();
          return out.has_value();
        },
        std::chrono::seconds(60)));
    return out.value_or(std::nullopt);
  }
};

TEST_F(TextRecognitionTest, ReadsTheLinesOfADrawnImage) {
  // Set before make_history(), which hands the recognizer to the history through services().
  recognizer_ = std::make_shared<ostravane_platform::TesseractRecognizer>();
  auto& history = make_history();
  EXPECT_EQ(recognized(history, saved(text_image({"Hello clipboard", "Second line here"}))),
            "Hello clipboard\nSecond line here");
  EXPECT_EQ(recognized(history, saved(solid_image(400, 200, Qt::white), "BLANK")), std::nullopt);
  ClipEntry text;
  text.kind = ClipEntry::Kind::text;
  text.text = "words";
  // IMG.png still exists from the first check, so only the entry's kind can give none here.
  text.image = "IMG.png";  // a text entry is never read as an image
  EXPECT_EQ(recognized(history, text), std::nullopt);
  ClipEntry missing = saved(text_image({"x"}), "GONE");
  std::filesystem::remove(folder() / "images" / "GONE.png");
  EXPECT_EQ(recognized(history, missing), std::nullopt);
}

TEST_F(TextRecognitionTest, TheMainThreadRunsOnWhileARecognitionRuns) {
  std::promise<void> release;
  auto released = release.get_future().share();
  recognizer_ = std::make_shared<ostravane_platform::FakeTextRecognizer>(
      [released](const QImage&) -> std::optional<std::string> {
        released.wait();  // only a task of the main thread lets it go
        return "done";
      });
  auto& history = make_history();
  // Runs only once recognized() pumps events; a recognition that blocked this thread would hang
  // the test.
  main_->post([&release] { release.set_value(); });
  EXPECT_EQ(recognized(history, saved(solid_image(10, 10))), "done");
}

TEST_F(TextRecognitionTest, ARecognitionPastItsLimitGivesNone) {
  QStringList lines;
  for (int i = 0; i < 40; ++i) lines << QString("Line number %1 of a long page of text").arg(i);
  // Forty lines at size 36 have baselines from 72 to 2880, inside the height of 3300.
  const QImage page = text_image(lines, {1920, 3300}, 36);
  const ostravane_platform::TesseractRecognizer quick(std::chrono::milliseconds(1));
  EXPECT_EQ(quick.recognize(page), std::nullopt);
  EXPECT_EQ(quick.recognize(QImage()), std::nullopt);
}

}  // namespace
}  // namespace ostravane_app::clipboard_testing
