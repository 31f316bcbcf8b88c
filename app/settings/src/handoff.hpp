#pragma once
// Work a pane starts that must run to its end also when the pane goes: it
// runs as a task of `keeper` (the app model), and once it is done `then`
// runs as a task of `owner` (the pane) with its result, unless the pane is
// gone by then. Main thread only.

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "ostravane_app/app_seams.hpp"
#include "ostravane_app/spawn_main.hpp"

namespace ostravane_app::detail {

// Where the work leaves its result for the pane's side, which owns it.
template <class T>
struct HandoffSlot {
  std::optional<T> result;
  bool ended = false;  // the work ended, with a result or dropped unrun
  std::function<void()> resume;
};

// Tells the pane's side that the work ended, when the work's frame goes
// (run to its end or dropped with its keeper).
template <class T>
struct HandoffEnd {
  std::weak_ptr<HandoffSlot<T>> slot;
  HandoffEnd(const HandoffEnd&) = delete;
  HandoffEnd& operator=(const HandoffEnd&) = delete;
  explicit HandoffEnd(std::weak_ptr<HandoffSlot<T>> s) : slot(std::move(s)) {}
  ~HandoffEnd() {
    if (auto s = slot.lock()) {
      s->ended = true;
      if (auto resume = std::exchange(s->resume, nullptr)) resume();
    }
  }
};

template <class T>
void hand_off(QObject* keeper, QObject* owner, boost::asio::awaitable<T> work,
              std::function<void(T)> then, std::string_view name) {
  auto slot = std::make_shared<HandoffSlot<T>>();
  spawn_for(
      keeper,
      [](std::weak_ptr<HandoffSlot<T>> weak,
         boost::asio::awaitable<T> work) -> boost::asio::awaitable<void> {
        HandoffEnd<T> end(weak);
        T result = co_await std::move(work);
        if (auto s = weak.lock()) s->result.emplace(std::move(result));
      }(slot, std::move(work)),
      name);
  std::function<void(std::function<void()>)> wait = [slot](std::function<void()> done) {
    if (slot->ended) {
      done();
      return;
    }
    slot->resume = std::move(done);
  };
  spawn_for(
      owner,
      [](std::shared_ptr<HandoffSlot<T>> slot, std::function<void(std::function<void()>)> wait,
         std::function<void(T)> then) -> boost::asio::awaitable<void> {
        co_await until_called(std::move(wait));
        if (slot->result) then(std::move(*slot->result));
      }(std::move(slot), std::move(wait), std::move(then)),
      name);
}

}  // namespace ostravane_app::detail
