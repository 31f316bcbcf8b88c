#pragma once
// Helpers shared by the model record tests: identifiers, a record's JSON with
// keys added, replaced or dropped, the outcome of reading it, and the case
// of a table of texts and what reading each gives.

#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ostravane_types/json.hpp"

namespace model_fixtures {

inline const std::string kSpace = "spc_01HZY3J5W6KQ9X8M2N4P7R0STV";
inline const std::string kNode = "nod_01HZY3J5W6KQ9X8M2N4P7R0STV";
inline const std::string kVersion = "ver_01HZY3J5W6KQ9X8M2N4P7R0STV";
inline const std::string kUser = "usr_01HZY3J5W6KQ9X8M2N4P7R0STV";
inline const std::string kDevice = "dev_01HZY3J5W6KQ9X8M2N4P7R0STV";
inline const std::string kNotification = "ntf_01HZY3J5W6KQ9X8M2N4P7R0STV";
inline const std::string kHash(64, 'c');

// A file node with the keys a node must have.
inline const nlohmann::json kNodeObj = {
    {"id", kNode}, {"space_id", kSpace}, {"name", "Cut.mov"}, {"kind", "file"},
    {"size", 10},  {"meta_rev", 3},      {"deleted", false},  {"mtime", "2024-03-05T14:07:09Z"}};

// `base` with the keys of `extra` set and the keys in `drop` removed.
inline nlohmann::json edited(nlohmann::json base,
                             const nlohmann::json& extra = nlohmann::json::object(),
                             std::initializer_list<std::string> drop = {}) {
  for (const auto& [k, v] : extra.items()) base[k] = v;
  for (const auto& k : drop) base.erase(k);
  return base;
}

// The same as compact text (keys in ascending order).
inline std::string with(nlohmann::json base, const nlohmann::json& extra = nlohmann::json::object(),
                        std::initializer_list<std::string> drop = {}) {
  return ostravane_types::json::dump(edited(std::move(base), extra, drop));
}

// "OK", or the read error's message without its position.
template <class T>
std::string outcome(std::string_view text) {
  auto r = ostravane_types::json::read<T>(text);
  return r ? std::string("OK") : r.error().message;
}

struct Case {
  std::string text;
  std::string expect;
};

}  // namespace model_fixtures
