#include "ostravane_platform/defaults.hpp"

#include <QSettings>
#include <QString>
#include <QVariant>

#include "ostravane_platform/bundle.hpp"

namespace ostravane_platform {
namespace {

using ostravane_types::CoreError;
using ostravane_types::Result;

QString qt_text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

std::optional<Defaults> Defaults::suite(std::string_view name) {
  if (!is_plain_file_name(name)) return std::nullopt;
  return Defaults(std::string(name));
}

Defaults Defaults::standard() {
  auto id = BundleInfo::identifier();
  return Defaults(is_plain_file_name(id) ? id : std::string("Ostravane"));
}

std::filesystem::path Defaults::file() const { return xdg_config_home() / (name_ + ".ini"); }

std::optional<std::string> Defaults::string(std::string_view key) const {
  QSettings settings(QString::fromStdString(file().string()), QSettings::IniFormat);
  QVariant value = settings.value(qt_text(key));
  if (!value.isValid() || value.typeId() != QMetaType::QString) return std::nullopt;
  return value.toString().toStdString();
}

Result<void> Defaults::set(std::string_view key, std::string_view text) const {
  auto path = file();
  QSettings settings(QString::fromStdString(path.string()), QSettings::IniFormat);
  settings.setValue(qt_text(key), qt_text(text));
  settings.sync();
  switch (settings.status()) {
    case QSettings::NoError:
      return {};
    case QSettings::AccessError:
      return std::unexpected(CoreError::io(ostravane_types::error::IoError::custom(
          "the preferences file " + path.string() + " cannot be written")));
    case QSettings::FormatError:
      break;
  }
  return std::unexpected(CoreError::io(ostravane_types::error::IoError::custom(
      "the preferences file " + path.string() + " is not in INI form")));
}

}  // namespace ostravane_platform
