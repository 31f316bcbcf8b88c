#pragma once
// The signed-in account (table `accounts`), the people seen in member lists
// (table `people`) and the notifications this machine has shown (table
// `delivered_notifications`).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ostravane_localdb/table_view.hpp"

namespace ostravane_localdb {

// The signed-in account as the accounts table holds it.
struct AccountRow {
  id::UserId user_id;
  std::string server_url;
  id::DeviceId device_id;
  bool operator==(const AccountRow&) const = default;
};

// A person the core has seen in a member list.
struct Person {
  std::string display_name;
  std::string email;
  bool operator==(const Person&) const = default;
};

class AccountView : public TableView {
 public:
  using TableView::TableView;

  // Replaces the stored account; none empties the table.
  Result<void> set(const std::optional<AccountRow>& account);
  Result<std::optional<AccountRow>> get();
  Result<void> put_person(std::string_view user_id, std::string_view display_name,
                          std::string_view email);
  Result<std::optional<Person>> person(std::string_view user_id);
  // True when this call recorded the id; recording a new id also forgets ids
  // recorded more than 90 days before `at` (seconds since 1970).
  Result<bool> mark_notification_delivered(std::string_view notification_id, std::int64_t at);
};

}  // namespace ostravane_localdb
