#pragma once
// The file information window's content: its tabs (no "AI Actions" for a
// folder), the selected one, and each tab's model, made the first time
// the tab is shown and kept while the content lives. A node the local
// mirror does not know comes as a folder; asked for its actions, it shows
// "AI Info", as a known folder does. Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QVariantList>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ostravane_app/app_seams.hpp"
#include "ostravane_app_files/file_tab.hpp"

namespace ostravane_app {

// The content's smallest size.
inline constexpr int kFileInfoMinWidth = 560;
inline constexpr int kFileInfoMinHeight = 420;

// "versions", "comments", "actions", "ai", "share".
std::string info_tab_key(InfoTab tab);
std::vector<InfoTab> info_tabs(bool is_folder);
// The tab shown for the one asked: a folder has no actions tab.
InfoTab shown_info_tab(InfoTab asked, bool is_folder);

class FileInfoModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made with its window")
  // [{key, label}] in order.
  Q_PROPERTY(QVariantList tabs READ tabs CONSTANT)
  Q_PROPERTY(QString tab READ tab WRITE set_tab NOTIFY tabChanged)
  Q_PROPERTY(int minimumWidth READ minimum_width CONSTANT)
  Q_PROPERTY(int minimumHeight READ minimum_height CONSTANT)

 public:
  FileInfoModel(FileTabServices services, std::string space_id, std::string node_id,
                std::string name, InfoTab tab, bool is_folder, QObject* parent = nullptr);
  ~FileInfoModel() override;

  QVariantList tabs() const;
  QString tab() const { return QString::fromStdString(info_tab_key(tab_)); }
  void set_tab(const QString& key);
  InfoTab selected() const { return tab_; }
  int minimum_width() const { return kFileInfoMinWidth; }
  int minimum_height() const { return kFileInfoMinHeight; }
  bool is_folder() const { return is_folder_; }

  // The tab's model (a VersionsModel, CommentsModel, ActionsModel,
  // AIInfoModel or SharePanelModel), made at the first ask; null for a
  // tab not shown.
  Q_INVOKABLE QObject* tabModel(const QString& key);
  // A model made for one window's content (given away by its maker) goes
  // with the view that shows it: adopt() makes it the view's; on any other
  // model it does nothing.
  void give_to_view() { given_to_view_ = true; }
  Q_INVOKABLE void adopt(QObject* view) {
    if (given_to_view_ && parent() == nullptr) setParent(view);
  }

 Q_SIGNALS:
  void tabChanged();

 private:
  FileTabServices services_;
  std::string space_id_, node_id_, name_;
  bool is_folder_;
  InfoTab tab_;
  bool given_to_view_ = false;
  std::map<InfoTab, std::unique_ptr<QObject>> models_;
};

}  // namespace ostravane_app
