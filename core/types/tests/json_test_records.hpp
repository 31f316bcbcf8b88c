/*
 * Gives the JSON tests a set of plain aggregates and enums, each with its description in a
 * constexpr `json_enum` or `json_record` overload. These overloads leave their pointer parameter
 * unnamed, so the argument's type is all they use. The records differ in how fields may be absent,
 * defaulted, flattened or left out on writing, and `operator==` lets a test compare a whole record
 * after a read. `read_outcome` and `value_outcome` reduce a read to one string, which suits tables
 * of input and expected text.
 */
#pragma once
// Small records and enums that exercise every part of the JSON layer's
// descriptions, shared by the JSON tests.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostravane_types/datetime.hpp"
#include "ostravane_types/hash.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/json.hpp"

namespace json_samples {
using namespace ostravane_types;

enum class Color { red, green, blue };
constexpr auto json_enum(const Color*) {
  return json::enumeration<Color>(
      "Color", {{Color::red, "red"}, {Color::green, "green"}, {Color::blue, "blue"}});
}

enum class Op { create, remove, other };
constexpr auto json_enum(const Op*) {
  // The JSON text is not the enumerator's name here: `Op::create` stands for "node.created".
  // `Op::other` is outside the list and is written as "other".
  return json::enumeration<Op>("Op", {{Op::create, "node.created"}, {Op::remove, "node.deleted"}})
      .open_with(Op::other, "other");
}

enum class Actor { human, agent, other };
constexpr auto json_enum(const Actor*) {
  return json::enumeration<Actor>("Actor", {{Actor::human, "human"}, {Actor::agent, "agent"}})
      .open_with(Actor::other, "other")
      .string_only();
}

// One field of any type, to try the value readers one by one.
template <class V>
struct One {
  V v;
  bool operator==(const One&) const = default;
};
// `V` is deduced from the pointer type, so `One<double>` and `One<DateTime>` share this
// description, the name "One" and the key `v`.
template <class V>
constexpr auto json_record(const One<V>*) {
  return json::record<One<V>>("One", json::field<&One<V>::v>("v"));
}

// One optional field.
template <class V>
struct Maybe {
  std::optional<V> v;
  bool operator==(const Maybe&) const = default;
};
template <class V>
constexpr auto json_record(const Maybe<V>*) {
  return json::record<Maybe<V>>("Maybe", json::field<&Maybe<V>::v>("v", json::optional));
}

struct Inner {
  std::string name;
  std::uint32_t n = 0;
  bool operator==(const Inner&) const = default;
};
constexpr auto json_record(const Inner*) {
  return json::record<Inner>("Inner", json::field<&Inner::name>("name"),
                             json::field<&Inner::n>("n"));
}

// Every presence class.
struct Sample {
  // Tests fill this aggregate by position, so moving a member changes what their braced lists
  // mean.
  std::uint64_t id = 0;
  std::string name;
  std::optional<std::string> note;
  std::uint32_t count = 0;
  // The same colour as `defaulted_to` names in the description below; change both together.
  Color color = Color::green;
  std::vector<Inner> inners;
  nlohmann::json extra;
  std::optional<std::int64_t> tail;
  bool operator==(const Sample&) const = default;
};
constexpr auto json_record(const Sample*) {
  using namespace ostravane_types::json;
  // The order of these calls is the order of the keys in written text, from `id` to `tail`.
  return record<Sample>(
      "Sample", field<&Sample::id>("id"), field<&Sample::name>("name"),
      field<&Sample::note>("note", optional), field<&Sample::count>("count", defaulted),
      field<&Sample::color>("color", defaulted_to(Color::green)), field<&Sample::inners>("inners"),
      field<&Sample::extra>("extra"), field<&Sample::tail>("tail", optional_tail));
}

// A record with a flattened part.
struct Limits {
  std::optional<std::int64_t> storage;
  std::optional<std::int64_t> runs;
  bool operator==(const Limits&) const = default;
};
constexpr auto json_record(const Limits*) {
  using namespace ostravane_types::json;
  return record<Limits>("Limits", field<&Limits::storage>("storage", optional),
                        field<&Limits::runs>("runs", optional));
}

struct Plan {
  std::string name;
  Limits limits;
  std::uint32_t seats = 0;
  bool operator==(const Plan&) const = default;
};
constexpr auto json_record(const Plan*) {
  using namespace ostravane_types::json;
  // The flattened part has no key of its own, hence the empty name. Its keys are written where the
  // field stands: `{"Team", {10, nullopt}, 3}` gives name, storage, runs, seats.
  return record<Plan>("Plan", field<&Plan::name>("name"), field<&Plan::limits>("", flattened),
                      field<&Plan::seats>("seats", defaulted));
}

// A request record: fields in the order z, a, b, c, d, n; every way of
// sending a field.
struct Request {
  std::string z;
  std::optional<std::string> a;
  bool b = false;
  std::vector<std::string> c;
  std::optional<id::NodeId> d;
  std::optional<std::string> n;
  bool operator==(const Request&) const = default;
};
constexpr auto json_record(const Request*) {
  using namespace ostravane_types::json;
  // With everything empty or false, `{"n":null,"z":""}` remains: `n` has no skip rule and becomes
  // null, and an empty `z` is still sent. An `a` holding an empty string is sent too, because its
  // rule looks at absence, not at length.
  return record<Request>(
      "Request", field<&Request::z>("z"), field<&Request::a>("a", optional, skip_if_absent),
      field<&Request::b>("b", skip_if_false), field<&Request::c>("c", skip_if_empty),
      field<&Request::d>("d", optional, skip_if_absent), field<&Request::n>("n", optional));
}

// Typed values of the model.
struct Typed {
  id::NodeId node;
  hash::ChunkHash hash;
  DateTime at;
  std::optional<id::UserId> user;
  std::map<std::string, std::uint32_t> counts;
  bool operator==(const Typed&) const = default;
};
constexpr auto json_record(const Typed*) {
  using namespace ostravane_types::json;
  return record<Typed>("Typed", field<&Typed::node>("node"), field<&Typed::hash>("hash"),
                       field<&Typed::at>("at"), field<&Typed::user>("user", optional),
                       field<&Typed::counts>("counts", defaulted));
}

// What a read gives: "OK" or the error's text.
template <class T>
std::string read_outcome(std::string_view text) {
  // Starts from JSON text, so a syntax error ends up in the outcome just as a wrong value does.
  auto r = json::read<T>(text);
  return r ? std::string("OK") : r.error().to_string();
}
template <class T>
std::string value_outcome(const nlohmann::json& v) {
  // Starts from a value that is already parsed, so the text parser plays no part.
  auto r = json::read_value<T>(v);
  return r ? std::string("OK") : r.error().to_string();
}

}  // namespace json_samples
