#pragma once
// Generic-password items, each named by one query (service, account, an
// optional access group and the server it belongs to), with four calls:
// copy, update, add and remove, and remove_all for every item of a service
// and account whatever its group and server (an uninstall forgets the
// sessions of every server). Statuses are the keychain's numbers, so the
// callers and the logs read the same on every backend.
//
// Backends:
//   - the Secret Service (libsecret, the default collection);
//   - one file per item in a private folder (0700, files 0600), written as a
//     temporary file and renamed, read without following links, at most
//     64 KiB. A file's name starts with a digest of its service and account,
//     so that remove_all finds every server's item; items written before
//     names had that start are still read, and take it when read or written
//     (one never read since stays out of remove_all's reach);
//   - memory, for tests.
// SecretStore::process() picks one per process: the Secret Service when it
// answers on the session bus, otherwise the files.
// OSTRAVANE_SECRET_STORE=file picks the files (development and tests).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace ostravane_platform {

using SecretStatus = std::int32_t;

namespace secret_status {
inline constexpr SecretStatus kSuccess = 0;
inline constexpr SecretStatus kItemNotFound = -25300;
inline constexpr SecretStatus kDuplicateItem = -25299;
inline constexpr SecretStatus kNotAvailable = -25291;
inline constexpr SecretStatus kIo = -36;
inline constexpr SecretStatus kDiskFull = -34;
inline constexpr SecretStatus kWritePermission = -61;
inline constexpr SecretStatus kDecode = -26275;
}  // namespace secret_status

struct SecretQuery {
  std::string service;
  std::string account;
  std::optional<std::string> group;
  // The origin of the server the item belongs to; empty for none.
  std::string server;

  auto operator<=>(const SecretQuery&) const = default;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // "secret-service", "file" or "memory", for log lines.
  virtual std::string_view backend() const = 0;

  // The item's data; kItemNotFound when there is none.
  virtual std::expected<std::string, SecretStatus> copy(const SecretQuery& query) = 0;
  // Replaces the data of an existing item; kItemNotFound when there is none.
  virtual SecretStatus update(const SecretQuery& query, std::string_view data) = 0;
  // Creates the item; kDuplicateItem when it exists. `after_first_unlock`
  // asks that it stay readable from the first unlock to shutdown (only the
  // memory backend keeps the flag; the others have no counterpart).
  virtual SecretStatus add(const SecretQuery& query, std::string_view data,
                           bool after_first_unlock) = 0;
  // Deletes the item; kItemNotFound when there is none.
  virtual SecretStatus remove(const SecretQuery& query) = 0;
  // Deletes every item of `service` and `account`, whatever its group and
  // server; kItemNotFound when there was none.
  virtual SecretStatus remove_all(std::string_view service, std::string_view account) = 0;

  // The backend of this process, chosen on first use.
  static std::shared_ptr<SecretStore> process();
};

// Files in `folder`; the default folder is <XDG data>/Ostravane/secrets.
std::shared_ptr<SecretStore> make_file_secret_store(std::filesystem::path folder);
std::filesystem::path default_secrets_folder();

// The Secret Service of the session bus.
std::shared_ptr<SecretStore> make_secret_service_store();
// True when a Secret Service answers on the session bus (within 3 s) and
// has a default collection.
bool secret_service_answers();

class MemorySecretStore final : public SecretStore {
 public:
  struct Item {
    std::string data;
    bool after_first_unlock = false;
  };

  std::string_view backend() const override { return "memory"; }
  std::expected<std::string, SecretStatus> copy(const SecretQuery& query) override;
  SecretStatus update(const SecretQuery& query, std::string_view data) override;
  SecretStatus add(const SecretQuery& query, std::string_view data,
                   bool after_first_unlock) override;
  SecretStatus remove(const SecretQuery& query) override;
  SecretStatus remove_all(std::string_view service, std::string_view account) override;

  // What tests look at: the items, and every query in the order of calls.
  std::map<SecretQuery, Item> items() const;
  std::vector<SecretQuery> queries() const;

 private:
  mutable std::mutex mutex_;
  std::map<SecretQuery, Item> items_;
  std::vector<SecretQuery> queries_;
};

}  // namespace ostravane_platform
