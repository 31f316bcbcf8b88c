#pragma once
// The symbols the windows draw, by name ("folder", "checkmark.circle.fill"):
// the names stay data, and each maps to an icon of the Adwaita theme or to
// an SVG of our own. QML reads them as image://symbol/<name>.

#include <QImage>
#include <QQuickImageProvider>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QQmlEngine;

namespace ostravane_platform {

class ContentType;

struct SymbolSource {
  enum class Kind { theme_icon, own_svg };
  Kind kind;
  std::string name;  // the theme's icon name, or the SVG's resource path
};

class SymbolCatalog {
 public:
  // Where `symbol` comes from; nothing for a name the catalog lacks (which
  // asserts in debug builds: a view asked for a symbol nobody mapped).
  static std::optional<SymbolSource> source(std::string_view symbol);
  // Every name the catalog maps.
  static std::vector<std::string> names();
  // The symbol drawn in `color` at `size` pixels; a null image for an
  // unknown name or an icon the theme lacks.
  static QImage render(std::string_view symbol, int size, const QColor& color);
  // A file's icon: the icon theme's icon for its type (the MIME database's
  // icon name, else its generic one), else "application-x-generic".
  static std::string file_icon_name(const std::filesystem::path& path);
  static QImage file_icon(const std::filesystem::path& path, int size);
  // The same for a type by its MIME name ("inode/directory"), for a file
  // that is not on this disk.
  static std::string type_icon_name(std::string_view mime);
  static QImage type_icon(std::string_view mime, int size);
  // The icon theme's name for a type (its own icon, else its generic one),
  // else "application-x-generic"; whether the theme has an icon of that
  // name, and that icon drawn.
  static std::string type_icon_name(const ContentType& type);
  static bool is_file_icon_name(const std::string& name);
  static QImage named_file_icon(const std::string& name, int size);
  // Adds the "symbol" image provider and the "fileicon" one
  // (image://fileicon/<percent-encoded path>,
  // image://fileicon/type:<percent-encoded MIME name>, or a bare icon name
  // as type_icon_name gives) to `engine`.
  static void install(QQmlEngine& engine);
};

}  // namespace ostravane_platform
