#pragma once
// The clipboard history's fixture: the in-memory pasteboard, the recording
// workspace and accessibility, the manual scheduler, a defaults suite and
// the history's folder in temporary folders. The test's thread is the main
// thread: the writer's results come back through the Qt event loop.

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "ostravane_app_clipboard/clipboard_history.hpp"
#include "ostravane_platform/fakes.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_testing/xdg_home.hpp"

namespace ostravane_app::clipboard_testing {

using namespace std::chrono_literals;
using ostravane_platform::RunningApp;

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline QImage solid_image(int width, int height, QColor color = Qt::red) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(color);
  return image;
}

class ClipboardFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ostravane_testing::qt_application<QGuiApplication>(); }

  void SetUp() override {
    main_ = std::make_shared<ostravane_platform::QtMainExecutor>();
    before_ = ostravane_platform::MainExecutor::install(main_);
  }
  void TearDown() override {
    history_.reset();
    ostravane_platform::MainExecutor::install(before_);
  }

  std::filesystem::path folder() const { return dir_.path() / "Clipboard"; }
  std::filesystem::path history_file() const { return folder() / "history.json"; }

  ClipboardServices services() {
    ClipboardServices s;
    s.pasteboard = pasteboard_;
    s.workspace = workspace_;
    s.accessibility = accessibility_;
    s.scheduler = scheduler_;
    s.recognizer = recognizer_;
    s.prefs = prefs_;
    s.now_ms = [this] { return now_ms_; };
    s.folder = folder();
    s.main = main_;
    s.own_pid = kOwnPid;
    return s;
  }

  // A history over the fixture's parts, its file read.
  SystemClipboardHistory& make_history() {
    history_.reset();
    history_ = std::make_unique<SystemClipboardHistory>(services());
    EXPECT_TRUE(ostravane_testing::pump_until([&] { return history_->loaded(); }));
    return *history_;
  }
  SystemClipboardHistory& started() {
    auto& h = make_history();
    h.start();
    return h;
  }
  // Waits until everything asked of the writer so far is done.
  // Twice: a written image's entry asks for a save when it comes back.
  void settle() {
    for (int round = 0; round < 2; ++round) {
      bool done = false;
      history_->after_writes([&] { done = true; });
      ASSERT_TRUE(ostravane_testing::pump_until([&] { return done; }));
    }
  }
  // One copy made by another application, and the poll that follows.
  void copied(ostravane_platform::MemoryPasteboard::Contents contents) {
    now_ms_ += 1000.25;
    pasteboard_->set_contents(std::move(contents));
    scheduler_->advance(SystemClipboardHistory::kPollPeriod);
    settle();
  }
  void copied_text(std::string text) { copied({.text = std::move(text)}); }

  static constexpr long kOwnPid = 4242;
  ostravane_testing::XdgHome xdg_;
  ostravane_testing::TempDir dir_;
  Prefs prefs_{*ostravane_platform::Defaults::suite("group.clipboard.test")};
  std::shared_ptr<ostravane_platform::MemoryPasteboard> pasteboard_ =
      std::make_shared<ostravane_platform::MemoryPasteboard>();
  std::shared_ptr<ostravane_platform::RecordingWorkspace> workspace_ =
      std::make_shared<ostravane_platform::RecordingWorkspace>();
  std::shared_ptr<ostravane_platform::RecordingAccessibility> accessibility_ =
      std::make_shared<ostravane_platform::RecordingAccessibility>();
  std::shared_ptr<ostravane_kit::ManualScheduler> scheduler_ =
      std::make_shared<ostravane_kit::ManualScheduler>();
  std::shared_ptr<const ostravane_platform::TextRecognizer> recognizer_;
  double now_ms_ = 1'766'000'000'000.5;
  std::shared_ptr<ostravane_platform::QtMainExecutor> main_;
  std::shared_ptr<ostravane_platform::MainExecutor> before_;
  std::unique_ptr<SystemClipboardHistory> history_;
};

}  // namespace ostravane_app::clipboard_testing
