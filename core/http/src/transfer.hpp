#pragma once
// One request on the wire, and the curl callbacks that fill it.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/cancellation_signal.hpp>
#include <curl/curl.h>

#include "ostravane_http/client.hpp"
#include "ostravane_runtime/detail/wait_queue.hpp"

namespace ostravane_http::detail {

class Multi;

// A transfer's fields fall into three groups by what guards them: what is
// set when it is made (read anywhere, never changed); the curl handle and
// the multi's bookkeeping (under the multi's lock, where every curl call
// and every curl callback runs); and what the reader sees (under `mutex`).
struct Transfer {
  Transfer(std::shared_ptr<Multi> m, const Request& req, const ClientOptions& o);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // ---- Set when made ----------------------------------------------------

  std::shared_ptr<Multi> multi;
  ClientOptions options;
  std::string url;  // as requested
  Method method;

  // ---- Under the multi's lock -------------------------------------------

  // Taken from the multi's idle handles, and given back to them once the
  // transfer has left the multi.
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string request_body;
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  bool in_multi = false;
  // A request that may not be repeated (POST, PATCH, DELETE) goes out at
  // most once: curl would send it again on a new connection when a kept one
  // died before any answer, and is stopped there instead.
  int sends = 0;
  bool resend_refused = false;
  // The deadline: a task asleep on the runtime's clock (armed), or, when
  // the runtime runs on the steady clock, an entry among the multi's own
  // deadlines and the limit it stands for.
  bool deadline_armed = false;
  // Made when that task is: shared with it, since its cancellation state
  // lives in the signal's storage and must not go before the task does.
  // Emitted only on the multi's deadline strand.
  std::shared_ptr<boost::asio::cancellation_signal> deadline_signal;
  using Deadlines = std::multimap<std::chrono::steady_clock::time_point, std::weak_ptr<Transfer>>;
  std::optional<Deadlines::iterator> deadline_entry;
  std::chrono::milliseconds timeout{};

  // ---- Under `mutex` ------------------------------------------------------

  std::mutex mutex;
  // The head. `status` and `headers` change only until `head_ready` is set,
  // and are read without the lock after it.
  bool head_ready = false;
  std::uint16_t status = 0;
  std::vector<Header> headers;
  // The body: pieces not yet read, their size, and all taken so far.
  std::deque<std::string> chunks;
  std::size_t buffered = 0;
  std::uint64_t received = 0;
  // The end: success, or the error the reader gets once the pieces are read.
  bool finished = false;
  std::optional<CoreError> error;
  bool user_paused = false;
  bool flow_paused = false;  // curl was told to pause by the write callback
  ostravane_runtime::detail::WaitQueue<std::monostate> waiters;

  // The URL for error texts: without query or fragment.
  std::string display_url() const;

  // Under `mutex`: wakes every waiting reader.
  void wake();
  // Under `mutex`: ends the transfer with the network error for `detail`.
  void fail_locked(const std::string& detail);
  // Under `mutex`: the network error for `detail` at this stage of the
  // transfer (sending, or reading the body).
  CoreError failure_locked(const std::string& detail) const;
};

}  // namespace ostravane_http::detail
