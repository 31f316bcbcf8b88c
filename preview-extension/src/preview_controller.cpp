/*
 * Turns a path into something playable, shows it, and keeps it up to date while a better rendition
 * is being made. prepare resolves the source in a coroutine and hands it to show, which loads the
 * player and, for a partial source, starts follow. follow polls the service, writes its progress
 * into the badge and ends in swap once the full proxy can be streamed. The player, the session and
 * the cancel flag follow_ are shared by these steps, and whichever step needs the player or the
 * session first makes it.
 */
#include "ostravane_preview/preview_controller.hpp"

#include <QImageReader>
#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "ostravane_app/spawn_main.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_kit/motion.hpp"
#include "ostravane_kit/preview_progress.hpp"
#include "ostravane_kit/token_store.hpp"
#include "ostravane_platform/file_provider.hpp"
#include "ostravane_platform/log.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_preview {

using ostravane_platform::localized;

namespace {

// Counted from the end of one round to the start of the next, so two status requests of a task
// never overlap.
constexpr std::chrono::milliseconds kPollInterval{1500};
// Seconds of stream the player is asked to keep ahead, so that playback
// starts as soon as possible.
constexpr double kForwardBuffer = 2.0;

const ostravane_platform::Log& log() {
  static const ostravane_platform::Log instance("ostravane", "quicklook");
  return instance;
}

QString qstring(const std::string& text) { return QString::fromStdString(text); }

// The core's stream URL, when it parses as an absolute http or https URL
// with a host; nothing else goes to the player.
std::optional<QUrl> stream_url(const std::string& text) {
  QUrl url(qstring(text), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme != "http" && scheme != "https") return std::nullopt;
  return url;
}

// The rendition `kind` of the item's head version as a local file, or
// nothing (no node, no head version, no rendition, a failure).
boost::asio::awaitable<std::optional<QString>> rendition_of(ostravane_bindings::CoreApi& core,
                                                            const std::string& space,
                                                            const std::string& item,
                                                            const char* kind) {
  auto node = core.item(item);
  // The order matters, as each test opens what the one before it proved: the call succeeded, there
  // is a node, the node has a head version.
  if (!node || !*node || !(*node)->head_version_id) co_return std::nullopt;
  auto path = co_await core.rendition_file(space, *(*node)->head_version_id, kind);
  if (!path || !*path) co_return std::nullopt;
  co_return qstring(**path);
}

}  // namespace

SessionResult make_configured_session() {
  const std::string server = ostravane_kit::OstravaneConfig::server_url();
  return ostravane_kit::OstravaneSession::make(
      server, ostravane_kit::OstravaneConfig::data_directory(),
      std::make_shared<ostravane_kit::KeychainTokenStore>(
          std::string(ostravane_kit::kTokenService),
          ostravane_kit::OstravaneConfig::keychain_group(), server));
}

PreviewController::PreviewController(PreviewServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
  // The two factories are filled in here so that later code can call them unchecked. The scheduler
  // gets no default, and follow needs one to wait between rounds.
  if (!services_.make_session) services_.make_session = make_configured_session;
  if (!services_.make_player) services_.make_player = ostravane_platform::make_qt_media_player;
  clock_.setInterval(250);
  connect(&clock_, &QTimer::timeout, this, &PreviewController::timeChanged);
  // Position is read again on every state change too, which covers the times when the clock is
  // stopped.
  connect(this, &PreviewController::changed, this, &PreviewController::timeChanged);
}

PreviewController::~PreviewController() {
  // The task holds its own reference to the flag, so its loop can still read this value after
  // follow_ is gone.
  if (follow_) *follow_ = true;
}

double PreviewController::position() const {
  // Also keeps the division below from a zero length. At 30 s of 120 s the result is 0.25.
  if (!player_ || player_->duration() <= 0) return 0;
  return std::clamp(player_->current_time() / player_->duration(), 0.0, 1.0);
}

std::shared_ptr<ostravane_kit::OstravaneSession> PreviewController::session() {
  // An empty optional means not tried yet, while a stored error means tried and failed, so the
  // factory runs at most once. Below, the first star opens the optional and the second the
  // expected.
  if (!session_) session_ = services_.make_session();
  return *session_ ? **session_ : nullptr;
}

void PreviewController::prepare(const std::filesystem::path& path, std::function<void()> done) {
  // The lambda takes parameters and captures nothing: parameters are kept in the coroutine's
  // frame, while captures would die with the lambda object at the first suspension.
  ostravane_app::spawn_for(
      this,
      [](PreviewController* self, std::filesystem::path path,
         std::function<void()> done) -> boost::asio::awaitable<void> {
        // The file itself, unless something better is found.
        const PreviewSource itself{.url = QUrl::fromLocalFile(qstring(path.string()))};
        // A coroutine of its own, so that each fallback can simply return a source while show and
        // done still run after it.
        auto resolve = [](PreviewController* self, const std::filesystem::path& path,
                          PreviewSource itself) -> boost::asio::awaitable<PreviewSource> {
          const auto location =
              self->services_.locations ? self->services_.locations->identify(path) : std::nullopt;
          if (!location) co_return itself;
          // The up-to-date content is here: no session is made.
          if (location->content_current) co_return itself;
          const auto session = self->session();
          if (!session || !session->is_signed_in()) co_return itself;
          auto& core = session->core();
          const std::string& space = location->domain;
          const std::string& item = location->item;

          // The player (the media framework's start is long) is made while
          // the service is asked: queued, it runs once the ask below is on
          // its way.
          QMetaObject::invokeMethod(
              self, [self] { self->make_player(); }, Qt::QueuedConnection);
          // The poster, shown before the stream is looked for.
          QUrl poster;
          if (auto file = co_await rendition_of(core, space, item, "thumb")) {
            // An unreadable image leaves the poster empty, and resolving goes on without one.
            if (QImageReader(*file).canRead()) {
              poster = QUrl::fromLocalFile(*file);
              self->poster_ = poster;
              Q_EMIT self->changed();
            }
          }

          // The node to stream: the space's root node for the root item.
          bool failed = false;
          std::string node = item;
          // Only the stream request uses the node found here; the renditions are still asked for
          // by item. A failed list of spaces leads on to the kept proxy, but a list without this
          // space settles on the file itself.
          if (ostravane_platform::ItemIdentifier(item).is_root()) {
            auto spaces = core.spaces();
            if (!spaces) {
              failed = true;
            } else {
              const auto it = std::ranges::find(*spaces, space, &ostravane_ffi::FfiSpace::id);
              if (it == spaces->end()) co_return itself;
              node = it->root_node_id;
            }
          }
          if (!failed) {
            auto stream = co_await core.preview_stream(space, node, std::nullopt);
            if (stream) {
              // An answer without a stream is still an answer, so the file itself plays. Only a
              // failed call goes on to the kept proxy.
              if (!*stream) co_return itself;
              const auto url = stream_url((*stream)->url);
              if (!url) co_return itself;
              PreviewSource source{.url = *url, .poster = poster};
              // Tested before proxy, so a stream marked as both counts as partial. The version is
              // recorded because follow must ask about this one, even if the head version changes
              // meanwhile.
              if ((*stream)->partial) {
                source.label = "Opening seconds · the rest is being made";
                source.partial = PreviewSource::Partial{space, node, (*stream)->version_id};
              } else if ((*stream)->proxy) {
                source.label = "Preview quality · not downloaded";
              } else {
                source.label = "Streaming · not downloaded";
              }
              co_return source;
            }
          }
          // The service out of reach: a proxy kept here, if any. The file's
          // name and the error's text (which can hold a stream URL with its
          // ticket) stay out of the log.
          log().debug("no stream for a preview; looking for a kept proxy");
          auto kept = co_await rendition_of(core, space, item, "proxy");
          if (!kept) co_return itself;
          co_return PreviewSource{
              .url = QUrl::fromLocalFile(*kept), .label = "Offline preview", .poster = poster};
        };
        auto source = co_await resolve(self, path, itself);
        self->show(std::move(source));
        if (done) done();
      }(this, path, std::move(done)),
      "preview prepare");
}

void PreviewController::make_player() {
  // Both the queued call in prepare and show come here; the first makes the player and the other
  // finds it.
  if (player_) return;
  player_ = services_.make_player();
  if (output_) player_->set_video_output(output_);
}

void PreviewController::show(PreviewSource source) {
  make_player();
  // Full encoding keeps the URL unambiguous as text: a file named 100%.mp4 is passed on as
  // 100%25.mp4.
  player_->set_item(source.url.toString(QUrl::FullyEncoded).toStdString(), kForwardBuffer);
  if (!source.poster.isEmpty()) poster_ = source.poster;
  set_badge(source.label);
  // The first ready status fades the video in; the player lives no longer
  // than this controller.
  player_->on_ready([this] {
    // After a swap the new item may report ready as well; the video is visible by then, so the
    // fade does not start again.
    if (video_opacity_ >= 1) return;
    fade_ms_ = static_cast<int>(
        std::lround(ostravane_kit::Motion::capped(ostravane_kit::Motion::kMedium) * 1000));
    video_opacity_ = 1;
    Q_EMIT changed();
  });
  player_->play();
  clock_.start();
  // Copied, not moved, because partial is still read below.
  source_ = source;
  Q_EMIT changed();
  if (source.partial) follow(*source.partial);
}

void PreviewController::follow(PreviewSource::Partial partial) {
  auto session = this->session();
  if (!session) return;
  // Replaces an earlier task's flag without cancelling it.
  auto cancelled = std::make_shared<bool>(false);
  // The flag also identifies the task: the comparison at its end tells whether it is still the
  // current one.
  follow_ = cancelled;
  ostravane_app::spawn_for(
      this,
      [](PreviewController* self, std::shared_ptr<ostravane_kit::OstravaneSession> session,
         PreviewSource::Partial partial,
         std::shared_ptr<bool> cancelled) -> boost::asio::awaitable<void> {
        auto& core = session->core();
        const auto scheduler = self->services_.scheduler;
        while (!*cancelled) {
          auto status = co_await core.preview_status(partial.space_id, partial.version_id);
          // A failed request ends the following; what plays and the last badge stay.
          if (!status) break;
          if (std::ranges::find(status->renditions, "proxy") != status->renditions.end()) {
            auto next =
                co_await core.preview_stream(partial.space_id, partial.node_id, partial.version_id);
            // The proxy is asked for once. If the answer is missing or still partial, the opening
            // seconds stay and the task ends.
            if (next && *next && !(*next)->partial) {
              if (const auto url = stream_url((*next)->url))
                self->swap(url->toString().toStdString());
            }
            break;
          }
          self->set_badge(localized("Opening seconds · %@",
                                    {localized(ostravane_kit::PreviewProgress::text(*status))}));
          // With no proxy listed and no work under way, nothing more is awaited, so the text just
          // set is the last.
          if (!status->working) break;
          co_await scheduler->sleep(kPollInterval);
        }
        // By now disappear or a newer follow may have changed follow_. Clearing a newer task's
        // flag would leave that task impossible to cancel.
        if (self->follow_ == cancelled) self->follow_.reset();
      }(this, std::move(session), std::move(partial), cancelled),
      "preview follow");
}

void PreviewController::swap(const std::string& url) {
  if (!player_) return;
  // Read before the item is replaced. The place is kept in seconds, not as a fraction, because the
  // lengths differ: 6 s into a 10 s opening must stay 6 s, where 0.6 of a 120 s video would be 72
  // s.
  const double at = player_->current_time();
  const double rate = player_->rate();
  player_->set_item(url, kForwardBuffer);
  player_->seek(at, true);
  // A paused preview stays paused across the swap.
  if (rate > 0) player_->play();
  set_badge("Preview quality · not downloaded");
  Q_EMIT changed();
}

void PreviewController::set_badge(const std::optional<std::string>& label) {
  badge_ =
      label ? QStringLiteral("  ") + qstring(localized(*label)) + QStringLiteral("  ") : QString();
  Q_EMIT changed();
}

void PreviewController::disappear() {
  // Set before the reset, which gives up this controller's reference to the flag.
  if (follow_) *follow_ = true;
  follow_.reset();
  clock_.stop();
  if (player_) player_->pause();
  Q_EMIT changed();
}

void PreviewController::toggle_play() {
  if (!player_) return;
  // The player's rate is the only record of playing or paused, so there is no second state to keep
  // in step.
  if (player_->rate() > 0) {
    player_->pause();
  } else {
    player_->play();
  }
  Q_EMIT changed();
}

void PreviewController::seek_to(double fraction) {
  if (!player_ || player_->duration() <= 0) return;
  // For a 120 s item, 0.25 seeks to 30 s and 1.5 is held to the end. The signal below updates the
  // position without waiting for the next clock tick.
  player_->seek(std::clamp(fraction, 0.0, 1.0) * player_->duration(), false);
  Q_EMIT timeChanged();
}

void PreviewController::set_video_output(QObject* output) {
  // Remembered for a player made later. The QPointer turns null when the output is destroyed, so
  // make_player never passes on a dangling one.
  output_ = output;
  if (player_) player_->set_video_output(output);
}

}  // namespace ostravane_preview
