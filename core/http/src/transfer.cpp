#include "transfer.hpp"

#include <cctype>
#include <string_view>

#include "multi.hpp"
#include "ostravane_http/url.hpp"
#include "strings.hpp"

namespace ostravane_http::detail {

using ostravane_runtime::detail::deliver_as_continuation;

void Transfer::wake() {
  for (auto& n : waiters.take_all()) deliver_as_continuation(std::move(n->handler), {});
}

std::string Transfer::display_url() const { return redact_urls(url); }

CoreError Transfer::failure_locked(const std::string& detail) const {
  std::string what = head_ready ? "error reading response body from " : "error sending request to ";
  return CoreError::network(redact_urls(what + display_url() + ": " + detail));
}

void Transfer::fail_locked(const std::string& detail) {
  if (finished) return;
  finished = true;
  error = failure_locked(detail);
  wake();
}

namespace {

std::size_t header_cb(char* data, std::size_t size, std::size_t n, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  std::string_view line(data, size * n);
  std::lock_guard lock(t->mutex);
  if (t->head_ready) return size * n;  // trailers
  if (line.starts_with("HTTP/")) {
    t->headers.clear();
    auto sp = line.find(' ');
    t->status = 0;
    if (sp != std::string_view::npos) {
      for (std::size_t i = sp + 1;
           i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
        t->status = static_cast<std::uint16_t>(t->status * 10 + (line[i] - '0'));
      }
    }
  } else if (line == "\r\n" || line == "\n") {
    if (t->status >= 200) {  // an interim 1xx head is skipped
      t->head_ready = true;
      t->wake();
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->headers.push_back({trim(line.substr(0, colon)), trim(line.substr(colon + 1))});
  }
  return size * n;
}

std::size_t write_cb(char* data, std::size_t size, std::size_t n, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  std::lock_guard lock(t->mutex);
  if (t->user_paused || t->buffered >= t->options.buffer_limit) {
    t->flow_paused = true;
    return CURL_WRITEFUNC_PAUSE;  // curl keeps these bytes and offers them again
  }
  t->head_ready = true;
  t->chunks.emplace_back(data, size * n);
  t->buffered += size * n;
  t->received += size * n;
  t->wake();
  return size * n;
}

// Curl calls this right before a request goes out, once per connection it
// tries; a second call for a request that may not be repeated is a resend.
int prereq_cb(void* userp, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(userp);
  if (++t->sends > 1) {
    t->resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

}  // namespace

Transfer::Transfer(std::shared_ptr<Multi> m, const Request& req, const ClientOptions& o)
    : multi(std::move(m)), options(o), url(req.url), method(req.method) {
  auto [handle, fresh] = multi->take_easy();
  easy = handle;
  if (fresh) {
    // The same for every transfer of the client: kept by the handle.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &header_cb);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &write_cb);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Multi::close_cb);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, multi.get());
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Multi::open_cb);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, multi.get());
    if (!o.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, o.ca_file.c_str());
  }
  // Everything else is set for every transfer, to this request's value or
  // back to curl's default: nothing of the request before carries over.
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf.data());
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  const bool send_once =
      req.method == Method::Post || req.method == Method::Patch || req.method == Method::Delete;
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, send_once ? &prereq_cb : nullptr);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, send_once ? this : nullptr);

  bool has_content_type = false;
  std::string line;
  for (const auto& h : req.headers) {
    if (iequals(h.name, "Content-Type")) has_content_type = true;
    line.clear();
    line.reserve(h.name.size() + 2 + h.value.size());
    line += h.name;
    if (h.value.empty()) {
      line += ';';
    } else {
      line += ": ";
      line += h.value;
    }
    header_list = curl_slist_append(header_list, line.c_str());
  }
  // Curl would otherwise add a form content type to bodies, and ask large
  // uploads to wait for "100 Continue".
  if (req.body && !has_content_type) header_list = curl_slist_append(header_list, "Content-Type:");
  header_list = curl_slist_append(header_list, "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);

  // The method and the body. HTTPGET takes the handle back to a GET
  // (clearing a HEAD's NOBODY); a body set after it makes the method POST,
  // and a request without one clears the body before.
  auto set_body = [&] {
    request_body = req.body.value_or(std::string());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request_body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request_body.data());
  };
  auto no_body = [&] {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, static_cast<char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  };
  const char* custom = nullptr;
  switch (req.method) {
    case Method::Get:
      no_body();
      break;
    case Method::Head:
      no_body();
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
      break;
    case Method::Post:
      set_body();
      break;
    case Method::Put:
      set_body();
      custom = "PUT";
      break;
    case Method::Patch:
      set_body();
      custom = "PATCH";
      break;
    case Method::Delete:
      if (req.body) {
        set_body();
      } else {
        no_body();
      }
      custom = "DELETE";
      break;
  }
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, custom);
}

Transfer::~Transfer() {
  if (easy) curl_easy_cleanup(easy);
  if (header_list) curl_slist_free_all(header_list);
}

}  // namespace ostravane_http::detail
