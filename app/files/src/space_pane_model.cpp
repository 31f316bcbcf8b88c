/*
 * Keeps a pane's chosen space in step with the app model. Setting the app follows its list of
 * spaces and picks the first one when none is chosen; a new app or space is announced, then load()
 * runs. Errors and the session are read through the same object.
 */
#include "ostravane_app_files/space_pane_model.hpp"

#include "ostravane_app/error_text.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

SpacePaneModel::SpacePaneModel(QObject* parent) : QObject(parent) {}

SpacePaneModel::~SpacePaneModel() = default;

void SpacePaneModel::set_app(AppModel* app) {
  // Setting the same app again must stop here, or a second connection would announce each change
  // twice.
  if (app == app_) return;
  if (app_) disconnect(spaces_connection_);
  app_ = app;
  Q_EMIT appChanged();
  if (!app_) return;
  spaces_connection_ = connect(app_, &AppModel::spacesChanged, this, [this] {
    Q_EMIT spacesChanged();
    Q_EMIT spaceChanged();
    on_spaces_changed();
  });
  Q_EMIT spacesChanged();
  // A space id set before the app is kept, even if the app's list doesn't hold it; space_index()
  // is then -1.
  if (space_id_.empty() && !app_->spaces().empty()) {
    space_id_ = app_->spaces().front().id;
  }
  Q_EMIT spaceChanged();
  load();
}

void SpacePaneModel::set_space_id(std::string id) {
  if (id == space_id_) return;
  space_id_ = std::move(id);
  Q_EMIT spaceChanged();
  load();
}

QStringList SpacePaneModel::space_names() const {
  QStringList names;
  if (app_) {
    for (const auto& space : app_->spaces()) names << QString::fromStdString(space.name);
  }
  return names;
}

int SpacePaneModel::space_index() const {
  if (!app_) return -1;
  const auto& spaces = app_->spaces();
  for (std::size_t i = 0; i < spaces.size(); ++i) {
    if (spaces[i].id == space_id_) return static_cast<int>(i);
  }
  return -1;
}

void SpacePaneModel::chooseSpace(int index) {
  if (!app_ || index < 0 || static_cast<std::size_t>(index) >= app_->spaces().size()) return;
  set_space_id(app_->spaces()[static_cast<std::size_t>(index)].id);
}

QString SpacePaneModel::error_text() const {
  return error_ ? QString::fromStdString(ostravane_platform::localized(*error_)) : QString();
}

std::shared_ptr<ostravane_kit::OstravaneSession> SpacePaneModel::session() const {
  return app_ ? app_->session() : nullptr;
}

// Each call destroys the previous owner, and with it the connections made to it. The pointer
// returned stays owned here and lasts until the next call.
QObject* SpacePaneModel::fresh_load_owner() {
  load_owner_ = std::make_unique<QObject>();
  return load_owner_.get();
}

void SpacePaneModel::set_error(std::optional<std::string> error) {
  if (error == error_) return;
  error_ = std::move(error);
  Q_EMIT errorChanged();
}

void SpacePaneModel::fail(const ostravane_bindings::CallError& error) {
  set_error(error_message(error));
}

}  // namespace ostravane_app
