#include "ostravane_app_ai_apps/ai_apps_pane_view.hpp"

#include <QDir>
#include <QImageReader>
#include <map>

#include "ostravane_app/app_model.hpp"
#include "ostravane_app_settings/settings_qml.hpp"
#include "ostravane_app_settings/settings_services.hpp"
#include "ostravane_app_settings/settings_window_model.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_platform/app_events.hpp"
#include "ostravane_platform/symbol_catalog.hpp"
#include "ostravane_platform/text.hpp"

// Written by the module's build (qt_add_qml_module): registers its types
// when the engine first imports it.
void qml_register_types_Ostravane_AIApps();

namespace ostravane_app {

using AIAppsPane::AgentControl;
using AIAppsPane::ToolControl;

namespace {

QString text(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

QString control_name(ToolControl control) {
  switch (control) {
    case ToolControl::spinner:
      return QStringLiteral("spinner");
    case ToolControl::disconnect:
      return QStringLiteral("disconnect");
    case ToolControl::download:
      return QStringLiteral("download");
    case ToolControl::connect:
      return QStringLiteral("connect");
    case ToolControl::add_again:
      return QStringLiteral("addAgain");
    case ToolControl::connect_disabled:
      return QStringLiteral("connectDisabled");
  }
  return {};
}

QString control_name(AgentControl control) {
  switch (control) {
    case AgentControl::not_installed:
      return QStringLiteral("notInstalled");
    case AgentControl::signed_in:
      return QStringLiteral("signedIn");
    case AgentControl::not_signed_in:
      return QStringLiteral("notSignedIn");
    case AgentControl::sign_in:
      return QStringLiteral("signIn");
  }
  return {};
}

constexpr AITool::Tool kTools[] = {AITool::Tool::claude_code, AITool::Tool::codex,
                                   AITool::Tool::cursor, AITool::Tool::claude};
constexpr AIKeys::Provider kProviders[] = {AIKeys::Provider::anthropic, AIKeys::Provider::openai,
                                           AIKeys::Provider::openrouter};

std::optional<LocalAgent::Kind> agent_kind(const QString& raw) {
  if (raw == QLatin1String("claude_code")) return LocalAgent::Kind::claude_code;
  if (raw == QLatin1String("codex")) return LocalAgent::Kind::codex;
  return std::nullopt;
}

// The tool's application icon when the icon theme (or the file its desktop
// entry names) can draw it, else empty: the row then shows its symbol. The
// answer is kept per name, so the theme is asked once.
QString drawable_icon(const std::map<AITool::Tool, std::string>& icons, AITool::Tool tool) {
  const auto found = icons.find(tool);
  if (found == icons.end() || found->second.empty()) return {};
  static std::map<std::string, bool> drawable;
  auto [known, inserted] = drawable.try_emplace(found->second, false);
  if (inserted) {
    const std::string& name = found->second;
    known->second = name.starts_with('/')
                        ? QImageReader(QString::fromStdString(name)).canRead()
                        : ostravane_platform::SymbolCatalog::is_file_icon_name(name);
  }
  return known->second ? QString::fromStdString(found->second) : QString();
}

}  // namespace

AIAppsRowsModel::AIAppsRowsModel(QStringList roles, QObject* parent)
    : QAbstractListModel(parent), roles_(std::move(roles)) {}

int AIAppsRowsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count();
}

QVariant AIAppsRowsModel::data(const QModelIndex& index, int role) const {
  const int column = role - Qt::UserRole - 1;
  if (!index.isValid() || index.row() >= count() || column < 0 || column >= roles_.size())
    return {};
  return rows_[index.row()].value(roles_[column]);
}

QHash<int, QByteArray> AIAppsRowsModel::roleNames() const {
  QHash<int, QByteArray> names;
  for (int i = 0; i < roles_.size(); ++i) names[Qt::UserRole + 1 + i] = roles_[i].toUtf8();
  return names;
}

void AIAppsRowsModel::set_rows(QList<QVariantMap> rows) {
  if (rows.size() != rows_.size()) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    emit countChanged();
    return;
  }
  for (qsizetype i = 0; i < rows.size(); ++i) {
    if (rows[i] == rows_[i]) continue;
    rows_[i] = std::move(rows[i]);
    emit dataChanged(index(int(i)), index(int(i)));
  }
}

AIAppsPaneView::AIAppsPaneView(QObject* parent)
    : QObject(parent),
      tool_rows_({"tool", "title", "detail", "control", "tokenId", "icon"}),
      other_rows_({"tokenId", "name", "summary"}),
      agent_rows_({"kind", "name", "status", "path"}),
      key_rows_({"provider", "title", "saved", "editing", "placeholder"}),
      model_rows_({"provider", "name", "choice"}) {
  publish();
}

AIAppsPaneView::~AIAppsPaneView() {
  QObject::disconnect(changes_);
  QObject::disconnect(user_);
}

void AIAppsPaneView::set_settings(SettingsWindowModel* settings) {
  if (settings == settings_) return;
  settings_ = settings;
  QObject::disconnect(user_);
  owned_.reset();
  if (settings == nullptr) {
    attach(nullptr);
    return;
  }
  AppModel& app = settings->app();
  const SettingsServices& shared = settings->services();
  // The window's services outlive its panes; the copy button's reset needs
  // a scheduler even where the window was given none.
  static const auto main_queue = std::make_shared<ostravane_kit::MainQueueScheduler>();
  AIAppsPaneServices s;
  s.main = ostravane_platform::MainExecutor::main();
  s.server_url = [model = QPointer<AppModel>(&app)] {
    return model ? model->server_url() : std::string();
  };
  s.grants = session_grants(app);
  s.agents = chat_local_agents();
  s.apps = shared.desktop_apps;
  s.workspace = shared.workspace;
  s.pasteboard = shared.pasteboard;
  s.scheduler = shared.scheduler ? shared.scheduler : main_queue;
  s.events = ostravane_platform::qt_app_events();
  s.home = QDir::homePath().toStdString();
  if (shared.now_ms) s.now_ms = [now = shared.now_ms] { return double(now()); };
  owned_ = std::make_unique<AIAppsPaneModel>(std::move(s));
  attach(owned_.get());
  user_id_ = app.user() ? std::optional(app.user()->id) : std::nullopt;
  user_ = connect(&app, &AppModel::userChanged, this, [this, model = QPointer<AppModel>(&app)] {
    if (!model || !model_) return;
    auto id = model->user() ? std::optional(model->user()->id) : std::nullopt;
    if (id == user_id_) return;
    user_id_ = std::move(id);
    model_->user_changed();
  });
  owned_->appeared();
}

void AIAppsPaneView::use_model(AIAppsPaneModel* model) {
  owned_.reset();
  attach(model);
}

void AIAppsPaneView::attach(AIAppsPaneModel* model) {
  QObject::disconnect(changes_);
  model_ = model;
  if (model) changes_ = connect(model, &AIAppsPaneModel::changed, this, &AIAppsPaneView::publish);
  publish();
  emit modelChanged();
}

void AIAppsPaneView::publish() {
  QList<QVariantMap> tools, others, agents, keys, models;
  if (model_) {
    for (const auto tool : kTools) {
      const auto row = model_->tool_row(tool);
      tools.push_back({{"tool", text(AITool::raw_value(tool))},
                       {"title", text(AIAppsPane::tool_title(tool))},
                       {"detail", QString::fromStdString(row.detail)},
                       {"control", control_name(row.control)},
                       {"tokenId", row.app ? QString::fromStdString(row.app->token_id) : QString()},
                       {"icon", drawable_icon(model_->app_icons(), tool)}});
    }
    for (const auto& app : model_->other_apps())
      others.push_back({{"tokenId", QString::fromStdString(app.token_id)},
                        {"name", QString::fromStdString(app.name)},
                        {"summary", QString::fromStdString(model_->summary(app))}});
    const std::pair<LocalAgent::Kind, const char*> kinds[] = {
        {LocalAgent::Kind::claude_code, "claude_code"}, {LocalAgent::Kind::codex, "codex"}};
    for (const auto& [kind, raw] : kinds) {
      const auto& path =
          kind == LocalAgent::Kind::claude_code ? model_->claude_path() : model_->codex_path();
      agents.push_back(
          {{"kind", QString::fromLatin1(raw)},
           {"name",
            QString::fromLatin1(kind == LocalAgent::Kind::claude_code ? "Claude Code" : "Codex")},
           {"status", control_name(model_->agent_control(kind))},
           {"path", path ? QString::fromStdString(*path) : QString()}});
    }
    for (const auto provider : kProviders) {
      const auto saved = model_->saved_keys().find(provider);
      keys.push_back({{"provider", text(AIKeys::raw_value(provider))},
                      {"title", text(AIAppsPane::provider_name(provider))},
                      {"saved", saved != model_->saved_keys().end() && saved->second},
                      {"editing", model_->editing_key() == provider},
                      {"placeholder", text(AIAppsPane::key_placeholder(provider))}});
      if (model_->shows_model_row(provider))
        models.push_back({{"provider", text(AIKeys::raw_value(provider))},
                          {"name", QString::fromStdString(ostravane_platform::localized(
                                       "%@ model", {AIAppsPane::provider_name(provider)}))},
                          {"choice", QString::fromStdString(AIKeys::model(provider))}});
    }
  }
  tool_rows_.set_rows(std::move(tools));
  other_rows_.set_rows(std::move(others));
  agent_rows_.set_rows(std::move(agents));
  key_rows_.set_rows(std::move(keys));
  model_rows_.set_rows(std::move(models));
  emit changed();
}

QString AIAppsPaneView::mcp_address() const {
  return model_ ? model_->mcp_address_text() : QString();
}
QString AIAppsPaneView::error() const { return model_ ? model_->error_text() : QString(); }
QString AIAppsPaneView::draft_key() const { return model_ ? model_->draft_key_text() : QString(); }
void AIAppsPaneView::set_draft_key(const QString& text) {
  if (model_ && text != model_->draft_key_text()) model_->set_draft_key(text);
}

void AIAppsPaneView::connectTool(const QString& tool) {
  if (auto t = AITool::tool(tool.toStdString()); t && model_) model_->connect(*t);
}
void AIAppsPaneView::download(const QString& tool) {
  if (auto t = AITool::tool(tool.toStdString()); t && model_) model_->download(*t);
}
void AIAppsPaneView::disconnect(const QString& token_id) {
  if (model_ && !token_id.isEmpty()) model_->disconnect(token_id.toStdString());
}
void AIAppsPaneView::signIn(const QString& kind) {
  if (auto k = agent_kind(kind); k && model_) model_->sign_in(*k);
}
void AIAppsPaneView::addKey(const QString& provider) {
  if (auto p = AIKeys::provider(provider.toStdString()); p && model_) model_->add_key(*p);
}
void AIAppsPaneView::removeKey(const QString& provider) {
  if (auto p = AIKeys::provider(provider.toStdString()); p && model_) model_->remove_key(*p);
}
void AIAppsPaneView::saveKey() {
  if (model_) model_->save_key();
}
void AIAppsPaneView::cancelKey() {
  if (model_) model_->cancel_key();
}
void AIAppsPaneView::copyAddress() {
  if (model_) model_->copy_address();
}
void AIAppsPaneView::setModelChoice(const QString& provider, const QString& text) {
  if (auto p = AIKeys::provider(provider.toStdString())) AIKeys::set_model(text.toStdString(), *p);
}
void AIAppsPaneView::openAsk() {
  if (settings_) settings_->app().open_ask(std::nullopt, std::nullopt);
}
void AIAppsPaneView::openGuide() {
  if (settings_) settings_->app().open_web("/docs/claude");
}

void register_ai_apps_pane_types() {
  static bool done = false;
  if (done) return;
  done = true;
  register_settings_types();
  // The library is static: a reference keeps the module's registration
  // (and with it the module) in the program.
  volatile auto registration = &qml_register_types_Ostravane_AIApps;
  Q_UNUSED(registration);
}

QUrl ai_apps_pane_view() {
  return QUrl(QStringLiteral("qrc:/qt-project.org/imports/Ostravane/AIApps/AIAppsPane.qml"));
}

void register_ai_apps_pane() {
  register_ai_apps_pane_types();
  HostedPanes::add("ai", ai_apps_pane_view());
}

}  // namespace ostravane_app
