/*
 * Keeps the system's provider domains in step with the user's spaces, using a space's id as the
 * identifier of its domain. The callback-style ProviderManager calls are wrapped by platform_call
 * so that coroutines can await them one at a time. Nothing is cached: sync, evict_all and the two
 * URL lookups each begin by asking the system for its current domains. sync and root_url hand
 * errors to the caller, while evict_all and item_url do not report them.
 */
#include "ostravane_kit/domain_manager.hpp"

#include <map>
#include <memory>
#include <utility>

#include "ostravane_kit/platform_call.hpp"

namespace ostravane_kit {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using ostravane_platform::Domain;
using ostravane_platform::DomainIdentifier;
using ostravane_platform::DomainRemovalMode;
using ostravane_platform::ItemIdentifier;
using ostravane_platform::ProviderError;
using ostravane_platform::ProviderManager;

namespace {

asio::awaitable<DomainResult<std::vector<Domain>>> get_domains() {
  return platform_call<DomainResult<std::vector<Domain>>>(
      [](auto done) { ProviderManager::get_domains(std::move(done)); });
}

asio::awaitable<DomainResult<fs::path>> user_visible_url(std::shared_ptr<ProviderManager> manager,
                                                         ItemIdentifier identifier) {
  // This is a plain function, not a coroutine, so its parameters are gone once it returns the
  // awaitable. The lambda therefore takes over the manager and the identifier.
  return platform_call<DomainResult<fs::path>>(
      [manager = std::move(manager), identifier = std::move(identifier)](auto done) {
        manager->user_visible_url(identifier, std::move(done));
      });
}

// The result points into the caller's vector and holds only while that vector lives unchanged;
// null means no match.
const Domain* first_with_identifier(const std::vector<Domain>& domains, std::string_view id) {
  for (const Domain& d : domains) {
    if (d.identifier.text() == id) return &d;
  }
  return nullptr;
}

}  // namespace

DomainIdentifier DomainManager::domain_identifier(std::string_view space_id) {
  return DomainIdentifier(std::string(space_id));
}

// Removes domains whose space is gone, then adds new and renamed ones. The first failure ends the
// run and leaves earlier steps in place; a later call compares against the system's list again and
// so picks up what is left.
asio::awaitable<DomainResult<void>> DomainManager::sync(
    std::vector<ostravane_ffi::FfiSpace> spaces) {
  auto domains = co_await get_domains();
  if (!domains) co_return std::unexpected(domains.error());
  std::map<std::string, std::string> names;
  // Only the keys are used, to ask whether a domain's space still exists, so a repeated id does no
  // harm here.
  for (const auto& space : spaces) names.emplace(space.id, space.name);

  for (const Domain& domain : *domains) {
    if (names.contains(domain.identifier.text())) continue;
    auto removed =
        co_await platform_call<DomainResult<std::optional<fs::path>>>([&domain](auto done) {
          // This mode keeps user data that has local changes when the domain goes. The path in the
          // result is not used, only whether the call succeeded.
          ProviderManager::remove(domain, DomainRemovalMode::preserve_dirty_user_data,
                                  std::move(done));
        });
    if (!removed) co_return std::unexpected(removed.error());
  }

  for (const auto& space : spaces) {
    // The list dates from before the removals, which is harmless: a removed domain has an id that
    // is not in spaces, so it cannot be found here.
    const Domain* existing = first_with_identifier(*domains, space.id);
    if (existing && existing->display_name == space.name) continue;
    // A renamed space is added again under its identifier: the system
    // takes the new name and keeps the rest.
    const Domain domain{domain_identifier(space.id), space.name};
    auto added = co_await platform_call<DomainResult<void>>(
        [&domain](auto done) { ProviderManager::add(domain, std::move(done)); });
    if (!added) co_return std::unexpected(added.error());
  }
  co_return DomainResult<void>();
}

asio::awaitable<DomainResult<void>> DomainManager::remove_all() {
  return platform_call<DomainResult<void>>(
      [](auto done) { ProviderManager::remove_all_domains(std::move(done)); });
}

// Best effort: without a domain list nothing is done, and a domain without a manager is passed
// over.
asio::awaitable<void> DomainManager::evict_all() {
  auto domains = co_await get_domains();
  if (!domains) co_return;
  for (const Domain& domain : *domains) {
    auto manager = ProviderManager::for_domain(domain);
    if (!manager) continue;
    // A failure leaves this domain's copies; the next domain follows.
    (void)co_await platform_call<DomainResult<void>>([&manager](auto done) {
      manager->evict_item(ItemIdentifier::root_container(), std::move(done));
    });
  }
}

void DomainManager::signal(std::string_view space_id) {
  // Built from the identifier alone, with an empty name, so no domain list has to be awaited and
  // this can stay an ordinary call. The outcome of the signal is ignored.
  auto manager = ProviderManager::for_domain(Domain{domain_identifier(space_id), ""});
  if (!manager) return;
  manager->signal_enumerator(ItemIdentifier::working_set(), [](auto) {});
}

// Three outcomes must be told apart: an error when a system call fails, an empty optional when the
// space has no domain or manager, and otherwise the path.
asio::awaitable<DomainResult<std::optional<fs::path>>> DomainManager::root_url(
    std::string space_id) {
  auto domains = co_await get_domains();
  if (!domains) co_return std::unexpected(domains.error());
  const Domain* domain = first_with_identifier(*domains, space_id);
  if (!domain) co_return std::optional<fs::path>();
  auto manager = ProviderManager::for_domain(*domain);
  if (!manager) co_return std::optional<fs::path>();
  auto url = co_await user_visible_url(manager, ItemIdentifier::root_container());
  if (!url) co_return std::unexpected(url.error());
  co_return std::optional<fs::path>(std::move(*url));
}

asio::awaitable<std::optional<fs::path>> DomainManager::item_url(std::string space_id,
                                                                 std::string node_id,
                                                                 std::string root_node_id) {
  auto domains = co_await get_domains();
  if (!domains) co_return std::nullopt;
  const Domain* domain = first_with_identifier(*domains, space_id);
  if (!domain) co_return std::nullopt;
  auto manager = ProviderManager::for_domain(*domain);
  if (!manager) co_return std::nullopt;
  // The space's top folder goes by the root container identifier rather than its node id, so a
  // request for that node has to be translated.
  ItemIdentifier identifier =
      node_id == root_node_id ? ItemIdentifier::root_container() : ItemIdentifier(node_id);
  auto url = co_await user_visible_url(manager, std::move(identifier));
  // Unlike root_url, a failed call and an unknown space look the same to the caller.
  if (!url) co_return std::nullopt;
  co_return std::move(*url);
}

}  // namespace ostravane_kit
