#pragma once
// The preview window: plays a file's stream from the service over its
// poster. While the service still makes the preview proxy the stream holds
// only its opening seconds: the window plays those, shows the service's
// progress (asked every 1.5 s) and, once the proxy is finished, switches to
// it at the same time and in the same play or pause state.
//
// The opening (poster, then stream) runs when the view is shown; the
// following of a partial stream runs while the stream is partial; both end
// when the view goes, and the player pauses. Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ostravane_bindings/core_api.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_platform/media_player.hpp"

namespace ostravane_app {

struct PreviewServices {
  std::shared_ptr<ostravane_bindings::CoreApi> core;
  // The status polls' clock.
  std::shared_ptr<ostravane_kit::Scheduler> scheduler;
  // The player, made on the first stream; the Qt Multimedia one when not
  // given.
  std::function<std::unique_ptr<ostravane_platform::MediaPlayer>()> make_player;
};

// Only http and https URLs with a host go to the player.
bool playable_url(const std::string& url);

class PreviewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made with its window")
  Q_PROPERTY(bool ready READ ready NOTIFY changed)
  Q_PROPERTY(QUrl poster READ poster NOTIFY changed)
  Q_PROPERTY(bool showPoster READ show_poster NOTIFY changed)
  Q_PROPERTY(bool hasPlayer READ has_player NOTIFY changed)
  Q_PROPERTY(bool showFailure READ show_failure NOTIFY changed)
  Q_PROPERTY(QString failure READ failure NOTIFY changed)
  Q_PROPERTY(bool showSpinner READ show_spinner NOTIFY changed)
  Q_PROPERTY(bool hasStream READ has_stream NOTIFY changed)
  Q_PROPERTY(bool partial READ partial NOTIFY changed)
  Q_PROPERTY(QString quality READ quality NOTIFY changed)
  Q_PROPERTY(QString rangeLabel READ range_label NOTIFY changed)
  Q_PROPERTY(QString pill READ pill NOTIFY changed)
  Q_PROPERTY(bool playing READ playing NOTIFY changed)
  Q_PROPERTY(double position READ position NOTIFY timeChanged)
  Q_PROPERTY(QString timeText READ time_text NOTIFY timeChanged)

 public:
  PreviewModel(PreviewServices services, std::string space_id, std::string node_id,
               std::optional<std::string> version_id = std::nullopt, QObject* parent = nullptr);
  ~PreviewModel() override;

  bool ready() const { return ready_; }
  QUrl poster() const { return poster_; }
  bool show_poster() const { return !poster_.isEmpty() && !ready_; }
  bool has_player() const { return player_ != nullptr; }
  bool show_failure() const { return !player_ && failure_.has_value(); }
  QString failure() const;
  bool show_spinner() const { return !player_ && !failure_ && poster_.isEmpty(); }
  bool has_stream() const { return stream_.has_value(); }
  bool partial() const { return stream_ && stream_->partial; }
  // "Original", "Opening seconds" or the preview-quality label; empty
  // without a stream.
  QString quality() const;
  // "· HDR → SDR preview" and the like, for a proxy; else empty.
  QString range_label() const;
  // The progress line of a partial stream; else empty.
  QString pill() const;
  bool playing() const { return player_ && player_->rate() > 0; }
  // The control bar's: how far into the item, 0 to 1 (0 while the length
  // is unknown), and "0:04 / 0:06" (minutes and two-digit seconds; hours
  // first from one hour on). Read again four times a second while shown.
  double position() const;
  QString time_text() const;

  const std::optional<ostravane_ffi::FfiPreview>& stream() const { return stream_; }
  const std::optional<ostravane_ffi::FfiPreviewStatus>& status() const { return status_; }
  ostravane_platform::MediaPlayer* player() const { return player_.get(); }

  // The view is shown: the poster, then the stream.
  Q_INVOKABLE void appear();
  // The view goes: its tasks end and the player pauses.
  Q_INVOKABLE void disappear();
  // Where the frames go (the view's VideoOutput).
  Q_INVOKABLE void set_video_output(QObject* output);
  Q_INVOKABLE void toggle_play();
  // A model made for one window's content goes with the view that shows it.
  void give_to_view() { given_to_view_ = true; }
  Q_INVOKABLE void adopt(QObject* view) {
    if (given_to_view_ && parent() == nullptr) setParent(view);
  }

 Q_SIGNALS:
  void changed();
  void timeChanged();

 private:
  void open();
  void follow();
  void play(const ostravane_ffi::FfiPreview& stream, std::optional<double> at);

  PreviewServices services_;
  std::string space_id_, node_id_;
  std::optional<std::string> version_id_;
  std::unique_ptr<ostravane_platform::MediaPlayer> player_;
  bool ready_ = false;
  QUrl poster_;
  std::optional<ostravane_ffi::FfiPreview> stream_;
  std::optional<ostravane_ffi::FfiPreviewStatus> status_;
  std::optional<std::string> failure_;
  QPointer<QObject> output_;
  QTimer clock_;
  bool given_to_view_ = false;
  // The tasks of the opening and of the following; a task spawned for one
  // runs no further turn once its owner is dropped.
  std::unique_ptr<QObject> open_owner_, follow_owner_;
};

}  // namespace ostravane_app
