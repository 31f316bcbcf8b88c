#pragma once
// The pull reader over JSON text that every typed reader drives, and the
// reader over an already parsed nlohmann::json value.
//
// The text reader makes one pass over one contiguous buffer.  It keeps a
// nesting budget of 128: every array or object entered takes one unit and
// gives it back on leaving, so 127 levels read and the 128th fails with
// "recursion limit exceeded".  The first error is kept with its position
// (worked out only when the error is taken) and every call after it fails.
// Error texts and positions follow one convention throughout: an error about
// something already read is placed after it, an error about the next byte is
// placed at that byte.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostravane_types/json/error.hpp"

namespace ostravane_types::json {

inline constexpr int kNestingBudget = 128;

// A JSON number as written: an integer that fits in 64 bits, or a float.
struct Number {
  enum class Kind : unsigned char { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;  // Unsigned
  std::int64_t i = 0;   // Signed (a number written with a minus sign)
  double f = 0;         // Float
};

// What a value was, for "invalid type" and "invalid value" messages:
// "integer `5`", "floating point `1.5`", "string \"x\"", "boolean `true`",
// "null", "sequence", "map".
std::string describe(const Number& n);
std::string describe(const nlohmann::json& v);
std::string describe_string(std::string_view s);

std::string invalid_type_text(std::string_view unexpected, std::string_view expected);
std::string invalid_value_text(std::string_view unexpected, std::string_view expected);
std::string invalid_length_text(std::size_t len, std::string_view expected);
std::string missing_field_text(std::string_view key);
std::string duplicate_field_text(std::string_view key);
// "unknown variant `{}`, expected {}" with the values listed as
// "`a`", "`a` or `b`" or "one of `a`, `b`, `c`".
std::string unknown_variant_text(std::string_view text, const std::string_view* values,
                                 std::size_t count);

class TextReader {
 public:
  explicit TextReader(std::string_view text)
      : base_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}
  // A reader over the part [begin, end) of a text that starts at `base`,
  // with the given nesting budget left (for values gathered earlier).
  TextReader(const char* base, const char* begin, const char* end, int budget)
      : base_(base), p_(begin), end_(end), budget_(budget) {}

  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Skips space, tab, line feed and carriage return (nothing else); gives the
  // next byte, or -1 at the end of the text.
  int peek() {
    while (p_ != end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++p_;
    }
    return -1;
  }
  void bump() { ++p_; }
  const char* pos() const { return p_; }
  const char* base() const { return base_; }
  int budget() const { return budget_; }

  // ---- errors; each returns false so that callers can `return r.fail(...)`.
  // At the current position (after what was consumed).
  bool fail(std::string message);
  // At the next byte.
  bool fail_next(std::string message);
  // The value that starts here is not what `expected` names: reads a scalar
  // to describe it, then fails with "invalid type: ..., expected ...".
  bool invalid_type(std::string_view expected);
  bool fail_eof_value() { return fail_next("EOF while parsing a value"); }
  bool failed() const { return failed_; }
  // The error with its line and column.
  Error error() const;

  // Whether this reader reads values held for a tagged union (see
  // json/tagged.hpp).  Those read as held content does: an enum's object
  // form may give an empty object where it otherwise wants null
  // ({"share.opened": {}}), and a record's array form with elements left
  // over fails with "invalid length" rather than "trailing characters".
  // Off by default.
  bool held_values() const { return held_values_; }
  void set_held_values(bool on) { held_values_ = on; }

  // ---- nesting: at "[" or "{", takes a unit of the budget and consumes it.
  bool enter() {
    if (--budget_ == 0) return fail_next("recursion limit exceeded");
    ++p_;
    return true;
  }
  void leave() { ++budget_; }

  // What comes next inside an array or object.
  enum class Next {
    Item,    // an element (its separator consumed), or a key (read)
    End,     // the closing bracket, not consumed
    Failed,  // an error, recorded in the reader
  };
  // ---- arrays, after enter().
  Next next_element(bool& first);
  // After the last element a record's array form takes: "]" must follow.
  bool end_record_array();
  // ---- objects, after enter().  The key stays valid until the next string
  // is read.
  Next next_key(bool& first, std::string_view& key);
  bool colon();
  // Consumes the closing bracket that next_element/next_key announced.
  void close() {
    peek();
    ++p_;
  }

  // ---- scalars
  // At '"': the string's text with escapes decoded.  The view points into the
  // input or into a scratch buffer; it stays valid until the next string.
  bool string(std::string_view& out);
  // At '-' or a digit.
  bool number(Number& out);
  // After the first letter of a literal: the rest of it ("ull", "rue", "alse").
  bool literal(std::string_view rest);

  // ---- whole values
  // Skips one value of any depth without using the budget (and without
  // recursion), checking that it is well-formed JSON.
  bool skip_value() { return skip(false); }
  // The same, but each array or object takes a unit of the budget.
  bool skip_value_budgeted() { return skip(true); }
  // One value of any kind into a nlohmann::json; a key given twice in an
  // object keeps its last value.
  bool value(nlohmann::json& out);

  // After the whole value: only whitespace may follow.
  bool finish();

 private:
  bool skip(bool budgeted);
  // At '-' or a digit: consumes one number, checking only its form.  `sig`
  // holds its digits when it is an integer of at most 64 bits; `is_float` is
  // set for a fraction, an exponent or more digits than that.
  bool number_syntax(std::uint64_t& sig, bool& is_float);
  bool string_slow(const char* start, std::string_view& out);
  bool escape();

  const char* base_;
  const char* p_;
  const char* end_;
  int budget_ = kNestingBudget;
  bool failed_ = false;
  bool held_values_ = false;
  std::size_t error_offset_ = 0;
  std::string error_message_;
  std::string scratch_;
  std::vector<char> stack_;
};

// Reads typed values out of a parsed value.  Errors carry no position.
// Nesting is counted as by the text reader: every array or object entered
// takes a unit of the same budget, so a value read 127 levels deep is read
// and the 128th level fails with "recursion limit exceeded".
class ValueReader {
 public:
  ValueReader() = default;
  // A reader with the given nesting budget left (for values read apart from
  // the reader they belong to).
  explicit ValueReader(int budget) : budget_(budget) {}

  ValueReader(const ValueReader&) = delete;
  ValueReader& operator=(const ValueReader&) = delete;

  bool fail(std::string message) {
    if (!failed_) {
      failed_ = true;
      message_ = std::move(message);
    }
    return false;
  }
  bool invalid_type(const nlohmann::json& v, std::string_view expected) {
    return fail(invalid_type_text(describe(v), expected));
  }
  bool failed() const { return failed_; }
  Error error() const { return Error{message_, 0, 0}; }
  // As TextReader::held_values.
  bool held_values() const { return held_values_; }
  void set_held_values(bool on) { held_values_ = on; }

  // ---- nesting: on entering an array or object, takes a unit of the budget.
  bool enter() {
    if (--budget_ == 0) return fail("recursion limit exceeded");
    return true;
  }
  void leave() { ++budget_; }
  int budget() const { return budget_; }
  // Whether the arrays and objects within a free value, taken as if entered,
  // stay within the budget left; fails with "recursion limit exceeded"
  // otherwise.  Walks the value with a stack of its own, so that a value of
  // any depth can be checked before it is copied.
  bool within_budget(const nlohmann::json& v);

 private:
  bool failed_ = false;
  bool held_values_ = false;
  int budget_ = kNestingBudget;
  std::string message_;
};

// The number a parsed value holds, classified as the text reader would
// (a non-negative integer is Unsigned whatever its stored type).
bool number_of(const nlohmann::json& v, Number& out);

}  // namespace ostravane_types::json
