#pragma once
// A recording stand-in of the desktop's search index (SearchIndexSink), for
// the tests of what writes into it: it keeps the items by identifier,
// records every call in order, fails the calls a test scripts and can hold
// a call's completion until the test lets it go.
//
// A call takes effect when it is made (a failed one takes none), as the
// real index applies its work in the order it was handed over; only its
// completion may wait. Single-threaded: the test's main thread.

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ostravane_platform/search_index.hpp"

namespace ostravane_platform {

class RecordingSearchIndexSink final : public SearchIndexSink {
 public:
  enum class Kind { index, delete_ids, delete_domains, delete_all };
  struct Call {
    Kind kind;
    // The identifiers written, the identifiers or domains deleted; nothing
    // for delete_all.
    std::vector<std::string> names;
    bool failed = false;
    bool operator==(const Call&) const = default;
  };

  RecordingSearchIndexSink() = default;
  RecordingSearchIndexSink(const RecordingSearchIndexSink&) = delete;
  RecordingSearchIndexSink& operator=(const RecordingSearchIndexSink&) = delete;

  bool available() const override { return is_available; }

  boost::asio::awaitable<SearchIndexResult> index(std::vector<SearchIndexItem> written) override {
    std::vector<std::string> names;
    for (const auto& item : written) names.push_back(item.identifier);
    auto failure = begin(Kind::index, std::move(names));
    if (!failure) {
      for (auto& item : written) items[item.identifier] = std::move(item);
    }
    co_return co_await finish(Kind::index, std::move(failure));
  }
  boost::asio::awaitable<SearchIndexResult> delete_ids(std::vector<std::string> ids) override {
    auto failure = begin(Kind::delete_ids, ids);
    if (!failure) {
      for (const auto& id : ids) items.erase(id);
    }
    co_return co_await finish(Kind::delete_ids, std::move(failure));
  }
  boost::asio::awaitable<SearchIndexResult> delete_domains(
      std::vector<std::string> domains) override {
    auto failure = begin(Kind::delete_domains, domains);
    if (!failure) {
      std::erase_if(items, [&](const auto& entry) {
        return std::ranges::find(domains, entry.second.domain) != domains.end();
      });
    }
    co_return co_await finish(Kind::delete_domains, std::move(failure));
  }
  boost::asio::awaitable<SearchIndexResult> delete_all() override {
    auto failure = begin(Kind::delete_all, {});
    if (!failure) items.clear();
    co_return co_await finish(Kind::delete_all, std::move(failure));
  }

  // The next call of `kind` fails with `message` and changes nothing
  // (queued: one failure per call, in order).
  void fail_next(Kind kind, std::string message) {
    failures_.push_back({kind, std::move(message)});
  }
  // The next call of `kind` takes effect and then waits, before it
  // completes, until release().
  void hold_next(Kind kind) { hold_ = kind; }
  bool holding() const { return static_cast<bool>(held_); }
  // Completes the held call (in a later turn of its executor).
  void release() {
    if (auto resume = std::exchange(held_, nullptr)) resume();
  }

  // The calls of one kind, in order.
  std::vector<Call> calls_of(Kind kind) const {
    std::vector<Call> out;
    for (const auto& c : calls) {
      if (c.kind == kind) out.push_back(c);
    }
    return out;
  }
  // The identifiers held now, in order.
  std::vector<std::string> identifiers() const {
    std::vector<std::string> out;
    for (const auto& [id, item] : items) out.push_back(id);
    return out;
  }

  bool is_available = true;
  std::map<std::string, SearchIndexItem> items;
  std::vector<Call> calls;
  // Told of each call as it is made.
  std::function<void(const Call&)> on_call;

 private:
  std::optional<std::string> begin(Kind kind, std::vector<std::string> names) {
    std::optional<std::string> failure;
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
      if (it->first == kind) {
        failure = std::move(it->second);
        failures_.erase(it);
        break;
      }
    }
    calls.push_back({kind, std::move(names), failure.has_value()});
    if (on_call) on_call(calls.back());
    return failure;
  }

  boost::asio::awaitable<SearchIndexResult> finish(Kind kind, std::optional<std::string> failure) {
    if (hold_ == kind) {
      hold_.reset();
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
          [this](auto handler) {
            auto executor = boost::asio::get_associated_executor(handler);
            auto kept = std::make_shared<decltype(handler)>(std::move(handler));
            held_ = [kept, executor] { boost::asio::post(executor, std::move(*kept)); };
          },
          boost::asio::use_awaitable);
    }
    if (failure) co_return std::unexpected(SearchIndexError{std::move(*failure)});
    co_return SearchIndexResult{};
  }

  std::deque<std::pair<Kind, std::string>> failures_;
  std::optional<Kind> hold_;
  std::function<void()> held_;
};

}  // namespace ostravane_platform
