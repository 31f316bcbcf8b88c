#pragma once
// The service's search results: a node that matched a query, where it lies
// and why it matched.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostravane_types/json/describe.hpp"
#include "ostravane_types/model/node.hpp"

namespace ostravane_types::model {

// A moment of a video or audio file at which a hit matched.  The array form
// may end before `until_ms` only when nothing follows; `text` and `source`
// are required.
struct SearchMoment {
  std::uint64_t at_ms = 0;                // where it starts, in milliseconds into the media
  std::optional<std::uint64_t> until_ms;  // where it ends; none for a moment without an end
  std::string text;    // a transcript line, a comment or a passage close in meaning
  std::string source;  // what it comes from, in the service's words
  bool operator==(const SearchMoment&) const = default;
};

constexpr auto json_record(const SearchMoment*) {
  using namespace json;
  return record<SearchMoment>("SearchMoment", field<&SearchMoment::at_ms>("at_ms"),
                              field<&SearchMoment::until_ms>("until_ms", optional_tail),
                              field<&SearchMoment::text>("text"),
                              field<&SearchMoment::source>("source"));
}

// The array form needs the first three elements; the last four may be left
// off the end.
struct SearchHit {
  NodeInfo node;           // the node that matched
  std::string space_name;  // the name of the space that holds it
  std::string folder;      // the folder that holds it, from the space's root; empty at the root
  std::vector<std::string> matched;    // "name", or the namespace of a sidecar document
  std::optional<std::string> snippet;  // for a match in metadata, the value that matched
  std::vector<SearchMoment> moments;   // in time order
  std::optional<double> score;
  bool operator==(const SearchHit&) const = default;
};

constexpr auto json_record(const SearchHit*) {
  using namespace json;
  return record<SearchHit>(
      "SearchHit", field<&SearchHit::node>("node"), field<&SearchHit::space_name>("space_name"),
      field<&SearchHit::folder>("folder"), field<&SearchHit::matched>("matched", defaulted),
      field<&SearchHit::snippet>("snippet", optional_tail),
      field<&SearchHit::moments>("moments", defaulted),
      field<&SearchHit::score>("score", optional_tail));
}

}  // namespace ostravane_types::model
