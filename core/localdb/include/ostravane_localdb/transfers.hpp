#pragma once
// The transfer board that every process shows (table `transfers`).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostravane_localdb/table_view.hpp"
#include "ostravane_types/json/describe.hpp"

namespace ostravane_localdb {

enum class TransferDirection { up, down };

constexpr auto json_enum(const TransferDirection*) {
  namespace json = ostravane_types::json;
  return json::enumeration<TransferDirection>(
      "TransferDirection", {{TransferDirection::up, "up"}, {TransferDirection::down, "down"}});
}

// Of the states, done, failed and cancelled are final.
enum class TransferState { preparing, active, retrying, paused, done, failed, cancelled };

constexpr auto json_enum(const TransferState*) {
  namespace json = ostravane_types::json;
  return json::enumeration<TransferState>("TransferState",
                                          {{TransferState::preparing, "preparing"},
                                           {TransferState::active, "active"},
                                           {TransferState::retrying, "retrying"},
                                           {TransferState::paused, "paused"},
                                           {TransferState::done, "done"},
                                           {TransferState::failed, "failed"},
                                           {TransferState::cancelled, "cancelled"}});
}

// One row of the transfer board.  A stored direction or state other than
// the texts above fails the read.
struct TransferRow {
  std::string id;  // "up-" + queue id, or "down-" + version id
  id::SpaceId space_id;
  std::optional<id::NodeId> node_id;
  std::string name;
  TransferDirection direction = TransferDirection::up;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t rate = 0;
  TransferState state = TransferState::preparing;
  std::optional<std::string> error;
  std::int64_t started_ms = 0;
  std::int64_t updated_ms = 0;
  std::optional<std::string> app;
  bool operator==(const TransferRow&) const = default;
};

class TransfersView : public TableView {
 public:
  using TableView::TableView;

  Result<void> put(const TransferRow& row);
  // Finished rows written at or after `finished_since_ms`, other rows
  // written at or after `running_since_ms`; newest start first.
  Result<std::vector<TransferRow>> list(std::int64_t finished_since_ms,
                                        std::int64_t running_since_ms);
  Result<void> prune(std::int64_t before_ms);
  // Cancels a row that is not finished.
  Result<void> cancel(std::string_view id, std::int64_t now_ms);
};

}  // namespace ostravane_localdb
