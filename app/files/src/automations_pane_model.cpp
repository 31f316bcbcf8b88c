/*
 * Lists a space's pipelines and lets them be switched on and off. A load replaces pipelines_ and
 * the row model together and belongs to the pane, while a switch belongs to the app and looks at
 * the pane again only once the service has answered. A successful switch triggers a new load, so
 * what is shown comes from the service and not from the click.
 */
#include "ostravane_app_files/automations_pane_model.hpp"

#include "ostravane_app/spawn_main.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

using ostravane_ffi::FfiPipeline;
using ostravane_platform::localized;

namespace {

QString qtext(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Turns plain text into rich text: what stands between two backticks becomes a code element, and
// angle brackets and ampersands are escaped so that they show as typed. Quotes aren't escaped, so
// the result suits element text but not an attribute value.
QString with_code_spans(const QString& text) {
  QString out;
  bool code = false;
  for (const QChar c : text) {
    if (c == u'`') {
      out += code ? QStringLiteral("</code>") : QStringLiteral("<code>");
      // Flipped at each backtick, so odd ones open and even ones close; spans can't nest.
      code = !code;
    } else if (c == u'<') {
      out += QStringLiteral("&lt;");
    } else if (c == u'>') {
      out += QStringLiteral("&gt;");
    } else if (c == u'&') {
      out += QStringLiteral("&amp;");
    } else {
      out += c;
    }
  }
  // A backtick without a partner leaves the span open to the end of the text; it is closed here to
  // keep the markup balanced.
  if (code) out += QStringLiteral("</code>");
  return out;
}

// ---- The rows ------------------------------------------------------------------------

void PipelineListModel::set_pipelines(const std::vector<FfiPipeline>& pipelines) {
  // Qt requires the rows to change only between the begin and end calls. A full reset also makes
  // views drop their state for the old rows.
  beginResetModel();
  rows_.clear();
  rows_.reserve(pipelines.size());
  for (const auto& p : pipelines) {
    Row row;
    row.id = qtext(p.id);
    row.name = qtext(p.name);
    row.detail =
        qtext(localized("%@ · %@", {std::string_view(p.action), std::string_view(p.applies_to)}));
    // The service's reason, through the string table; an active pipeline
    // never shows one.
    if (!p.active && p.disabled_reason) row.reason = qtext(localized(*p.disabled_reason));
    row.active = p.active;
    rows_.push_back(std::move(row));
  }
  endResetModel();
}

int PipelineListModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: rows have no children, so a valid parent yields zero.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant PipelineListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case PipelineIdRole:
      return row.id;
    case NameRole:
      return row.name;
    case DetailRole:
      return row.detail;
    case ReasonRole:
      return row.reason;
    case ActiveRole:
      return row.active;
    default:
      return {};
  }
}

QHash<int, QByteArray> PipelineListModel::roleNames() const {
  // QML delegates bind to these names; a renamed one must be changed there too.
  return {{PipelineIdRole, "pipelineId"},
          {NameRole, "name"},
          {DetailRole, "detail"},
          {ReasonRole, "reason"},
          {ActiveRole, "active"}};
}

// ---- The pane ------------------------------------------------------------------------

AutomationsPaneModel::AutomationsPaneModel(QObject* parent) : SpacePaneModel(parent), rows_(this) {}

QString AutomationsPaneModel::empty_text() const {
  return with_code_spans(qtext(
      localized("Nothing runs automatically here. A space manager can add one with `ostravane "
                "pipeline create`, for example to transcribe every new video.")));
}

bool AutomationsPaneModel::can_manage() const {
  // Without an app, or when the space isn't among the app's spaces, the answer is no. The role is
  // read afresh on each call.
  if (!app()) return false;
  for (const auto& space : app()->spaces()) {
    if (space.id == space_id()) return space.role == "manager";
  }
  return false;
}

void AutomationsPaneModel::load() {
  auto s = session();
  if (!s || space_id().empty()) return;
  // The task gets a bare pointer to the pane and uses it after its wait, so it has to run under
  // the pane's load owner.
  spawn_for(fresh_load_owner(), load_task(this, std::move(s), space_id()), "pipelines load");
}

boost::asio::awaitable<void> AutomationsPaneModel::load_task(
    AutomationsPaneModel* self, std::shared_ptr<ostravane_kit::OstravaneSession> session,
    std::string space) {
  auto pipelines = co_await session->core().pipelines(std::move(space));
  if (!pipelines) {
    self->fail(pipelines.error());
    co_return;
  }
  self->pipelines_ = std::move(*pipelines);
  // Rows and error are brought up to date before the signal, so its listeners see one consistent
  // state.
  self->rows_.set_pipelines(self->pipelines_);
  self->set_error(std::nullopt);
  Q_EMIT self->pipelinesChanged();
}

void AutomationsPaneModel::setActive(const QString& id, bool active) {
  auto s = session();
  if (!s) return;
  // The turn reaches the service also when the pane goes meanwhile.
  spawn_for(app(),
            switch_task(QPointer<AutomationsPaneModel>(this), std::move(s), space_id(),
                        id.toStdString(), active),
            "pipeline switch");
}

boost::asio::awaitable<void> AutomationsPaneModel::switch_task(
    QPointer<AutomationsPaneModel> pane, std::shared_ptr<ostravane_kit::OstravaneSession> session,
    std::string space, std::string pipeline, bool active) {
  auto done =
      co_await session->core().set_pipeline_active(std::move(space), std::move(pipeline), active);
  // The pane may have gone during the wait; the service has already been told, and there is
  // nothing left to refresh.
  if (!pane) co_return;
  if (!done) {
    // Nothing reloads: the switches still show the last load.
    pane->fail(done.error());
    co_return;
  }
  pane->load();
}

}  // namespace ostravane_app
