/*
 * Follows the account, the first space and its Finder folder until all are in place, then asks for
 * the next page. The first two steps are read from the app model at each call, while the folder is
 * found by a loop that looks again after each kLookPeriod. As on the permissions page, a
 * generation number ends a loop whose page was hidden. The expanding rings behind the steps are
 * drawn from the time alone.
 */
#include "ostravane_app_onboarding/setting_up_model.hpp"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ostravane_app/spawn_main.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

std::vector<SettingUpStep> setting_up_steps(const AppModel& app, bool in_finder) {
  using ostravane_platform::localized;
  std::vector<SettingUpStep> steps;
  const auto& user = app.user();
  steps.push_back({user ? localized("Signed in as %@", {user->email}) : localized("Signed in"),
                   user.has_value()});
  const auto& spaces = app.spaces();
  // The first space stands for all of them, and it is also the one whose folder the wait looks up.
  steps.push_back({spaces.empty() ? localized("Making your first space")
                                  : localized("\u201c%@\u201d is ready", {spaces.front().name}),
                   !spaces.empty()});
  steps.push_back(
      {localized(in_finder ? "Ostravane is in Finder" : "Adding it to Finder"), in_finder});
  return steps;
}

// Ring i is i / kRingCount of a cycle ahead of ring 0, and a cycle takes 20 seconds. For i = 0, t
// = 2 and a longer side of 800, f is 0.1, the radius 800 * 0.1 * 0.75 + 60 = 120 and the opacity
// 0.9 * 0.22 = 0.198. Opacity nears 0 as f nears 1, so the jump back to the centre is not seen.
Ring ring(int i, double width, double height, double t) {
  const double m = std::max(width, height);
  double whole = 0;
  const double p = std::modf(static_cast<double>(i) / kRingCount + 0.05 * t, &whole);
  // modf keeps the sign, so a negative time gives a negative fraction: -0.25 becomes 0.75.
  const double f = p < 0 ? p + 1 : p;
  return {.radius = m * f * 0.75 + 60, .opacity = (1 - f) * 0.22};
}

SettingUpModel::SettingUpModel(QObject* parent) : QObject(parent) {}

void SettingUpModel::set_context(OnboardingContext* context) {
  if (context == context_) return;
  disconnect(user_watch_);
  disconnect(spaces_watch_);
  context_ = context;
  if (context_) {
    user_watch_ = connect(&context_->app(), &AppModel::userChanged, this, &SettingUpModel::changed);
    spaces_watch_ =
        connect(&context_->app(), &AppModel::spacesChanged, this, &SettingUpModel::changed);
  }
  Q_EMIT contextChanged();
  Q_EMIT changed();
}

QVariantList SettingUpModel::steps() const {
  QVariantList out;
  if (!context_) return out;
  for (const auto& step : setting_up_steps(context_->app(), in_finder_)) {
    out.push_back(QVariantMap{{"label", QString::fromStdString(step.label)}, {"done", step.done}});
  }
  return out;
}

int SettingUpModel::done_count() const {
  if (!context_) return 0;
  const auto steps = setting_up_steps(context_->app(), in_finder_);
  return static_cast<int>(std::ranges::count_if(steps, [](const auto& s) { return s.done; }));
}

bool SettingUpModel::can_open_settings() const {
  return context_ && context_->app().permission_actions().can_open_extension_settings();
}

void SettingUpModel::shown() {
  if (!context_ || showing_) return;
  showing_ = true;
  spawn_for(this, wait(++generation_), "folder wait");
}

void SettingUpModel::hidden() {
  showing_ = false;
  ++generation_;
}

void SettingUpModel::continueNow() { Q_EMIT next(); }

void SettingUpModel::openExtensionSettings() {
  if (context_) context_->app().permission_actions().open_extension_settings();
}

boost::asio::awaitable<void> SettingUpModel::wait(int generation) {
  auto current = [this, generation] { return context_ && generation == generation_; };
  while (current()) {
    std::optional<std::filesystem::path> folder;
    const auto& spaces = context_->app().spaces();
    // Without a space there is nothing to look up. The round still counts as waited, and the next
    // one looks at the list again.
    if (!spaces.empty()) folder = co_await context_->folder(spaces.front().id);
    if (!current()) co_return;
    if (folder) {
      // Marks the last step done and leaves it on screen for kPause before moving on.
      in_finder_ = true;
      Q_EMIT changed();
      co_await context_->scheduler().sleep(kPause);
      // If the page was hidden during the pause, for instance after continueNow, a second next
      // would skip a page.
      if (current()) Q_EMIT next();
      co_return;
    }
    ++waited_;
    Q_EMIT changed();
    co_await context_->scheduler().sleep(kLookPeriod);
  }
}

void RingsItem::paint(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setBrush(Qt::NoBrush);
  const QPointF centre(width() / 2, height() / 2);
  for (int i = 0; i < kRingCount; ++i) {
    const Ring r = ring(i, width(), height(), time());
    QColor c = accent();
    c.setAlphaF(static_cast<float>(r.opacity));
    painter->setPen(QPen(c, 1.2));
    painter->drawEllipse(centre, r.radius, r.radius);
  }
}

}  // namespace ostravane_app
