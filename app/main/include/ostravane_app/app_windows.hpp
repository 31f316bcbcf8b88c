#pragma once
// The application's windows for the model: DesktopAppWindows over the
// desktop's WindowHost (one window per key), and AppWindowContents, what
// each window shows. Each window's issue puts its content here; a window
// whose content is still empty is not opened. Main thread only.

#include <QRect>
#include <optional>
#include <string>

#include "ostravane_app/app_seams.hpp"
#include "ostravane_app_files/file_tab.hpp"

namespace ostravane_platform {
class WindowHost;
}

namespace ostravane_app {

class SettingsWindowModel;
class OnboardingContext;
class AskChatModel;
class AskFiles;
class AskMarkdownCache;
class AskMenusModel;
class ChatColumnModel;
class ChatListModel;

// The Ask window's models, made once by the application (held, never
// owned).
struct AskWindowParts {
  AskChatModel* chat = nullptr;
  AskFiles* files = nullptr;
  AskMarkdownCache* cache = nullptr;
  ChatListModel* list = nullptr;
  ChatColumnModel* column = nullptr;
  AskMenusModel* menus = nullptr;
};

class DesktopAppWindows final : public AppWindows {
 public:
  // `host` outlives this object.
  explicit DesktopAppWindows(ostravane_platform::WindowHost& host);
  ~DesktopAppWindows() override;

  // A content without a source is refused (false). The frame, when given,
  // is where the window opens; the model keeps the frames itself.
  bool open(const std::string& key, const WindowContent& content) override;
  bool front(const std::string& key) override;
  void close(const std::string& key) override;
  bool replace(const std::string& key, const WindowContent& content) override;
  std::optional<QRect> frame(const std::string& key) const override;
  // The desktop raises windows, not applications: front() does the work.
  void activate() override {}
  // Kept for the model; the desktop shows the tray icon either way.
  ActivationPolicy policy() const override { return policy_; }
  void set_policy(ActivationPolicy policy) override { policy_ = policy; }

 private:
  ostravane_platform::WindowHost& host_;
  ActivationPolicy policy_ = ActivationPolicy::accessory;
};

class AppWindowContents final : public WindowContents {
 public:
  // The settings window's model (held, never owned); none: no content.
  void set_settings(SettingsWindowModel* settings) { settings_ = settings; }

  // What the file windows' tabs use beyond the session's core.
  void set_files(FileTabServices files) { files_ = std::move(files); }

  // The first-run window's context (held, never owned); none: no content.
  void set_onboarding(OnboardingContext* onboarding) { onboarding_ = onboarding; }

  // The Ask window's models; without them no content.
  void set_ask(AskWindowParts ask) { ask_ = ask; }

  // "Ostravane.Onboarding"' OnboardingRoot on the welcome page, going
  // forward.
  WindowContent welcome() override;
  // "Ostravane.Settings"' SettingsWindow with the window's model.
  WindowContent settings() override;
  // "Ostravane.Ask"' AskWindow over the chat list, the chat column and the
  // composer's menus.
  WindowContent ask() override;
  // "Ostravane.Files"' FileInfoView over a new FileInfoModel, which its
  // view adopts: it lives as long as that content.
  WindowContent info(const NodeWindowArgs& args) override;
  // "Ostravane.Files"' OfflineView over a new OfflineModel, alike.
  WindowContent offline(const NodeWindowArgs& args) override;
  // "Ostravane.Preview"' PreviewView over a new PreviewModel of the head
  // version, alike.
  WindowContent preview(const NodeWindowArgs& args) override;

 private:
  SettingsWindowModel* settings_ = nullptr;
  FileTabServices files_;
  OnboardingContext* onboarding_ = nullptr;
  AskWindowParts ask_;
};

}  // namespace ostravane_app
