/*
 * Decides which info tabs a file or folder offers and builds the model behind a tab when that tab
 * is first asked for. The tab list, the current tab and the model lookup go through the same
 * filtered list, so a key that the node does not offer selects nothing and yields no model. Built
 * models stay in models_ until this object goes, so switching back to a tab finds its earlier
 * state.
 */
#include "ostravane_app_files/file_info_model.hpp"

#include <QVariantMap>
#include <algorithm>

#include "ostravane_app_files/actions_model.hpp"
#include "ostravane_app_files/ai_info_model.hpp"
#include "ostravane_app_files/comments_model.hpp"
#include "ostravane_app_files/share_models.hpp"
#include "ostravane_app_files/versions_model.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

using ostravane_platform::localized;

namespace {

// The order here is the order in which tabs() lists them.
constexpr InfoTab kAll[] = {InfoTab::versions, InfoTab::comments, InfoTab::actions, InfoTab::ai,
                            InfoTab::share};

std::string label(InfoTab tab) {
  switch (tab) {
    case InfoTab::versions:
      return localized("Versions");
    case InfoTab::comments:
      return localized("Comments");
    case InfoTab::actions:
      return localized("AI Actions");
    case InfoTab::ai:
      return localized("AI Info");
    case InfoTab::share:
      return localized("Share");
  }
  return {};
}

}  // namespace

// Fixed identifiers, not translated, unlike label(): set_tab and tabModel compare incoming keys
// with these strings, so a changed key must change in the callers too.
std::string info_tab_key(InfoTab tab) {
  switch (tab) {
    case InfoTab::versions:
      return "versions";
    case InfoTab::comments:
      return "comments";
    case InfoTab::actions:
      return "actions";
    case InfoTab::ai:
      return "ai";
    case InfoTab::share:
      return "share";
  }
  return {};
}

std::vector<InfoTab> info_tabs(bool is_folder) {
  std::vector<InfoTab> out;
  for (const auto tab : kAll) {
    if (tab == InfoTab::actions && is_folder) continue;
    out.push_back(tab);
  }
  return out;
}

// Keeps the starting tab within what info_tabs offers: a folder asked to open on actions opens on
// ai, while a file keeps actions.
InfoTab shown_info_tab(InfoTab asked, bool is_folder) {
  return asked == InfoTab::actions && is_folder ? InfoTab::ai : asked;
}

FileInfoModel::FileInfoModel(FileTabServices services, std::string space_id, std::string node_id,
                             std::string name, InfoTab tab, bool is_folder, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      space_id_(std::move(space_id)),
      node_id_(std::move(node_id)),
      name_(std::move(name)),
      is_folder_(is_folder),
      tab_(shown_info_tab(tab, is_folder)) {}

FileInfoModel::~FileInfoModel() {
  // Their views go before them; they go before the services they use.
  models_.clear();
}

QVariantList FileInfoModel::tabs() const {
  QVariantList out;
  for (const auto tab : info_tabs(is_folder_)) {
    out.push_back(QVariantMap{{"key", qstring(info_tab_key(tab))}, {"label", qstring(label(tab))}});
  }
  return out;
}

void FileInfoModel::set_tab(const QString& key) {
  const std::string wanted = key.toStdString();
  for (const auto tab : info_tabs(is_folder_)) {
    // An unknown key, or the key of the tab already shown, passes through the loop without a
    // signal.
    if (info_tab_key(tab) != wanted || tab == tab_) continue;
    tab_ = tab;
    Q_EMIT tabChanged();
  }
}

QObject* FileInfoModel::tabModel(const QString& key) {
  const std::string wanted = key.toStdString();
  const auto tabs = info_tabs(is_folder_);
  const auto found =
      std::ranges::find_if(tabs, [&](InfoTab tab) { return info_tab_key(tab) == wanted; });
  if (found == tabs.end()) return nullptr;
  // Indexing makes an empty slot on the first request and the switch fills it; later requests
  // return the same object.
  auto& model = models_[*found];
  if (!model) {
    switch (*found) {
      case InfoTab::versions:
        model = std::make_unique<VersionsModel>(services_, space_id_, node_id_, name_);
        break;
      case InfoTab::actions:
        model = std::make_unique<ActionsModel>(services_, space_id_, node_id_);
        break;
      case InfoTab::ai:
        model = std::make_unique<AIInfoModel>(services_, space_id_, node_id_);
        break;
      case InfoTab::share:
        model =
            std::make_unique<SharePanelModel>(services_, space_id_, node_id_, name_, is_folder_);
        break;
      case InfoTab::comments:
        model = std::make_unique<CommentsModel>(services_, space_id_, node_id_);
        break;
    }
    // Held by the content: never the engine's to collect.
    model->setParent(this);
  }
  return model.get();
}

}  // namespace ostravane_app
