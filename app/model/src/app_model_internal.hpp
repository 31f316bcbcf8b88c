#pragma once
// What the model's sources share: the preference keys and window keys, and
// the model's log.

#include <string>
#include <string_view>

#include "ostravane_app/app_model.hpp"
#include "ostravane_platform/log.hpp"

namespace ostravane_app::detail {

// Preference keys of the shared suite.
inline constexpr std::string_view kLaunchAtLogin = "launchAtLogin";
inline constexpr std::string_view kSearchShortcut = "searchShortcut";
inline constexpr std::string_view kShelfSpace = "shelfSpace";
inline constexpr std::string_view kUnmountedSpaces = "unmountedSpaces";
inline constexpr std::string_view kWebUrl = "webURL";
inline constexpr std::string_view kFailureReports = "failureReports.enabled";
inline constexpr std::string_view kBroughtFiles = "getStarted.bringFiles";
inline constexpr std::string_view kOnboarded = "onboarded";

inline constexpr std::string_view kOnboardingWindow = "onboarding";

// `text` without white space and line breaks at either end.
inline std::string trimmed(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kBlank) - first + 1));
}

inline const ostravane_platform::Log& model_log() {
  static const ostravane_platform::Log log("ostravane.Ostravane", "AppModel");
  return log;
}

}  // namespace ostravane_app::detail

namespace ostravane_app {

// The session's events reach the model through this (transfer progress
// keeps the empty default: the status tick shows it).
class AppModel::Observer final : public ostravane_kit::SessionObserver {
 public:
  explicit Observer(AppModel* model) : model_(model) {}
  void space_changed(const std::string& space_id) override;
  void content_superseded(const ostravane_ffi::FfiSupersede& info) override;
  void spaces_changed() override;
  void signed_out() override;
  void presence_changed(const std::string& space_id, const std::string& node_id) override;
  void shelf_changed(const std::string& space_id) override;
  // Starts a pass of the search index in a task of its own.
  void sync_index();

  AppModel* model_;
};

template <class T, class Signal>
void AppModel::publish(T& field, T value, Signal signal) {
  if (field == value) return;
  field = std::move(value);
  Q_EMIT(this->*signal)();
}

}  // namespace ostravane_app
