#pragma once
// TEMPORARY: the part of the block client's Limits that the engine's
// settings drive, until the block client joins this branch. Same names as
// ostravane_blockclient::Limits, so the engine and its tests switch over by
// changing the type.

#include <atomic>
#include <cstdint>

namespace ostravane_sync {

class Limits {
 public:
  class Pacer {
   public:
    explicit Pacer(std::uint64_t rate) : rate_(rate) {}
    std::uint64_t rate() const { return rate_.load(); }
    void set_rate(std::uint64_t rate) { rate_.store(rate); }

   private:
    std::atomic<std::uint64_t> rate_;
  };

  Limits(std::uint64_t upload_rate, std::uint64_t download_rate)
      : upload(upload_rate), download(download_rate) {}

  Pacer upload;
  Pacer download;

  bool uploads_paused() const { return paused_.load(); }
  void set_uploads_paused(bool paused) { paused_.store(paused); }

 private:
  std::atomic<bool> paused_{false};
};

}  // namespace ostravane_sync
