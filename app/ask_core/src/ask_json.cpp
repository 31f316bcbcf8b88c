// The JSON form of the chat's records, as the conversation files keep it.

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "ostravane_app/ask_records.hpp"

namespace ostravane_app {

namespace {

using nlohmann::json;

// Reads the fields of one object, naming the first that fails by its path.
class FieldReader {
 public:
  FieldReader(const json& object, std::string_view record) : object_(object), record_(record) {}

  bool is_object() {
    if (object_.is_object()) {
      return true;
    }
    fail("", "not an object");
    return false;
  }

  // A required field of type T, or an optional one (missing or null:
  // absent).
  bool text(const char* key, std::string& out) {
    const json* v = required(key);
    if (v == nullptr) return false;
    if (!v->is_string()) return fail(key, "not a string");
    out = v->get_ref<const std::string&>();
    return true;
  }
  bool flag(const char* key, bool& out) {
    const json* v = required(key);
    if (v == nullptr) return false;
    if (!v->is_boolean()) return fail(key, "not a boolean");
    out = v->get<bool>();
    return true;
  }
  bool time(const char* key, AskTime& out, const AskDates& dates) {
    const json* v = required(key);
    if (v == nullptr) return false;
    std::optional<AskTime> t = dates.read(*v);
    if (!t) return fail(key, "not a date");
    out = *t;
    return true;
  }
  bool text(const char* key, std::optional<std::string>& out) {
    const json* v = optional(key);
    if (v == nullptr) return true;
    if (!v->is_string()) return fail(key, "not a string");
    out = v->get_ref<const std::string&>();
    return true;
  }
  bool flag(const char* key, std::optional<bool>& out) {
    const json* v = optional(key);
    if (v == nullptr) return true;
    if (!v->is_boolean()) return fail(key, "not a boolean");
    out = v->get<bool>();
    return true;
  }
  bool time(const char* key, std::optional<AskTime>& out, const AskDates& dates) {
    const json* v = optional(key);
    if (v == nullptr) return true;
    std::optional<AskTime> t = dates.read(*v);
    if (!t) return fail(key, "not a date");
    out = t;
    return true;
  }

  // The value of a required key, none (with the failure noted) when it is
  // missing.
  const json* required(const char* key) {
    const auto it = object_.find(key);
    if (it == object_.end()) {
      fail(key, "missing");
      return nullptr;
    }
    return &*it;
  }
  // The value of an optional key, none when it is missing or null.
  const json* optional(const char* key) const {
    const auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
  }

  bool fail(std::string_view key, std::string_view what) {
    std::string message(record_);
    if (!key.empty()) {
      message += '.';
      message += key;
    }
    message += ": ";
    message += what;
    error_ = AskJsonError{std::move(message)};
    return false;
  }
  // Takes on a nested record's failure under `key`.
  bool fail_within(std::string_view key, const AskJsonError& nested) {
    error_ = AskJsonError{std::string(record_) + "." + std::string(key) + " " + nested.message};
    return false;
  }

  std::unexpected<AskJsonError> error() const { return std::unexpected(error_); }

 private:
  const json& object_;
  std::string_view record_;
  AskJsonError error_;
};

constexpr std::int64_t kMicrosPerMilli = 1000;

json write_milliseconds(AskTime time) {
  const std::int64_t micros = time.time_since_epoch().count();
  if (micros % kMicrosPerMilli == 0) {
    return json(micros / kMicrosPerMilli);
  }
  return json(static_cast<double>(micros) / static_cast<double>(kMicrosPerMilli));
}

std::optional<AskTime> read_milliseconds(const json& value) {
  constexpr std::int64_t kMaxMillis = std::numeric_limits<std::int64_t>::max() / kMicrosPerMilli;
  using Micros = std::chrono::microseconds;
  switch (value.type()) {
    case json::value_t::number_integer: {
      const auto ms = value.get<std::int64_t>();
      if (ms > kMaxMillis || ms < -kMaxMillis) return std::nullopt;
      return AskTime(Micros(ms * kMicrosPerMilli));
    }
    case json::value_t::number_unsigned: {
      const auto ms = value.get<std::uint64_t>();
      if (ms > static_cast<std::uint64_t>(kMaxMillis)) return std::nullopt;
      return AskTime(Micros(static_cast<std::int64_t>(ms) * kMicrosPerMilli));
    }
    case json::value_t::number_float: {
      const double ms = value.get<double>();
      // Beyond the range (or not finite) the conversion would be undefined.
      if (!std::isfinite(ms) || std::fabs(ms) >= static_cast<double>(kMaxMillis)) {
        return std::nullopt;
      }
      return AskTime(Micros(std::llround(ms * static_cast<double>(kMicrosPerMilli))));
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

const AskDates& AskDates::milliseconds_since_1970() {
  static constexpr AskDates kDates{write_milliseconds, read_milliseconds};
  return kDates;
}

// Objects are built with their keys in sorted order, each put at the end of
// the map (nlohmann keeps an object's members sorted by key).
class ObjectWriter {
 public:
  ObjectWriter() : value_(json::value_t::object), members_(value_.get_ref<json::object_t&>()) {}
  template <class V>
  void put(const char* key, V&& v) {
    members_.emplace_hint(members_.end(), key, std::forward<V>(v));
  }
  template <class V>
  void put(const char* key, const std::optional<V>& v) {
    if (v) put(key, *v);
  }
  void time(const char* key, const std::optional<AskTime>& t, const AskDates& dates) {
    if (t) put(key, dates.write(*t));
  }
  json take() { return std::move(value_); }

 private:
  json value_;
  json::object_t& members_;
};

json ask_to_json(const AskScope& scope) {
  ObjectWriter w;
  w.put("spaceId", scope.space_id);
  w.put("spaceName", scope.space_name);
  return w.take();
}

json ask_to_json(const AskAttachment& a) {
  ObjectWriter w;
  w.put("isFolder", a.is_folder);
  w.put("name", a.name);
  w.put("nodeId", a.node_id);
  w.put("path", a.path);
  w.put("spaceId", a.space_id);
  w.put("spaceName", a.space_name);
  return w.take();
}

json ask_to_json(const AskStep& step, const AskDates& dates) {
  ObjectWriter w;
  w.put("detail", step.detail);
  w.time("ended", step.ended, dates);
  w.put("id", step.id);
  w.put("name", step.name);
  w.put("ok", step.ok);
  w.time("started", step.started, dates);
  w.put("stopped", step.stopped);
  w.put("summary", step.summary);
  return w.take();
}

json ask_to_json(const AskMessage& m, const AskDates& dates) {
  json steps(json::value_t::array);
  auto& list = steps.get_ref<json::array_t&>();
  list.reserve(m.steps.size());
  for (const AskStep& step : m.steps) {
    list.push_back(ask_to_json(step, dates));
  }
  ObjectWriter w;
  if (m.attachment) w.put("attachment", ask_to_json(*m.attachment));
  w.put("date", dates.write(m.date));
  w.put("error", m.error);
  w.put("errorDetail", m.error_detail);
  w.time("finished", m.finished, dates);
  w.put("id", m.id);
  w.put("remedy", m.remedy);
  w.put("role", m.role);
  w.put("steps", std::move(steps));
  w.put("stopped", m.stopped);
  w.put("text", m.text);
  return w.take();
}

std::expected<AskScope, AskJsonError> ask_scope_from_json(const json& value) {
  FieldReader r(value, "scope");
  AskScope scope;
  if (!r.is_object() || !r.text("spaceId", scope.space_id) ||
      !r.text("spaceName", scope.space_name)) {
    return r.error();
  }
  return scope;
}

std::expected<AskAttachment, AskJsonError> ask_attachment_from_json(const json& value) {
  FieldReader r(value, "attachment");
  AskAttachment a;
  if (!r.is_object() || !r.text("spaceId", a.space_id) || !r.text("nodeId", a.node_id) ||
      !r.text("name", a.name) || !r.text("spaceName", a.space_name) || !r.text("path", a.path) ||
      !r.flag("isFolder", a.is_folder)) {
    return r.error();
  }
  return a;
}

std::expected<AskStep, AskJsonError> ask_step_from_json(const json& value, const AskDates& dates) {
  FieldReader r(value, "step");
  AskStep s;
  if (!r.is_object() || !r.text("id", s.id) || !r.text("name", s.name) ||
      !r.text("summary", s.summary) || !r.flag("ok", s.ok) || !r.text("detail", s.detail) ||
      !r.time("started", s.started, dates) || !r.time("ended", s.ended, dates) ||
      !r.flag("stopped", s.stopped)) {
    return r.error();
  }
  return s;
}

std::expected<AskMessage, AskJsonError> ask_message_from_json(const json& value,
                                                              const AskDates& dates) {
  FieldReader r(value, "message");
  AskMessage m;
  if (!r.is_object() || !r.text("id", m.id) || !r.text("role", m.role) || !r.text("text", m.text)) {
    return r.error();
  }
  const json* steps = r.required("steps");
  if (steps == nullptr) return r.error();
  if (!steps->is_array()) {
    r.fail("steps", "not an array");
    return r.error();
  }
  m.steps.reserve(steps->size());
  for (std::size_t i = 0; i < steps->size(); ++i) {
    auto step = ask_step_from_json((*steps)[i], dates);
    if (!step) {
      r.fail_within("steps[" + std::to_string(i) + "]", step.error());
      return r.error();
    }
    m.steps.push_back(*std::move(step));
  }
  if (!r.time("date", m.date, dates) || !r.text("error", m.error) ||
      !r.text("errorDetail", m.error_detail) || !r.text("remedy", m.remedy) ||
      !r.time("finished", m.finished, dates) || !r.flag("stopped", m.stopped)) {
    return r.error();
  }
  if (const json* a = r.optional("attachment")) {
    auto attachment = ask_attachment_from_json(*a);
    if (!attachment) {
      r.fail_within("attachment", attachment.error());
      return r.error();
    }
    m.attachment = *std::move(attachment);
  }
  return m;
}

}  // namespace ostravane_app
