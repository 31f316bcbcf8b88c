// Node changes made from here that touch the upload queue: deleting a node
// (and every queued upload of it) and creating a folder.

#include <string>
#include <utility>

#include "claim_files.hpp"
#include "log_target.hpp"
#include "ostravane_apiclient/nodes.hpp"
#include "ostravane_log/log.hpp"
#include "ostravane_sync/engine.hpp"
#include "ostravane_sync/transactions.hpp"

namespace ostravane_sync {

using ostravane_localdb::LocalDb;
namespace model = ostravane_types::model;

namespace {}  // namespace

boost::asio::awaitable<Result<bool>> SyncEngine::cancel_upload(std::string transfer_id) {
  return cancel_upload_with(shared_from_this(), std::move(transfer_id));
}

boost::asio::awaitable<Result<bool>> SyncEngine::cancel_upload_with(
    std::shared_ptr<SyncEngine> self, std::string transfer_id) {
  if (!self->upload_cancellable(transfer_id)) {
    co_return std::unexpected(CoreError::invalid_request(
        "only a new file's upload can be cancelled; pause an edit instead"));
  }
  auto queue_id = upload_id(transfer_id);
  if (!queue_id) co_return std::unexpected(queue_id.error());
  auto found = self->db_.with([id = *queue_id](LocalDb& db) { return db.uploads().job(id); });
  if (!found) co_return std::unexpected(found.error());
  if (!*found) co_return false;  // gone since the check: nothing was cancelled here
  const auto row = std::move(**found);
  if (auto r = self->db_.with([id = *queue_id](LocalDb& db) { return db.uploads().finish(id); });
      !r) {
    co_return std::unexpected(r.error());
  }
  // A running job of the row, in any process, sees it gone and stops.
  remove_claim_file(self->data_dir_, *queue_id);
  discard_staged(self->data_dir_, row.job.path);
  if (row.state != ostravane_localdb::UploadState::pending) {
    // No job runs for a paused or failed row: show its end here.
    auto transfer =
        self->board_->start(transfer_id, row.job.space_id, row.job.node_id,
                            self->display_name(row.job.node_id, row.job.name, row.job.path),
                            ostravane_localdb::TransferDirection::up, 0);
    transfer->end(ostravane_localdb::TransferState::cancelled);
  }
  if (row.job.node_id) {
    auto r = co_await self->delete_node(row.job.space_id, *row.job.node_id);
    if (!r) {
      ostravane_log::warn(detail::kEngineTarget, "removing a cancelled upload's file failed",
                          {{"node", row.job.node_id->view()}, {"error", r.error().to_string()}});
    }
  }
  co_return true;
}

boost::asio::awaitable<Result<void>> SyncEngine::delete_node(id::SpaceId space, id::NodeId node) {
  return delete_node_with(shared_from_this(), std::move(space), std::move(node));
}

boost::asio::awaitable<Result<void>> SyncEngine::delete_node_with(std::shared_ptr<SyncEngine> self,
                                                                  id::SpaceId space,
                                                                  id::NodeId node) {
  auto gone = co_await ostravane_apiclient::delete_node(self->api_, space, node);
  // A node the service no longer has is deleted all the same.
  if (!gone && gone.error().kind() != CoreError::Kind::NotFound) {
    co_return std::unexpected(gone.error());
  }
  auto seq = self->journal_seq(space);
  if (!seq) co_return std::unexpected(seq.error());
  auto dropped = transactions::delete_node_rows(self->db_, node, *seq);
  if (!dropped) co_return std::unexpected(dropped.error());
  // A job of a dropped row, in any process, sees its row gone and stops.
  for (const auto& row : *dropped) {
    self->board_->mark_cancelled("up-" + std::to_string(row.id));
    remove_claim_file(self->data_dir_, row.id);
    discard_staged(self->data_dir_, row.path);
  }
  co_return Result<void>{};
}

boost::asio::awaitable<Result<model::NodeInfo>> SyncEngine::create_node(id::SpaceId space,
                                                                        id::NodeId parent,
                                                                        std::string name) {
  return create_node_with(shared_from_this(), std::move(space), std::move(parent), std::move(name));
}

boost::asio::awaitable<Result<model::NodeInfo>> SyncEngine::create_node_with(
    std::shared_ptr<SyncEngine> self, id::SpaceId space, id::NodeId parent, std::string name) {
  model::CreateNodeRequest request{std::move(parent), std::move(name), model::NodeKind::dir,
                                   model::IfExists::reuse};
  auto ask = ostravane_apiclient::create_node(self->api_, space, std::move(request));
  auto made = co_await std::move(ask);
  if (!made) co_return std::unexpected(made.error());
  auto seq = self->journal_seq(space);
  if (!seq) co_return std::unexpected(seq.error());
  if (auto r = self->db_.with([&](LocalDb& db) { return db.nodes().upsert(*made, *seq); }); !r) {
    co_return std::unexpected(r.error());
  }
  co_return std::move(*made);
}

}  // namespace ostravane_sync
