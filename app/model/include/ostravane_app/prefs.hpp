#pragma once
// The application's preferences over a defaults suite: the shared suite of
// the app group (every preference but one) or the process's standard one.
// Every value is stored as text, so that another process of the client reads
// it as the same text:
// - a Boolean is "true" or "false"; any other text reads as no Boolean;
// - a number is its shortest round-trip decimal form;
// - a list of texts is a JSON array of strings.
// A read of a key that holds something of another type gives nothing, as an
// absent key does, so that the caller's default applies.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostravane_platform/defaults.hpp"
#include "ostravane_types/error.hpp"

namespace ostravane_app {

class Prefs {
 public:
  explicit Prefs(ostravane_platform::Defaults suite) : suite_(std::move(suite)) {}
  // OstravaneConfig::defaults(): the app group's suite, or the standard one.
  static Prefs shared();
  // The process's standard suite (named after the bundle identifier).
  static Prefs standard();

  std::optional<bool> boolean(std::string_view key) const;
  // The Booleans under `keys`, in their order, from one reading.
  std::vector<std::optional<bool>> booleans(std::span<const std::string_view> keys) const;
  std::optional<std::string> string(std::string_view key) const;
  std::optional<double> number(std::string_view key) const;
  std::optional<std::vector<std::string>> strings(std::string_view key) const;

  ostravane_types::Result<void> set_bool(std::string_view key, bool value) const;
  ostravane_types::Result<void> set_string(std::string_view key, std::string_view value) const;
  // A number that is not finite is refused with InvalidRequest.
  ostravane_types::Result<void> set_number(std::string_view key, double value) const;
  ostravane_types::Result<void> set_strings(std::string_view key,
                                            const std::vector<std::string>& value) const;
  ostravane_types::Result<void> remove(std::string_view key) const;

  const ostravane_platform::Defaults& suite() const { return suite_; }

 private:
  ostravane_platform::Defaults suite_;
};

}  // namespace ostravane_app
