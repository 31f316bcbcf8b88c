/*
 * Keeps the items in one ordered map under a mutex, so nothing outlasts the store. The calls that
 * take a query log it before the lookup, so queries() shows failed calls too. items() and
 * queries() return copies taken under the same lock, which a test can walk while other threads use
 * the store.
 */
#include "ostravane_platform/secret_store.hpp"

namespace ostravane_platform {

using namespace secret_status;

std::expected<std::string, SecretStatus> MemorySecretStore::copy(const SecretQuery& query) {
  std::lock_guard lock(mutex_);
  queries_.push_back(query);
  auto it = items_.find(query);
  if (it == items_.end()) return std::unexpected(kItemNotFound);
  return it->second.data;
}

SecretStatus MemorySecretStore::update(const SecretQuery& query, std::string_view data) {
  std::lock_guard lock(mutex_);
  queries_.push_back(query);
  auto it = items_.find(query);
  if (it == items_.end()) return kItemNotFound;
  // Only the data changes; the item keeps the after_first_unlock flag it was added with.
  it->second.data = std::string(data);
  return kSuccess;
}

SecretStatus MemorySecretStore::add(const SecretQuery& query, std::string_view data,
                                    bool after_first_unlock) {
  std::lock_guard lock(mutex_);
  queries_.push_back(query);
  // try_emplace leaves an existing item as it was, both data and flag, so a refused add changes
  // nothing.
  auto [it, added] = items_.try_emplace(query, Item{std::string(data), after_first_unlock});
  return added ? kSuccess : kDuplicateItem;
}

SecretStatus MemorySecretStore::remove(const SecretQuery& query) {
  std::lock_guard lock(mutex_);
  queries_.push_back(query);
  return items_.erase(query) ? kSuccess : kItemNotFound;
}

// Takes no SecretQuery, so it leaves no entry in queries_.
SecretStatus MemorySecretStore::remove_all(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  const auto removed = std::erase_if(items_, [&](const auto& item) {
    return item.first.service == service && item.first.account == account;
  });
  return removed ? kSuccess : kItemNotFound;
}

std::map<SecretQuery, MemorySecretStore::Item> MemorySecretStore::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

std::vector<SecretQuery> MemorySecretStore::queries() const {
  std::lock_guard lock(mutex_);
  return queries_;
}

}  // namespace ostravane_platform
