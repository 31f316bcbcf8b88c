/*
 * Implements the host's callback interfaces in memory, so a test can read back what the core
 * called. A callback takes its object's mutex, appends a record and only then runs the configured
 * failure, so a call that throws is still in the log. The accessors return copies made under the
 * same lock, which lets a test read while other threads are still calling. The hooks run with that
 * non-recursive lock held, so they must not call back into the object they belong to.
 */
#pragma once
// Recording stand-ins for the host's callback objects.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostravane_ffi/callbacks.hpp"

namespace ostravane_core::testing {

// A host token store that keeps its value and records every call, in order
// ("load", "save <text>", "save none"). `fail` throws from the next calls.
class RecordingTokenStore final : public ostravane_ffi::FfiTokenStore {
 public:
  explicit RecordingTokenStore(std::optional<std::string> value = std::nullopt)
      : value_(std::move(value)) {}

  std::optional<std::string> load() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("load");
    if (fail_) fail_();
    return value_;
  }
  void save(std::optional<std::string_view> value) override {
    std::lock_guard lock(mutex_);
    // An empty text records "save " and a missing one "save none", so the log keeps the two apart.
    calls_.push_back(value ? "save " + std::string(*value) : "save none");
    // A throw leaves before the assignment below: the failed save is logged but the old value
    // stays.
    if (fail_) fail_();
    if (value)
      value_ = std::string(*value);
    else
      value_.reset();
    if (on_save_) on_save_(value_);
  }

  std::optional<std::string> value() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The failure stays in force for later loads and saves until replaced; an empty function turns
  // it off.
  void fail_with(std::function<void()> thrower) {
    std::lock_guard lock(mutex_);
    fail_ = std::move(thrower);
  }
  // Called (under the store's lock) after each save with the new value.
  void on_save(std::function<void(const std::optional<std::string>&)> f) {
    std::lock_guard lock(mutex_);
    on_save_ = std::move(f);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> value_;
  std::vector<std::string> calls_;
  std::function<void()> fail_;
  std::function<void(const std::optional<std::string>&)> on_save_;
};

// A host delegate that records each call as a line of text.
class RecordingHostDelegate final : public ostravane_ffi::FfiDelegate {
 public:
  void space_changed(std::string_view space) override {
    add("space_changed " + std::string(space));
  }
  // Locks for itself instead of calling add(), which takes the same mutex and would deadlock here.
  // One lock covers both lists, so they stay in step; the log line has the name only.
  void content_superseded(const ostravane_ffi::FfiSupersede& info) override {
    std::lock_guard lock(mutex_);
    superseded_.push_back(info);
    calls_.push_back("content_superseded");
    if (fail_) fail_();
  }
  void transfer_progress(std::string_view node, std::uint64_t done, std::uint64_t total) override {
    add("transfer_progress " + std::string(node) + " " + std::to_string(done) + " " +
        std::to_string(total));
  }
  void signed_out() override { add("signed_out"); }
  void spaces_changed() override { add("spaces_changed"); }
  void presence_changed(std::string_view space, std::string_view node) override {
    add("presence_changed " + std::string(space) + " " + std::string(node));
  }
  void shelf_changed(std::string_view space) override {
    add("shelf_changed " + std::string(space));
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<ostravane_ffi::FfiSupersede> superseded() const {
    std::lock_guard lock(mutex_);
    return superseded_;
  }
  void fail_with(std::function<void()> thrower) {
    std::lock_guard lock(mutex_);
    fail_ = std::move(thrower);
  }

 private:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(line));
    if (fail_) fail_();
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<ostravane_ffi::FfiSupersede> superseded_;
  std::function<void()> fail_;
};

// A chat listener that records events; the event named `fail_on` throws
// `failure` after it was recorded.
class RecordingChatListener final : public ostravane_ffi::FfiChatListener {
 public:
  void on_event(std::string_view name, std::string_view data) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::string(name) + " " + std::string(data));
    // An event that matches needs a callable in `failure`: calling an empty std::function throws
    // std::bad_function_call.
    if (name == fail_on) failure();
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Written without the lock, so set both fields before events can arrive from another thread.
  std::string fail_on;
  std::function<void()> failure;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace ostravane_core::testing
