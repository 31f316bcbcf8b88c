#pragma once
// The realtime loop: the one long-lived task that keeps a signed-in
// application current with changes made elsewhere. The core object's
// start_realtime spawns it (the application's only; the extensions never
// start it) with a shared reference to the engine, its only state.
//
// At start, in this order: the space list from the service (the stored one
// when that fails), a pull of each listed space, the realtime socket
// subscribed to them, the 60 s space-list timer (its immediate first tick
// taken), the 10 s presence timer (its first tick left for the loop, so
// expiry runs at once), and the teammates' presence of each space. Then it
// waits on three sources at once, the presence timer, the next event and
// the space-list timer, starting each pass at one drawn at random so that
// none starves the others:
//   - presence tick: expired presence goes;
//   - space-list tick: the list is refreshed and the socket re-subscribed
//     (no host event, failures dropped);
//   - an event: SyncEngine::handle_ws_event; after SignedOut the loop ends;
//     after a membership notice the socket is re-subscribed to the stored
//     spaces;
//   - the socket task gone (its channel closed): the loop ends.
// Timers keep their missed ticks (ostravane_runtime::Interval): a tick
// missed during a long pull comes as soon as the loop waits again.
//
// The loop handles one thing at a time; events wait in the socket's
// channel meanwhile. Aborting the task drops, at its waiting point, the
// timers, the socket (its task stops with it), the space list and the
// engine reference, in that order; so does an end of its own.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "ostravane_sync/engine.hpp"

namespace ostravane_core {

boost::asio::awaitable<void> realtime_loop(std::shared_ptr<ostravane_sync::SyncEngine> engine);

}  // namespace ostravane_core
