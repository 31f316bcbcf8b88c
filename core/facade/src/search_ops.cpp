// The service's search.

#include "ops.hpp"
#include "ostravane_apiclient/search.hpp"

namespace ostravane_core {

using namespace detail;

namespace {

// A missing space_text leaves the space filter unset in the request, while one that is given must
// parse as a space id, or the call ends with that error before anything is sent. The query, kind
// and limit are passed on unexamined.
asio::awaitable<Outcome<std::vector<FfiSearchHit>>> search_body(
    ApiClient api, std::string query, std::optional<std::string> space_text,
    std::optional<std::string> kind, std::uint32_t limit) {
  std::optional<id::SpaceId> space;
  if (space_text) {
    // The parsed id lives only in this block, so it is moved to the outer optional that the
    // request takes.
    OSTRAVANE_CO_TRY(parsed, sid(*space_text));
    space = std::move(*parsed);
  }
  auto hits = co_await ostravane_apiclient::search(std::move(api), std::move(query),
                                                   std::move(space), std::move(kind), limit);
  if (!hits) co_return failed(hits.error());
  co_return map_list(*hits, convert::search_hit);
}

}  // namespace

Call<std::vector<FfiSearchHit>> OstravaneCore::search(std::string query,
                                                      std::optional<std::string> space_id,
                                                      std::optional<std::string> kind,
                                                      std::uint32_t limit) {
  // The body's parameters are values, so the coroutine owns its texts and can outlive this call.
  return spawn_call<std::vector<FfiSearchHit>>(
      *runtime_, search_body(api_, std::move(query), std::move(space_id), std::move(kind), limit));
}

}  // namespace ostravane_core
