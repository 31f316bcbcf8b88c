#pragma once
// Presence over the engine: this Mac's notes of the files viewed and
// edited (presence_notes.cpp), and teammates' presence as every process of
// this Mac reads it from the shared database (teammates.cpp). Each takes
// the engine by value; the reporter, the database and the host's delegate
// are the engine's.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ostravane_localdb/presence.hpp"
#include "ostravane_sync/presence_reporter.hpp"
#include "ostravane_types/error.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/model/presence.hpp"

namespace ostravane_sync {

class SyncEngine;
using ostravane_types::Result;

// ---- This Mac's presence (presence_notes.cpp) -------------------------------

// What a note hands to a caller that reports itself: the sink, the
// generation the note was made in, and the state to report now, if any.
struct PresenceNote {
  std::shared_ptr<PresenceSink> sink;
  std::uint64_t generation = 0;
  std::optional<ostravane_types::model::PresenceState> report;
};
// Binds the reporter to the signed-in account and notes `kind` on the
// file at the runtime clock's now; nothing when nobody is signed in (and
// nothing is recorded). A caller that awaits its own report runs
// PresenceReporter::report_one with the result, then ensure_ticking.
std::optional<PresenceNote> note_presence(std::shared_ptr<SyncEngine> engine,
                                          const ostravane_types::id::SpaceId& space,
                                          const ostravane_types::id::NodeId& node,
                                          ostravane_types::model::PresenceState kind);
// note_presence, the change reported by a task of its own, and the ticker
// kept running. Makes no request on the caller's task; never fails.
// Without a current runtime the change stays recorded as handed out.
void note_activity(std::shared_ptr<SyncEngine> engine, const ostravane_types::id::SpaceId& space,
                   const ostravane_types::id::NodeId& node,
                   ostravane_types::model::PresenceState kind);
// Sign-out: resets the reporter and reports "none" for every file shown
// as viewed or edited, in a task, through a client of its own over a copy
// of the tokens of now, so the caller may clear the stored tokens at
// once. Signed out, or without a current runtime, nothing is sent.
void end_session_presence(std::shared_ptr<SyncEngine> engine);

// ---- Teammates' presence (teammates.cpp) -------------------------------------

// Stores or removes a teammate's record (never the signed-in user's own,
// from whichever device) and tells the host when what the file shows
// changed. Failures are logged at debug level.
void on_presence(std::shared_ptr<SyncEngine> engine,
                 const ostravane_types::model::Presence& presence);
// Deletes the rows expired by the wall clock and tells the host once per
// file concerned.
void expire_presence(std::shared_ptr<SyncEngine> engine);
// The teammates in a space whose rows have not expired.
Result<std::vector<ostravane_localdb::PresenceRow>> space_presence(
    std::shared_ptr<SyncEngine> engine, const ostravane_types::id::SpaceId& space);
// The latest presence revision; 0 before the first change.
Result<std::uint64_t> presence_anchor(std::shared_ptr<SyncEngine> engine);
// For tests only: the teammates on a file whose rows have not expired.
Result<std::vector<ostravane_localdb::PresenceRow>> test_node_presence(
    std::shared_ptr<SyncEngine> engine, const ostravane_types::id::NodeId& node);

}  // namespace ostravane_sync
