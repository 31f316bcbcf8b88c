#include "ostravane_platform/content_type.hpp"

#include <QMimeDatabase>
#include <QMimeType>
#include <QString>
#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>

namespace ostravane_platform {
namespace {

constexpr std::string_view kFolder = "inode/directory";
constexpr std::string_view kSymlink = "inode/symlink";
constexpr std::string_view kData = "application/octet-stream";
constexpr std::string_view kImage = "image/*";
constexpr std::string_view kAudiovisual = "audiovisual/*";
constexpr std::string_view kVideo = "video/*";
constexpr std::string_view kAudio = "audio/*";
constexpr std::string_view kPresentation = "presentation/*";

// The MIME types a presentation descends from.
constexpr std::array<std::string_view, 5> kPresentationTypes{
    "application/vnd.ms-powerpoint",
    "application/vnd.openxmlformats-officedocument.presentationml.presentation",
    "application/vnd.oasis.opendocument.presentation",
    "application/vnd.apple.keynote",
    "application/x-iwork-keynote-sffkey",
};

QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool wide(std::string_view id) { return id.ends_with("/*"); }

// Whether the MIME type or one of its ancestors has this top-level part.
bool has_top(const QMimeType& type, std::string_view top) {
  // The slash belongs to the prefix, so that "image" matches "image/png" but not a longer
  // top-level part that merely begins with those letters.
  const QString prefix = qs(top) + u'/';
  if (type.name().startsWith(prefix)) return true;
  for (const QString& parent : type.allAncestors()) {
    if (parent.startsWith(prefix)) return true;
  }
  return false;
}

}  // namespace

std::optional<ContentType> ContentType::from_mime(std::string_view mime) {
  if (mime == kImage || mime == kAudiovisual || mime == kPresentation) {
    return ContentType(std::string(mime));
  }
  // A name's answer never changes while the process runs, and a listing
  // asks for every item: the answers are kept (a bounded number of them).
  static std::mutex mutex;
  // Keyed by the name as asked, so an alias gets its own entry. An empty value records that the
  // database does not know the name, which spares repeated misses as well.
  static std::unordered_map<std::string, std::optional<std::string>> known;
  {
    std::lock_guard lock(mutex);
    if (auto it = known.find(std::string(mime)); it != known.end()) {
      if (!it->second) return std::nullopt;
      return ContentType(*it->second);
    }
  }
  // Looked up with the mutex released, so a slow query holds up no other thread. Two threads may
  // both look up one name; emplace keeps the first answer, and both are the same.
  const QMimeType type = QMimeDatabase().mimeTypeForName(qs(mime));
  std::optional<std::string> name;
  if (type.isValid()) name = type.name().toStdString();
  {
    std::lock_guard lock(mutex);
    // Once 1024 names are held nothing is added or evicted: further names still get a right
    // answer, but from the database each time.
    if (known.size() < 1024) known.emplace(std::string(mime), name);
  }
  if (!name) return std::nullopt;
  return ContentType(std::move(*name));
}

std::optional<ContentType> ContentType::from_extension(std::string_view extension) {
  if (extension.empty()) return std::nullopt;
  // The patterns are matched against a made-up name, "file.png" for "png", so no file is touched.
  // An unmatched name gives an empty list here rather than a default type, and the first of
  // several matches wins.
  const auto types = QMimeDatabase().mimeTypesForFileName(QStringLiteral("file.") + qs(extension));
  if (types.isEmpty()) return std::nullopt;
  return ContentType(types.front().name().toStdString());
}

std::optional<ContentType> ContentType::from_mime(std::string_view mime,
                                                  const ContentType& supertype) {
  auto type = from_mime(mime);
  if (!type || !type->conforms(supertype)) return std::nullopt;
  return type;
}

std::optional<ContentType> ContentType::from_extension(std::string_view extension,
                                                       const ContentType& supertype) {
  auto type = from_extension(extension);
  if (!type || !type->conforms(supertype)) return std::nullopt;
  return type;
}

std::optional<ContentType> ContentType::of_file(const std::filesystem::path& path) {
  std::error_code ec;
  // The status is that of the link itself, so a link to a folder is a link. A missing path or an
  // error passes both tests below and is left to the database.
  const auto status = std::filesystem::symlink_status(path, ec);
  if (!ec && std::filesystem::is_symlink(status)) return symbolic_link();
  if (!ec && std::filesystem::is_directory(status)) return folder();
  const QMimeType type = QMimeDatabase().mimeTypeForFile(QString::fromStdString(path.string()));
  if (!type.isValid()) return std::nullopt;
  return ContentType(type.name().toStdString());
}

ContentType ContentType::of_item(bool is_folder, std::string_view mime, std::string_view name) {
  if (is_folder) return folder();
  if (!mime.empty()) {
    // A known name that is not data, such as "inode/directory", is passed over just like an
    // unknown one, and the extension gets its turn.
    if (auto type = from_mime(mime, data())) return *type;
  }
  // The extension of the last path component; a name that only starts with
  // a dot (".profile") has none.
  const std::string_view last = name.substr(name.find_last_of('/') + 1);
  if (const auto dot = last.find_last_of('.'); dot != std::string_view::npos && dot != 0) {
    // "archive.tar.gz" has its last dot at 11 and yields "gz". "trailing." yields an empty
    // extension, which from_extension turns down.
    if (auto type = from_extension(last.substr(dot + 1), data())) return *type;
  }
  return data();
}

// The fixed types are built without asking the database, so they exist even where it lacks their
// names.
ContentType ContentType::folder() { return ContentType(std::string(kFolder)); }
ContentType ContentType::symbolic_link() { return ContentType(std::string(kSymlink)); }
ContentType ContentType::data() { return ContentType(std::string(kData)); }
ContentType ContentType::image() { return ContentType(std::string(kImage)); }
ContentType ContentType::audiovisual_content() { return ContentType(std::string(kAudiovisual)); }
ContentType ContentType::video() { return ContentType(std::string(kVideo)); }
ContentType ContentType::audio() { return ContentType(std::string(kAudio)); }
ContentType ContentType::text() { return ContentType("text/plain"); }
ContentType ContentType::pdf() { return ContentType("application/pdf"); }
ContentType ContentType::presentation() { return ContentType(std::string(kPresentation)); }
ContentType ContentType::png() { return ContentType("image/png"); }

bool ContentType::conforms(const ContentType& other) const {
  if (id_ == other.id_) return true;
  if (wide(id_)) return false;  // a family conforms only to itself
  const bool inode = id_.starts_with("inode/");
  if (other.id_ == kData) return !inode;
  // Folders, links and the like are inode types, and no other type is one
  // of them: asked of every listed item, so answered without the database.
  if (other.id_.starts_with("inode/") && !inode) return false;
  const QMimeType type = QMimeDatabase().mimeTypeForName(qs(id_));
  if (!type.isValid()) return false;
  if (other.id_ == kImage) return has_top(type, "image");
  if (other.id_ == kAudiovisual) return has_top(type, "video") || has_top(type, "audio");
  if (other.id_ == kVideo) return has_top(type, "video");
  if (other.id_ == kAudio) return has_top(type, "audio");
  if (other.id_ == kPresentation) {
    // Presentations share no top-level part that has_top could test, so the type must be, or
    // descend from, one of the listed types.
    for (std::string_view p : kPresentationTypes) {
      if (type.inherits(qs(p))) return true;
    }
    return false;
  }
  return type.inherits(qs(other.id_));
}

std::optional<std::string> ContentType::preferred_extension() const {
  if (wide(id_)) return std::nullopt;
  const QMimeType type = QMimeDatabase().mimeTypeForName(qs(id_));
  if (!type.isValid() || type.preferredSuffix().isEmpty()) return std::nullopt;
  return type.preferredSuffix().toStdString();
}

std::vector<std::string> ContentType::icon_names() const {
  std::vector<std::string> names;
  // Drops empty names and repeats, keeping the first position, so the list stays ordered from the
  // most specific icon to the most general.
  const auto add = [&](const QString& name) {
    if (name.isEmpty()) return;
    std::string n = name.toStdString();
    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(std::move(n));
  };
  if (id_ == kImage) {
    add(QStringLiteral("image-x-generic"));
  } else if (id_ == kAudiovisual) {
    add(QStringLiteral("video-x-generic"));
  } else if (id_ == kPresentation) {
    add(QStringLiteral("x-office-presentation"));
  } else if (id_ == kFolder) {
    add(QStringLiteral("folder"));
  } else if (const QMimeType type = QMimeDatabase().mimeTypeForName(qs(id_)); type.isValid()) {
    add(type.iconName());
    add(type.genericIconName());
  }
  // Added for each type, so a caller has at least one name to try even when the database knows
  // nothing.
  add(QStringLiteral("application-x-generic"));
  return names;
}

}  // namespace ostravane_platform
