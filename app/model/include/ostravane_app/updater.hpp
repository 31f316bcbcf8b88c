#pragma once
// The application's update checker over the service's release feed: a check
// at launch, every six hours and on request; the download of the release on
// offer into the Downloads folder, checked against its published SHA-256
// digest, then opened with its default application (or, without a digest,
// shown in the file manager). Nothing is installed here.
//
// Every request runs through QtNetwork on a thread of the updater's own (the
// desktop's proxy settings, the system's trust anchors); what it brings back
// resumes on the main thread, where all of the updater's state lives.

#include <QUrl>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ostravane_app/app_seams.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/workspace.hpp"

namespace ostravane_app {

struct UpdaterServices {
  // The server's address, asked anew at every check.
  std::function<std::string()> server_url;
  std::shared_ptr<ostravane_kit::Scheduler> scheduler;     // the main queue's when null
  std::shared_ptr<ostravane_platform::MainExecutor> main;  // the installed one when null
  std::shared_ptr<ostravane_platform::Workspace> workspace;
  // The Downloads folder (QStandardPaths::DownloadLocation when unset).
  std::function<std::filesystem::path()> downloads;
  // Milliseconds since 1970 (the system clock when unset).
  std::function<std::int64_t()> now_ms;
  // This build's version (current_version() when unset).
  std::function<std::string()> version;
  // Where "Ostravane update check: …" lines go (the host's log when unset).
  std::function<void(const std::string&)> log;
};

class Updater final : public UpdateChecker {
 public:
  static constexpr std::chrono::seconds kCheckInterval{21600};
  static constexpr std::chrono::seconds kCheckTimeout{20};
  // A download that brings no byte for this long ends.
  static constexpr std::chrono::seconds kStallTimeout{60};
  static constexpr std::size_t kFeedLimit = 64 * 1024;
  static constexpr std::uint64_t kDownloadLimit = std::uint64_t{4} << 30;
  static constexpr const char* kMismatch =
      "The download doesn't match the published checksum, so it was thrown away.";
  static constexpr const char* kBadStatus = "The server answered the download with status %@.";
  static constexpr const char* kCutShort = "The download ended before the whole file arrived.";

  explicit Updater(UpdaterServices services);
  ~Updater() override;
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  void start() override;
  boost::asio::awaitable<void> check() override;
  std::optional<UpdateRelease> available() const override { return available_; }
  UpdateState state() const override { return state_; }
  std::optional<std::int64_t> last_checked() const override { return last_checked_; }
  void update() override;
  std::string current_version() const override;

  // The feed's address for `server` and `version`; none when it does not
  // make a URL.
  static std::optional<QUrl> feed_url(std::string_view server, const std::string& version);
  static std::string user_agent(const std::string& version);
  // The release a 200 answer names, or why it cannot be taken: a missing or
  // mistyped key, a "url" that is no URL, and what could steer the file
  // (a version that is no plain version text, a URL that is not https
  // (plain http only to this machine), a file type other than dmg, zip, pkg
  // or deb).
  static std::expected<UpdateRelease, std::string> decode(std::string_view body);
  // "Ostravane-<version>.<the URL path's extension, or dmg>".
  static std::string file_name(const UpdateRelease& release);

  struct Net;

 private:
  void set_state(UpdateState state);

  UpdaterServices services_;
  std::shared_ptr<Net> net_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  ostravane_kit::Timer timer_;
  bool downloading_ = false;
  std::optional<UpdateRelease> available_;
  UpdateState state_;
  std::optional<std::int64_t> last_checked_;
};

}  // namespace ostravane_app
