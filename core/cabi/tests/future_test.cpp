// The future protocol over a stub body with no core object: polls, wakes,
// cancels, completes and frees in the orders a host may issue them, each
// row of the table a script and the callbacks it must see. The racy ones
// (a task ending while the host polls) are repeated on two threads.

#include "future.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "buffers.hpp"
#include "host.hpp"
#include "ostravane_ffi.h"

namespace {

using namespace cabi_test;
using ostravane_cabi::Body;
using ostravane_cabi::CallFuture;
using ostravane_cabi::live_buffers;
using ostravane_cabi::Ready;
using ostravane_cabi::Waker;

// What the stub body does and what happened to it.
struct Stub {
  std::mutex mutex;
  int polls = 0;
  bool dropped = false;
  bool finished = false;  // the "task" has ended
  std::optional<Waker> waker;
  // Behaviour.
  bool ready_at_once = false;
  bool wake_during_poll = false;
  int8_t code = CALL_SUCCESS;  // of the finished call
  enum class Fault { None, Std, Other } fault = Fault::None;

  // The task ends: the body will answer, and the stored waker is woken.
  void finish() {
    std::optional<Waker> w;
    {
      std::lock_guard lock(mutex);
      finished = true;
      w = std::move(waker);
      waker.reset();
    }
    if (w) w->wake();
  }
};

class StubBody final : public Body {
 public:
  explicit StubBody(std::shared_ptr<Stub> stub) : stub_(std::move(stub)) {}
  ~StubBody() override {
    std::lock_guard lock(stub_->mutex);
    stub_->dropped = true;
  }

  std::optional<Ready> poll(const Waker& waker) override {
    std::unique_lock lock(stub_->mutex);
    ++stub_->polls;
    if (stub_->fault == Stub::Fault::Std) throw std::runtime_error("the body broke");
    if (stub_->fault == Stub::Fault::Other) throw 42;
    if (stub_->ready_at_once) stub_->finished = true;
    if (stub_->finished) {
      Ready ready;
      ready.code = stub_->code;
      if (ready.code == CALL_SUCCESS) {
        ready.value = ostravane_cabi::copy_buffer(std::string_view("done"));
      } else {
        ready.error = ostravane_cabi::copy_buffer(std::string_view("why"));
      }
      return ready;
    }
    stub_->waker = waker;
    if (stub_->wake_during_poll) {
      stub_->wake_during_poll = false;
      lock.unlock();
      waker.wake();
    }
    return std::nullopt;
  }

 private:
  std::shared_ptr<Stub> stub_;
};

// Every callback the host got: "{poll number}:{READY|MAYBE}".
struct Calls {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> seen;

  void add(std::string s) {
    std::lock_guard lock(mutex);
    seen.push_back(std::move(s));
    cv.notify_all();
  }
  void wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return seen.size() >= n; });
  }
};

struct PollRef {
  Calls* calls;
  int number;
};

void on_poll(uint64_t data, int8_t code) {
  auto* ref = reinterpret_cast<PollRef*>(static_cast<std::uintptr_t>(data));
  ref->calls->add(std::to_string(ref->number) + (code == FUTURE_POLL_READY ? ":READY" : ":MAYBE"));
}

// One step of a script. P poll, F the task ends, X cancel, C complete
// (checked against the row's answer), D free.
struct Row {
  const char* name;
  std::string script;
  std::vector<std::string> callbacks;
  std::vector<int8_t> completes;  // the status code of each C, in order
  int polls_of_body;              // how often the body was polled
  bool dropped_at_end_before_free;
  std::function<void(Stub&)> setup = nullptr;
};

TEST(Future, ProtocolTable) {
  register_tables();
  const std::vector<Row> rows = {
      {"ready at the first poll",
       "PC",
       {"1:READY"},
       {CALL_SUCCESS},
       1,
       true,
       [](Stub& s) { s.ready_at_once = true; }},
      {"pending, woken, polled again", "PFPC", {"1:MAYBE", "2:READY"}, {CALL_SUCCESS}, 2, true},
      {"a wake before the continuation is stored",
       "P",
       {"1:MAYBE"},
       {},
       1,
       false,
       [](Stub& s) { s.wake_during_poll = true; }},
      {"a second poll replaces the first", "PPF", {"1:MAYBE", "2:MAYBE"}, {}, 2, false},
      {"cancel while waiting, then poll",
       "PXPC",
       {"1:READY", "2:READY"},
       {CALL_CANCELLED},
       1,
       true},
      {"a result stored before cancel is still returned",
       "PXC",
       {"1:READY"},
       {CALL_SUCCESS},
       1,
       true,
       [](Stub& s) { s.ready_at_once = true; }},
      {"complete before ready", "PC", {}, {CALL_CANCELLED}, 1, true},
      {"complete twice", "PFPCC", {"1:MAYBE", "2:READY"}, {CALL_SUCCESS, CALL_CANCELLED}, 2, true},
      {"free unpolled never starts the body", "", {}, {}, 0, false},
      {"free while a continuation waits", "PD", {"1:READY"}, {}, 1, true},
      {"a declared error",
       "PC",
       {"1:READY"},
       {CALL_ERROR},
       1,
       true,
       [](Stub& s) {
         s.ready_at_once = true;
         s.code = CALL_ERROR;
       }},
      {"a fault in the body",
       "PPC",
       {"1:READY", "2:READY"},
       {CALL_UNEXPECTED_ERROR},
       1,
       true,
       [](Stub& s) { s.fault = Stub::Fault::Std; }},
      {"an uncompleted result is freed with its buffer",
       "P",
       {"1:READY"},
       {},
       1,
       true,
       [](Stub& s) { s.ready_at_once = true; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto buffers_before = live_buffers();
    auto stub = std::make_shared<Stub>();
    if (row.setup) row.setup(*stub);
    const uint64_t handle = CallFuture::make(std::make_unique<StubBody>(stub));
    ASSERT_NE(handle, 0u);
    Calls calls;
    std::vector<std::unique_ptr<PollRef>> refs;
    std::size_t completes = 0;
    bool freed = false;
    for (char step : row.script) {
      switch (step) {
        case 'P': {
          refs.push_back(
              std::make_unique<PollRef>(PollRef{&calls, static_cast<int>(refs.size()) + 1}));
          ostravane_ffi_future_poll_bytebuffer(handle, on_poll,
                                               reinterpret_cast<std::uintptr_t>(refs.back().get()));
          break;
        }
        case 'F':
          stub->finish();
          break;
        case 'X':
          ostravane_ffi_future_cancel_bytebuffer(handle);
          break;
        case 'C': {
          CallStatus st = fresh();
          ByteBuffer out = ostravane_ffi_future_complete_bytebuffer(handle, &st);
          ASSERT_LT(completes, row.completes.size());
          const int8_t want = row.completes[completes++];
          EXPECT_EQ(st.code, want);
          if (want == CALL_SUCCESS) {
            EXPECT_EQ(take_text(out), "done");
          } else {
            EXPECT_EQ(out.data, nullptr);
            EXPECT_EQ(out.len, 0u);
          }
          if (want == CALL_CANCELLED) {
            EXPECT_EQ(st.errorBuf.len, 0u);
            EXPECT_NE(st.errorBuf.data, nullptr);  // the empty buffer's sentinel
          }
          if (want == CALL_ERROR) {
            EXPECT_EQ(take_text(st.errorBuf), "why");
          }
          if (want == CALL_UNEXPECTED_ERROR) {
            EXPECT_EQ(take_text(st.errorBuf), "the body broke");
          }
          break;
        }
        case 'D':
          ostravane_ffi_future_free_bytebuffer(handle);
          freed = true;
          break;
      }
    }
    EXPECT_EQ(completes, row.completes.size());
    {
      std::lock_guard lock(calls.mutex);
      EXPECT_EQ(calls.seen, row.callbacks);
    }
    {
      std::lock_guard lock(stub->mutex);
      EXPECT_EQ(stub->polls, row.polls_of_body);
      if (!freed) {
        EXPECT_EQ(stub->dropped, row.dropped_at_end_before_free);
      }
    }
    if (!freed) ostravane_ffi_future_free_bytebuffer(handle);
    // The body goes at free at the latest; a stored waker keeps only the
    // future's block, which the stub drops here.
    {
      std::lock_guard lock(stub->mutex);
      EXPECT_TRUE(stub->dropped);
      stub->waker.reset();
    }
    EXPECT_EQ(live_buffers(), buffers_before);
  }
}

TEST(Future, AFaultWithoutTextIsUnknownPanic) {
  auto stub = std::make_shared<Stub>();
  stub->fault = Stub::Fault::Other;
  const uint64_t handle = CallFuture::make(std::make_unique<StubBody>(stub));
  Calls calls;
  PollRef ref{&calls, 1};
  ostravane_ffi_future_poll_void(handle, on_poll, reinterpret_cast<std::uintptr_t>(&ref));
  CallStatus st = fresh();
  ostravane_ffi_future_complete_void(handle, &st);
  EXPECT_EQ(st.code, CALL_UNEXPECTED_ERROR);
  EXPECT_EQ(take_text(st.errorBuf), "Unknown panic!");
  ostravane_ffi_future_free_void(handle);
}

// A task that ends on another thread while the host polls: every poll gets
// exactly one callback, and the host reaches READY.
TEST(Future, TaskEndingWhileTheHostPollsRaces) {
  for (int round = 0; round < 200; ++round) {
    auto stub = std::make_shared<Stub>();
    const uint64_t handle = CallFuture::make(std::make_unique<StubBody>(stub));
    Calls calls;
    std::vector<std::unique_ptr<PollRef>> refs;
    refs.push_back(std::make_unique<PollRef>(PollRef{&calls, 1}));
    ostravane_ffi_future_poll_u64(handle, on_poll, reinterpret_cast<std::uintptr_t>(refs[0].get()));
    std::thread ender([&] { stub->finish(); });
    // Poll again after each MAYBE until READY.
    std::size_t seen = 1;
    for (;;) {
      calls.wait_for(seen);
      std::string last;
      {
        std::lock_guard lock(calls.mutex);
        last = calls.seen.back();
      }
      if (last.ends_with(":READY")) break;
      refs.push_back(std::make_unique<PollRef>(PollRef{&calls, static_cast<int>(refs.size()) + 1}));
      ostravane_ffi_future_poll_u64(handle, on_poll,
                                    reinterpret_cast<std::uintptr_t>(refs.back().get()));
      ++seen;
    }
    ender.join();
    {
      std::lock_guard lock(calls.mutex);
      EXPECT_EQ(calls.seen.size(), refs.size());
    }
    CallStatus st = fresh();
    // The stub answers a buffer; as a u64 completion it gives 0 and the
    // buffer is released.
    EXPECT_EQ(ostravane_ffi_future_complete_u64(handle, &st), 0u);
    std::thread freer([&] { ostravane_ffi_future_free_u64(handle); });
    freer.join();
  }
}

// Cancel from one thread while another polls: each poll is answered once,
// and after the cancel every poll is READY at once.
TEST(Future, CancelRacingAPoll) {
  for (int round = 0; round < 200; ++round) {
    auto stub = std::make_shared<Stub>();
    const uint64_t handle = CallFuture::make(std::make_unique<StubBody>(stub));
    Calls calls;
    PollRef first{&calls, 1};
    std::thread canceller([&] { ostravane_ffi_future_cancel_void(handle); });
    ostravane_ffi_future_poll_void(handle, on_poll, reinterpret_cast<std::uintptr_t>(&first));
    canceller.join();
    calls.wait_for(1);
    PollRef second{&calls, 2};
    ostravane_ffi_future_poll_void(handle, on_poll, reinterpret_cast<std::uintptr_t>(&second));
    {
      std::lock_guard lock(calls.mutex);
      ASSERT_EQ(calls.seen.size(), 2u);
      EXPECT_EQ(calls.seen[1], "2:READY");
    }
    CallStatus st = fresh();
    ostravane_ffi_future_complete_void(handle, &st);
    EXPECT_EQ(st.code, CALL_CANCELLED);
    ostravane_ffi_future_free_void(handle);
    stub->waker.reset();
  }
}

}  // namespace
