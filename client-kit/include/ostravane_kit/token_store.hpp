#pragma once
// The stores the core keeps the session tokens in (one opaque text that is
// never parsed, checked or changed here).
//
// KeychainTokenStore keeps them in the item every executable of the user
// shares (service "ostravane.Ostravane", account "session", the keychain
// group when this process may use groups), one item per server origin, so
// that another server's tokens read as signed out and stay as they are.
// `load` asks the backend every time: another process may have saved since.
// Failures are never reported to the core (a failing callback would end the
// caller's task, and a logout cannot fail): a failed read reads as no
// tokens, and a failed save or delete is logged with the backend and its
// status, never with the tokens.
//
// MemoryTokenStore keeps them for the object's lifetime only.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ostravane_ffi/callbacks.hpp"
#include "ostravane_platform/secret_store.hpp"

namespace ostravane_kit {

inline constexpr std::string_view kTokenService = "ostravane.Ostravane";
inline constexpr std::string_view kTokenAccount = "session";

class KeychainTokenStore final : public ostravane_ffi::FfiTokenStore {
 public:
  // The store of `server_url`'s tokens. `access_group` is kept only when
  // this process may use access groups (process_may_use_access_groups).
  KeychainTokenStore(std::string service, std::optional<std::string> access_group,
                     std::string_view server_url,
                     std::shared_ptr<ostravane_platform::SecretStore> backend =
                         ostravane_platform::SecretStore::process());

  std::optional<std::string> load() override;
  void save(std::optional<std::string_view> value) override;

  const ostravane_platform::SecretQuery& query() const { return query_; }

 private:
  ostravane_platform::SecretQuery query_;
  std::shared_ptr<ostravane_platform::SecretStore> backend_;
};

class MemoryTokenStore final : public ostravane_ffi::FfiTokenStore {
 public:
  std::optional<std::string> load() override;
  void save(std::optional<std::string_view> value) override;

 private:
  std::mutex lock_;
  std::optional<std::string> value_;
};

// Whether this process is entitled to keychain access groups: the bundle
// lists at least one. Decided on first use, then kept for the process.
bool process_may_use_access_groups();

// True when `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);

}  // namespace ostravane_kit
