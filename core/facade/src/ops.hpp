#pragma once
// What the operation sources share: names, and the conversion of a list.

#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_core/convert.hpp"
#include "ostravane_core/core.hpp"
#include "ostravane_core/frame.hpp"
#include "ostravane_core/parse.hpp"

namespace ostravane_core::detail {

namespace asio = boost::asio;
namespace model = ostravane_types::model;
using ostravane_apiclient::ApiClient;
using ostravane_sync::SyncEngine;
using namespace ostravane_ffi;

// Each element through `f`, in order.
template <class From, class F>
auto map_list(const std::vector<From>& items, F f) {
  std::vector<decltype(f(items.front()))> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(f(item));
  return out;
}

}  // namespace ostravane_core::detail
