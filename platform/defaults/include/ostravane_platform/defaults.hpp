#pragma once
// Shared preferences: a suite is the INI file <XDG config>/<name>.ini that
// every process of the user opens by name. Nothing is cached: every read
// opens the file anew and every write reaches the file before set returns,
// so one process sees another's last write.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostravane_types/error.hpp"

namespace ostravane_platform {

class Defaults {
 public:
  // The suite `name`; absent when the name is not a plain file name.
  static std::optional<Defaults> suite(std::string_view name);
  // The suite named after the bundle identifier ("Ostravane" when the
  // identifier is not a plain file name).
  static Defaults standard();

  // The text under `key`; absent when nothing, or no text, is stored there.
  std::optional<std::string> string(std::string_view key) const;
  // The texts under `keys`, in their order, from one opening of the file.
  std::vector<std::optional<std::string>> strings(std::span<const std::string_view> keys) const;
  // Stores `text` under `key` and writes the file at once.
  ostravane_types::Result<void> set(std::string_view key, std::string_view text) const;
  // Removes whatever is stored under `key` and writes the file at once.
  ostravane_types::Result<void> remove(std::string_view key) const;

  const std::string& name() const { return name_; }
  std::filesystem::path file() const;

 private:
  explicit Defaults(std::string name) : name_(std::move(name)) {}

  std::string name_;
};

}  // namespace ostravane_platform
