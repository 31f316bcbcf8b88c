#pragma once
// Filling the local mirror from the service: the space list, a space's
// members and snapshot (space_loading.cpp), and the journal pull
// (pull.cpp). Free coroutines over the engine, each taking it by value and
// holding it for as long as it runs; requests run without the database
// lock, and each store is one transaction (transactions.hpp).

#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_localdb/spaces.hpp"
#include "ostravane_types/error.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/model/journal.hpp"
#include "ostravane_types/model/space.hpp"

namespace ostravane_sync {

class SyncEngine;
using ostravane_types::Result;

// Makes the local space list the service's: spaces it no longer lists are
// forgotten with all their rows, new ones start at journal position 0,
// known ones keep theirs. The rows after the change, by name.
boost::asio::awaitable<Result<std::vector<ostravane_localdb::SpaceRow>>> refresh_spaces(
    std::shared_ptr<SyncEngine> engine);
// Stores the space's members as people (nobody is removed) and returns them.
boost::asio::awaitable<Result<std::vector<ostravane_types::model::Member>>> refresh_members(
    std::shared_ptr<SyncEngine> engine, ostravane_types::id::SpaceId space);
// Fills the space's mirror from its snapshot, one transaction per page,
// every row at the first page's position; sets the journal anchor to it
// after the last page and returns it.
boost::asio::awaitable<Result<std::uint64_t>> load_snapshot(std::shared_ptr<SyncEngine> engine,
                                                            ostravane_types::id::SpaceId space);
// Brings the space's mirror up to date: a snapshot when it is empty, then
// the journal in pages of 500, each applied in one transaction. The
// entries applied, in order; the host hears `space_changed` once when
// anything was applied or loaded. Pulls of one space in this process take
// its pull lock (SyncEngine::pull_lock) and never interleave.
boost::asio::awaitable<Result<std::vector<ostravane_types::model::JournalEntry>>> pull(
    std::shared_ptr<SyncEngine> engine, ostravane_types::id::SpaceId space);

}  // namespace ostravane_sync
