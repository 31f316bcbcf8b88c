/*
 * Keeps text preferences in one INI file per suite through QSettings. A Defaults object holds just
 * the suite's name; each read or write builds the path and a settings object of its own. Reads go
 * through strings, and writes through write, which has prepare create the folder and file first,
 * then applies the change, syncs it and turns the status into a Result.
 */
#include "ostravane_platform/defaults.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QSettings>
#include <QString>
#include <QVariant>
#include <cerrno>
#include <functional>

#include "ostravane_platform/bundle.hpp"
#include "ostravane_platform/fs.hpp"

namespace ostravane_platform {
namespace {

using ostravane_types::CoreError;
using ostravane_types::Result;

QString qt_text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

std::optional<Defaults> Defaults::suite(std::string_view name) {
  // The name becomes part of a path, so one like "../escape" would otherwise lead out of the
  // config folder.
  if (!is_plain_file_name(name)) return std::nullopt;
  return Defaults(std::string(name));
}

Defaults Defaults::standard() {
  auto id = BundleInfo::identifier();
  return Defaults(is_plain_file_name(id) ? id : std::string("Ostravane"));
}

// The suffix is appended, not swapped in as an extension, so "group.ostravane" becomes
// "group.ostravane.ini" and keeps its last part.
std::filesystem::path Defaults::file() const { return xdg_config_home() / (name_ + ".ini"); }

std::optional<std::string> Defaults::string(std::string_view key) const {
  return strings(std::span(&key, 1)).front();
}

std::vector<std::optional<std::string>> Defaults::strings(
    std::span<const std::string_view> keys) const {
  QSettings settings(QString::fromStdString(file().string()), QSettings::IniFormat);
  std::vector<std::optional<std::string>> out;
  out.reserve(keys.size());
  for (const auto key : keys) {
    const QVariant value = settings.value(qt_text(key));
    // An unquoted comma in a hand-edited INI value makes QSettings return a list; that is not text
    // and counts as absent.
    if (!value.isValid() || value.typeId() != QMetaType::QString) {
      out.emplace_back();
    } else {
      out.emplace_back(value.toString().toStdString());
    }
  }
  return out;
}

namespace {

CoreError unwritable(const std::filesystem::path& path) {
  return CoreError::io(ostravane_types::error::IoError::custom(
      "the preferences file " + path.string() + " cannot be written"));
}

// The file's folder, and the file itself when it is new, are made for
// their owner alone: the settings class would make them with whatever the
// umask leaves, and it keeps the mode of a file that exists.
Result<void> prepare(const std::filesystem::path& path) {
  if (!ostravane_platform::fs::create_private_dirs(path.parent_path())) {
    return std::unexpected(unwritable(path));
  }
  // O_EXCL makes this create a new file or fail with EEXIST, the usual case after the first write,
  // which leaves the existing file and its mode alone.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        ostravane_platform::fs::kPrivateFileMode);
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != EEXIST) {
    return std::unexpected(unwritable(path));
  }
  return {};
}

// Writes the file at once; the error names the file.
Result<void> write(const std::filesystem::path& path,
                   const std::function<void(QSettings&)>& change) {
  if (auto prepared = prepare(path); !prepared) return prepared;
  QSettings settings(QString::fromStdString(path.string()), QSettings::IniFormat);
  change(settings);
  // Forces the write now, because the status below reports a failed write only once it has been
  // tried.
  settings.sync();
  switch (settings.status()) {
    case QSettings::NoError:
      return {};
    case QSettings::AccessError:
      return std::unexpected(unwritable(path));
    case QSettings::FormatError:
      break;
  }
  return std::unexpected(CoreError::io(ostravane_types::error::IoError::custom(
      "the preferences file " + path.string() + " is not in INI form")));
}

}  // namespace

Result<void> Defaults::set(std::string_view key, std::string_view text) const {
  return write(file(),
               [&](QSettings& settings) { settings.setValue(qt_text(key), qt_text(text)); });
}

Result<void> Defaults::remove(std::string_view key) const {
  // QSettings also removes what is grouped beneath the key: "a" takes "a/b" with it. Removing an
  // absent key succeeds, and still creates the file.
  return write(file(), [&](QSettings& settings) { settings.remove(qt_text(key)); });
}

}  // namespace ostravane_platform
