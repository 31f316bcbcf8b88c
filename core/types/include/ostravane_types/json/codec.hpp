#pragma once
// Codec<T>: how one type is read from JSON text, read from a parsed value,
// written as compact text, written into a nlohmann::json value, and checked
// for text that is not UTF-8.  Records and enums get theirs from their
// descriptions (describe.hpp); the value types of the model have theirs here.
//
// Every codec has:
//   static std::string expected();  // "u64", "a string", "struct NodeInfo"
//   static bool read(TextReader&, std::optional<T>& out);
//   static bool read(ValueReader&, const nlohmann::json&, std::optional<T>& out);
//   static void write(TextWriter&, const T&);
//   static nlohmann::json to_value(const T&);
//   static bool valid_text(const T&, std::string& bad_key);

#include "ostravane_types/json/codec_base.hpp"
#include "ostravane_types/json/codec_containers.hpp"
#include "ostravane_types/json/codec_enums.hpp"
#include "ostravane_types/json/codec_records.hpp"
#include "ostravane_types/json/codec_scalars.hpp"
