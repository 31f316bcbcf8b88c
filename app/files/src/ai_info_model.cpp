/*
 * Shows the sidecars of a file's current version as cards, with a line naming that version. A load
 * reads the item to find its head version, then fetches the sidecars and last the version list,
 * publishing after each of the two. All of it runs under the view's load scope and ends with it.
 * The card list listens to changed() and turns each visible sidecar into a title and labelled
 * fields.
 */
#include "ostravane_app_files/ai_info_model.hpp"

#include <QVariantList>
#include <algorithm>

#include "ostravane_app/spawn_main.hpp"
#include "ostravane_app_files/sidecar_card.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

using ostravane_platform::localized;

namespace {

// The service's own namespace, never shown.
constexpr std::string_view kCoreNamespace = "core";
// Start of a head version id whose bytes are still arriving.
constexpr std::string_view kIncoming = "incoming:";

}  // namespace

AIInfoModel::AIInfoModel(FileTabServices services, std::string space_id, std::string node_id,
                         QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      space_id_(std::move(space_id)),
      node_id_(std::move(node_id)) {}

AIInfoModel::~AIInfoModel() = default;

QString AIInfoModel::error() const { return error_ ? qstring(localized(*error_)) : QString(); }

// The filter is applied on reading; sidecars_ itself keeps the service's entries.
std::vector<ostravane_ffi::FfiSidecar> AIInfoModel::visible() const {
  std::vector<ostravane_ffi::FfiSidecar> out;
  std::ranges::copy_if(sidecars_, std::back_inserter(out),
                       [](const auto& s) { return s.namespace_ != kCoreNamespace; });
  return out;
}

bool AIInfoModel::show_empty() const {
  // A file that has only the service's own sidecars counts as empty, just as one with none does.
  // An error takes precedence, so the two messages don't appear together.
  return !error_ && std::ranges::none_of(
                        sidecars_, [](const auto& s) { return s.namespace_ != kCoreNamespace; });
}

QString AIInfoModel::empty_title() const {
  return qstring(localized("No AI information for this version."));
}

QString AIInfoModel::empty_hint() const {
  return qstring(localized("Tools record how a file was made (model, prompt, seed…) with an "
                           "ai.generation sidecar, for example:") +
                 "\n" +
                 "ostravane sidecar put PATH ai.generation "
                 "'{\"tool\":\"\u2026\",\"model\":\"\u2026\",\"prompt\":\"\u2026\"}'");
}

void AIInfoModel::appear() {
  // Reset first, so that this load starts under a fresh owner when the view appears again.
  load_.reset();
  spawn_for(load_.owner(), load(), "AI information load");
}

void AIInfoModel::disappear() { load_.reset(); }

boost::asio::awaitable<void> AIInfoModel::load() {
  auto node = services_.core->item(node_id_);
  if (!node) {
    error_ = failure_text(node.error());
    Q_EMIT changed();
    co_return;
  }
  if (!*node || !(*node)->head_version_id) {
    version_label_.clear();
    Q_EMIT changed();
    co_return;
  }
  const std::string head = *(*node)->head_version_id;
  // Both conditions matter: an upload over a file whose head is an ordinary version falls through
  // and shows that version's sidecars.
  if ((*node)->uploading && head.starts_with(kIncoming)) {
    version_label_ =
        localized("%@ is still uploading this file. AI information appears once it's done.",
                  {(*node)->uploading->by_name});
    // Cards from an earlier load belong to another version and mustn't stand under the upload
    // line.
    sidecars_.clear();
    Q_EMIT changed();
    co_return;
  }
  auto sidecars = co_await services_.core->sidecars(space_id_, head);
  if (!sidecars) {
    error_ = failure_text(sidecars.error());
    Q_EMIT changed();
    co_return;
  }
  sidecars_ = std::move(*sidecars);
  // Published before the version list is asked for, so the cards don't wait for the label. If that
  // second call fails they stay, with the error beside them.
  Q_EMIT changed();
  auto versions = co_await services_.core->versions(space_id_, node_id_);
  if (!versions) {
    error_ = failure_text(versions.error());
    Q_EMIT changed();
    co_return;
  }
  // Matched against the head read before the waits, the same one the sidecars were fetched for.
  // With seq 3 the line reads "Current version, v3"; if the head isn't in the list, the label
  // stays as it was.
  const auto current = std::ranges::find_if(*versions, [&](const auto& v) { return v.id == head; });
  if (current != versions->end()) {
    version_label_ = localized("Current version, v%llu", {std::uint64_t{current->seq}});
  }
  error_.reset();
  Q_EMIT changed();
}

SidecarCardListModel::SidecarCardListModel(QObject* parent)
    : FileRowList({"title", "namespace", "fields"}, parent) {}

void SidecarCardListModel::set_info(AIInfoModel* info) {
  if (info == info_) return;
  disconnect(connection_);
  info_ = info;
  if (info_) connection_ = connect(info_, &AIInfoModel::changed, this, [this] { refresh(); });
  refresh();
  Q_EMIT infoChanged();
}

void SidecarCardListModel::refresh() {
  std::vector<QVariantMap> cards;
  if (info_) {
    for (const auto& sidecar : info_->visible()) {
      QVariantList fields;
      for (auto& [label, value] : SidecarCard::rows(sidecar.json)) {
        // An empty label is passed on as it is and not looked up in the string table.
        fields.push_back(QVariantMap{{"label", qstring(label.empty() ? label : localized(label))},
                                     {"value", qstring(value)}});
      }
      cards.push_back({{"title", qstring(SidecarCard::title(sidecar.namespace_))},
                       {"namespace", qstring(sidecar.namespace_)},
                       {"fields", fields}});
    }
  }
  set_rows(std::move(cards));
}

}  // namespace ostravane_app
