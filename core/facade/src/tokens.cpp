// The token store adaptor. The stored value is the session's secrets: it
// is never logged, nor is any text read from it.

#include <string>

#include "host_call.hpp"
#include "ostravane_core/adaptors.hpp"
#include "ostravane_log/log.hpp"
#include "ostravane_types/json.hpp"

namespace ostravane_core {

namespace json = ostravane_types::json;
using detail::FaultText;
using detail::host_call;

namespace {
constexpr std::string_view kTokensTarget = "ostravane_ffi::tokens";
}  // namespace

std::optional<StoredTokens> Tokens::load() {
  std::optional<std::string> text = host_call(FaultText::described, [&] { return host_->load(); });
  if (!text) return std::nullopt;
  // The reader takes the value and then blanks only; anything else after
  // it makes the whole text unreadable.
  auto tokens = json::read<StoredTokens>(*text);
  if (!tokens) {
    // The reader's text could quote the value; only the fact is logged.
    ostravane_log::debug(kTokensTarget, "stored session unreadable, counted as signed out");
    return std::nullopt;
  }
  return std::move(*tokens);
}

bool Tokens::store(std::optional<StoredTokens> tokens) {
  if (!tokens) {
    host_call(FaultText::described, [&] { host_->save(std::nullopt); });
    return true;
  }
  // Text that is not UTF-8 cannot be written as JSON; the host is then
  // told to forget its value rather than keep an older session.
  if (!json::check_text(*tokens)) {
    ostravane_log::warn(kTokensTarget, "session not storable as JSON, stored session cleared");
    host_call(FaultText::described, [&] { host_->save(std::nullopt); });
    return false;
  }
  const std::string text = json::to_text(*tokens);
  host_call(FaultText::described, [&] { host_->save(std::string_view(text)); });
  return true;
}

}  // namespace ostravane_core
