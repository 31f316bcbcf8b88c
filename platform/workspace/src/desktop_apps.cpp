/*
 * Builds the list of installed applications from desktop entry files. XdgDesktopApps::scan takes
 * the folders in order, has collect list each one's files with their ids, and passes the first
 * file of each id to read_desktop_entry. That function reads a bounded head of the file, runs it
 * through parse, and decides whether the result is a usable application. find_app and
 * app_display_name then work on the results without touching the disk. The order of the folders
 * carries meaning throughout, since an earlier one overrides the later ones.
 */
#include "ostravane_platform/desktop_apps.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <set>
#include <system_error>

namespace ostravane_platform {

namespace stdfs = std::filesystem;

namespace {

// At most `limit` bytes from the start of `file` (a regular file, or a
// link to one); empty when unreadable. Never waits on a pipe.
std::string read_head(const stdfs::path& file, std::size_t limit) {
  // Without O_NONBLOCK, opening a named pipe would wait for a writer before the check below could
  // turn it away.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat st {};
  // The check is made on the open descriptor, so it describes the same file that is then read,
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {};
  }
  // Sized by the file (one byte more, to notice growth), never past the
  // bound; a file that grows meanwhile is read on up to it.
  std::size_t want = std::min(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 1, limit);
  // A 100-byte file gets a 101-byte buffer: the first read can take all 100 bytes and the next,
  // with one byte of room left, returns 0 without the buffer having to grow.
  std::string out(want, '\0');
  std::size_t got = 0;
  while (got < limit) {
    // Growing before the read keeps the requested length above zero, so a result of 0 means the
    // end of the file and not a full buffer.
    if (got == out.size()) out.resize(std::min(out.size() * 2, limit));
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the loop like the end of the file does, and what was read so far is kept.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return out;
}

// The result is a view into the caller's text, so it is valid only as long as that text is.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// The value's escapes: \s \n \t \r \\.
std::string unescaped(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out.push_back(value[i]);
      continue;
    }
    switch (value[++i]) {
      case 's':
        out.push_back(' ');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      // Covers the escaped backslash and also unknown escapes, which lose their backslash: "\;"
      // becomes ";".
      default:
        out.push_back(value[i]);
    }
  }
  return out;
}

// The localised Name keys for `locale`, most specific first (the plain Name
// comes after them).
std::vector<std::string> name_keys(std::string_view locale) {
  std::vector<std::string> keys;
  const auto cut = locale.find_first_of("-_");
  // Only the language part is used: "pt_BR" gives "pt" and so Name[pt]. Without a separator, cut
  // is npos and substr takes the whole locale.
  const std::string language(locale.substr(0, cut));
  if (language == "zh") {
    keys = {"Name[zh_CN]", "Name[zh_Hans]", "Name[zh]"};
  } else if (language == "en") {
    keys = {"Name[en_US]", "Name[en]"};
  } else if (!language.empty()) {
    keys = {"Name[" + language + "]"};
  }
  return keys;
}

// The [Desktop Entry] keys an entry is read for; the first of a key counts.
struct Parsed {
  // An empty optional means the key was absent, which differs from a key that is present with an
  // empty value.
  std::optional<std::string> type, hidden, icon, wm_class, name;
  std::vector<std::optional<std::string>> local;  // by the locale's Name keys
};

// Makes a single pass over the text, cutting one line at a time off its front. The slots in local
// run parallel to local_keys, so their order is the order of preference, whatever order the file
// has.
Parsed parse(std::string_view text, const std::vector<std::string>& local_keys) {
  Parsed out;
  out.local.resize(local_keys.size());
  const auto keep = [](std::optional<std::string>& slot, std::string_view value) {
    // A slot that is already set is left alone, even when its value is empty, so a repeated key
    // has no effect.
    if (!slot) slot = unescaped(value);
  };
  bool in_group = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (in_group) break;  // the group is over
      // Groups before the wanted one are passed over; once it has been entered, the next header
      // ends the parse, so the keys of action groups cannot replace the main ones.
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trimmed(line.substr(0, eq));
    const std::string_view value = trimmed(line.substr(eq + 1));
    if (key == "Name") {
      keep(out.name, value);
    } else if (key.starts_with("Name[")) {
      for (std::size_t i = 0; i < local_keys.size(); ++i) {
        if (key == local_keys[i]) keep(out.local[i], value);
      }
    } else if (key == "Type") {
      keep(out.type, value);
    } else if (key == "Icon") {
      keep(out.icon, value);
    } else if (key == "StartupWMClass") {
      keep(out.wm_class, value);
    } else if (key == "Hidden") {
      keep(out.hidden, value);
    }
  }
  return out;
}

// The entries of one folder, by desktop-file id (sub-folders join with "-").
void collect(const stdfs::path& folder, std::vector<std::pair<std::string, stdfs::path>>& out) {
  std::error_code ec;
  // For a missing folder the error code is set, the loop does not run, and nothing is collected.
  stdfs::recursive_directory_iterator it(folder, stdfs::directory_options::skip_permission_denied,
                                         ec);
  // An error while advancing ends this folder's walk, but the entries already collected remain.
  for (; !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    // Depth 0 is the folder's own content, so files up to four sub-folders down are taken; deeper
    // items are skipped and not descended into.
    if (it.depth() > 4) {
      it.disable_recursion_pending();
      continue;
    }
    const stdfs::path& path = it->path();
    if (path.extension() != ".desktop") continue;
    std::error_code type_error;
    // A directory whose name ends in .desktop is no entry itself, though the walk still goes into
    // it.
    if (it->is_directory(type_error)) continue;
    // The file kde/org.app.desktop under the folder becomes "kde/org.app", as only the last
    // extension is removed, and then "kde-org.app".
    std::string id = path.lexically_relative(folder).replace_extension().string();
    for (char& c : id) {
      if (c == '/') c = '-';
    }
    out.emplace_back(std::move(id), path);
  }
}

}  // namespace

std::optional<AppEntry> read_desktop_entry(const stdfs::path& file, std::string_view locale,
                                           std::string id) {
  const Parsed parsed = parse(read_head(file, kDesktopEntryLimit), name_keys(locale));
  // An absent key compares unequal to any text, so an entry without Type is refused while one
  // without Hidden passes.
  if (parsed.type != "Application" || parsed.hidden == "true") return std::nullopt;
  AppEntry entry;
  for (const auto& name : parsed.local) {
    // An empty translation is passed over in favour of the next key, and in the end of the plain
    // Name.
    if (name && !name->empty()) {
      entry.name = *name;
      break;
    }
  }
  if (entry.name.empty() && parsed.name) entry.name = *parsed.name;
  if (entry.name.empty()) return std::nullopt;
  // The path is copied because replace_extension changes it in place, and entry.file needs the
  // full name.
  entry.id = id.empty() ? stdfs::path(file).replace_extension().filename().string() : std::move(id);
  entry.identifier = parsed.wm_class && !parsed.wm_class->empty() ? *parsed.wm_class : entry.id;
  if (entry.identifier.empty()) return std::nullopt;
  entry.icon = parsed.icon.value_or("");
  entry.file = file;
  return entry;
}

std::vector<stdfs::path> application_folders() {
  std::vector<stdfs::path> folders;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // A relative XDG_DATA_HOME is treated as unset, and HOME is used in its place.
  if (data_home != nullptr && *data_home == '/') {
    folders.push_back(stdfs::path(data_home) / "applications");
  } else if (home != nullptr && *home != '\0') {
    folders.push_back(stdfs::path(home) / ".local/share/applications");
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  // A view of the environment's own string or of the literal, so nothing here may change the
  // environment while the loop runs.
  std::string_view rest = dirs != nullptr && *dirs != '\0' ? dirs : "/usr/local/share:/usr/share";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // Only absolute folders: a relative one would depend on where we run.
    if (!dir.empty() && dir.front() == '/') folders.push_back(stdfs::path(dir) / "applications");
  }
  return folders;
}

// Two passes, so a window class match anywhere in the list beats an id match that comes earlier.
// The pointer refers into apps and is valid only while that vector is neither changed nor
// destroyed.
const AppEntry* find_app(const std::vector<AppEntry>& apps, std::string_view identifier) {
  for (const auto& app : apps) {
    if (app.identifier == identifier) return &app;
  }
  for (const auto& app : apps) {
    if (app.id == identifier) return &app;
  }
  return nullptr;
}

std::string app_display_name(std::string name) {
  // The search resumes where the text was removed, so adjacent ones go too: "x.app.app" becomes
  // "x.app" and then "x".
  for (auto at = name.find(".app"); at != std::string::npos; at = name.find(".app", at)) {
    name.erase(at, 4);
  }
  return name;
}

XdgDesktopApps::XdgDesktopApps(std::vector<stdfs::path> folders) : folders_(std::move(folders)) {}

std::vector<AppEntry> XdgDesktopApps::scan(std::string_view locale) {
  // The default folders are worked out here and not in the constructor, so each scan follows the
  // current environment.
  const auto folders = folders_.empty() ? application_folders() : folders_;
  std::vector<AppEntry> apps;
  std::set<std::string, std::less<>> seen;
  for (const auto& folder : folders) {
    std::vector<std::pair<std::string, stdfs::path>> files;
    collect(folder, files);
    for (auto& [id, file] : files) {
      // The first entry of an id wins, also when it is hidden or no
      // application: it stands in for the ones after it.
      if (!seen.insert(id).second) continue;
      // The id from collect is passed along because the file name alone would lose the sub-folder
      // part.
      if (auto entry = read_desktop_entry(file, locale, id)) apps.push_back(std::move(*entry));
    }
  }
  return apps;
}

}  // namespace ostravane_platform
