#pragma once
// The envelopes around list replies: Items (every list but notifications)
// and Page (a list that continues behind a cursor).  The error envelope is
// ostravane_types::error::ErrorEnvelope.

#include <optional>
#include <string>
#include <vector>

#include "ostravane_types/json/describe.hpp"

namespace ostravane_types::model {

// {"items": [...]}: the list, in the order the service sends it.  Other keys
// (a cursor, a total) are skipped; the array form is [[...]].
template <class T>
struct Items {
  std::vector<T> items;
  bool operator==(const Items&) const = default;
};

template <class T>
constexpr auto json_record(const Items<T>*) {
  return json::record<Items<T>>("Items", json::field<&Items<T>::items>("items"));
}

// One page of a list; `next_cursor` is absent (or null) on the last page and
// may be left off the end of the array form.
template <class T>
struct Page {
  std::vector<T> items;
  std::optional<std::string> next_cursor;
  bool operator==(const Page&) const = default;
};

template <class T>
constexpr auto json_record(const Page<T>*) {
  return json::record<Page<T>>(
      "Page", json::field<&Page<T>::items>("items"),
      json::field<&Page<T>::next_cursor>("next_cursor", json::optional_tail));
}

}  // namespace ostravane_types::model
