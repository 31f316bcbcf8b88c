#pragma once
// Bandwidth caps shared by every chunk transfer of one block client: a
// pacer per direction, and the upload pause.
//
// A pacer hands out consecutive time slots: the slot for n bytes lasts
// n / rate seconds and starts when the previous slot ends, or now if that
// lies in the past (idle time is never lent as a burst). A download waits
// for the end of its slot, having received the bytes already; an upload
// waits for the start of its slot and then sends. All instants come from
// the runtime's clock, so tests can run them by hand.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "ostravane_runtime/clock.hpp"
#include "ostravane_runtime/watch.hpp"

namespace ostravane_blockclient {

using Clock = ostravane_runtime::Clock;

class Pacer {
 public:
  struct Slot {
    Clock::time_point start;
    Clock::time_point end;
    Clock::duration span;
  };

  // `rate` in bytes per second, 0 for no cap. The next slot is free now.
  Pacer(std::shared_ptr<Clock> clock, std::uint64_t rate);
  Pacer(const Pacer&) = delete;
  Pacer& operator=(const Pacer&) = delete;

  std::uint64_t rate() const { return rate_.load(); }
  // A new rate drops every reservation made under the old one (the next
  // slot is free now); the same rate again changes nothing.
  void set_rate(std::uint64_t rate);

  // bytes / rate seconds at the nanosecond; nothing when there is no cap.
  std::optional<Clock::duration> span(std::uint64_t bytes) const;

  // Books the next slot for `bytes`; nothing (and no wait) without a cap.
  std::optional<Slot> reserve(std::uint64_t bytes);
  // The next free instant moves back by the part of the slot ending at
  // `until` that lies ahead (at most `span`), never before now.
  void give_back(Clock::time_point until, Clock::duration span);

  // Reserves for bytes already received and waits for the slot's end. A
  // wait cut short (its task cancelled) gives back what it did not use.
  boost::asio::awaitable<void> pace_received(std::uint64_t bytes);
  // Reserves for bytes about to be sent and waits for the slot's start.
  boost::asio::awaitable<void> pace_sending(std::uint64_t bytes);

  Clock::time_point free_at() const;
  Clock& clock() const { return *clock_; }

 private:
  std::shared_ptr<Clock> clock_;
  std::atomic<std::uint64_t> rate_;
  mutable std::mutex mutex_;  // the pacer lock: bookkeeping only, never across a wait
  Clock::time_point free_at_;
};

// Armed while a download waits for its slot; dropped armed (the waiting
// task was cancelled), it gives the unused part back to the pacer.
class Refund {
 public:
  Refund(Pacer& pacer, const Pacer::Slot& slot)
      : pacer_(&pacer), until_(slot.end), span_(slot.span) {}
  ~Refund() {
    if (armed_) pacer_->give_back(until_, span_);
  }
  Refund(const Refund&) = delete;
  Refund& operator=(const Refund&) = delete;
  void disarm() { armed_ = false; }

 private:
  Pacer* pacer_;
  Clock::time_point until_;
  Clock::duration span_;
  bool armed_ = true;
};

// The two pacers and the upload pause of one block client, shared with the
// settings that change them.
class Limits {
 public:
  Limits(std::shared_ptr<Clock> clock, std::uint64_t upload_rate, std::uint64_t download_rate);
  Limits(const Limits&) = delete;
  Limits& operator=(const Limits&) = delete;

  Pacer upload;
  Pacer download;

  bool uploads_paused() const { return paused_.load(); }
  // Going from paused to not paused wakes every upload waiting in the gate.
  void set_uploads_paused(bool paused);
  // The pause gate: returns once uploads are not paused. A resume that
  // comes between the look at the flag and the wait is not lost, and a
  // pause set again before a woken upload looks holds it again.
  boost::asio::awaitable<void> wait_unpaused() const;
  // Uploads in the pause gate right now.
  std::size_t waiting_uploads() const { return resume_.receiver_count(); }

 private:
  std::atomic<bool> paused_{false};
  std::mutex resume_mutex_;
  std::uint64_t resumes_ = 0;
  ostravane_runtime::WatchSender<std::uint64_t> resume_;
};

}  // namespace ostravane_blockclient
