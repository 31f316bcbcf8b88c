/*
 * Holds the general settings: language, theme, search shortcut, the clipboard's retention and a
 * few switches. The view works with indexes into fixed tables of choices, and each setter turns an
 * index into a value, stores it and emits changed(). A value that cannot be stored is logged and
 * still shown as picked. GeneralPaneHost builds a new GeneralPaneModel whenever the settings
 * window's model changes.
 */
#include "ostravane_app_settings/general_pane_model.hpp"

#include <cmath>

#include "ostravane_app_settings/app_appearance.hpp"
#include "ostravane_platform/log.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

namespace {

QString text(std::string_view key) {
  return QString::fromStdString(ostravane_platform::localized(key));
}

// Reports a failed store to the log only; the callers go on, so the new value holds for the pane's
// lifetime where it has a member of its own.
void stored(const ostravane_types::Result<void>& result, std::string_view what) {
  if (result) return;
  static const ostravane_platform::Log log("ostravane.Ostravane", "Settings");
  log.error(std::string(what) + " could not be stored: " + result.error().to_string());
}

// The integer under the key, 30 when absent or no whole number.
int retention_days(const Prefs& prefs) {
  const auto value = prefs.number(GeneralPaneModel::kRetentionKey);
  // The bound is tested before the cast, which keeps the value within an int: 7 is taken, while
  // 7.5 and 2e9 both give 30.
  if (!value || std::trunc(*value) != *value || std::abs(*value) > 1e9) return 30;
  return static_cast<int>(*value);
}

}  // namespace

HotKeyPickerModel::HotKeyPickerModel(AppModel& model, Prefs prefs, QObject* parent)
    : QObject(parent), model_(model), prefs_(std::move(prefs)) {
  connect(&model_, &AppModel::preferencesChanged, this, &HotKeyPickerModel::changed);
  // error() depends on the model's last error, so the line must be read again when that changes.
  connect(&model_, &AppModel::lastErrorChanged, this, &HotKeyPickerModel::changed);
}

QStringList HotKeyPickerModel::labels() const {
  QStringList out;
  for (auto choice : kChoices) out << text(hot_key_label(choice));
  return out;
}

ostravane_platform::HotKeyChoice HotKeyPickerModel::choice() const {
  const auto raw = prefs_.string("searchShortcut");
  const auto choice = raw ? ostravane_platform::hot_key_choice(*raw) : std::nullopt;
  // An absent or unknown name falls back to option_space.
  return choice.value_or(ostravane_platform::HotKeyChoice::option_space);
}

int HotKeyPickerModel::selected() const {
  const auto current = choice();
  for (std::size_t i = 0; i < kChoices.size(); ++i) {
    if (kChoices[i] == current) return static_cast<int>(i);
  }
  return 0;
}

void HotKeyPickerModel::pick(int index) {
  if (index < 0 || index >= static_cast<int>(kChoices.size())) return;
  const auto picked = kChoices[static_cast<std::size_t>(index)];
  // Cleared before the new attempt, so that an earlier refusal does not outlive a successful pick.
  refusal_.clear();
  // The model's line, unlocalised as it shows it everywhere.
  if (!model_.set_search_shortcut(picked)) refusal_ = hot_key_refusal(picked);
  // Picking completes the step even when the shortcut was refused.
  stored(prefs_.set_bool(kGetStartedShortcut, true), "the Get Started step");
  Q_EMIT changed();
}

QString HotKeyPickerModel::error() const {
  const auto& line = model_.last_error();
  // The refusal shows only while the model's last error is still that same line. Once another
  // error replaces it or it is cleared, nothing is shown here.
  if (refusal_.empty() || !line || *line != refusal_) return {};
  return QString::fromStdString(refusal_);
}

// The language is read twice on purpose: language_ follows the picker, while launch_language_
// keeps the value found when the pane was built. The retention call is qualified because the free
// function shares its name with a member.
GeneralPaneModel::GeneralPaneModel(AppModel& model, SettingsServices services, QObject* parent)
    : QObject(parent),
      model_(model),
      services_(std::move(services)),
      prefs_(services_.prefs.value_or(Prefs::shared())),
      standard_(services_.standard_prefs.value_or(Prefs::standard())),
      language_(current_app_language(standard_)),
      launch_language_(current_app_language(standard_)),
      retention_days_(ostravane_app::retention_days(prefs_)),
      failure_reports_(prefs_.boolean(kFailureReports).value_or(false)),
      hot_key_(model, prefs_),
      update_row_(model.updater()) {
  connect(&model_, &AppModel::loginItemChanged, this, &GeneralPaneModel::changed);
}

QStringList GeneralPaneModel::languages() const {
  QStringList out;
  for (auto language : kAppLanguages) out << QString::fromStdString(picker_label(language));
  return out;
}

int GeneralPaneModel::language() const {
  for (std::size_t i = 0; i < kAppLanguages.size(); ++i) {
    if (kAppLanguages[i] == language_) return static_cast<int>(i);
  }
  return 0;
}

void GeneralPaneModel::set_language(int index) {
  if (index < 0 || index >= static_cast<int>(kAppLanguages.size())) return;
  const AppLanguage picked = kAppLanguages[static_cast<std::size_t>(index)];
  // Picking the language already chosen writes nothing, so an entry that only matched by prefix,
  // such as "en-GB", is kept.
  if (picked == language_) return;
  language_ = picked;
  // Only the preference changes here; the text locale in use is left alone until
  // use_saved_language runs again.
  stored(apply_app_language(picked, standard_), "the language");
  Q_EMIT changed();
}

void GeneralPaneModel::restart() {
  if (services_.workspace) relaunch_app(*services_.workspace);
}

QStringList GeneralPaneModel::themes() const {
  return {text("Light"), text("Dark"), text("theme.system")};
}

int GeneralPaneModel::theme() const {
  // The indexes follow the order of themes(): 0 light, 1 dark, 2 following the desktop. kThemes
  // has to keep that order too, as pickTheme stores by index.
  switch (AppAppearance::saved(prefs_)) {
    case Appearance::light:
      return 0;
    case Appearance::dark:
      return 1;
    case Appearance::follow:
      break;
  }
  return 2;
}

void GeneralPaneModel::pickTheme(int index) {
  if (index < 0 || index >= static_cast<int>(kThemes.size())) return;
  stored(prefs_.set_string(AppAppearance::kKey, kThemes[static_cast<std::size_t>(index)]),
         "the theme");
  // Must come after the store, because apply reads the choice back from the preferences.
  AppAppearance::apply(prefs_);
  Q_EMIT changed();
}

bool GeneralPaneModel::reduce_logo_motion() const {
  return prefs_.boolean(kReduceLogoMotion).value_or(false);
}

void GeneralPaneModel::set_reduce_logo_motion(bool on) {
  stored(prefs_.set_bool(kReduceLogoMotion, on), "the logo's motion");
  Q_EMIT changed();
}

QStringList GeneralPaneModel::retentions() const {
  QStringList out;
  for (const auto& r : kRetentions) out << text(r.label);
  return out;
}

int GeneralPaneModel::retention() const {
  for (std::size_t i = 0; i < kRetentions.size(); ++i) {
    if (kRetentions[i].days == retention_days_) return static_cast<int>(i);
  }
  // A stored period that is none of the offered ones, say 45 days if that is not in the table,
  // selects nothing.
  return -1;
}

void GeneralPaneModel::setRetention(int index) {
  if (index < 0 || index >= static_cast<int>(kRetentions.size())) return;
  retention_days_ = kRetentions[static_cast<std::size_t>(index)].days;
  stored(prefs_.set_number(kRetentionKey, retention_days_), "the clipboard's period");
  // Called after the new period is stored, so that a prune reading the preference meets the new
  // value.
  if (services_.clipboard) services_.clipboard->prune();
  Q_EMIT changed();
}

void GeneralPaneModel::set_failure_reports(bool on) {
  failure_reports_ = on;
  stored(prefs_.set_bool(kFailureReports, on), "the failure reports' switch");
  Q_EMIT changed();
}

void GeneralPaneHost::set_settings(SettingsWindowModel* settings) {
  if (settings == settings_) return;
  settings_ = settings;
  // The old pane model refers to the old settings' app model, so it is destroyed before another is
  // built. With null settings the host is left without a model.
  model_.reset();
  if (settings != nullptr) {
    model_ = std::make_unique<GeneralPaneModel>(settings->app(), settings->services());
  }
  Q_EMIT modelChanged();
}

}  // namespace ostravane_app
