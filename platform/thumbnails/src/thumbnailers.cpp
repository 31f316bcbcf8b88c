/*
 * Finds the thumbnailer entries that handle given MIME types and turns their Exec lines into
 * argument lists. for_types walks the folders from data_folders in order and has read_entry parse
 * each candidate, which in turn hands the Exec text to split_exec. fill is a separate, later step:
 * it works on arguments that are already split, so a path with spaces stays within one argument.
 * Nothing is cached, so each search reads the environment and the files again.
 */
#include "thumbnailers.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace ostravane_platform::thumbnailers {
namespace {

// An entry larger than this is not a thumbnailer entry.
constexpr std::uintmax_t kMaxEntryBytes = 64 * 1024;

std::vector<std::filesystem::path> data_folders() {
  std::vector<std::filesystem::path> out;
  const char* home = std::getenv("XDG_DATA_HOME");
  // A relative or empty XDG_DATA_HOME counts as unset and falls through to HOME; with neither
  // usable, only the XDG_DATA_DIRS folders are searched.
  if (home != nullptr && *home == '/') {
    out.emplace_back(home);
  } else if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
    out.emplace_back(std::filesystem::path(h) / ".local/share");
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = (dirs != nullptr && *dirs != '\0') ? dirs : "/usr/local/share:/usr/share";
  std::stringstream stream(list);
  for (std::string item; std::getline(stream, item, ':');) {
    // Empty and relative items are skipped: "/a::b" yields only /a.
    if (!item.empty() && item.front() == '/') out.emplace_back(item);
  }
  return out;
}

std::string trim(std::string s) {
  // getline has already removed the newline, so the carriage return here is what a CRLF file
  // leaves behind.
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

std::optional<Entry> read_entry(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size > kMaxEntryBytes) return std::nullopt;
  std::ifstream in(file);
  if (!in) return std::nullopt;
  Entry entry;
  entry.file = file;
  bool in_group = false;
  // Kept as raw text until the whole file is read, so the last Exec in the group is the one that
  // gets split.
  std::string exec;
  for (std::string line; std::getline(in, line);) {
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other group header turns reading off, so an Exec under a different group is ignored.
      in_group = line == "[Thumbnailer Entry]";
      continue;
    }
    if (!in_group) continue;
    // Only the first '=' separates, so the value may contain more of them.
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = trim(line.substr(0, equals));
    const std::string value = trim(line.substr(equals + 1));
    if (key == "TryExec") {
      // Kept as text for the caller; for_types does not filter on it.
      entry.try_exec = value;
    } else if (key == "Exec") {
      exec = value;
    } else if (key == "MimeType") {
      // "image/png;image/jpeg;" gives two types, with nothing added for the closing semicolon. A
      // second MimeType line adds to the list instead of replacing it.
      std::stringstream types(value);
      for (std::string t; std::getline(types, t, ';');) {
        if (!t.empty()) entry.mime_types.push_back(trim(t));
      }
    }
  }
  auto args = split_exec(exec);
  // A missing Exec splits into an empty list and is refused here, so a returned entry has at least
  // one argument, the program.
  if (!args || args->empty()) return std::nullopt;
  entry.exec = std::move(*args);
  return entry;
}

}  // namespace

std::vector<Entry> for_types(const std::vector<std::string>& mime_types) {
  std::vector<Entry> out;
  std::set<std::string> names;  // an entry's file name in an earlier folder shadows later ones
  for (const auto& folder : data_folders()) {
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    // With the error code, a folder that does not exist gives an empty loop instead of an
    // exception.
    for (const auto& item : std::filesystem::directory_iterator(folder / "thumbnailers", ec)) {
      if (item.path().extension() == ".thumbnailer") files.push_back(item.path());
    }
    // Directory order is unspecified; sorting keeps the result order the same from run to run.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      // The name is claimed before the file is read, so an unreadable or unsuitable entry still
      // shadows its namesakes in later folders.
      if (!names.insert(file.filename().string()).second) continue;
      auto entry = read_entry(file);
      if (!entry) continue;
      const bool applies = std::any_of(
          entry->mime_types.begin(), entry->mime_types.end(), [&](const std::string& t) {
            return std::find(mime_types.begin(), mime_types.end(), t) != mime_types.end();
          });
      if (applies) out.push_back(std::move(*entry));
    }
  }
  return out;
}

std::optional<std::vector<std::string>> split_exec(const std::string& value) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  // Tells an empty quoted argument from no argument at all: a "" b gives three arguments, while
  // repeated spaces add none.
  bool have = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted) {
      if (c == '\\' && i + 1 < value.size()) {
        current += value[++i];
      } else if (c == '"') {
        // Closing a quote does not end the argument: a"b c"d becomes the single argument ab cd.
        quoted = false;
      } else {
        current += c;
      }
    } else if (c == '"') {
      quoted = true;
      have = true;
    } else if (c == ' ' || c == '\t') {
      if (have) out.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next argument is
      // gathered.
      current.clear();
      have = false;
    } else {
      current += c;
      have = true;
    }
  }
  if (quoted) return std::nullopt;
  if (have) out.push_back(std::move(current));
  return out;
}

std::vector<std::string> fill(const std::vector<std::string>& exec, const std::string& input,
                              const std::string& uri, const std::string& output, int size) {
  std::vector<std::string> out;
  for (const auto& arg : exec) {
    std::string filled;
    for (std::size_t i = 0; i < arg.size(); ++i) {
      // A percent sign at the very end has no code after it and is kept as it is.
      if (arg[i] != '%' || i + 1 == arg.size()) {
        filled += arg[i];
        continue;
      }
      // The code character is consumed together with its percent sign, so "%%i" gives the text
      // "%i" and not the input path. Inserted values are not scanned again, so a path containing
      // "%o" stays intact.
      switch (arg[++i]) {
        case 'i':
          filled += input;
          break;
        case 'u':
          filled += uri;
          break;
        case 'o':
          filled += output;
          break;
        case 's':
          filled += std::to_string(size);
          break;
        case '%':
          filled += '%';
          break;
        default:
          break;  // an unknown code is dropped
      }
    }
    // Added even when it came out empty, so the number and positions of the arguments match exec.
    out.push_back(std::move(filled));
  }
  return out;
}

}  // namespace ostravane_platform::thumbnailers
