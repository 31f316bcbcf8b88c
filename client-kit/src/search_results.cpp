/*
 * Prepares search results for display: the kind filter's ids and titles, one list out of server
 * and local hits, and the texts for where a hit lies and why it matched. The kind functions all
 * read the kKinds table, so a new kind needs a row there. reason builds on label for the matched
 * namespaces and on timecode for the position of a moment.
 */
#include "ostravane_kit/search_results.hpp"

#include <cinttypes>
#include <cstdio>
#include <unordered_set>

namespace ostravane_kit {
namespace {

struct KindRow {
  SearchResults::Kind kind;
  std::string_view id;
  std::string_view title;
};

constexpr std::array<KindRow, 5> kKinds{{
    {SearchResults::Kind::any, "", "All"},
    {SearchResults::Kind::video, "video", "Videos"},
    {SearchResults::Kind::image, "image", "Images"},
    {SearchResults::Kind::audio, "audio", "Audio"},
    {SearchResults::Kind::folder, "folder", "Folders"},
}};

const KindRow& row(SearchResults::Kind kind) {
  for (const auto& r : kKinds) {
    if (r.kind == kind) return r;
  }
  // A kind without a row is shown as the first one, "All".
  return kKinds[0];
}

std::string label(const std::string& ns) {
  if (ns == "user") return "Tags & notes";
  if (ns == "ai.generation") return "AI prompt";
  if (ns == "media") return "Media info";
  if (ns == "comments") return "Comments";
  if (ns == "meaning") return "Similar meaning";
  // A prefix test, so "transcript.en" gets the same label as "transcript".
  if (ns.starts_with("transcript")) return "Transcript";
  return ns;
}

}  // namespace

std::string_view SearchResults::id(Kind kind) { return row(kind).id; }
std::string_view SearchResults::title(Kind kind) { return row(kind).title; }

std::optional<std::string_view> SearchResults::server_type(Kind kind) {
  // No filter is expressed as no type at all, not as the empty id that the table holds for this
  // kind.
  if (kind == Kind::any) return std::nullopt;
  return row(kind).id;
}

std::optional<SearchResults::Kind> SearchResults::kind_from_text(std::string_view text) {
  for (const auto& r : kKinds) {
    // The empty text matches the first row and gives Kind::any; nothing is returned only for
    // unknown text.
    if (r.id == text) return r.kind;
  }
  return std::nullopt;
}

std::vector<ostravane_ffi::FfiSearchHit> SearchResults::merge(
    const std::vector<ostravane_ffi::FfiSearchHit>& server,
    const std::vector<ostravane_ffi::FfiSearchHit>& local) {
  std::unordered_set<std::string> seen;
  for (const auto& hit : server) seen.insert(hit.node.id);
  std::vector<ostravane_ffi::FfiSearchHit> out = server;
  for (const auto& hit : local) {
    // Server hits come first and win over local ones with the same node id. Server a, b and local
    // b, c, c give a, b, c.
    if (seen.insert(hit.node.id).second) out.push_back(hit);
  }
  return out;
}

// Folder "2024/Raw" in space "Team" gives "Team › 2024 › Raw".
std::string SearchResults::location(const ostravane_ffi::FfiSearchHit& hit) {
  if (hit.folder.empty()) return hit.space_name;
  std::string out = hit.space_name + " › ";
  for (char c : hit.folder) {
    if (c == '/') {
      out += " › ";
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> SearchResults::reason(const ostravane_ffi::FfiSearchHit& hit) {
  std::string out;
  bool any = false;
  for (const auto& ns : hit.matched) {
    // A match on the name needs no explanation, so a hit that matched by name alone has no reason.
    if (ns == "name") continue;
    if (any) out += ", ";
    out += label(ns);
    any = true;
  }
  if (!any) return std::nullopt;
  // The first moment takes precedence over the snippet: a "media" match at 83,000 ms reads "Media
  // info at 1:23: " and the moment's text.
  if (!hit.moments.empty()) {
    out += " at " + timecode(hit.moments.front().at_ms) + ": " + hit.moments.front().text;
  } else if (hit.snippet && !hit.snippet->empty()) {
    out += ": " + *hit.snippet;
  }
  return out;
}

std::string SearchResults::timecode(std::uint64_t ms) {
  char buffer[64];
  // Hours appear from one hour on: 3,599,999 ms gives "59:59" and 3,600,000 ms gives "1:00:00".
  // Part seconds are dropped.
  if (ms < 3'600'000) {
    std::snprintf(buffer, sizeof buffer, "%" PRIu64 ":%02" PRIu64, ms / 60'000, (ms / 1000) % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, ms / 3'600'000,
                  (ms / 60'000) % 60, (ms / 1000) % 60);
  }
  return buffer;
}

}  // namespace ostravane_kit
