#pragma once
// Domains and their managers. The statics of ProviderManager act on the
// process's installed ProviderSystem (the ProviderHost that plays the
// system); with none installed they fail with kProviderNotFound and
// for_domain gives no manager.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostravane_platform/file_provider.hpp"

namespace ostravane_platform {

class DomainIdentifier {
 public:
  explicit DomainIdentifier(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  auto operator<=>(const DomainIdentifier&) const = default;

 private:
  std::string text_;
};

struct Domain {
  DomainIdentifier identifier;
  std::string display_name;
  bool operator==(const Domain&) const = default;
};

enum class DomainRemovalMode {
  remove_all = 0,
  preserve_dirty_user_data = 1,
  preserve_downloaded_user_data = 2,
};

using DoneCompletion = std::function<void(std::expected<void, ProviderError>)>;

// One domain's manager.
class ProviderManager {
 public:
  virtual ~ProviderManager() = default;

  // The domains, in the order they were added.
  static void get_domains(Completion<std::vector<Domain>> completion);
  // Adds the domain; a known identifier takes the new display name.
  static void add(const Domain& domain, DoneCompletion completion);
  // Removes the domain; the completion gets the folder of user data the
  // mode preserved, if any.
  static void remove(const Domain& domain, DomainRemovalMode mode,
                     Completion<std::optional<std::filesystem::path>> completion);
  static void remove_all_domains(DoneCompletion completion);
  // The manager of the domain, or nothing.
  static std::shared_ptr<ProviderManager> for_domain(const Domain& domain);

  // Asks the system to enumerate the container's changes.
  virtual void signal_enumerator(const ItemIdentifier& container, DoneCompletion completion) = 0;
  // The path where the item shows.
  virtual void user_visible_url(const ItemIdentifier& identifier,
                                Completion<std::filesystem::path> completion) = 0;
  // Drops the downloaded contents under the item.
  virtual void evict_item(const ItemIdentifier& identifier, DoneCompletion completion) = 0;
  // The domain's own temporary folder, for files handed to the system.
  virtual std::expected<std::filesystem::path, ProviderError> temporary_directory_url() = 0;
};

// What plays the system for the statics.
class ProviderSystem {
 public:
  virtual ~ProviderSystem() = default;
  virtual void get_domains(Completion<std::vector<Domain>> completion) = 0;
  virtual void add(const Domain& domain, DoneCompletion completion) = 0;
  virtual void remove(const Domain& domain, DomainRemovalMode mode,
                      Completion<std::optional<std::filesystem::path>> completion) = 0;
  virtual void remove_all_domains(DoneCompletion completion) = 0;
  virtual std::shared_ptr<ProviderManager> manager_for(const Domain& domain) = 0;

  // Makes `system` the process's (held weakly: it serves while its owner
  // keeps it); nullptr uninstalls.
  static void install(const std::shared_ptr<ProviderSystem>& system);
  // Installs `next` (an empty one uninstalls) if `current` is the system
  // installed, compared by owner: an expired `current` counts too. Makes
  // no strong reference to either, so that a system can call it on its own
  // threads without ever becoming the last owner of itself there.
  static void install_if(const std::weak_ptr<ProviderSystem>& current,
                         const std::weak_ptr<ProviderSystem>& next);
  static std::shared_ptr<ProviderSystem> installed();
};

}  // namespace ostravane_platform
