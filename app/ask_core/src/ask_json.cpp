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
  // Keeps a reference to the object and a view of the name, so both must outlive the reader.
  FieldReader(const json& object, std::string_view record) : object_(object), record_(record) {}

  bool is_object() {
    // The readers below check this first: find() on a value that is no object gives end(), so the
    // error would speak of a missing key instead.
    if (object_.is_object()) {
      return true;
    }
    fail("", "not an object");
    return false;
  }

  // A required field of type T, or an optional one (missing or null:
  // absent).
  bool text(const char* key, std::string& out) {
    // The type of out picks the overload: a plain string makes the key required, an optional one
    // lets it be absent. A null under a required key is found and fails the type test, as "not a
    // string" rather than "missing".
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
    // The dates object decides which JSON values are times, so the type is not tested here.
    std::optional<AskTime> t = dates.read(*v);
    if (!t) return fail(key, "not a date");
    out = *t;
    return true;
  }
  bool text(const char* key, std::optional<std::string>& out) {
    const json* v = optional(key);
    // Absence is a success and leaves out as it was, so the caller must pass a field that starts
    // empty.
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

  // Gives false so that a caller can return it at once and the || chains below stop there; the
  // message therefore names the first failing field in the order of the checks. With record "step"
  // and key "id" it reads "step.id: missing". An empty key leaves out the dot, as in "step: not an
  // object".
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
    // Puts the outer path before the nested message, as in "message.steps[2] step.id: missing".
    error_ = AskJsonError{std::string(record_) + "." + std::string(key) + " " + nested.message};
    return false;
  }

  // Converts to the std::expected of each function below, whatever its record type. Call it only
  // after a failure was noted, as nothing here checks that one was.
  std::unexpected<AskJsonError> error() const { return std::unexpected(error_); }

 private:
  const json& object_;
  std::string_view record_;
  AskJsonError error_;
};

constexpr std::int64_t kMicrosPerMilli = 1000;

// Whole milliseconds are written as an integer and others as a fraction: 2000 microseconds give 2,
// and 1500 give 1.5.
json write_milliseconds(AskTime time) {
  const std::int64_t micros = time.time_since_epoch().count();
  if (micros % kMicrosPerMilli == 0) {
    return json(micros / kMicrosPerMilli);
  }
  return json(static_cast<double>(micros) / static_cast<double>(kMicrosPerMilli));
}

std::optional<AskTime> read_milliseconds(const json& value) {
  // The largest count of milliseconds whose microseconds still fit in 64 signed bits. Without this
  // limit the multiplications below could overflow.
  constexpr std::int64_t kMaxMillis = std::numeric_limits<std::int64_t>::max() / kMicrosPerMilli;
  using Micros = std::chrono::microseconds;
  switch (value.type()) {
    // The library's parser stores a negative integer as signed and any other as unsigned, so both
    // kinds have to be read.
    case json::value_t::number_integer: {
      const auto ms = value.get<std::int64_t>();
      if (ms > kMaxMillis || ms < -kMaxMillis) return std::nullopt;
      return AskTime(Micros(ms * kMicrosPerMilli));
    }
    case json::value_t::number_unsigned: {
      const auto ms = value.get<std::uint64_t>();
      // Compared as unsigned, before the cast: a value above the signed range would turn negative
      // and slip under the limit.
      if (ms > static_cast<std::uint64_t>(kMaxMillis)) return std::nullopt;
      return AskTime(Micros(static_cast<std::int64_t>(ms) * kMicrosPerMilli));
    }
    case json::value_t::number_float: {
      const double ms = value.get<double>();
      // Beyond the range (or not finite) the conversion would be undefined.
      if (!std::isfinite(ms) || std::fabs(ms) >= static_cast<double>(kMaxMillis)) {
        return std::nullopt;
      }
      // Rounds instead of truncating, because a fraction such as 1.001 has no exact double and its
      // product may fall just below the whole microsecond.
      return AskTime(Micros(std::llround(ms * static_cast<double>(kMicrosPerMilli))));
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

const AskDates& AskDates::milliseconds_since_1970() {
  // The two functions are a pair: each form that the writer produces, integer or fraction, needs
  // its case in the reader, so change them together. The object is static, so the reference stays
  // valid after the return.
  static constexpr AskDates kDates{write_milliseconds, read_milliseconds};
  return kDates;
}

json ask_to_json(const AskScope& scope) {
  // Starting from an object makes a scope without fields {} and not null, which
  // ask_scope_from_json would refuse. Absent fields are left out, and the reader takes that for
  // absent.
  json j = json::object();
  if (scope.space_id) j["spaceId"] = *scope.space_id;
  if (scope.space_name) j["spaceName"] = *scope.space_name;
  return j;
}

json ask_to_json(const AskAttachment& a) {
  return json{{"spaceId", a.space_id},     {"nodeId", a.node_id}, {"name", a.name},
              {"spaceName", a.space_name}, {"path", a.path},      {"isFolder", a.is_folder}};
}

json ask_to_json(const AskStep& step, const AskDates& dates) {
  json j{{"id", step.id}, {"name", step.name}, {"summary", step.summary}};
  // Tests whether there is a value, not the value itself, so a false is written and stays distinct
  // from absent.
  if (step.ok) j["ok"] = *step.ok;
  if (step.detail) j["detail"] = *step.detail;
  if (step.started) j["started"] = dates.write(*step.started);
  if (step.ended) j["ended"] = dates.write(*step.ended);
  if (step.stopped) j["stopped"] = *step.stopped;
  return j;
}

json ask_to_json(const AskMessage& m, const AskDates& dates) {
  json steps = json::array();
  // The json class has no reserve() of its own, so the array inside it is reached for this.
  steps.get_ref<json::array_t&>().reserve(m.steps.size());
  for (const AskStep& step : m.steps) {
    steps.push_back(ask_to_json(step, dates));
  }
  // These five keys are written in each case, steps even when it is empty, because the reader
  // requires them.
  json j{{"id", m.id},
         {"role", m.role},
         {"text", m.text},
         {"steps", std::move(steps)},
         {"date", dates.write(m.date)}};
  if (m.error) j["error"] = *m.error;
  if (m.error_detail) j["errorDetail"] = *m.error_detail;
  if (m.remedy) j["remedy"] = *m.remedy;
  if (m.finished) j["finished"] = dates.write(*m.finished);
  if (m.stopped) j["stopped"] = *m.stopped;
  if (m.attachment) j["attachment"] = ask_to_json(*m.attachment);
  return j;
}

// Keys other than the two read here are ignored, and {} gives a scope with neither field.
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

// The types of AskStep's fields choose between required and optional through the overloads, so
// making a field optional in the record also loosens the reading here.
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

// One bad step or attachment fails the whole message; no partly read record is returned. The error
// names the first failure in the order id, role, text, steps, date and then the optional fields.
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
  // A null counts as no attachment, but one that is present must be valid in full.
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
