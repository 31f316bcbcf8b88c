/*
 * Turns the JSON text of a sidecar into labelled rows for display. rows() checks the nesting
 * depth, parses, orders the fields by a list of known keys and formats each value through
 * display(), which hands nested objects to the indented printer. Text that is too deep, invalid or
 * not an object comes back whole as a single row without a label.
 */
#include "ostravane_app_files/sidecar_card.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace ostravane_app::SidecarCard {

namespace {

using nlohmann::json;

// Whether the text's arrays and objects nest deeper than `limit`: one pass
// over the bytes, strings skipped, before the document is read.
bool nests_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character, so that \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        // A stray closer can take the depth below zero; the parser stops at that same closer, so a
        // count that is too low afterwards lets nothing through.
        --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

std::string number_text(const json& value) {
  // True for signed and unsigned integers alike. Below, 3.0 becomes "3" while 2.5 stays "2.5".
  if (value.is_number_integer()) return value.dump();
  const double d = value.get<double>();
  // A whole number reads without its fraction, as far as a double holds
  // whole numbers exactly.
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9007199254740992.0) {
    return std::to_string(static_cast<long long>(d));
  }
  return value.dump();
}

void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

// JSON indented by two spaces, keys ascending (the object's own order),
// " : " between a key and its value.
void pretty(const json& value, int level, std::string& out) {
  if (value.is_object()) {
    if (value.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    bool first = true;
    for (const auto& [key, item] : value.items()) {
      if (!first) out += ",\n";
      first = false;
      // The first line of an item is indented here, by its container; the nested call indents just
      // the lines it starts itself.
      indent(out, level + 1);
      out += json(key).dump();
      out += " : ";
      pretty(item, level + 1, out);
    }
    out += "\n";
    indent(out, level);
    out += "}";
  } else if (value.is_array()) {
    if (value.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ",\n";
      first = false;
      indent(out, level + 1);
      pretty(item, level + 1, out);
    }
    out += "\n";
    indent(out, level);
    out += "]";
  } else if (value.is_number()) {
    out += number_text(value);
  } else {
    // Strings, booleans and null. The replace handler puts a substitute character for invalid
    // UTF-8 where dump would otherwise throw.
    out += value.dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

int key_rank(std::string_view key) {
  const auto found = std::ranges::find(key_order, key);
  // Keys not listed share one rank past the end, which puts them after the listed ones.
  return found == key_order.end() ? static_cast<int>(key_order.size())
                                  : static_cast<int>(found - key_order.begin());
}

}  // namespace

std::string title(std::string_view namespace_) {
  for (const auto& [name, text] : titles) {
    if (name == namespace_) return std::string(text);
  }
  // A namespace without a title is shown under its own name.
  return std::string(namespace_);
}

std::string display(const json& value) {
  switch (value.type()) {
    case json::value_t::string:
      return value.get_ref<const std::string&>();
    case json::value_t::array: {
      std::string out;
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ", ";
        first = false;
        // Nested arrays flatten into one line: ["a", ["b", true]] gives "a, b, 1". An empty array
        // gives an empty string.
        out += display(item);
      }
      return out;
    }
    case json::value_t::boolean:
      return value.get<bool>() ? "1" : "0";
    case json::value_t::null:
      return "\u2014";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return number_text(value);
    default: {
      std::string out;
      pretty(value, 0, out);
      return out;
    }
  }
}

std::vector<Row> rows(std::string_view text) {
  const std::vector<Row> unreadable{{std::string(), std::string(text)}};
  // Comes before parsing and formatting: display and pretty call themselves once per level, so the
  // limit also bounds their stack use.
  if (nests_deeper_than(text, kMaxDepth)) return unreadable;
  // The false turns exceptions off; bad input gives a discarded value, tested next.
  const json document = json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return unreadable;
  std::vector<std::pair<const std::string*, const json*>> fields;
  fields.reserve(document.size());
  for (auto it = document.begin(); it != document.end(); ++it) {
    // Pointers into document, which is const and outlives fields, so sorting moves no JSON values.
    fields.emplace_back(&it.key(), &it.value());
  }
  // The object's own order is ascending already: a stable sort by rank
  // keeps it among the keys not listed.
  std::ranges::stable_sort(fields, {}, [](const auto& field) { return key_rank(*field.first); });
  std::vector<Row> out;
  out.reserve(fields.size());
  for (const auto& [key, value] : fields) {
    std::string label = *key;
    // Done after sorting, since key_rank needs the raw key: "frame_rate" is shown as "frame rate".
    std::ranges::replace(label, '_', ' ');
    out.emplace_back(std::move(label), display(*value));
  }
  return out;
}

}  // namespace ostravane_app::SidecarCard
