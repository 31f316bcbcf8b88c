#pragma once
// The tour's fixed pictures: the mock files, search results and feature
// cards (shown untranslated, the same for every account), the launcher
// shortcut's label read from the stored choice at every drawing, and the
// chat mock's answer with its bold runs. Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <string>
#include <string_view>
#include <vector>

#include "ostravane_app_onboarding/onboarding_context.hpp"

namespace ostravane_app {

struct TourFile {
  std::string_view name, symbol, size, tint;
};
struct TourResult {
  std::string_view name, symbol, location, kind;
};
struct TourCard {
  std::string_view symbol, title, detail;
};

struct TourData {
  static const std::vector<TourFile>& files();
  static const std::vector<TourResult>& results();
  static const std::vector<TourCard>& cards();
};

// The launcher shortcut's label for the stored "searchShortcut", through
// the string table: nothing stored, or no choice's raw value, is ⌥ Space.
std::string shortcut_label(const Prefs& prefs);

// `text` with each **run** in bold, as rich text for a Text item; the rest
// escaped.
QString emphasis_html(std::string_view text);

class TourModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::OnboardingContext* context READ context WRITE set_context NOTIFY
                 contextChanged)
  // Each {"name", "symbol", "size", "tint", "color"}.
  Q_PROPERTY(QVariantList files READ files CONSTANT)
  // Each {"name", "symbol", "location", "kind", "selected", "blue", and
  // "color", the blue}.
  Q_PROPERTY(QVariantList results READ results CONSTANT)
  // Each {"symbol", "title", "detail"}.
  Q_PROPERTY(QVariantList cards READ cards CONSTANT)
  Q_PROPERTY(QString shortcutLabel READ shortcut_text NOTIFY shortcutChanged)
  Q_PROPERTY(QString answer READ answer CONSTANT)

 public:
  static constexpr std::string_view kAnswer =
      "Take 3 of **interview_dock.mp4** says \u201cWe shot the dock right at dusk\u201d at 02:14. "
      "It's in **Selects** now.";

  explicit TourModel(QObject* parent = nullptr);

  OnboardingContext* context() const { return context_; }
  void set_context(OnboardingContext* context);
  QVariantList files() const;
  QVariantList results() const;
  QVariantList cards() const;
  // Read again at each call.
  QString shortcut_text() const;
  QString answer() const { return emphasis_html(kAnswer); }

 Q_SIGNALS:
  void contextChanged();
  void shortcutChanged();

 private:
  QPointer<OnboardingContext> context_;
  QMetaObject::Connection preferences_watch_;
};

}  // namespace ostravane_app
