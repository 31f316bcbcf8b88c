/*
 * Turns lists of clipboard entries into JSON text and back, and replaces the history file with
 * such text. Both encoders build one array through the same per-entry function and dump it the
 * same way, so a plain list and a shared one give the same bytes. Both saves pass that text to one
 * write routine, which works on a temporary file until the final rename. Decoding checks each
 * object before it is added and returns at the first fault, dropping the entries read so far.
 * Nothing is kept between calls.
 */
#include "ostravane_app_clipboard/clip_json.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "ostravane_platform/fs.hpp"

namespace ostravane_app {

namespace {

using ostravane_types::CoreError;
using Json = nlohmann::json;

struct KindName {
  ClipEntry::Kind kind;
  std::string_view name;
};
// Read in both directions: a kind needs its row here both to be written under its own name and to
// be accepted when decoded.
constexpr KindName kKinds[] = {
    {ClipEntry::Kind::text, "text"},
    {ClipEntry::Kind::link, "link"},
    {ClipEntry::Kind::image, "image"},
    {ClipEntry::Kind::files, "files"},
};

// Gives a bare unexpected, which converts to whatever Result the caller returns.
std::unexpected<CoreError> fault(const std::string& what) {
  return std::unexpected(CoreError::invalid_request("clipboard history: " + what));
}

// The value under `key`, when it is there and not null.
const Json* field(const Json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Writes `data` to `path` through a temporary file of its folder that then
// replaces it; the file is its owner's alone.
ostravane_types::Result<void> write_atomically(const std::filesystem::path& path,
                                               std::string_view data) {
  // The temporary file sits beside its target because rename cannot cross file systems. mkstemp
  // overwrites the six X's in place, so from here on `temp` holds the real name that rename and
  // unlink need.
  std::string temp = (path.parent_path() / (path.filename().string() + ".XXXXXX")).string();
  ostravane_platform::fs::UniqueFd fd(::mkstemp(temp.data()));  // made 0600
  if (fd.get() < 0) {
    return std::unexpected(ostravane_types::CoreError::other("cannot make " + temp));
  }
  // Each later step runs only while `done` holds, so the first error is the one returned and one
  // cleanup serves them all.
  auto done = ostravane_platform::fs::write_all(fd.get(), data);
  // Synced before the rename, so that a crash does not leave the final name on contents that never
  // reached the disk.
  if (done) done = ostravane_platform::fs::full_sync(fd.get());
  if (done && ::fchmod(fd.get(), ostravane_platform::fs::kPrivateFileMode) != 0) {
    done = std::unexpected(ostravane_types::CoreError::other("cannot set the mode of " + temp));
  }
  if (done && ::rename(temp.c_str(), path.c_str()) != 0) {
    done = std::unexpected(ostravane_types::CoreError::other("cannot replace " + path.string()));
  }
  // The old file is untouched when a step up to the rename fails; only the temporary one has to
  // go.
  if (!done) {
    ::unlink(temp.c_str());
    return done;
  }
  (void)ostravane_platform::fs::sync_dir(path.parent_path());
  // A failed folder sync is not reported, as the new file is already in place.
  return {};
}

}  // namespace

std::string_view kind_name(ClipEntry::Kind kind) {
  for (const auto& k : kKinds) {
    if (k.kind == kind) return k.name;
  }
  // Reached only by a value without a row in the table.
  return "text";
}

std::optional<ClipEntry::Kind> kind_from_name(std::string_view name) {
  for (const auto& k : kKinds) {
    if (k.name == name) return k.kind;
  }
  return std::nullopt;
}

namespace {

// A field that is set but empty still gets its key: an empty file list is written as [] and
// decodes to an empty list, not to none.
Json encode_entry(const ClipEntry& e) {
  Json o = Json::object();
  o["id"] = e.id;
  o["kind"] = kind_name(e.kind);
  if (e.text) o["text"] = *e.text;
  if (e.files) {
    Json files = Json::array();
    for (const auto& path : *e.files) files.push_back(path.string());
    o["files"] = std::move(files);
  }
  if (e.image) o["image"] = *e.image;
  if (e.image_width) o["imageWidth"] = *e.image_width;
  if (e.image_height) o["imageHeight"] = *e.image_height;
  if (e.app_name) o["appName"] = *e.app_name;
  if (e.app_bundle) o["appBundle"] = *e.app_bundle;
  o["date"] = e.date;
  o["pinned"] = e.pinned;
  return o;
}

// A text with invalid UTF-8 does not come back unchanged, since U+FFFD is written in place of the
// bad bytes.
std::string dump(const Json& array) {
  // Invalid UTF-8 (a pasteboard's bytes) is replaced, never thrown on.
  return array.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string encode_history(const std::vector<ClipEntry>& entries) {
  Json array = Json::array();
  for (const auto& e : entries) array.push_back(encode_entry(e));
  return dump(array);
}

// The pointers are followed unchecked, so none may be null.
std::string encode_history(const SharedEntries& entries) {
  Json array = Json::array();
  for (const auto& e : entries) array.push_back(encode_entry(*e));
  return dump(array);
}

// Order is kept, and "[]" gives an empty list. Unknown keys are ignored, and a kind is not checked
// against the fields present: a "files" entry without "files" decodes.
ostravane_types::Result<std::vector<ClipEntry>> decode_history(std::string_view text) {
  // With exceptions off, a parse failure yields a discarded value; empty text ends there too.
  Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded()) return fault("not JSON");
  if (!json.is_array()) return fault("not an array");
  std::vector<ClipEntry> out;
  out.reserve(json.size());
  for (const Json& o : json) {
    if (!o.is_object()) return fault("an entry is not an object");
    ClipEntry e;
    const Json* id = field(o, "id");
    const Json* kind = field(o, "kind");
    const Json* date = field(o, "date");
    const Json* pinned = field(o, "pinned");
    if (!id || !id->is_string()) return fault("an entry has no id");
    if (!kind || !kind->is_string()) return fault("an entry has no kind");
    if (!date || !date->is_number()) return fault("an entry has no date");
    if (!pinned || !pinned->is_boolean()) return fault("an entry has no pinned");
    e.id = id->get<std::string>();
    const auto k = kind_from_name(kind->get<std::string>());
    if (!k) return fault("an entry's kind is unknown");
    e.kind = *k;
    e.date = date->get<double>();
    e.pinned = pinned->get<bool>();
    // True also when the key is absent, which leaves the optional unset; false only for a value of
    // another type.
    auto text_of = [&](const char* key, std::optional<std::string>& to) {
      const Json* v = field(o, key);
      if (!v) return true;
      if (!v->is_string()) return false;
      to = v->get<std::string>();
      return true;
    };
    // A width of 1280 is taken, but 1280.0 parses as a floating-point number and is refused.
    auto integer_of = [&](const char* key, std::optional<std::int64_t>& to) {
      const Json* v = field(o, key);
      if (!v) return true;
      if (!v->is_number_integer()) return false;
      to = v->get<std::int64_t>();
      return true;
    };
    if (!text_of("text", e.text) || !text_of("image", e.image) || !text_of("appName", e.app_name) ||
        !text_of("appBundle", e.app_bundle) || !integer_of("imageWidth", e.image_width) ||
        !integer_of("imageHeight", e.image_height)) {
      return fault("an entry's field has the wrong type");
    }
    if (const Json* files = field(o, "files")) {
      if (!files->is_array()) return fault("an entry's files are not a list");
      std::vector<std::filesystem::path> paths;
      for (const Json& path : *files) {
        if (!path.is_string()) return fault("an entry's file is not a text");
        paths.emplace_back(path.get<std::string>());
      }
      e.files = std::move(paths);
    }
    out.push_back(std::move(e));
  }
  return out;
}

// The whole text is built in memory before the disk is touched.
ostravane_types::Result<void> save_history_file(const std::filesystem::path& file,
                                                const std::vector<ClipEntry>& entries) {
  return write_atomically(file, encode_history(entries));
}

ostravane_types::Result<void> save_history_file(const std::filesystem::path& file,
                                                const SharedEntries& entries) {
  return write_atomically(file, encode_history(entries));
}

}  // namespace ostravane_app
