#pragma once
// The turns a content reader's fetched chunks take at being written into the
// chunk cache, a few at a time.
//
// A flight keeps its chunk's bytes in the reader's memory until the write
// has ended, so a read of the chunk meanwhile joins the flight instead of
// reading the file back. When writes queue (a fast sequential read fetches
// faster than the disk stores), the order of the queue decides which chunks
// leave memory first. Taking them in arrival order wrote first exactly the
// chunks read-ahead had fetched first, the ones the next reads need, so
// those reads found them gone from memory (the hot set holds 8 chunks, the
// window up to 32) and read them back from the disk. A freed turn goes
// instead to the waiting chunk that the reading has already passed (end at
// or before the reading position; the longest waiting of them), else to the
// waiting chunk furthest beyond the reading position. Every waiting write
// still gets its turn: only the order changes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_runtime/sync.hpp"

namespace ostravane_sync {

class WriteTurns {
 public:
  struct State;

  // A held turn; dropping it hands the turn on.
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept : state_(std::move(other.state_)) {}
    Turn& operator=(Turn&& other) noexcept;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { release(); }

    bool held() const { return state_ != nullptr; }
    void release();

   private:
    friend class WriteTurns;
    explicit Turn(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };

  // `turns` writes at once (at least 1); `position` gives the reading
  // position when a turn is handed on. It is called without any lock of
  // this class held.
  WriteTurns(std::size_t turns, std::function<std::uint64_t()> position);
  WriteTurns(const WriteTurns&) = delete;
  WriteTurns& operator=(const WriteTurns&) = delete;

  // Waits for a turn to write the bytes [offset, end) of the version. A
  // task stopped while it waits gives up its place (or its turn).
  boost::asio::awaitable<Turn> acquire(std::uint64_t offset, std::uint64_t end);
  std::size_t free() const;
  std::size_t test_waiting() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ostravane_sync
