#pragma once
// A window system held in memory: the trust, each application's focused
// window and its frame as the test sets them, the screens, and every write
// in order ("size 720x875", "position 0,25").

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ostravane_platform/window_system.hpp"

namespace ostravane_platform {

class RecordingWindowSystem final : public WindowSystem {
 public:
  bool trusted() override { return is_trusted; }
  std::optional<Window> focused_window(const RunningApp& app) override {
    const auto found = focused.find(app.pid);
    if (found == focused.end()) return std::nullopt;
    return found->second;
  }
  std::optional<QRectF> frame(Window window) override {
    const auto found = frames.find(window);
    if (found == frames.end()) return std::nullopt;
    return found->second;
  }
  void set_size(Window window, QSizeF size) override {
    writes.push_back("size " + number(size.width()) + "x" + number(size.height()));
    if (auto found = frames.find(window); found != frames.end()) found->second.setSize(size);
  }
  void set_position(Window window, QPointF at) override {
    writes.push_back("position " + number(at.x()) + "," + number(at.y()));
    if (auto found = frames.find(window); found != frames.end()) found->second.moveTopLeft(at);
  }
  std::vector<LayoutScreen> screens() override { return all; }

  bool is_trusted = true;
  std::map<long, Window> focused;   // by pid
  std::map<Window, QRectF> frames;  // top-left coordinates
  std::vector<LayoutScreen> all;    // the primary first
  std::vector<std::string> writes;

 private:
  static std::string number(double v) {
    std::string text = std::to_string(v);
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
  }
};

}  // namespace ostravane_platform
