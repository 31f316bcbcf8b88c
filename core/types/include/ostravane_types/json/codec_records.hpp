/*
 * Reads and writes a described record by expanding its field list at compile time. Reading fills
 * Slots, one optional per field; settle() or left_off() then supplies the fields that may be
 * absent, and build() makes the record once no slot is empty. Keys of flattened members are
 * gathered from text and read after the object closes, while a parsed object is simply walked
 * again for them. Arrays give fields by position and are refused for a record with a flattened
 * member. Writing follows the description's order and asks is_sent() about the record's own
 * fields.
 */
#pragma once
// The codec of a record described with json_record: object and array forms,
// flattened members, presence classes and send rules.

#include "ostravane_types/json/codec_base.hpp"

namespace ostravane_types::json {

// ---- described records ------------------------------------------------------------------------

// A key and its value, gathered while reading a record with a flattened
// member: the value's place in the text, read later by the flattened
// record's fields.
struct Gathered {
  std::string key;
  // Both pointers refer to the reader's text, so an entry must not outlive it.
  const char* begin;
  const char* end;
  // Set once a flattened member claims the entry, so that a later member does not read it too.
  bool taken = false;
};

template <DescribedRecord T>
struct Codec<T> {
  using Info = RecordInfo<T>;
  // An index below N means the same field in the description, kKeys, kOwn, Slots and the seen
  // bits.
  static constexpr std::size_t N = Info::size;
  template <std::size_t I>
  using M = typename Info::template MemberT<I>;
  template <std::size_t I>
  static constexpr auto F = std::get<I>(Info::desc.fields);
  static constexpr bool kHasFlattened = Info::has_flattened;

  static constexpr std::array<std::string_view, N> kKeys = [] {
    std::array<std::string_view, N> k{};
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((k[I] = F<I>.presence == Presence::Flattened ? std::string_view() : F<I>.key), ...);
    }
    (std::make_index_sequence<N>{});
    return k;
  }();
  // Keeps the empty text that kKeys holds for a flattened member from matching an empty key in the
  // input.
  static constexpr std::array<bool, N> kOwn = [] {
    std::array<bool, N> o{};
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((o[I] = F<I>.presence != Presence::Flattened), ...);
    }
    (std::make_index_sequence<N>{});
    return o;
  }();

  template <std::size_t I>
  static constexpr bool nested_flattening() {
    // The branch must be chosen at compile time, because M<I> may be a plain type whose codec has
    // no kHasFlattened.
    if constexpr (F<I>.presence == Presence::Flattened)
      return Codec<M<I>>::kHasFlattened;
    else
      return false;
  }
  // read_gathered() settles and builds without a flattened step, so a nested flattened slot would
  // still be empty when build() dereferences it.
  static_assert(
      []<std::size_t... I>(std::index_sequence<I...>) {
        return (!nested_flattening<I>() && ...);
      }(std::make_index_sequence<N>{}),
      "a flattened record cannot itself have a flattened member");

  using Slots = decltype([]<std::size_t... I>(std::index_sequence<I...>) {
    // The outer optional tells whether the field was given, even where M<I> is itself optional:
    // null fills the slot, absence leaves it empty.
    return std::tuple<std::optional<M<I>>...>{};
  }(std::make_index_sequence<N>{}));

  static std::string expected() { return "struct " + std::string(Info::desc.name); }
  static std::string length_expected() {
    return expected() + " with " + std::to_string(N) + (N == 1 ? " element" : " elements");
  }

  // The index of the own field with this key, or N.
  static std::size_t find(std::string_view key) {
    for (std::size_t i = 0; i < N; ++i) {
      if (kOwn[i] && kKeys[i] == key) return i;
    }
    return N;
  }

  // Without a declared default the member is value-initialized, which gives 0, false or an empty
  // string for such types.
  template <std::size_t I>
  static M<I> default_of() {
    using D = typename Info::template FieldT<I>::default_type;
    if constexpr (std::is_same_v<D, NoDefault>)
      return M<I>{};
    else
      return M<I>(F<I>.default_value);
  }

  // The value pack is empty for text, where the reader itself holds the input, and is one parsed
  // value otherwise.
  template <std::size_t I, class R, class... V>
  static bool read_field(R& r, Slots& s, const V&... value) {
    if constexpr (F<I>.presence == Presence::Flattened) {
      // No caller picks this branch: find() skips flattened members, and their records have no
      // array form. It lets read_at() compile for every index.
      return false;
    } else {
      return Codec<M<I>>::read(r, value..., std::get<I>(s));
    }
  }

  template <class R, class... V>
  static bool read_at(std::size_t idx, R& r, Slots& s, const V&... value) {
    // Turns a run-time index into the matching template call. The comma with true stops the search
    // at idx whether or not the read succeeded, and ok carries the result. It stays false if no
    // index matches.
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      bool ok = false;
      (void)((idx == I && ((ok = read_field<I>(r, s, value...)), true)) || ...);
      return ok;
    }
    (std::make_index_sequence<N>{});
  }

  // After the object: the first absent required field (in declaration
  // order) fails; the others become nothing or their default.
  template <class R>
  static bool settle(R& r, Slots& s) {
    // The fold runs in order and stops at the first false, which decides the field that is
    // reported.
    return [&]<std::size_t... I>(std::index_sequence<I...>) { return (settle_one<I>(r, s) && ...); }
    (std::make_index_sequence<N>{});
  }
  template <std::size_t I, class R>
  static bool settle_one(R& r, Slots& s) {
    auto& slot = std::get<I>(s);
    if constexpr (F<I>.presence == Presence::Flattened) {
      // The slot stays empty here; the flattened step that runs after settle() fills it.
      return true;
    } else {
      if (slot) return true;
      if constexpr (F<I>.presence == Presence::Required) {
        return r.fail(missing_field_text(F<I>.key));
      } else if constexpr (F<I>.presence == Presence::Defaulted) {
        slot.emplace(default_of<I>());
        return true;
      } else {
        // The slot has to hold something even when the field is nothing, since build()
        // dereferences it.
        slot.emplace();
        return true;
      }
    }
  }

  // Made in place, each member moved once from its slot.
  static void build(Slots& s, std::optional<T>& out) {
    // Dereferences the slots without a check, so it may run only after settle() or left_off() and
    // any flattened step. The arguments follow the description, whose order therefore has to match
    // the order in which T is initialized.
    [&]<std::size_t... I>(std::index_sequence<I...>) { out.emplace(std::move(*std::get<I>(s))...); }
    (std::make_index_sequence<N>{});
  }

  // ---- from text

  static bool read(TextReader& r, std::optional<T>& out) {
    const int c = r.peek();
    if (c == '{') {
      if (!r.enter() || !read_object(r, out)) return false;
      r.leave();
      return true;
    }
    if constexpr (!kHasFlattened) {
      if (c == '[') {
        if (!r.enter() || !read_array(r, out)) return false;
        r.leave();
        return true;
      }
    }
    if (c == -1) return r.fail_eof_value();
    return r.invalid_type(expected());
  }

  static bool read_object(TextReader& r, std::optional<T>& out) {
    Slots s;
    // One bit per field index, so a field's index must stay below 64.
    std::uint64_t seen = 0;
    bool first = true;
    [[maybe_unused]] std::vector<Gathered> gathered;
    for (;;) {
      std::string_view key;
      const TextReader::Next k = r.next_key(first, key);
      if (k == TextReader::Next::Failed) return false;
      if (k == TextReader::Next::End) break;
      const std::size_t idx = find(key);
      if (idx < N) {
        const std::uint64_t bit = std::uint64_t{1} << idx;
        // Tested before the value is read. With a field id, {"id":1,"id":2} fails at the second
        // id, where a map would keep 2. A repeated unknown key is not refused here.
        if (seen & bit) return r.fail(duplicate_field_text(key));
        seen |= bit;
        if (!r.colon() || !read_at(idx, r, s)) return false;
      } else if constexpr (kHasFlattened) {
        std::string name(key);
        if (!r.colon()) return false;
        // The span starts right after the colon and ends after the skipped value. The value is
        // only measured now; its type is checked when a flattened member claims it.
        const char* begin = r.pos();
        if (!r.skip_value_budgeted()) return false;
        gathered.push_back(Gathered{std::move(name), begin, r.pos()});
      } else {
        // An unknown key is ignored, though its value must still be skipped successfully.
        if (!r.colon() || !r.skip_value()) return false;
      }
    }
    r.close();
    // Own fields are settled first, so a missing one is reported before any problem in a flattened
    // member.
    if (!settle(r, s)) return false;
    if constexpr (kHasFlattened) {
      if (!read_flattened(r, s, gathered)) return false;
    }
    build(s, out);
    return true;
  }

  // A field the array form ended before: nothing or its default where it
  // may be left off; false where it must be given.
  template <std::size_t I>
  static bool left_off(Slots& s) {
    if constexpr (F<I>.presence == Presence::OptionalTail) {
      std::get<I>(s).emplace();
      return true;
    } else if constexpr (F<I>.presence == Presence::Defaulted) {
      std::get<I>(s).emplace(default_of<I>());
      return true;
    } else {
      // Only OptionalTail and Defaulted fields may be missing from an array, even if an object
      // could do without the key.
      return false;
    }
  }

  template <std::size_t I>
  static bool array_step(TextReader& r, Slots& s, bool& first, bool& ended) {
    // ended carries over to the later steps, so the reader is not asked for another element once
    // the array is over.
    if (!ended) {
      const TextReader::Next k = r.next_element(first);
      if (k == TextReader::Next::Failed) return false;
      if (k == TextReader::Next::Item) return read_field<I>(r, s);
      ended = true;
    }
    // Take four fields of which the last two may be left off: [1,2] passes, while [1] ends at the
    // second field and fails with I = 1.
    if (left_off<I>(s)) return true;
    r.close();
    return r.fail(invalid_length_text(I, length_expected()));
  }

  static bool read_array(TextReader& r, std::optional<T>& out) {
    Slots s;
    bool first = true;
    bool ended = false;
    const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (array_step<I>(r, s, first, ended) && ...);
    }
    (std::make_index_sequence<N>{});
    if (!ok) return false;
    // An array that ended early has had its end seen and only needs closing. If all N fields were
    // read, nothing has looked for the end yet, and the branches below do.
    if (ended)
      r.close();
    else if (r.held_values()) {
      if (!end_held_array(r)) return false;
    } else if (!r.end_record_array()) {
      return false;
    }
    build(s, out);
    return true;
  }

  // After the last field of a held array form: any element left over is
  // counted and fails with "invalid length".
  static bool end_held_array(TextReader& r) {
    std::size_t extra = 0;
    // Starts false because the record's own elements came before, so the next one needs a
    // separator.
    bool first = false;
    for (;;) {
      const TextReader::Next k = r.next_element(first);
      if (k == TextReader::Next::Failed) return false;
      if (k == TextReader::Next::End) break;
      if (!r.skip_value()) return false;
      ++extra;
    }
    r.close();
    if (extra == 0) return true;
    // Three fields and [1,2,3,4,5] give extra = 2 and a reported length of 5.
    return r.fail(invalid_length_text(
        N + extra, std::to_string(N) + (N == 1 ? " element" : " elements") + " in sequence"));
  }

  // The flattened members, each from the gathered entries whose keys are
  // its fields.  Their errors are placed where the enclosing object ends.
  static bool read_flattened(TextReader& r, Slots& s, std::vector<Gathered>& gathered) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (flattened_one<I>(r, s, gathered) && ...);
    }
    (std::make_index_sequence<N>{});
  }
  template <std::size_t I>
  static bool flattened_one(TextReader& r, Slots& s, std::vector<Gathered>& gathered) {
    if constexpr (F<I>.presence == Presence::Flattened) {
      return Codec<M<I>>::read_gathered(r, gathered, std::get<I>(s));
    } else {
      return true;
    }
  }

  static bool read_gathered(TextReader& parent, std::vector<Gathered>& gathered,
                            std::optional<T>& out) {
    Slots s;
    std::uint64_t seen = 0;
    for (auto& entry : gathered) {
      // The first flattened member in description order that knows a key gets it; later ones pass
      // it over.
      if (entry.taken) continue;
      const std::size_t idx = find(entry.key);
      // A key that no member knows stays untaken and causes no error.
      if (idx == N) continue;
      entry.taken = true;
      const std::uint64_t bit = std::uint64_t{1} << idx;
      // A repeated key was gathered once for each time it occurred, and the member that owns it
      // refuses the second.
      if (seen & bit) return parent.fail(duplicate_field_text(entry.key));
      seen |= bit;
      // Reads the stored span while the parent is still inside its object, before leave(), and
      // hands on the parent's budget at that point.
      TextReader sub(parent.base(), entry.begin, entry.end, parent.budget());
      // Carried over so that enums and array forms inside the member follow the parent's rules.
      sub.set_held_values(parent.held_values());
      if (!read_at(idx, sub, s)) return parent.fail(sub.error().message);
    }
    if (!settle(parent, s)) return false;
    build(s, out);
    return true;
  }

  // ---- from a parsed value

  static bool read(ValueReader& r, const nlohmann::json& v, std::optional<T>& out) {
    if (v.is_object()) {
      Slots s;
      if (!r.enter() || !read_object_value(r, v.get_ref<const nlohmann::json::object_t&>(), s)) {
        return false;
      }
      r.leave();
      build(s, out);
      return true;
    }
    if constexpr (!kHasFlattened) {
      if (v.is_array()) {
        if (!r.enter() || !read_array_value(r, v.get_ref<const nlohmann::json::array_t&>(), out)) {
          return false;
        }
        r.leave();
        return true;
      }
    }
    return r.invalid_type(v, expected());
  }

  static bool read_object_value(ValueReader& r, const nlohmann::json::object_t& obj, Slots& s) {
    // Keys come in the object's sorted order, not the order of the original text, so with several
    // bad values the smallest key is the one reported.
    for (const auto& [key, value] : obj) {
      const std::size_t idx = find(key);
      if (idx < N) {
        if (!read_at(idx, r, s, value)) return false;
      } else if constexpr (kHasFlattened) {
        // Every other key may belong to a flattened member and is held to
        // the budget, as when reading text.
        if (!r.within_budget(value)) return false;
      }
    }
    if (!settle(r, s)) return false;
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (flattened_value<I>(r, obj, s) && ...);
    }
    (std::make_index_sequence<N>{});
  }
  template <std::size_t I>
  static bool flattened_value(ValueReader& r, const nlohmann::json::object_t& obj, Slots& s) {
    if constexpr (F<I>.presence == Presence::Flattened) {
      typename Codec<M<I>>::Slots inner;
      // The same object is walked again without enter(), since flattened fields sit at the
      // enclosing record's level. Keys the member does not know are ignored.
      if (!Codec<M<I>>::read_object_value(r, obj, inner)) return false;
      Codec<M<I>>::build(inner, std::get<I>(s));
    }
    return true;
  }

  static bool read_array_value(ValueReader& r, const nlohmann::json::array_t& arr,
                               std::optional<T>& out) {
    Slots s;
    const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (array_value_step<I>(r, arr, s) && ...);
    }
    (std::make_index_sequence<N>{});
    if (!ok) return false;
    // Checked after the fields, so a bad element among the first N is reported before a surplus
    // one.
    if (arr.size() > N) return r.fail(invalid_length_text(arr.size(), "fewer elements in array"));
    build(s, out);
    return true;
  }
  template <std::size_t I>
  static bool array_value_step(ValueReader& r, const nlohmann::json::array_t& arr, Slots& s) {
    if (I < arr.size()) return read_field<I>(r, s, arr[I]);
    if (left_off<I>(s)) return true;
    return r.fail(invalid_length_text(I, length_expected()));
  }

  // ---- writing

  template <std::size_t I>
  static bool is_sent(const M<I>& m) {
    // The rule is settled at compile time because the tests need different member types: an
    // optional, a bool, something with empty() or something with is_null().
    constexpr Sent sent = F<I>.sent;
    if constexpr (sent == Sent::WhenPresent) {
      return m.has_value();
    } else if constexpr (sent == Sent::WhenTrue) {
      return m;
    } else if constexpr (sent == Sent::WhenNotEmpty) {
      if constexpr (is_optional_v<M<I>>) {
        if constexpr (detail::HasEmpty<typename M<I>::value_type>::value) {
          // An optional holding an empty list is left out just like an absent one.
          return m.has_value() && !m->empty();
        } else {
          // The held type has no empty(), so presence alone decides.
          return m.has_value();
        }
      } else {
        return !m.empty();
      }
    } else if constexpr (sent == Sent::WhenNotNull) {
      return !m.is_null();
    } else {
      return true;
    }
  }

  static void write_fields(TextWriter& w, const T& v, bool& first) {
    // first is shared with flattened members, so commas stay right across the boundary. A field
    // that is not sent leaves it unchanged, and the next one sent still goes without a leading
    // comma if it is the first.
    [&]<std::size_t... I>(std::index_sequence<I...>) { (write_one<I>(w, v, first), ...); }
    (std::make_index_sequence<N>{});
  }
  template <std::size_t I>
  static void write_one(TextWriter& w, const T& v, bool& first) {
    const auto& m = v.*(Info::template FieldT<I>::member);
    if constexpr (F<I>.presence == Presence::Flattened) {
      // Written without braces, so the member's keys land in the enclosing object.
      Codec<M<I>>::write_fields(w, m, first);
    } else {
      if (!is_sent<I>(m)) return;
      if (!first) w.raw(',');
      first = false;
      w.key(F<I>.key);
      Codec<M<I>>::write(w, m);
    }
  }
  static void write(TextWriter& w, const T& v) {
    w.raw('{');
    bool first = true;
    write_fields(w, v, first);
    w.raw('}');
  }

  static void add_fields(nlohmann::json& obj, const T& v) {
    [&]<std::size_t... I>(std::index_sequence<I...>) { (add_one<I>(obj, v), ...); }
    (std::make_index_sequence<N>{});
  }
  template <std::size_t I>
  static void add_one(nlohmann::json& obj, const T& v) {
    const auto& m = v.*(Info::template FieldT<I>::member);
    if constexpr (F<I>.presence == Presence::Flattened) {
      Codec<M<I>>::add_fields(obj, m);
    } else {
      // Uses the same is_sent() test as the text form, so a field left out of one is left out of
      // the other.
      if (is_sent<I>(m)) obj[std::string(F<I>.key)] = Codec<M<I>>::to_value(m);
    }
  }
  static nlohmann::json to_value(const T& v) {
    nlohmann::json obj = nlohmann::json::object();
    add_fields(obj, v);
    return obj;
  }

  static bool valid_text(const T& v, std::string& bad) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (valid_one<I>(v, bad) && ...);
    }
    (std::make_index_sequence<N>{});
  }
  template <std::size_t I>
  static bool valid_one(const T& v, std::string& bad) {
    if (Codec<M<I>>::valid_text(v.*(Info::template FieldT<I>::member), bad)) return true;
    // The deepest record sets bad first and the outer ones keep it: bad text in field b of a
    // record held by field a reports b.
    if (bad.empty()) bad = F<I>.key;
    return false;
  }
};

}  // namespace ostravane_types::json
