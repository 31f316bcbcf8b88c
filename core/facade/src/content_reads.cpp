// The content reads: ensure_item and pull.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "ostravane_core/core.hpp"
#include "ostravane_core/parse.hpp"

namespace ostravane_core {

namespace asio = boost::asio;
using ostravane_sync::SyncEngine;

namespace {

// Answers from the mirror when the node is already known; otherwise pulls the space once and looks
// again. False means the pull succeeded and the node is still unknown, while a bad id, a failed
// lookup or a failed pull comes back as an error.
asio::awaitable<Outcome<bool>> ensure_item_body(std::shared_ptr<SyncEngine> engine,
                                                std::string space_text, std::string node_text) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  OSTRAVANE_CO_TRY(node, nid(node_text));

  auto known = engine->node(*node);
  if (!known) co_return failed(known.error());
  if (*known) co_return true;

  auto pulling = ostravane_sync::pull(engine, *space);

  auto pulled = co_await std::move(pulling);
  if (!pulled) co_return failed(pulled.error());
  // The first lookup predates the pull, so a second one is needed to see a node the pull brought
  // in.
  auto again = engine->node(*node);
  if (!again) co_return failed(again.error());
  co_return again->has_value();
}

asio::awaitable<Outcome<std::uint64_t>> pull_body(std::shared_ptr<SyncEngine> engine,
                                                  std::string space_text) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  auto pulling = ostravane_sync::pull(engine, *space);
  auto pulled = co_await std::move(pulling);
  if (!pulled) co_return failed(pulled.error());
  // Read after the pull has finished, so the host gets the journal position as it stands with the
  // pulled changes.
  auto anchor = engine->journal_seq(*space);
  if (!anchor) co_return failed(anchor.error());
  co_return *anchor;
}

}  // namespace

// The ids are moved into the coroutine's own parameters, which outlive this function's.
Call<bool> OstravaneCore::ensure_item(std::string space_id, std::string node_id) {
  return spawn_call<bool>(*runtime_,
                          ensure_item_body(engine_, std::move(space_id), std::move(node_id)));
}

Call<std::uint64_t> OstravaneCore::pull(std::string space_id) {
  return spawn_call<std::uint64_t>(*runtime_, pull_body(engine_, std::move(space_id)));
}

}  // namespace ostravane_core
