#pragma once
// The preview program's controller: plays a media file given by its path,
// the local file when its current content is here, else the service's
// stream over the version's poster, with a badge saying what plays. When
// the service has made only the opening seconds of the proxy, those play
// while the service's progress shows in the badge, and the player swaps to
// the finished proxy at the same time. Without a stream (the service out of
// reach) a proxy kept in the data directory plays.
//
// Where a path is (its space, its item, whether its content is current)
// comes from the mount's attributes through FileLocations. The session is
// made the first time a preview needs it; a failed creation is kept and
// never tried again. Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ostravane_bindings/core_api.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_kit/session.hpp"
#include "ostravane_platform/file_locations.hpp"
#include "ostravane_platform/media_player.hpp"

namespace ostravane_preview {

// What the preview plays.
struct PreviewSource {
  struct Partial {
    std::string space_id, node_id, version_id;
    bool operator==(const Partial&) const = default;
  };
  QUrl url;                          // a local file, or the core's stream
  std::optional<std::string> label;  // the badge; none hides it
  QUrl poster;                       // a local image file, or empty
  std::optional<Partial> partial;    // the version the follow task watches
  bool operator==(const PreviewSource&) const = default;
};

using SessionResult =
    std::expected<std::shared_ptr<ostravane_kit::OstravaneSession>, ostravane_bindings::CallError>;

struct PreviewServices {
  std::shared_ptr<const ostravane_platform::FileLocations> locations;
  // Makes the session; over OstravaneConfig's server URL and data
  // directory and the keychain's token store when not given.
  std::function<SessionResult()> make_session;
  // The follow task's clock.
  std::shared_ptr<ostravane_kit::Scheduler> scheduler;
  // The player, made for the first source; the Qt Multimedia one when not
  // given.
  std::function<std::unique_ptr<ostravane_platform::MediaPlayer>()> make_player;
};

// The session over this machine's configuration: the server URL, the data
// directory and the token store of "ostravane.Ostravane" in the keychain
// group.
SessionResult make_configured_session();

class PreviewController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the program")
  Q_PROPERTY(QUrl poster READ poster NOTIFY changed)
  Q_PROPERTY(QString badge READ badge NOTIFY changed)
  Q_PROPERTY(bool badgeVisible READ badge_visible NOTIFY changed)
  Q_PROPERTY(double videoOpacity READ video_opacity NOTIFY changed)
  Q_PROPERTY(int fadeMs READ fade_ms NOTIFY changed)
  Q_PROPERTY(bool playing READ playing NOTIFY changed)
  Q_PROPERTY(double position READ position NOTIFY timeChanged)

 public:
  explicit PreviewController(PreviewServices services, QObject* parent = nullptr);
  ~PreviewController() override;

  QUrl poster() const { return poster_; }
  // The badge's text, two spaces before and after it; empty when hidden.
  QString badge() const { return badge_; }
  bool badge_visible() const { return !badge_.isEmpty(); }
  // 0 until the first item is ready, then 1, over fade_ms.
  double video_opacity() const { return video_opacity_; }
  int fade_ms() const { return fade_ms_; }
  bool playing() const { return player_ && player_->rate() > 0; }
  // How far into the item, 0 to 1 (0 while its length is unknown); read
  // again four times a second while a source shows.
  double position() const;

  // The source shown last; the player, once made.
  const std::optional<PreviewSource>& source() const { return source_; }
  ostravane_platform::MediaPlayer* player() const { return player_.get(); }
  // Whether a follow task runs.
  bool following() const { return static_cast<bool>(follow_); }

  // Resolves the source for the file at `path` and shows it; `done` runs
  // once playback has started (not when the first frame is ready).
  void prepare(const std::filesystem::path& path, std::function<void()> done = {});
  // The window goes: the follow task is cancelled and the player paused.
  Q_INVOKABLE void disappear();
  Q_INVOKABLE void toggle_play();
  // Moves to `fraction` (0 to 1) of the item.
  Q_INVOKABLE void seek_to(double fraction);
  // Where the frames go (the window's VideoOutput).
  Q_INVOKABLE void set_video_output(QObject* output);

 Q_SIGNALS:
  void changed();
  void timeChanged();

 private:
  // The session, made on the first call; none after a failed creation.
  std::shared_ptr<ostravane_kit::OstravaneSession> session();
  void show(PreviewSource source);
  // The player, made once; given the video output when it has one.
  void make_player();
  void follow(PreviewSource::Partial partial);
  void swap(const std::string& url);
  void set_badge(const std::optional<std::string>& label);

  PreviewServices services_;
  std::optional<SessionResult> session_;
  std::unique_ptr<ostravane_platform::MediaPlayer> player_;
  std::optional<PreviewSource> source_;
  QUrl poster_;
  QString badge_;
  double video_opacity_ = 0;
  int fade_ms_ = 0;
  QPointer<QObject> output_;
  QTimer clock_;
  // The cancel flag of the running follow task.
  std::shared_ptr<bool> follow_;
};

}  // namespace ostravane_preview
