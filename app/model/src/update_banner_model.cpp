/*
 * Holds a copy of the updater's release and state for a banner to show. When the updater reports a
 * change, the copies are refreshed and changed() is emitted if they differ. The text getters read
 * only these copies, so what they return matches the last signal. Pressing the banner's button
 * goes back to the updater through update().
 */
#include "ostravane_app/update_banner_model.hpp"

#include "ostravane_platform/text.hpp"

namespace ostravane_app {

UpdateBannerModel::UpdateBannerModel(UpdateChecker& updater, QObject* parent)
    : QObject(parent), updater_(updater), release_(updater.available()), state_(updater.state()) {
  token_ = updater_.changes().subscribe([this] {
    auto release = updater_.available();
    auto state = updater_.state();
    // The updater also reports checks that found nothing new, so equal values are dropped here to
    // spare the view a refresh.
    if (release == release_ && state == state_) return;
    release_ = std::move(release);
    state_ = std::move(state);
    Q_EMIT changed();
  });
}

QString UpdateBannerModel::title() const {
  if (!release_) return {};
  // The whole sentence is the key of the translation and %@ takes the version: 2.0 gives
  // "Ostravane 2.0 is available".
  const std::string key =
      release_->required ? "Ostravane %@ is required" : "Ostravane %@ is available";
  return QString::fromStdString(ostravane_platform::localized(key, {release_->version}));
}

QString UpdateBannerModel::symbol() const {
  if (!release_) return {};
  return release_->required ? QStringLiteral("exclamationmark.arrow.circlepath")
                            : QStringLiteral("arrow.down.circle");
}

QString UpdateBannerModel::notes() const {
  return release_ ? QString::fromStdString(release_->notes) : QString();
}

QString UpdateBannerModel::failure() const {
  if (!shown() || state_.kind != UpdateState::Case::failed) return {};
  // The table's text when it knows the message; the message itself when not.
  return QString::fromStdString(ostravane_platform::localized(state_.message));
}

void UpdateBannerModel::update() {
  // Without a release there is nothing to download, so the call does nothing.
  if (release_) updater_.update();
}

}  // namespace ostravane_app
