#pragma once
// Where the signed-in session lives. The host supplies the store (on the
// Mac a keychain item that every process of the client shares); the core
// reads it on every request and writes it only when a session begins, is
// refreshed or ends.

#include <mutex>
#include <optional>

#include "ostravane_types/model/session.hpp"

namespace ostravane_apiclient {

using ostravane_types::model::StoredTokens;

// Both operations may be called from any thread at any time.
class TokenStore {
 public:
  virtual ~TokenStore() = default;
  // The stored session, or nothing when nobody is signed in.
  virtual std::optional<StoredTokens> load() = 0;
  // A value replaces what is stored; nothing deletes it (the session ends).
  virtual void save(std::optional<StoredTokens> tokens) = 0;
};

// A session kept in memory only; starts empty.
class MemoryTokenStore final : public TokenStore {
 public:
  MemoryTokenStore() = default;
  explicit MemoryTokenStore(std::optional<StoredTokens> tokens) : tokens_(std::move(tokens)) {}

  std::optional<StoredTokens> load() override {
    std::lock_guard lock(mutex_);
    return tokens_;
  }
  void save(std::optional<StoredTokens> tokens) override {
    std::lock_guard lock(mutex_);
    tokens_ = std::move(tokens);
  }

 private:
  std::mutex mutex_;
  std::optional<StoredTokens> tokens_;
};

}  // namespace ostravane_apiclient
