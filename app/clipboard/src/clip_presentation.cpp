/*
 * Turns one clipboard entry into the strings, symbols and image URLs that QML views show.
 * set_entry stores the entry, checks whether its PNG can be read and emits changed; the getters
 * work from that state. The file list model listens to the same signal and rebuilds its rows from
 * fileNames and fileIcons. An image URL leads back to the image provider, which loads the PNG from
 * its own folder, so the engine and the presentation must be given the same one.
 */
#include "ostravane_app_clipboard/clip_presentation.hpp"

#include <QImageReader>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QTextBoundaryFinder>

#include "ostravane_app_qml/design.hpp"
#include "ostravane_platform/bundle.hpp"
#include "ostravane_platform/date_text.hpp"
#include "ostravane_platform/text.hpp"

// Written by the module's build (qt_add_qml_module).
void qml_register_types_Ostravane_Clipboard();

namespace ostravane_app {

namespace {

using ostravane_platform::localized;

QString q(const std::string& s) { return QString::fromStdString(s); }

// Names come from stored entries and from QML URLs, so anything but a plain file name is refused
// before it is joined to the folder; "../E.png" would lead out of it.
bool is_png_name(const std::string& name) {
  return ostravane_platform::is_plain_file_name(name) && name.ends_with(".png");
}

// Counts grapheme clusters, not code units: an e followed by a combining accent is two code units
// but one step of the finder. Empty text gives 0.
qsizetype characters(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype count = 0;
  while (finder.toNextBoundary() >= 0) ++count;
  return count;
}

class ClipImageProvider final : public QQuickImageProvider {
 public:
  explicit ClipImageProvider(std::filesystem::path folder)
      : QQuickImageProvider(QQuickImageProvider::Image), folder_(std::move(folder)) {}
  QImage requestImage(const QString& id, QSize* size, const QSize& requested) override {
    const std::string name = id.toStdString();
    QImage image;
    if (is_png_name(name)) image.load(q((folder_ / name).string()), "PNG");
    // A refused name or an unreadable file leaves the image null, and it is returned so. Scaling
    // keeps the proportions: 40×20 asked for at 20×20 comes back as 20×10.
    if (!image.isNull() && requested.isValid() && !requested.isEmpty()) {
      image = image.scaled(requested, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    if (size != nullptr) *size = image.size();
    return image;
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace

void register_clipboard_types() {
  static bool done = false;
  if (done) return;
  done = true;
  register_design_types();
  // Reading the address into a volatile keeps a reference to the generated function, so the linker
  // must bring in the object that defines it even from a static library.
  volatile auto registration = &qml_register_types_Ostravane_Clipboard;
  Q_UNUSED(registration);
}

void install_clip_images(QQmlEngine& engine, std::filesystem::path images_folder) {
  // The engine takes ownership of the provider. The name must stay the one imageUrl() puts in its
  // URLs.
  engine.addImageProvider(QStringLiteral("clipimage"),
                          new ClipImageProvider(std::move(images_folder)));
}

ClipPresentation::ClipPresentation(QObject* parent) : QObject(parent) {
  // A child of this object, so it is destroyed with it. It is connected before any entry is set,
  // and the first set_entry already fills it.
  auto* rows = new ClipFileListModel(this);
  rows->setClip(this);
  rows_ = rows;
}

QObject* ClipPresentation::fileRows() const { return rows_; }

void ClipPresentation::set_entry(std::optional<ClipEntry> entry,
                                 std::filesystem::path images_folder) {
  entry_ = std::move(entry);
  images_ = std::move(images_folder);
  // Reset first, since the entry before may have been a readable image.
  image_loads_ = false;
  if (entry_ && entry_->kind == ClipEntry::Kind::image && entry_->image &&
      is_png_name(*entry_->image)) {
    QImageReader reader(q((images_ / *entry_->image).string()), "PNG");
    image_loads_ = reader.canRead();
  }
  // Sent last, so that a listener reading the getters finds the new entry, folder and flag
  // together.
  emit changed();
}

QString ClipPresentation::kind() const {
  if (!entry_) return {};
  switch (entry_->kind) {
    case ClipEntry::Kind::text:
      return QStringLiteral("text");
    case ClipEntry::Kind::link:
      return QStringLiteral("link");
    case ClipEntry::Kind::image:
      return QStringLiteral("image");
    case ClipEntry::Kind::files:
      return QStringLiteral("files");
  }
  return {};
}

QString ClipPresentation::symbol() const {
  if (!entry_) return {};
  switch (entry_->kind) {
    case ClipEntry::Kind::text:
      return QStringLiteral("text.alignleft");
    case ClipEntry::Kind::link:
      return QStringLiteral("link");
    case ClipEntry::Kind::image:
      // An empty symbol means that a picture takes its place: imageUrl() here, fileIconUrl() for
      // files.
      return image_loads_ ? QString() : QStringLiteral("photo");
    case ClipEntry::Kind::files:
      return entry_->files && !entry_->files->empty() ? QString() : QStringLiteral("doc");
  }
  return {};
}

QUrl ClipPresentation::imageUrl() const {
  // The flag is true only when set_entry found an image name, so both dereferences below hold.
  if (!image_loads_) return {};
  return QUrl(QStringLiteral("image://clipimage/") + q(*entry_->image));
}

QUrl ClipPresentation::file_icon_url(const std::filesystem::path& path) {
  // The slashes are encoded too, which keeps the path one single id: /home/a becomes %2Fhome%2Fa.
  return QUrl(QStringLiteral("image://fileicon/") +
              QString::fromUtf8(QUrl::toPercentEncoding(q(path.string()))));
}

QUrl ClipPresentation::fileIconUrl() const {
  if (!entry_ || entry_->kind != ClipEntry::Kind::files || !entry_->files ||
      entry_->files->empty()) {
    return {};
  }
  return file_icon_url(entry_->files->front());
}

QString ClipPresentation::text() const {
  return entry_ && entry_->text ? q(*entry_->text) : QString();
}

bool ClipPresentation::looks_like_code(const QString& text) {
  // A rough guess: a single brace, semicolon or tab, or four spaces in a row, is enough.
  return text.contains(u'{') || text.contains(u';') || text.contains(QStringLiteral("    ")) ||
         text.contains(u'\t');
}

bool ClipPresentation::monospaced() const { return looks_like_code(text()); }

QString ClipPresentation::source() const {
  if (!entry_) return {};
  return q(entry_->app_name ? *entry_->app_name : localized("Unknown"));
}

QString ClipPresentation::copied() const {
  if (!entry_) return {};
  return q(ostravane_platform::abbreviated_date_time(entry_->date));
}

QString ClipPresentation::summary(const ClipEntry& entry) {
  switch (entry.kind) {
    case ClipEntry::Kind::text:
      return q(localized("%lld characters",
                         {static_cast<std::int64_t>(entry.text ? characters(q(*entry.text)) : 0)}));
    case ClipEntry::Kind::link:
      return q(localized("Link"));
    case ClipEntry::Kind::image:
      // The width alone decides. A missing height shows as 0, as in "1280×0 image".
      if (entry.image_width) {
        return QStringLiteral("%1×%2 image")
            .arg(*entry.image_width)
            .arg(entry.image_height.value_or(0));
      }
      return q(localized("Image"));
    case ClipEntry::Kind::files: {
      const std::size_t count = entry.files ? entry.files->size() : 0;
      if (count == 1) return q(localized("1 file"));
      return q(localized("%lld files", {static_cast<std::int64_t>(count)}));
    }
  }
  return {};
}

QString ClipPresentation::content() const { return entry_ ? summary(*entry_) : QString(); }

QStringList ClipPresentation::fileNames() const {
  QStringList out;
  if (!entry_ || !entry_->files) return out;
  for (const auto& path : *entry_->files) {
    const auto name = path.filename().string();
    // A path that ends in a slash has an empty file name; the whole path is shown rather than a
    // blank row.
    out << q(name.empty() ? path.string() : name);
  }
  return out;
}

QList<QUrl> ClipPresentation::fileIcons() const {
  QList<QUrl> out;
  if (!entry_ || !entry_->files) return out;
  for (const auto& path : *entry_->files) out << file_icon_url(path);
  return out;
}

void ClipFileListModel::setClip(ClipPresentation* clip) {
  if (clip == clip_) return;
  // Without this the model would go on reloading for a presentation it no longer shows.
  if (watch_) disconnect(watch_);
  clip_ = clip;
  if (clip_) watch_ = connect(clip_, &ClipPresentation::changed, this, &ClipFileListModel::reload);
  reload();
  emit clipChanged();
}

void ClipFileListModel::reload() {
  beginResetModel();
  // Both lists come from the same entry within one reset, so row i of one belongs to row i of the
  // other and data() needs to check only names_.
  names_ = clip_ ? clip_->fileNames() : QStringList();
  icons_ = clip_ ? clip_->fileIcons() : QList<QUrl>();
  endResetModel();
}

int ClipFileListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(names_.size());
}

QVariant ClipFileListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= names_.size()) return {};
  switch (role) {
    case NameRole:
    case Qt::DisplayRole:
      return names_[index.row()];
    case IconRole:
      return icons_[index.row()];
    default:
      return {};
  }
}

QHash<int, QByteArray> ClipFileListModel::roleNames() const {
  return {{NameRole, "name"}, {IconRole, "icon"}};
}

}  // namespace ostravane_app
