#pragma once
// Starting the application when the person logs in: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/ostravane.desktop.

#include <filesystem>

#include "ostravane_types/error.hpp"

namespace ostravane_platform {

class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual bool registered() const = 0;
  // Registering again rewrites the one entry.
  virtual ostravane_types::Result<void> register_item() = 0;
  // Removing an entry that is not there is no error.
  virtual ostravane_types::Result<void> unregister_item() = 0;
};

class AutostartLoginItem final : public LoginItem {
 public:
  // The entry starts `executable` (this process's own when empty).
  explicit AutostartLoginItem(std::filesystem::path executable = {});

  static std::filesystem::path entry_path();

  bool registered() const override;
  // Written under a temporary name, synced and renamed over the entry, so
  // that a session never reads half an entry. A path with a line break
  // cannot stand in an entry and is refused.
  ostravane_types::Result<void> register_item() override;
  ostravane_types::Result<void> unregister_item() override;

 private:
  std::filesystem::path executable_;
};

}  // namespace ostravane_platform
