#pragma once
// Compact JSON text: the writer that records and request bodies are written
// with.  Writing never fails and never throws: text that is not valid UTF-8
// (which the core refuses where such text enters, see require_utf8) is
// written with each bad byte replaced by U+FFFD.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ostravane_types::json {

// The shortest text that reads back as the same double, laid out as the
// service's own writer does: "5.0", "0.1", "1e-7", "1.8446744073709552e19".
// Only for finite values.
std::string format_double(double v);
std::string format_float(float v);

class TextWriter {
 public:
  explicit TextWriter(std::string& out) : out_(out) {}

  void raw(char c) { out_ += c; }
  void raw(std::string_view s) { out_ += s; }
  void null() { out_ += "null"; }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  // Not finite: null.
  void f64(double v);
  void f32(float v);
  // Quoted, with '"', '\\' and control characters escaped.
  void string(std::string_view s);
  // A key and its colon.
  void key(std::string_view k) {
    string(k);
    out_ += ':';
  }
  // A parsed value; object keys come out in the value's order, which for
  // nlohmann::json is ascending byte order.
  void value(const nlohmann::json& v);

 private:
  std::string& out_;
};

}  // namespace ostravane_types::json
