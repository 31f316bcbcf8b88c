// The shared streaming exchange of the provider roads, its error texts and
// the remedy classifiers (ask_provider.hpp).

#include "ostravane_app/ask_provider.hpp"

#include <QString>
#include <array>
#include <span>
#include <utility>

#include "ask_text.hpp"
#include "ostravane_app/ask_services.hpp"
#include "ostravane_platform/log.hpp"

namespace ostravane_app {
namespace {

using json = nlohmann::json;
using ostravane_platform::HttpError;
using ostravane_platform::HttpHead;

const ostravane_platform::Log& log() {
  static const ostravane_platform::Log log("ostravane.Ostravane", "AskProvider");
  return log;
}

// A failed request's error text is read up to this many bytes whatever its
// characters, so that one cluster of endless combining marks ends too.
constexpr std::size_t kMaxErrorBytes = std::size_t{1} << 20;

// Cuts a streamed body into lines at LF, CR LF and CR. A line longer than
// kMaxProviderLine bytes is skipped to its end, with a log line; nothing of
// it is kept.
class ProviderLines {
 public:
  // False once `on_line` asked to stop.
  template <class OnLine>
  bool feed(std::string_view data, OnLine&& on_line) {
    while (!data.empty()) {
      if (after_cr_) {
        after_cr_ = false;
        if (data.front() == '\n') {
          data.remove_prefix(1);
          continue;
        }
      }
      const auto end = data.find_first_of("\r\n");
      const auto piece = data.substr(0, end);
      if (!skipping_ && pending_.size() + piece.size() > AskEngine::kMaxProviderLine) {
        skipping_ = true;
        pending_.clear();
        pending_.shrink_to_fit();
        log().info("a line of a provider's answer is longer than 8 MiB: skipped");
      }
      if (end == std::string_view::npos) {
        if (!skipping_) pending_.append(piece);
        return true;
      }
      after_cr_ = data[end] == '\r';
      data.remove_prefix(end + 1);
      if (skipping_) {
        skipping_ = false;
        continue;
      }
      bool go = true;
      if (pending_.empty()) {
        go = on_line(piece);
      } else {
        pending_.append(piece);
        go = on_line(std::string_view(pending_));
        pending_.clear();
      }
      if (!go) return false;
    }
    return true;
  }

  // The last line, when the body ended without a line end.
  template <class OnLine>
  void finish(OnLine&& on_line) {
    if (skipping_ || pending_.empty()) return;
    const std::string last = std::move(pending_);
    pending_.clear();
    on_line(std::string_view(last));
  }

 private:
  std::string pending_;
  bool after_cr_ = false;
  bool skipping_ = false;
};

// Adds a failed body's piece to its error text without its line ends; true
// once the text holds its 4001 characters (cut there) or its byte bound.
bool read_error_text(std::string& text, std::string_view data) {
  for (char c : data) {
    if (c != '\r' && c != '\n') text.push_back(c);
  }
  if (text.size() >= kMaxErrorBytes) return true;
  if (text.size() < AskEngine::kErrorTextCharacters) return false;
  if (!ask_text::first_characters(text, AskEngine::kErrorTextCharacters - 1)) return false;
  if (auto cut = ask_text::first_characters(text, AskEngine::kErrorTextCharacters)) {
    text = std::move(*cut);
  }
  return true;
}

std::string lower(std::string_view text) {
  return ask_text::utf8(ask_text::qstring(text).toLower());
}

bool contains_any(const std::string& text, std::span<const std::string_view> phrases) {
  for (const std::string_view phrase : phrases) {
    if (text.find(phrase) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

QUrl AskEngine::append_path(const QUrl& base, std::string_view component) {
  QUrl url = base;
  QString path = url.path();
  if (!path.endsWith(u'/')) path += u'/';
  path += QString::fromUtf8(component.data(), static_cast<qsizetype>(component.size()));
  url.setPath(path);
  return url;
}

AskResult<ostravane_platform::HttpRequest> AskEngine::provider_request(
    const QUrl& url, ostravane_platform::HttpHeaders headers, const json& body) {
  ostravane_platform::HttpRequest request;
  request.method = "POST";
  request.url = url.toString(QUrl::FullyEncoded).toStdString();
  // Refused before the key is put in: it goes over https, or plain http to
  // this machine, only.
  if (auto allowed = ostravane_platform::check_url(request.url); !allowed) {
    return std::unexpected(AskPlatformError{allowed.error().description()});
  }
  request.headers.emplace_back("content-type", "application/json");
  for (auto& header : headers) request.headers.push_back(std::move(header));
  try {
    request.body = body.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception& e) {
    return std::unexpected(AskPlatformError{e.what()});
  }
  request.idle_limit = kProviderIdleLimit;
  return request;
}

std::string AskEngine::failed_request_text(long status, std::string_view error_text) {
  if (status == 401) return kRefusedKeyText;
  const json value = json::parse(error_text, nullptr, false);
  if (value.is_object()) {
    const auto error = value.find("error");
    if (error != value.end() && error->is_object()) {
      const auto message = error->find("message");
      if (message != error->end() && message->is_string()) return message->get<std::string>();
    }
  }
  return "HTTP " + std::to_string(status);
}

AskResult<void> AskEngine::stream_events(const ostravane_platform::HttpRequest& request,
                                         const std::function<bool()>& is_cancelled,
                                         const AskParse& parse, const AskEmit& emit_event,
                                         ostravane_platform::HttpClient* http) {
  ostravane_platform::HttpClient& client =
      http != nullptr ? *http : AskServices::current()->http_client();
  long status = 0;
  bool failed = false;
  std::string error_text;
  bool error_read = false;
  bool done = false;
  bool cancelled = false;
  std::string name = "message";
  ProviderLines lines;

  auto on_line = [&](std::string_view line) {
    if (is_cancelled && is_cancelled()) {
      cancelled = true;
      return false;
    }
    if (line.starts_with("event:")) {
      name = std::string(ask_text::trim_blank(line.substr(6)));
      return true;
    }
    if (!line.starts_with("data:")) return true;
    const std::string_view data = ask_text::trim_blank(line.substr(5));
    if (data == "[DONE]") {
      done = true;
      return false;
    }
    const json value = json::parse(data, nullptr, false);
    if (!value.is_object()) return true;
    if (auto event = parse(name, value); event && emit_event) emit_event(*event);
    return true;
  };
  auto on_head = [&](const HttpHead& head) {
    status = head.status;
    failed = status < 200 || status > 299;
    return true;
  };
  auto on_data = [&](std::string_view data) {
    if (failed) {
      error_read = read_error_text(error_text, data);
      return !error_read;
    }
    return lines.feed(data, on_line);
  };

  auto head = client.stream_bytes(request, on_head, on_data);
  const bool stopped_by_us =
      !head && head.error().kind == HttpError::Kind::Stopped && (done || cancelled || error_read);
  if (!head && !stopped_by_us) return std::unexpected(AskPlatformError{head.error().description()});
  if (failed) return std::unexpected(AskError{failed_request_text(status, error_text)});
  if (!done && !cancelled) lines.finish(on_line);
  if (cancelled) return std::unexpected(AskError{kCancelledText});
  return {};
}

bool AskEngine::looks_like_refused_key(std::string_view text) {
  static constexpr std::array<std::string_view, 4> phrases = {
      "api key was refused", "invalid x-api-key", "incorrect api key", "invalid api key"};
  return contains_any(lower(text), phrases);
}

bool AskEngine::looks_like_sign_in_problem(std::string_view text) {
  static constexpr std::array<std::string_view, 19> phrases = {
      "not logged in",        "please run /login",     "run /login",
      "refresh token",        "sign in again",         "signing in again",
      "log in again",         "logging in again",      "oauth token",
      "authentication_error", "authentication_failed", "invalid_jwt",
      "token has expired",    "token expired",         "invalid api key",
      "not signed in",        "login required",        "please log in",
      "please sign in"};
  const std::string lowered = lower(text);
  // Our own sign-in is never the agent's.
  if (lowered.find("ostravane") != std::string::npos) return false;
  return contains_any(lowered, phrases);
}

std::string AskEngine::input_summary(const json& input) {
  std::string text;
  try {
    text = input.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception&) {
    return {};
  }
  if (auto cut = ask_text::first_characters(text, kSummaryCharacters)) return std::move(*cut);
  return text;
}

}  // namespace ostravane_app
