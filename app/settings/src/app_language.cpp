/*
 * Translates between the app's language choice and the list of language codes in the preferences,
 * of which only the first code is read. The saved choice also selects the locale for text lookups,
 * and a relaunch helper starts the app anew.
 */
#include "ostravane_app_settings/app_language.hpp"

#include "ostravane_platform/text.hpp"

namespace ostravane_app {

std::string_view raw_value(AppLanguage language) {
  switch (language) {
    case AppLanguage::en:
      return "en";
    case AppLanguage::zhHans:
      return "zh-Hans";
    case AppLanguage::system:
      break;
  }
  return "system";
}

std::string picker_label(AppLanguage language) {
  switch (language) {
    case AppLanguage::en:
      return "English";
    case AppLanguage::zhHans:
      return "简体中文";
    case AppLanguage::system:
      break;
  }
  return ostravane_platform::localized("System Language");
}

AppLanguage current_app_language(const Prefs& standard) {
  const auto codes = standard.strings(kAppLanguagesKey);
  if (!codes || codes->empty()) return AppLanguage::system;
  const std::string& first = codes->front();
  // Exact codes win; after them the prefix decides: "zh-Hant" gives zhHans, "en-GB" gives en and
  // "fr" falls through to system.
  for (AppLanguage language : kAppLanguages) {
    if (first == raw_value(language)) return language;
  }
  if (first.starts_with("zh")) return AppLanguage::zhHans;
  if (first.starts_with("en")) return AppLanguage::en;
  return AppLanguage::system;
}

ostravane_types::Result<void> apply_app_language(AppLanguage language, const Prefs& standard) {
  // Following the system is stored as no entry at all, which current_app_language reads back as
  // system.
  if (language == AppLanguage::system) return standard.remove(kAppLanguagesKey);
  return standard.set_strings(kAppLanguagesKey, {std::string(raw_value(language))});
}

std::string text_locale_of(AppLanguage language) {
  return language == AppLanguage::system ? std::string() : std::string(raw_value(language));
}

void use_saved_language(const Prefs& standard) {
  const std::string locale = text_locale_of(current_app_language(standard));
  // An empty locale stands for system and leaves the text locale as it is.
  if (!locale.empty()) ostravane_platform::set_text_locale(locale);
}

void relaunch_app(ostravane_platform::Workspace& workspace) {
  workspace.relaunch();
  workspace.terminate();
}

}  // namespace ostravane_app
