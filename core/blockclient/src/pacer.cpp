/*
 * Books transfer time on one timeline per pacer: reserve moves free_at_ forward under the lock,
 * the coroutines sleep with the lock released, and a wait dropped in pace_received moves it back
 * through give_back. The upload pause is a flag plus a counter on a watch channel, whose changes
 * wake the gate to look at the flag again.
 */
#include "ostravane_blockclient/pacer.hpp"

#include <algorithm>
#include <chrono>

namespace ostravane_blockclient {

namespace {
// Longer slots are cut here, far beyond any transfer, so that instants
// never overflow.
constexpr auto kLongestSlot = std::chrono::hours(24 * 365 * 100);
}  // namespace

// free_at_ reads the member clock_, which is declared first and so already set; the parameter has
// been moved from by then.
Pacer::Pacer(std::shared_ptr<Clock> clock, std::uint64_t rate)
    : clock_(std::move(clock)), rate_(rate), free_at_(clock_->now()) {}

void Pacer::set_rate(std::uint64_t rate) {
  if (rate_.exchange(rate) == rate) return;
  std::lock_guard lock(mutex_);
  free_at_ = clock_->now();
}

std::optional<Clock::duration> Pacer::span(std::uint64_t bytes) const {
  auto rate = rate_.load();
  if (rate == 0) return std::nullopt;
  std::chrono::duration<double> seconds(static_cast<double>(bytes) / static_cast<double>(rate));
  // Compared while still in floating-point seconds, because a huge count at a tiny rate could
  // exceed what the cast can represent.
  if (seconds >= kLongestSlot) return std::chrono::duration_cast<Clock::duration>(kLongestSlot);
  return std::chrono::duration_cast<Clock::duration>(seconds);
}

std::optional<Pacer::Slot> Pacer::reserve(std::uint64_t bytes) {
  auto d = span(bytes);
  if (!d) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto start = std::max(free_at_, clock_->now());
  free_at_ = start + *d;
  return Slot{start, free_at_, *d};
}

void Pacer::give_back(Clock::time_point until, Clock::duration span) {
  auto now = clock_->now();
  auto remaining = until > now ? until - now : Clock::duration::zero();
  auto give = std::min(remaining, span);
  std::lock_guard lock(mutex_);
  // With now at 3 s, a 4 s slot ending at 6 s and free_at_ at 10 s, 3 s are unused and free_at_
  // becomes 7 s.
  free_at_ = std::max(now, free_at_ - give);
}

boost::asio::awaitable<void> Pacer::pace_received(std::uint64_t bytes) {
  auto slot = reserve(bytes);
  if (!slot) co_return;
  Refund refund(*this, *slot);
  co_await clock_->sleep_until(slot->end);
  refund.disarm();
}

boost::asio::awaitable<void> Pacer::pace_sending(std::uint64_t bytes) {
  auto slot = reserve(bytes);
  if (!slot) co_return;
  co_await clock_->sleep_until(slot->start);
}

Clock::time_point Pacer::free_at() const {
  std::lock_guard lock(mutex_);
  return free_at_;
}

Limits::Limits(std::shared_ptr<Clock> clock, std::uint64_t upload_rate, std::uint64_t download_rate)
    : upload(clock, upload_rate),
      download(clock, download_rate),
      resume_(ostravane_runtime::watch<std::uint64_t>(0).first) {}

void Limits::set_uploads_paused(bool paused) {
  // exchange returns the old flag, so only a change from true to false gets past here.
  if (!paused_.exchange(paused) || paused) return;
  std::lock_guard lock(resume_mutex_);
  resume_.set(++resumes_);
}

boost::asio::awaitable<void> Limits::wait_unpaused() const {
  for (;;) {
    // Registered before the look at the flag: a resume after the look
    // still counts as a change to wait for.
    auto resumed = resume_.subscribe();
    if (!paused_.load()) co_return;
    co_await resumed.changed();
  }
}

}  // namespace ostravane_blockclient
