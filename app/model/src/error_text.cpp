#include "ostravane_app/error_text.hpp"

#include <string_view>
#include <variant>

#include "ostravane_kit/session.hpp"

namespace ostravane_app {

std::string error_message(const ostravane_bindings::CallError& error) {
  if (const auto* core = std::get_if<ostravane_ffi::FfiError>(&error)) {
    return ostravane_kit::message(*core);
  }
  return std::get<ostravane_bindings::InternalError>(error).description();
}

std::string error_description(const ostravane_bindings::CallError& error) {
  if (std::holds_alternative<ostravane_ffi::FfiError>(error)) {
    // The bindings qualify the type with the module's name; the tool's
    // users know it as FfiError.
    std::string text = ostravane_bindings::describe(error);
    constexpr std::string_view kModule = "OstravaneCore.";
    if (std::string_view(text).starts_with(kModule)) text.erase(0, kModule.size());
    return text;
  }
  return std::get<ostravane_bindings::InternalError>(error).description();
}

}  // namespace ostravane_app
