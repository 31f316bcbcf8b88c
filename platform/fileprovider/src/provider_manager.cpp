/*
 * Routes the static domain calls to whichever provider system is installed in this process. The
 * slot is one weak pointer behind one mutex, so it never keeps a system alive, and a destroyed
 * system reads as none. Each call first takes a strong reference, then forwards after the lock is
 * released. With nothing installed, a non-empty completion gets the provider-not-found error
 * before the call returns, while for_domain gives null.
 */
#include "ostravane_platform/provider_manager.hpp"

#include <mutex>
#include <utility>

namespace ostravane_platform {
namespace {

std::mutex& installed_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::weak_ptr<ProviderSystem>& installed_system() {
  static std::weak_ptr<ProviderSystem> system;
  return system;
}

ProviderError no_host() { return ProviderError::file_provider(provider_error::kProviderNotFound); }

}  // namespace

void ProviderSystem::install(const std::shared_ptr<ProviderSystem>& system) {
  std::lock_guard lock(installed_mutex());
  installed_system() = system;
}

void ProviderSystem::install_if(const std::weak_ptr<ProviderSystem>& current,
                                const std::weak_ptr<ProviderSystem>& next) {
  std::lock_guard lock(installed_mutex());
  auto& installed = installed_system();
  // Neither side ordering before the other means both share one control block. This still matches
  // when current has expired, where comparing lock() results would see only nulls. If a different
  // system has been installed meanwhile, the slot is left alone.
  if (!installed.owner_before(current) && !current.owner_before(installed)) installed = next;
}

std::shared_ptr<ProviderSystem> ProviderSystem::installed() {
  std::lock_guard lock(installed_mutex());
  return installed_system().lock();
}

void ProviderManager::get_domains(Completion<std::vector<Domain>> completion) {
  // The local shared pointer keeps the system alive until the forwarded call returns.
  if (auto system = ProviderSystem::installed()) return system->get_domains(std::move(completion));
  if (completion) completion(std::unexpected(no_host()));
}

void ProviderManager::add(const Domain& domain, DoneCompletion completion) {
  if (auto system = ProviderSystem::installed()) return system->add(domain, std::move(completion));
  if (completion) completion(std::unexpected(no_host()));
}

void ProviderManager::remove(const Domain& domain, DomainRemovalMode mode,
                             Completion<std::optional<std::filesystem::path>> completion) {
  if (auto system = ProviderSystem::installed()) {
    return system->remove(domain, mode, std::move(completion));
  }
  if (completion) completion(std::unexpected(no_host()));
}

void ProviderManager::remove_all_domains(DoneCompletion completion) {
  if (auto system = ProviderSystem::installed()) {
    return system->remove_all_domains(std::move(completion));
  }
  if (completion) completion(std::unexpected(no_host()));
}

std::shared_ptr<ProviderManager> ProviderManager::for_domain(const Domain& domain) {
  if (auto system = ProviderSystem::installed()) return system->manager_for(domain);
  return nullptr;
}

}  // namespace ostravane_platform
