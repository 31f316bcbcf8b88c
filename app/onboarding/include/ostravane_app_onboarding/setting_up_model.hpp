#pragma once
// The setting-up page after the sign-in: its three steps (signed in, the
// first space ready, the space's folder shown), the wait for the first
// space's folder while the page is shown, and the help once ten looks have
// missed. The growing rings behind it are RingsItem. Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <chrono>
#include <vector>

#include "ostravane_app_onboarding/dot_field.hpp"
#include "ostravane_app_onboarding/onboarding_context.hpp"

namespace ostravane_app {

struct SettingUpStep {
  std::string label;
  bool done = false;
  bool operator==(const SettingUpStep&) const = default;
};

// The steps from the user, the spaces and whether the folder was found.
std::vector<SettingUpStep> setting_up_steps(const AppModel& app, bool in_finder);

// One ring of the backdrop: the radius and the opacity of circle i (0 to
// 13) on a width × height page at time t. One circle takes 20 s from the
// centre to the edge.
struct Ring {
  double radius = 0;
  double opacity = 0;
};
inline constexpr int kRingCount = 14;
Ring ring(int i, double width, double height, double t);

class SettingUpModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::OnboardingContext* context READ context WRITE set_context NOTIFY
                 contextChanged)
  // Each {"label", "done"}.
  Q_PROPERTY(QVariantList steps READ steps NOTIFY changed)
  Q_PROPERTY(int doneCount READ done_count NOTIFY changed)
  Q_PROPERTY(int waited READ waited NOTIFY changed)
  Q_PROPERTY(bool inFinder READ in_finder NOTIFY changed)
  Q_PROPERTY(bool showHelp READ show_help NOTIFY changed)
  Q_PROPERTY(bool canOpenSettings READ can_open_settings NOTIFY contextChanged)

 public:
  static constexpr std::chrono::milliseconds kLookPeriod{1000};
  static constexpr std::chrono::milliseconds kPause{900};
  static constexpr int kHelpAfter = 10;

  explicit SettingUpModel(QObject* parent = nullptr);

  OnboardingContext* context() const { return context_; }
  void set_context(OnboardingContext* context);
  QVariantList steps() const;
  int done_count() const;
  int waited() const { return waited_; }
  bool in_finder() const { return in_finder_; }
  bool show_help() const { return waited_ >= kHelpAfter && !in_finder_; }
  bool can_open_settings() const;

  // The page came on screen: the wait starts, the first look at once.
  Q_INVOKABLE void shown();
  // The page went: the wait ends, and `next` is no longer signalled.
  Q_INVOKABLE void hidden();
  // The help's "Continue": `next` at once.
  Q_INVOKABLE void continueNow();
  Q_INVOKABLE void openExtensionSettings();

 Q_SIGNALS:
  void contextChanged();
  void changed();
  // The flow goes on to the tour.
  void next();

 private:
  boost::asio::awaitable<void> wait(int generation);

  QPointer<OnboardingContext> context_;
  int waited_ = 0;
  bool in_finder_ = false;
  // Each showing's wait; a wait from an earlier showing stops at its next
  // turn.
  int generation_ = 0;
  bool showing_ = false;
  QMetaObject::Connection user_watch_;
  QMetaObject::Connection spaces_watch_;
};

// The backdrop's fourteen circles in the accent colour, at most 30 times a
// second.
class RingsItem : public ostravane_app::TimedPaintedItem {
  Q_OBJECT
  QML_ELEMENT

 public:
  static constexpr std::chrono::milliseconds kFrame{33};
  explicit RingsItem(QQuickItem* parent = nullptr) : TimedPaintedItem(kFrame, parent) {}
  void paint(QPainter* painter) override;
};

}  // namespace ostravane_app
