/*
 * Opens a poster and a stream through the core, plays the stream, and swaps a partial one for the
 * finished proxy. appear() starts the task in open(), which ends in play(); play() stores the
 * stream and starts follow() when it is partial, and follow() polls the status until it can call
 * play() again with the proxy. Both tasks use a raw pointer to the model, so they are bound to
 * open_owner_ and follow_owner_, which disappear() and the destructor drop. Changes are announced
 * through changed, which also refreshes the time.
 */
#include "ostravane_app_preview/preview_model.hpp"

#include <QImageReader>
#include <algorithm>
#include <chrono>

#include "ostravane_app/error_text.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_kit/preview_progress.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

using ostravane_platform::localized;

namespace {

constexpr std::chrono::milliseconds kPollInterval{1500};
// Seconds of stream the player is asked to keep ahead, so that playback
// starts as soon as possible.
constexpr double kForwardBuffer = 2.0;

QString qstring(const std::string& text) { return QString::fromStdString(text); }

// "0:04", "12:30", "1:02:03".
QString clock_text(double seconds) {
  // Fractions are cut off and negative times count as zero: 59.9 gives "0:59", and 3723 gives 1 h,
  // 123 / 60 = 2 min and 3 s, so "1:02:03".
  const auto total = static_cast<long long>(std::max(seconds, 0.0));
  const long long h = total / 3600, m = (total % 3600) / 60, s = total % 60;
  if (h > 0) return QString::asprintf("%lld:%02lld:%02lld", h, m, s);
  return QString::asprintf("%lld:%02lld", m, s);
}

}  // namespace

bool playable_url(const std::string& url) {
  // Strict parsing rejects a malformed URL instead of repairing it, so what is checked here is the
  // text as given.
  const QUrl parsed(qstring(url), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.host().isEmpty()) return false;
  const QString scheme = parsed.scheme().toLower();
  return scheme == "http" || scheme == "https";
}

PreviewModel::PreviewModel(PreviewServices services, std::string space_id, std::string node_id,
                           std::optional<std::string> version_id, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      space_id_(std::move(space_id)),
      node_id_(std::move(node_id)),
      version_id_(std::move(version_id)) {
  if (!services_.make_player) services_.make_player = ostravane_platform::make_qt_media_player;
  clock_.setInterval(250);
  connect(&clock_, &QTimer::timeout, this, &PreviewModel::timeChanged);
  // A new player or item, play or pause: the time reads anew too.
  connect(this, &PreviewModel::changed, this, &PreviewModel::timeChanged);
}

double PreviewModel::position() const {
  // A length of zero means it is not known yet; returning early avoids dividing by it.
  if (!player_ || player_->duration() <= 0) return 0;
  return std::clamp(player_->current_time() / player_->duration(), 0.0, 1.0);
}

QString PreviewModel::time_text() const {
  if (!player_) return {};
  return clock_text(player_->current_time()) + " / " + clock_text(player_->duration());
}

// The tasks go before the player they would touch.
PreviewModel::~PreviewModel() {
  open_owner_.reset();
  follow_owner_.reset();
}

QString PreviewModel::failure() const {
  return failure_ ? qstring(localized(*failure_)) : QString();
}

QString PreviewModel::quality() const {
  if (!stream_) return {};
  if (!stream_->proxy) return qstring(localized("Original"));
  if (stream_->partial) return qstring(localized("Opening seconds"));
  return qstring(localized("Preview quality · the original opens from Finder"));
}

QString PreviewModel::range_label() const {
  if (!stream_ || !stream_->proxy) return {};
  const auto label = ostravane_kit::PreviewProgress::range_label(status_);
  if (!label) return {};
  return qstring(localized("· %@", {localized(*label)}));
}

QString PreviewModel::pill() const {
  if (!partial()) return {};
  // status_ is still empty until the first poll answers, so the progress text is made from the
  // optional itself.
  return qstring(localized("Playing the first seconds while the rest is made · %@",
                           {localized(ostravane_kit::PreviewProgress::text(status_))}));
}

void PreviewModel::appear() {
  clock_.start();
  open_owner_ = std::make_unique<QObject>();
  follow_owner_.reset();
  open();
  // On a first showing there is no stream yet, and play() starts the following later. When the
  // view is shown again, the stream kept from before may still be partial, and following resumes
  // at once.
  if (partial()) follow();
}

void PreviewModel::disappear() {
  clock_.stop();
  open_owner_.reset();
  follow_owner_.reset();
  if (player_) player_->pause();
  Q_EMIT changed();
}

void PreviewModel::set_video_output(QObject* output) {
  // Remembered because the view may set its output before a player exists; play() passes it on to
  // the one it makes.
  output_ = output;
  if (player_) player_->set_video_output(output);
}

void PreviewModel::toggle_play() {
  if (!player_) return;
  if (player_->rate() > 0) {
    player_->pause();
  } else {
    player_->play();
  }
  Q_EMIT changed();
}

// The lambda takes the model as a parameter instead of capturing it: parameters are copied into
// the coroutine's frame, while captures would vanish with the temporary lambda.
void PreviewModel::open() {
  spawn_for(
      open_owner_.get(),
      [](PreviewModel* self) -> boost::asio::awaitable<void> {
        auto& core = *self->services_.core;
        // The poster: of the version asked for, else of the node's head
        // version. Any failure only ends this step.
        std::optional<std::string> version = self->version_id_;
        if (!version) {
          auto node = core.item(self->node_id_);
          if (node && *node && (*node)->head_version_id) version = (*node)->head_version_id;
        }
        if (version) {
          auto path = co_await core.rendition_file(self->space_id_, *version, "thumb");
          if (path && *path) {
            const QString file = qstring(**path);
            // Only the header is read here; the view decodes the image at
            // its own size.
            if (QImageReader(file).canRead()) {
              self->poster_ = QUrl::fromLocalFile(file);
              Q_EMIT self->changed();
            }
          }
        }
        // Then the stream.
        auto stream =
            co_await core.preview_stream(self->space_id_, self->node_id_, self->version_id_);
        // Only the stream sets a failure text; a missing poster does not. A core error is quoted,
        // while no stream and an unplayable URL share one sentence.
        if (!stream) {
          self->failure_ =
              localized("Couldn't open a preview: %@", {error_description(stream.error())});
        } else if (!*stream || !playable_url((*stream)->url)) {
          self->failure_ = "This file has nothing to play yet.";
        } else {
          self->play(**stream, std::nullopt);
        }
        Q_EMIT self->changed();
      }(this),
      "preview open");
}

void PreviewModel::follow() {
  follow_owner_ = std::make_unique<QObject>();
  spawn_for(
      follow_owner_.get(),
      [](PreviewModel* self) -> boost::asio::awaitable<void> {
        auto& core = *self->services_.core;
        const auto scheduler = self->services_.scheduler;
        // stream_ must be set here; both callers check that it is partial first. The version is
        // copied so that every poll asks about the same one.
        const std::string version = self->stream_->version_id;
        for (;;) {
          auto status = co_await core.preview_status(self->space_id_, version);
          // A failed poll keeps the last status on show and tries again after the interval,
          // without a limit.
          if (!status) {
            co_await scheduler->sleep(kPollInterval);
            continue;
          }
          self->status_ = std::move(*status);
          Q_EMIT self->changed();
          const auto& kinds = self->status_->renditions;
          // Whole names are compared, so "proxy_start" alone does not count as the finished proxy.
          if (std::ranges::find(kinds, "proxy") != kinds.end()) {
            auto next = co_await core.preview_stream(self->space_id_, self->node_id_, version);
            // Anything but a finished proxy leaves the partial stream playing.
            if (!next || !*next || (*next)->partial || !playable_url((*next)->url)) co_return;
            std::optional<double> at;
            if (self->player_) at = self->player_->current_time();
            // Ends this task (the stream is no longer partial).
            self->play(**next, at);
            co_return;
          }
          // The service has stopped without a proxy, so polling ends and the partial stream stays.
          if (!self->status_->working) co_return;
          co_await scheduler->sleep(kPollInterval);
        }
      }(this),
      "preview follow");
}

void PreviewModel::play(const ostravane_ffi::FfiPreview& stream, std::optional<double> at) {
  // Playback goes on afterwards with a new player, or when it was playing.
  const bool start = !player_ || player_->rate() > 0;
  std::unique_ptr<ostravane_platform::MediaPlayer> made;
  ostravane_platform::MediaPlayer* player = player_.get();
  if (!player) {
    made = services_.make_player();
    player = made.get();
    if (output_) player->set_video_output(output_);
  }
  player->set_item(stream.url, kForwardBuffer);
  // Replaces the previous item's notice; the player lives no longer than
  // this model.
  player->on_ready([this] {
    // ready_ is not reset for a later item, so the poster does not come back during the switch to
    // the proxy.
    if (ready_) return;
    ready_ = true;
    Q_EMIT changed();
  });
  if (at) player->seek(*at, true);
  // Both flags describe the old stream and must be read before stream_ is overwritten.
  const bool was_partial = partial();
  const bool had_stream = stream_.has_value();
  stream_ = stream;
  if (made) player_ = std::move(made);
  if (start) player_->play();
  // Following is keyed by the stream's partial flag.
  if (!had_stream || was_partial != stream_->partial) {
    // When follow() made this call, this drops the owner of the task now running; stream has
    // already been copied into stream_ by then.
    follow_owner_.reset();
    if (stream_->partial) follow();
  }
  Q_EMIT changed();
}

}  // namespace ostravane_app
