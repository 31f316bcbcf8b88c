#pragma once
// The language of the user interface: the person's pick, kept as
// "AppleLanguages" (a list of language codes, the first one counting) in the
// application's standard defaults, and in force from the next start.

#include <array>
#include <string>
#include <string_view>

#include "ostravane_app/prefs.hpp"
#include "ostravane_platform/workspace.hpp"

namespace ostravane_app {

enum class AppLanguage { system, en, zhHans };

// The cases in the picker's order.
inline constexpr std::array<AppLanguage, 3> kAppLanguages = {AppLanguage::system, AppLanguage::en,
                                                             AppLanguage::zhHans};
inline constexpr std::string_view kAppLanguagesKey = "AppleLanguages";

// "system", "en", "zh-Hans".
std::string_view raw_value(AppLanguage language);
// "System Language" (localised), "English" and "简体中文" (as they are).
std::string picker_label(AppLanguage language);

// The stored pick: none, an empty list or a value that is no list is
// `system`; a first code equal to a raw value is that case; one that begins
// with "zh" is `zhHans`, with "en" `en`; any other `system`.
AppLanguage current_app_language(const Prefs& standard = Prefs::standard());
// Stores ["en"] or ["zh-Hans"]; `system` removes the key.
ostravane_types::Result<void> apply_app_language(AppLanguage language,
                                                 const Prefs& standard = Prefs::standard());
// The text locale for `language`: "en", "zh-Hans", or empty for the
// environment's (set_text_locale).
std::string text_locale_of(AppLanguage language);
// Puts the stored pick in force for the texts of this process (the
// environment's stays with `system`); called at start-up, before the first
// text.
void use_saved_language(const Prefs& standard = Prefs::standard());
// Starts the application again once this process has ended, then ends it
// through the normal termination.
void relaunch_app(ostravane_platform::Workspace& workspace);

}  // namespace ostravane_app
