/*
 * Turns symbol names, file paths, MIME types and application icon names into square images for
 * QML. A symbol goes from Provider to render, which finds it in kEntries, draws the SVG or theme
 * icon and recolours it; file and application icons keep their own colours. The catalog's theme
 * lookups depend on use_adwaita having run, since the icon theme is state shared by the whole
 * process. Failures come back as null images. install connects the three providers to an engine.
 */
#include "ostravane_platform/symbol_catalog.hpp"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QQmlEngine>
#include <QSvgRenderer>
#include <QUrlQuery>
#include <array>
#include <utility>

#include "ostravane_platform/content_type.hpp"

// Q_INIT_RESOURCE declares an external function and so cannot be used inside a namespace; this
// wrapper stays at global scope for that reason. It registers the resources even where the linker
// would drop their initialiser, as with a static library.
static void init_symbol_resources() { Q_INIT_RESOURCE(ostravane_symbols); }

namespace ostravane_platform {
namespace {

using Kind = SymbolSource::Kind;

// One row of the table below. The views point at string literals, which live as long as the
// program, so the table can be constexpr; source copies the name out into a std::string.
struct Entry {
  std::string_view symbol;
  Kind kind;
  std::string_view name;
};

// The symbols the views use, each with its stand-in.
constexpr std::array kEntries = {
    Entry{"MenuBarIcon", Kind::own_svg, ":/ostravane/symbols/menubar-icon.svg"},
    Entry{"accessibility", Kind::theme_icon, "preferences-desktop-accessibility-symbolic"},
    Entry{"app.connected.to.app.below.fill", Kind::theme_icon, "view-dual-symbolic"},
    Entry{"app.dashed", Kind::theme_icon, "view-app-grid-symbolic"},
    Entry{"arrow.clockwise", Kind::theme_icon, "view-refresh-symbolic"},
    Entry{"arrow.down", Kind::theme_icon, "go-down-symbolic"},
    Entry{"arrow.down.circle", Kind::theme_icon, "folder-download-symbolic"},
    Entry{"arrow.triangle.2.circlepath", Kind::theme_icon, "emblem-synchronizing-symbolic"},
    Entry{"arrow.triangle.branch", Kind::own_svg, ":/ostravane/symbols/branch.svg"},
    Entry{"arrow.up", Kind::theme_icon, "go-up-symbolic"},
    Entry{"arrow.up.circle", Kind::theme_icon, "send-to-symbolic"},
    Entry{"arrow.up.forward.app", Kind::theme_icon, "document-open-symbolic"},
    Entry{"arrow.up.right", Kind::theme_icon, "go-jump-symbolic"},
    Entry{"bell", Kind::theme_icon, "preferences-system-notifications-symbolic"},
    Entry{"building.2", Kind::theme_icon, "network-workgroup-symbolic"},
    Entry{"chart.bar", Kind::theme_icon, "x-office-spreadsheet-symbolic"},
    Entry{"checkmark", Kind::theme_icon, "object-select-symbolic"},
    Entry{"checkmark.circle.fill", Kind::theme_icon, "emblem-ok-symbolic"},
    Entry{"checkmark.square.fill", Kind::theme_icon, "checkbox-checked-symbolic"},
    Entry{"chevron.down", Kind::theme_icon, "pan-down-symbolic"},
    Entry{"chevron.left", Kind::theme_icon, "go-previous-symbolic"},
    Entry{"chevron.right", Kind::theme_icon, "go-next-symbolic"},
    Entry{"chevron.up.chevron.down", Kind::theme_icon, "pan-down-symbolic"},
    Entry{"circle.dotted", Kind::theme_icon, "content-loading-symbolic"},
    Entry{"clock.arrow.circlepath", Kind::theme_icon, "document-open-recent-symbolic"},
    Entry{"command", Kind::theme_icon, "input-keyboard-symbolic"},
    Entry{"desktopcomputer", Kind::theme_icon, "computer-symbolic"},
    Entry{"doc", Kind::theme_icon, "text-x-generic-symbolic"},
    Entry{"doc.fill", Kind::theme_icon, "text-x-generic-symbolic"},
    Entry{"doc.on.clipboard", Kind::theme_icon, "edit-paste-symbolic"},
    Entry{"doc.on.doc", Kind::theme_icon, "edit-copy-symbolic"},
    Entry{"doc.richtext.fill", Kind::theme_icon, "x-office-document-symbolic"},
    Entry{"doc.text.magnifyingglass", Kind::theme_icon, "edit-find-symbolic"},
    Entry{"ellipsis", Kind::theme_icon, "view-more-horizontal-symbolic"},
    Entry{"equal", Kind::theme_icon, "accessories-calculator-symbolic"},
    Entry{"exclamationmark.arrow.circlepath", Kind::theme_icon, "view-refresh-symbolic"},
    Entry{"exclamationmark.circle.fill", Kind::theme_icon, "dialog-error-symbolic"},
    Entry{"exclamationmark.triangle.fill", Kind::theme_icon, "dialog-warning-symbolic"},
    Entry{"externaldrive", Kind::theme_icon, "drive-harddisk-symbolic"},
    Entry{"externaldrive.badge.checkmark", Kind::theme_icon, "folder-remote-symbolic"},
    Entry{"externaldrive.badge.exclamationmark", Kind::theme_icon, "dialog-warning-symbolic"},
    Entry{"externaldrive.badge.minus", Kind::theme_icon, "media-playback-pause-symbolic"},
    Entry{"externaldrive.badge.xmark", Kind::theme_icon, "network-offline-symbolic"},
    Entry{"externaldrive.fill", Kind::theme_icon, "drive-harddisk-system-symbolic"},
    Entry{"eye", Kind::theme_icon, "view-reveal-symbolic"},
    Entry{"eye.circle", Kind::theme_icon, "view-reveal-symbolic"},
    Entry{"film.fill", Kind::theme_icon, "video-x-generic-symbolic"},
    Entry{"eye", Kind::theme_icon, "view-reveal-symbolic"},
    Entry{"folder", Kind::theme_icon, "folder-symbolic"},
    Entry{"folder.badge.plus", Kind::theme_icon, "folder-new-symbolic"},
    Entry{"folder.fill", Kind::theme_icon, "folder-symbolic"},
    Entry{"gearshape", Kind::theme_icon, "emblem-system-symbolic"},
    Entry{"globe", Kind::theme_icon, "web-browser-symbolic"},
    Entry{"hand.raised", Kind::theme_icon, "security-high-symbolic"},
    Entry{"info.circle", Kind::theme_icon, "dialog-information-symbolic"},
    Entry{"internaldrive", Kind::theme_icon, "drive-harddisk-solidstate-symbolic"},
    Entry{"laptopcomputer", Kind::own_svg, ":/ostravane/symbols/laptop.svg"},
    Entry{"key", Kind::theme_icon, "dialog-password-symbolic"},
    Entry{"link", Kind::theme_icon, "insert-link-symbolic"},
    Entry{"magnifyingglass", Kind::theme_icon, "edit-find-symbolic"},
    Entry{"minus.circle", Kind::theme_icon, "list-remove-symbolic"},
    Entry{"pause.circle", Kind::theme_icon, "media-playback-pause-symbolic"},
    Entry{"pause.fill", Kind::theme_icon, "media-playback-pause-symbolic"},
    Entry{"pencil.circle.fill", Kind::theme_icon, "document-edit-symbolic"},
    Entry{"person.2", Kind::theme_icon, "system-users-symbolic"},
    Entry{"person.badge.plus", Kind::theme_icon, "contact-new-symbolic"},
    Entry{"person.crop.circle", Kind::theme_icon, "avatar-default-symbolic"},
    Entry{"photo", Kind::theme_icon, "image-x-generic-symbolic"},
    Entry{"photo.fill", Kind::theme_icon, "image-x-generic-symbolic"},
    Entry{"play.fill", Kind::theme_icon, "media-playback-start-symbolic"},
    Entry{"plus", Kind::theme_icon, "list-add-symbolic"},
    Entry{"return", Kind::own_svg, ":/ostravane/symbols/return.svg"},
    Entry{"slider.horizontal.3", Kind::theme_icon, "preferences-other-symbolic"},
    Entry{"sparkle", Kind::own_svg, ":/ostravane/symbols/sparkle.svg"},
    Entry{"sparkles", Kind::own_svg, ":/ostravane/symbols/sparkle.svg"},
    Entry{"square", Kind::own_svg, ":/ostravane/symbols/square.svg"},
    Entry{"square.and.arrow.up.on.square", Kind::theme_icon, "send-to-symbolic"},
    Entry{"square.and.pencil", Kind::theme_icon, "document-edit-symbolic"},
    Entry{"square.stack", Kind::theme_icon, "view-paged-symbolic"},
    Entry{"stop.circle", Kind::theme_icon, "media-playback-stop-symbolic"},
    Entry{"stop.fill", Kind::theme_icon, "media-playback-stop-symbolic"},
    Entry{"terminal", Kind::theme_icon, "utilities-terminal-symbolic"},
    Entry{"text.alignleft", Kind::theme_icon, "format-justify-left-symbolic"},
    Entry{"text.bubble", Kind::theme_icon, "chat-message-new-symbolic"},
    Entry{"text.quote", Kind::theme_icon, "insert-text-symbolic"},
    Entry{"tray.and.arrow.down", Kind::theme_icon, "document-save-symbolic"},
    Entry{"tray.full", Kind::theme_icon, "emblem-documents-symbolic"},
    Entry{"waveform", Kind::theme_icon, "audio-x-generic-symbolic"},
    Entry{"wifi.slash", Kind::theme_icon, "network-wireless-offline-symbolic"},
    Entry{"xmark", Kind::theme_icon, "window-close-symbolic"},
    Entry{"xmark.circle.fill", Kind::theme_icon, "edit-clear-symbolic"},
    // The launcher's rows, commands, actions and window layouts.
    Entry{"circle", Kind::own_svg, ":/ostravane/symbols/circle.svg"},
    Entry{"pause.circle.fill", Kind::theme_icon, "media-playback-pause-symbolic"},
    Entry{"xmark.circle", Kind::theme_icon, "process-stop-symbolic"},
    Entry{"arrow.up.circle.fill", Kind::theme_icon, "go-up-symbolic"},
    Entry{"arrow.down.circle.fill", Kind::theme_icon, "go-down-symbolic"},
    Entry{"arrow.clockwise", Kind::theme_icon, "view-refresh-symbolic"},
    Entry{"arrow.up.doc", Kind::theme_icon, "document-send-symbolic"},
    Entry{"arrow.up.forward.app", Kind::theme_icon, "go-jump-symbolic"},
    Entry{"bell.badge", Kind::theme_icon, "preferences-system-notifications-symbolic"},
    Entry{"checkmark.circle", Kind::theme_icon, "object-select-symbolic"},
    Entry{"clock.arrow.circlepath", Kind::theme_icon, "document-open-recent-symbolic"},
    Entry{"externaldrive.badge.plus", Kind::theme_icon, "list-add-symbolic"},
    Entry{"eye.slash", Kind::theme_icon, "view-conceal-symbolic"},
    Entry{"person.crop.circle.badge.questionmark", Kind::theme_icon, "dialog-question-symbolic"},
    Entry{"person.crop.circle.fill.badge.checkmark", Kind::theme_icon, "user-available-symbolic"},
    Entry{"pin.slash", Kind::theme_icon, "view-pin-symbolic"},
    Entry{"play.circle", Kind::theme_icon, "media-playback-start-symbolic"},
    Entry{"sparkles.rectangle.stack", Kind::own_svg, ":/ostravane/symbols/sparkle.svg"},
    Entry{"text.viewfinder", Kind::theme_icon, "edit-find-symbolic"},
    Entry{"display.2", Kind::theme_icon, "video-display-symbolic"},
    Entry{"checklist", Kind::theme_icon, "view-list-bullet-symbolic"},
    Entry{"eject", Kind::theme_icon, "media-eject-symbolic"},
    Entry{"eye", Kind::theme_icon, "view-reveal-symbolic"},
    Entry{"pin", Kind::theme_icon, "view-pin-symbolic"},
    Entry{"power", Kind::theme_icon, "system-shutdown-symbolic"},
    Entry{"safari", Kind::theme_icon, "web-browser-symbolic"},
    Entry{"trash", Kind::theme_icon, "user-trash-symbolic"},
    Entry{"rectangle.lefthalf.filled", Kind::own_svg, ":/ostravane/symbols/layout-left-half.svg"},
    Entry{"rectangle.righthalf.filled", Kind::own_svg, ":/ostravane/symbols/layout-right-half.svg"},
    Entry{"rectangle.tophalf.filled", Kind::own_svg, ":/ostravane/symbols/layout-top-half.svg"},
    Entry{"rectangle.bottomhalf.filled", Kind::own_svg,
          ":/ostravane/symbols/layout-bottom-half.svg"},
    Entry{"rectangle.leadingthird.inset.filled", Kind::own_svg,
          ":/ostravane/symbols/layout-first-third.svg"},
    Entry{"rectangle.center.inset.filled", Kind::own_svg,
          ":/ostravane/symbols/layout-center-third.svg"},
    Entry{"rectangle.trailingthird.inset.filled", Kind::own_svg,
          ":/ostravane/symbols/layout-last-third.svg"},
    Entry{"rectangle.split.2x1", Kind::own_svg, ":/ostravane/symbols/layout-two-thirds.svg"},
    Entry{"rectangle.inset.filled", Kind::own_svg, ":/ostravane/symbols/layout-maximize.svg"},
    Entry{"rectangle.inset.filled.and.person.filled", Kind::own_svg,
          ":/ostravane/symbols/layout-almost.svg"},
};

// The Adwaita theme from the XDG data folders, whatever the platform
// plug-in set up (the offscreen one looks in the resources only).
void use_adwaita() {
  // The static initialiser runs once per process, even with several threads calling, and makes
  // later calls cheap. Changes to the XDG variables after the first call have no effect.
  static const bool done = [] {
    // The platform's own paths stay in front; the data folders are added behind them.
    QStringList paths = QIcon::themeSearchPaths();
    QStringList data = qEnvironmentVariable("XDG_DATA_DIRS").split(':', Qt::SkipEmptyParts);
    // Covers a variable that is unset, empty or made of colons only, with the defaults of the XDG
    // specification.
    if (data.isEmpty()) data = {"/usr/local/share", "/usr/share"};
    // The person's own data folder goes before the system ones, so among the folders added here
    // its icons are found first.
    data.prepend(qEnvironmentVariable("XDG_DATA_HOME", QDir::homePath() + "/.local/share"));
    for (const QString& dir : data) {
      // With XDG_DATA_DIRS at "/opt/share:/usr/share" this adds "/opt/share/icons" and
      // "/usr/share/icons", and passes over one that is already listed.
      if (!paths.contains(dir + "/icons")) paths << dir + "/icons";
    }
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(QStringLiteral("Adwaita"));
    return true;
  }();
  (void)done;
}

// Recolours a symbolic icon: its shape in `color`.
QImage tinted(QImage image, const QColor& color) {
  QPainter painter(&image);
  // SourceIn keeps the alpha already in the image and replaces its colour: opaque pixels become
  // `color`, half-transparent edges stay half-transparent, and the empty background stays empty. A
  // translucent `color` thins the shape as well.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), color);
  return image;
}

class Provider final : public QQuickImageProvider {
 public:
  Provider() : QQuickImageProvider(QQuickImageProvider::Image) {}
  // id: "<name>" or "<name>?color=<colour>"; the requested size's larger
  // side, 16 when none was asked.
  QImage requestImage(const QString& id, QSize* size, const QSize& requested) override {
    // For "folder?color=red" the mark is at 6, so the name is "folder" and the query "color=red".
    // Without a mark the whole id is the name.
    const auto query_at = id.indexOf('?');
    const QString name = query_at < 0 ? id : id.left(query_at);
    QColor color(Qt::black);
    if (query_at >= 0) {
      const QUrlQuery query(id.mid(query_at + 1));
      // A missing or unreadable colour leaves the black set above.
      if (QColor c(query.queryItemValue("color")); c.isValid()) color = c;
    }
    // QML passes -1 or 0 for a side nobody set. A request of 20 by 32 gives 32, 24 by 0 gives 24,
    // and -1 by -1 falls back to 16; the image is square in each case.
    const int side = std::max({requested.width(), requested.height(), 0}) > 0
                         ? std::max(requested.width(), requested.height())
                         : 16;
    QImage image = SymbolCatalog::render(name.toStdString(), side, color);
    // Reports the size really drawn; a null image reports 0 by 0.
    if (size != nullptr) *size = image.size();
    return image;
  }
};

// id: a file's path, percent-encoded; its type's icon from the theme, in
// colour, at the requested size's larger side (32 when none was asked).
class FileIconProvider final : public QQuickImageProvider {
 public:
  FileIconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
  QImage requestImage(const QString& id, QSize* size, const QSize& requested) override {
    // The same rule as in Provider, with a larger fallback: 48 by 0 gives 48, and no size at all
    // gives 32.
    const int side = std::max({requested.width(), requested.height(), 0}) > 0
                         ? std::max(requested.width(), requested.height())
                         : 32;
    // Decoding comes before the tests below, so an encoded slash counts as a slash:
    // "%2Ftmp%2Fa.txt" becomes "/tmp/a.txt" and is handled as a path. "type:inode%2Fdirectory"
    // becomes "type:inode/directory", and cutting its 5-character prefix leaves the MIME name. A
    // bare word the theme has no icon for falls through to the path case.
    const std::string path = QUrl::fromPercentEncoding(id.toUtf8()).toStdString();
    // "type:<MIME>" is a type's icon; a bare icon name (no "/") is drawn as
    // it is; anything else is a path.
    QImage image = path.starts_with("type:")
                       ? SymbolCatalog::type_icon(std::string_view(path).substr(5), side)
                   : path.find('/') == std::string::npos && SymbolCatalog::is_file_icon_name(path)
                       ? SymbolCatalog::named_file_icon(path, side)
                       : SymbolCatalog::file_icon(path, side);
    if (size != nullptr) *size = image.size();
    return image;
  }
};

// image://appicon/<name or absolute path>: an application's icon as its
// desktop entry names it, from the icon theme (or the file), untinted.
class AppIconProvider final : public QQuickImageProvider {
 public:
  // Image type means that requestImage is the method Qt Quick calls, and that it returns a QImage,
  // not a pixmap or a texture.
  AppIconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
  QImage requestImage(const QString& id, QSize* size, const QSize& requested) override {
    const int side = std::max({requested.width(), requested.height(), 0}) > 0
                         ? std::max(requested.width(), requested.height())
                         : 20;
    const QString name = QUrl::fromPercentEncoding(id.toUtf8());
    // A leading slash marks an image file; anything else is looked up by name in the current icon
    // theme.
    const QIcon icon = name.startsWith('/') ? QIcon(name) : QIcon::fromTheme(name);
    QImage image;
    // An icon that was not found leaves `image` null, so QML sees a failed load and not a blank
    // square.
    if (!icon.isNull()) {
      image = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
      // A new QImage holds undefined pixels, so it is cleared before the icon is painted over it.
      image.fill(Qt::transparent);
      QPainter painter(&image);
      icon.paint(&painter, image.rect());
    }
    if (size != nullptr) *size = image.size();
    return image;
  }
};

}  // namespace

// Asks for the type of the file itself first and uses the extension only when that gives nothing,
// for instance for a path that cannot be identified on this disk.
std::string SymbolCatalog::file_icon_name(const std::filesystem::path& path) {
  use_adwaita();
  auto type = ContentType::of_file(path);
  if (!type) {
    const auto extension = path.extension().string();
    // extension() includes the dot: "notes.txt" gives ".txt", passed on as "txt". A name ending in
    // a bare dot gives "." and one without an extension gives an empty string; both are skipped.
    if (extension.size() > 1) type = ContentType::from_extension(extension.substr(1));
  }
  if (type) return type_icon_name(*type);
  return "application-x-generic";
}

std::string SymbolCatalog::type_icon_name(const ContentType& type) {
  use_adwaita();
  // The order of icon_names is the order of preference, and the first name the theme has wins.
  // Given "text-x-csrc" and "text-x-generic" with only the second in the theme, the result is
  // "text-x-generic".
  for (const auto& name : type.icon_names()) {
    if (QIcon::hasThemeIcon(QString::fromStdString(name))) return name;
  }
  return "application-x-generic";
}

std::string SymbolCatalog::type_icon_name(std::string_view mime) {
  use_adwaita();
  // A MIME name that yields no type skips the search and gets the generic icon name, as does a
  // type none of whose icons the theme has.
  if (const auto type = ContentType::from_mime(mime)) {
    for (const auto& name : type->icon_names()) {
      if (QIcon::hasThemeIcon(QString::fromStdString(name))) return name;
    }
  }
  return "application-x-generic";
}

namespace {

// Draws a theme icon in its own colours. It does not choose the theme itself, so use_adwaita must
// have run before: type_icon sees to that through type_icon_name, and FileIconProvider by asking
// is_file_icon_name first.
QImage themed_icon(const std::string& name, int size) {
  const QIcon icon = QIcon::fromTheme(QString::fromStdString(name));
  // Even the generic fallback name can be absent when the theme is not installed; the caller then
  // gets a null image.
  if (icon.isNull()) return {};
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  icon.paint(&painter, image.rect());
  return image;
}

}  // namespace

QImage SymbolCatalog::type_icon(std::string_view mime, int size) {
  // Turns down sizes that cannot hold a pixel before any type lookup is done.
  if (size <= 0) return {};
  return themed_icon(type_icon_name(mime), size);
}

bool SymbolCatalog::is_file_icon_name(const std::string& name) {
  // The answer depends on the theme, so Adwaita has to be set before asking.
  use_adwaita();
  return !name.empty() && QIcon::hasThemeIcon(QString::fromStdString(name));
}

// Draws exactly the name given, without the generic fallback that the type and path variants have;
// an unknown name gives a null image.
QImage SymbolCatalog::named_file_icon(const std::string& name, int size) {
  if (size <= 0) return {};
  return themed_icon(name, size);
}

// The path version: file_icon_name picks the name, which may be the generic one, and the icon is
// painted untinted.
QImage SymbolCatalog::file_icon(const std::filesystem::path& path, int size) {
  if (size <= 0) return {};
  use_adwaita();
  // The icon engine chooses or scales the theme's best match for the square when it paints, so any
  // positive `size` works.
  const QIcon icon = QIcon::fromTheme(QString::fromStdString(file_icon_name(path)));
  if (icon.isNull()) return {};
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  icon.paint(&painter, image.rect());
  return image;
}

// A linear search in table order. The first row with the name wins, so a later row for the same
// symbol does not change the result.
std::optional<SymbolSource> SymbolCatalog::source(std::string_view symbol) {
  for (const Entry& e : kEntries) {
    if (e.symbol == symbol) return SymbolSource{e.kind, std::string(e.name)};
  }
  // Active in debug builds only; release builds go on to return nullopt, which render turns into a
  // null image.
  Q_ASSERT_X(false, "SymbolCatalog", "a symbol the catalog does not map");
  return std::nullopt;
}

std::vector<std::string> SymbolCatalog::names() {
  std::vector<std::string> out;
  // One name per row, in table order, so a symbol entered in two rows is listed twice.
  for (const Entry& e : kEntries) out.emplace_back(e.symbol);
  return out;
}

// Draws the shape on a transparent square first and colours it last, which lets SVGs and theme
// icons share the same tinting step.
QImage SymbolCatalog::render(std::string_view symbol, int size, const QColor& color) {
  // Must come before the QSvgRenderer below, which reads the ":/ostravane/symbols/" paths out of
  // these resources.
  init_symbol_resources();
  const auto found = source(symbol);
  // The lookup runs before the size is checked, so an unmapped name trips the debug assertion even
  // at size 0.
  if (!found || size <= 0) return {};
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  if (found->kind == Kind::own_svg) {
    QSvgRenderer svg(QString::fromStdString(found->name));
    // An SVG that is missing or does not parse gives a null image, not an empty square.
    if (!svg.isValid()) return {};
    QPainter painter(&image);
    // Without a target rectangle the drawing is stretched over the painter's whole viewport, here
    // the full square; an SVG that is not square would be distorted.
    svg.render(&painter);
  } else {
    // Only theme icons need this; the SVGs come from the resources and do not touch the icon
    // theme.
    use_adwaita();
    const QIcon icon = QIcon::fromTheme(QString::fromStdString(found->name));
    if (icon.isNull()) return {};
    // Each branch has its own painter, which ends with the branch, so none is still active on the
    // image when tinted opens another.
    QPainter painter(&image);
    icon.paint(&painter, image.rect());
  }
  // Applies to both kinds, so the colours within an SVG or theme icon are lost and only their
  // opacity counts.
  return tinted(std::move(image), color);
}

void SymbolCatalog::install(QQmlEngine& engine) {
  engine.addImageProvider(QStringLiteral("symbol"), new Provider);
  engine.addImageProvider(QStringLiteral("fileicon"), new FileIconProvider);
  engine.addImageProvider(QStringLiteral("appicon"), new AppIconProvider);
}

}  // namespace ostravane_platform
