#pragma once
// The host's side of a core object in the benchmarks: a token store that
// keeps what the core saves, and a delegate that ignores every call.

#include <optional>
#include <string>
#include <string_view>

#include "ostravane_ffi/callbacks.hpp"

namespace ostravane_bench {

class Store final : public ostravane_ffi::FfiTokenStore {
 public:
  std::optional<std::string> load() override { return value; }
  void save(std::optional<std::string_view> v) override {
    value = v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
  }
  std::optional<std::string> value;
};

class Quiet final : public ostravane_ffi::FfiDelegate {
 public:
  void space_changed(std::string_view) override {}
  void content_superseded(const ostravane_ffi::FfiSupersede&) override {}
  void transfer_progress(std::string_view, std::uint64_t, std::uint64_t) override {}
  void signed_out() override {}
  void spaces_changed() override {}
  void presence_changed(std::string_view, std::string_view) override {}
  void shelf_changed(std::string_view) override {}
};

}  // namespace ostravane_bench
