#pragma once
// What the clipboard's entry views show of an entry, as the QML module
// "Ostravane.Clipboard" 1.0 (its files under
// qrc:/qt-project.org/imports/Ostravane/Clipboard/):
//   ClipIcon      the 30-point tile at the head of a launcher row
//   ClipPreview   the selected entry in full, with its source, date and
//                 content summary ("Select an item to see it here" without)
//   ClipPresentation   the rules both bind to (below)
//   ClipFileListModel  a files entry's rows (ClipPresentation.fileRows)
// The engine needs the symbol catalog's providers (image://symbol,
// image://fileicon) and the history's images (install_clip_images).

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <filesystem>
#include <optional>

#include "ostravane_app/launcher_seams.hpp"

class QQmlEngine;

namespace ostravane_app {

// Registers the module's types and those it imports; call once before
// loading QML that imports it.
void register_clipboard_types();

// Adds the "clipimage" image provider over `images_folder` to `engine`:
// image://clipimage/<PNG name>, read from disk at every request (the views
// draw with caching off). A name that is no plain PNG name gives nothing.
void install_clip_images(QQmlEngine& engine, std::filesystem::path images_folder);

class ClipPresentation : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool hasEntry READ hasEntry NOTIFY changed)
  Q_PROPERTY(QString kind READ kind NOTIFY changed)
  // The icon's symbol when it draws one ("text.alignleft", "link", "photo",
  // "doc"); empty when it draws the image or the file's icon.
  Q_PROPERTY(QString symbol READ symbol NOTIFY changed)
  // The image of an image entry whose file loads (image://clipimage/...).
  Q_PROPERTY(QUrl imageUrl READ imageUrl NOTIFY changed)
  // The first path's icon (image://fileicon/...), for a files entry.
  Q_PROPERTY(QUrl fileIconUrl READ fileIconUrl NOTIFY changed)
  Q_PROPERTY(QString text READ text NOTIFY changed)
  Q_PROPERTY(bool monospaced READ monospaced NOTIFY changed)
  Q_PROPERTY(QString source READ source NOTIFY changed)
  Q_PROPERTY(QString copied READ copied NOTIFY changed)
  Q_PROPERTY(QString content READ content NOTIFY changed)
  Q_PROPERTY(QStringList fileNames READ fileNames NOTIFY changed)
  Q_PROPERTY(QList<QUrl> fileIcons READ fileIcons NOTIFY changed)
  // The files entry's rows (a ClipFileListModel over this presentation),
  // typed as an object so that the QML check does not look for the item
  // model's C++ base.
  Q_PROPERTY(QObject* fileRows READ fileRows CONSTANT)
 public:
  explicit ClipPresentation(QObject* parent = nullptr);
  QObject* fileRows() const;

  // The entry shown (none: nothing selected) and the history's images folder.
  void set_entry(std::optional<ClipEntry> entry, std::filesystem::path images_folder);

  bool hasEntry() const { return entry_.has_value(); }
  QString kind() const;
  QString symbol() const;
  QUrl imageUrl() const;
  QUrl fileIconUrl() const;
  QString text() const;
  bool monospaced() const;
  QString source() const;
  QString copied() const;
  QString content() const;
  QStringList fileNames() const;
  QList<QUrl> fileIcons() const;

  // The rules, by themselves.
  // Text that looks like code: it holds "{", ";", four spaces in a row or a
  // tab.
  static bool looks_like_code(const QString& text);
  // "%lld characters" (user-perceived ones), "Link", "1280×720 image" (a
  // missing height as 0), "Image", "1 file", "%lld files".
  static QString summary(const ClipEntry& entry);
  static QUrl file_icon_url(const std::filesystem::path& path);

 Q_SIGNALS:
  void changed();

 private:
  std::optional<ClipEntry> entry_;
  std::filesystem::path images_;
  bool image_loads_ = false;
  QObject* rows_ = nullptr;  // a child
};

// A files entry's rows: `name` (the last path component) and `icon` (its
// file icon's URL).
class ClipFileListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::ClipPresentation* clip READ clip WRITE setClip NOTIFY clipChanged)
 public:
  enum Role { NameRole = Qt::UserRole + 1, IconRole };
  explicit ClipFileListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

  ClipPresentation* clip() const { return clip_; }
  void setClip(ClipPresentation* clip);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 Q_SIGNALS:
  void clipChanged();

 private:
  void reload();
  QPointer<ClipPresentation> clip_;
  QMetaObject::Connection watch_;
  QStringList names_;
  QList<QUrl> icons_;
};

}  // namespace ostravane_app
