/*
 * Shows the versions of one file and runs what can be done with them: restore, name, compare and
 * save a copy. Each action starts a coroutine that asks the core, then changes the model's state
 * and emits changed(); VersionListModel listens to that signal and rebuilds its rows from rows().
 * The list is read as newest first, so its front is the current version and the next element is
 * the previous one. Restore and save share a busy count that keeps a second one from starting,
 * while naming and comparing run beside them.
 */
#include "ostravane_app_files/versions_model.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <random>

#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ostravane_app/spawn_main.hpp"
#include "ostravane_bindings/async.hpp"
#include "ostravane_kit/domain_manager.hpp"
#include "ostravane_platform/date_text.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

using ostravane_platform::localized;
namespace fs = std::filesystem;

namespace {

// The sidecar namespace that rows() looks for to build a version's AI line.
constexpr std::string_view kGeneration = "ai.generation";

std::string system_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// A name beside `target` that nothing holds yet: ".<name>.<random>.part".
fs::path temporary_beside(const fs::path& target) {
  // The counter keeps two names made in this process apart even when the random number repeats.
  // The file sits in the target's own folder so that the final rename stays within one file
  // system.
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  std::string name(1, '.');
  name += target.filename().string();
  name += '.';
  name += std::to_string(random());
  name += '-';
  name += std::to_string(++counter);
  name += ".part";
  return target.parent_path() / name;
}

}  // namespace

// "Cut.mov" with 1 gives "Cut v1.mov". Only the last extension is split off, so "a.tar.gz" with 2
// gives "a.tar v2.gz", and ".env" counts as all stem and gives ".env v2".
std::string suggested_copy_name(const std::string& name, std::uint32_t seq) {
  const fs::path path(name);
  const std::string stem = path.stem().string();
  const std::string extension = path.extension().string();  // ".mov", or empty
  return stem + " v" + std::to_string(seq) + extension;
}

// Joins the string values of three keys in this fixed order, whatever their order in the document.
// {"tool": "Frame Studio", "seed": 7} gives "Frame Studio". Text that isn't a JSON object comes
// back unchanged, and an object with none of the keys gives an empty string.
std::string ai_generation_summary(std::string_view json) {
  const auto doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::string(json);
  std::string out;
  for (const char* key : {"tool", "model", "prompt"}) {
    const auto found = doc.find(key);
    if (found == doc.end() || !found->is_string()) continue;
    if (!out.empty()) out += " · ";
    out += found->get<std::string>();
  }
  return out;
}

// Writes the bytes to a temporary file beside the target and renames it over the target at the
// end. Until that rename a file already there keeps its old content, and each failure after the
// temporary file is made removes it again.
std::expected<void, std::string> write_copy(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  // symlink_status doesn't follow links: a link to a folder passes this check, and the rename
  // below replaces the link itself. A target that doesn't exist is no folder either, so ec needs
  // no look.
  if (fs::is_directory(fs::symlink_status(target, ec))) {
    return std::unexpected(
        localized("\u201c%@\u201d is a folder. Choose a file name to save the copy as.",
                  {target.filename().string()}));
  }
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(system_text(errno));
  const fs::path part = temporary_beside(target);
  // O_EXCL makes the open fail if the name is taken after all, rather than write into someone
  // else's file.
  const int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    // Kept before the close, which may set errno itself.
    const int error = errno;
    ::close(in);
    return std::unexpected(system_text(error));
  }
  const auto give_up = [&](int error) -> std::expected<void, std::string> {
    ::close(in);
    ::close(out);
    ::unlink(part.c_str());
    return std::unexpected(system_text(error));
  };
  // In the kernel where it can (no bytes through here), else through a
  // buffer.
  bool in_kernel = true;
  for (;;) {
    // With null offsets the kernel moves both files' own positions, so each call goes on where the
    // last one stopped. One call asks for up to 1 GiB and may copy less; 0 means the end of the
    // source.
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) break;
    if (errno == EINTR) continue;
    // These errors mean that the kernel can't copy between these two files, not that the copy is
    // lost. The file positions already stand after whatever was copied, so the buffer loop goes on
    // from there.
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
      in_kernel = false;
      break;
    }
    return give_up(errno);
  }
  if (!in_kernel) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
      const ssize_t n = ::read(in, buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return give_up(errno);
      }
      if (n == 0) break;
      // A write may take less than it was given: of 1,048,576 bytes it may accept 1,000,000, and
      // the next turn then sends the remaining 48,576.
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
        if (w < 0) {
          if (errno == EINTR) continue;
          return give_up(errno);
        }
        done += w;
      }
    }
  }
  // Flushed before the rename, so a disk error shows up while the old target is still in place.
  if (::fsync(out) != 0) return give_up(errno);
  ::close(in);
  // The descriptor is given up even when close reports an error, and the source is closed already;
  // give_up would close both a second time, so the cleanup is written out here.
  if (::close(out) != 0) {
    const int error = errno;
    ::unlink(part.c_str());
    return std::unexpected(system_text(error));
  }
  // A folder that appeared meanwhile is not replaced: rename refuses it.
  if (::rename(part.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(part.c_str());
    return std::unexpected(system_text(error));
  }
  return {};
}

VersionsModel::VersionsModel(FileTabServices services, std::string space_id, std::string node_id,
                             std::string name, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      space_id_(std::move(space_id)),
      node_id_(std::move(node_id)),
      name_(std::move(name)) {}

VersionsModel::~VersionsModel() = default;

QString VersionsModel::error() const { return error_ ? qstring(localized(*error_)) : QString(); }

QStringList VersionsModel::comparison_lines() const {
  QStringList lines;
  if (comparison_) {
    for (const auto& line : comparison_->summary) lines.push_back(qstring(line));
  }
  return lines;
}

// Points into versions_, so the result lasts only until fetch() replaces the list. An unknown id
// gives null.
const ostravane_ffi::FfiVersion* VersionsModel::find(const std::string& id) const {
  const auto found = std::ranges::find(versions_, id, &ostravane_ffi::FfiVersion::id);
  return found == versions_.end() ? nullptr : &*found;
}

// Rebuilt from the model's state on each call. The AI line depends on sidecars_, which
// loadSidecars() fills later; until then, or when there is no generation sidecar, it keeps its
// default.
std::vector<VersionRow> VersionsModel::rows() const {
  std::vector<VersionRow> out;
  for (std::size_t i = 0; i < versions_.size(); ++i) {
    const auto& v = versions_[i];
    VersionRow row;
    row.id = v.id;
    row.title = localized("v%llu", {std::uint64_t{v.seq}});
    row.current = i == 0;
    row.label = v.label.value_or("");
    row.detail =
        localized("%@ · %@", {v.author.display_name, ostravane_platform::abbreviated_date_time(
                                                         static_cast<double>(v.created_at_ms))});
    row.agent = v.author.is_agent;
    // The size is unsigned and the formatter is given a signed number; without the limit, a size
    // above INT64_MAX would turn negative in the cast.
    row.size = ostravane_platform::format_byte_count(
        static_cast<std::int64_t>(std::min<std::uint64_t>(v.size, INT64_MAX)));
    row.superseded = v.superseded_version_id.has_value();
    if (auto found = sidecars_.find(v.id); found != sidecars_.end()) {
      const auto generation =
          std::ranges::find(found->second, kGeneration, &ostravane_ffi::FfiSidecar::namespace_);
      if (generation != found->second.end()) {
        row.ai_line = localized("AI: %@", {ai_generation_summary(generation->json)});
      }
    }
    row.can_restore = !row.current;
    out.push_back(std::move(row));
  }
  return out;
}

// Offers only what fits the version. In a list of v3, v2, v1, the first has no "Compare with
// Current", the last has no "Compare with Previous", and v2 has both. An unknown id gives an empty
// menu.
std::vector<VersionMenuItem> VersionsModel::menu(const std::string& version_id) const {
  std::vector<VersionMenuItem> items;
  const auto at = std::ranges::find(versions_, version_id, &ostravane_ffi::FfiVersion::id);
  if (at == versions_.end()) return items;
  const bool named = at->label.has_value();
  items.push_back({named ? localized("Rename…") : localized("Name This Version…"), "name"});
  if (named) items.push_back({localized("Remove Name"), "removeName"});
  if (versions_.front().id != version_id) {
    items.push_back({localized("Compare with Current"), "compareCurrent"});
  }
  if (at + 1 != versions_.end()) {
    items.push_back({localized("Compare with Previous"), "comparePrevious"});
  }
  return items;
}

QVariantList VersionsModel::menuItems(const QString& version_id) const {
  QVariantList out;
  for (const auto& item : menu(version_id.toStdString())) {
    out.push_back(QVariantMap{{"title", qstring(item.title)}, {"action", qstring(item.action)}});
  }
  return out;
}

// Takes the action strings that menu() hands out, so the two must change together. The version is
// looked up again because the list may have been reloaded since the menu was built; an id that is
// gone does nothing.
void VersionsModel::menuAction(const QString& version_id, const QString& action) {
  const std::string id = version_id.toStdString();
  const auto at = std::ranges::find(versions_, id, &ostravane_ffi::FfiVersion::id);
  if (at == versions_.end()) return;
  if (action == "name") {
    start_naming(*at);
  } else if (action == "removeName") {
    label(id, "");
  } else if (action == "compareCurrent") {
    // The older version goes first in both comparisons: this one against the front of the list
    // here, and the element after it against this one below.
    compare(id, versions_.front().id);
  } else if (action == "comparePrevious" && at + 1 != versions_.end()) {
    compare((at + 1)->id, id);
  }
}

void VersionsModel::start_naming(const ostravane_ffi::FfiVersion& version) {
  if (!services_.alerts) return;
  // Set only while the alert is up, with a change announced on both sides so that a view can
  // follow it.
  naming_ = version;
  Q_EMIT changed();
  ostravane_platform::AlertSpec spec;
  spec.title = qstring(localized("Name this version"));
  spec.message = qstring(localized(
      "A name belongs to one version of the file. Giving it to this version moves it here."));
  // The order matters: button 0 is Save, which the test of the answer below relies on. Cancel
  // leaves the name as it was.
  spec.buttons = {qstring(localized("Save")), qstring(localized("Cancel"))};
  spec.text_field = true;
  spec.text = qstring(version.label.value_or(""));
  spec.placeholder = qstring(localized("Client cut"));
  const auto answer = services_.alerts->run(spec);
  naming_.reset();
  Q_EMIT changed();
  // Saved as typed: an empty text takes the name away.
  if (answer.button == 0) label(version.id, answer.text.toStdString());
}

// Resetting load_ first ties this fetch to a fresh owner, as disappear() ends the old one without
// starting another.
void VersionsModel::appear() {
  load_.reset();
  spawn_for(load_.owner(), fetch(QPointer(this), services_.core, space_id_, node_id_),
            "versions load");
}

void VersionsModel::disappear() { load_.reset(); }

// Static, with everything it needs passed in, because the model may be gone when the core answers;
// self is tested after the wait, before it is used. A failed load keeps the old list beside the
// error, and a good one clears the error.
boost::asio::awaitable<void> VersionsModel::fetch(QPointer<VersionsModel> self,
                                                  std::shared_ptr<ostravane_bindings::CoreApi> core,
                                                  std::string space_id, std::string node_id) {
  auto versions = co_await core->versions(space_id, node_id);
  if (!self) co_return;
  if (versions) {
    self->versions_ = std::move(*versions);
    self->error_.reset();
  } else {
    self->error_ = failure_text(versions.error());
  }
  Q_EMIT self->changed();
}

void VersionsModel::loadSidecars(const QString& version_id) {
  const std::string id = version_id.toStdString();
  // An entry counts as loaded even when its list is empty, so a version without sidecars isn't
  // asked for again.
  if (sidecars_.contains(id)) return;
  // Unlike the tasks started with spawn_main, this one uses a plain pointer to the model and is
  // bound to load_'s owner, which appear() and disappear() reset.
  spawn_for(
      load_.owner(),
      [](VersionsModel* self, std::string id) -> boost::asio::awaitable<void> {
        auto sidecars = co_await self->services_.core->sidecars(self->space_id_, id);
        // Silent on failure: no AI line, and no second try.
        self->sidecars_[id] =
            sidecars ? std::move(*sidecars) : std::vector<ostravane_ffi::FfiSidecar>{};
        Q_EMIT self->changed();
      }(this, id),
      "version sidecars");
}

// Announces at once, for label() and compare(), which hold no busy count. restore() and saveCopy()
// set error_ themselves and announce it together with the end of their work.
void VersionsModel::fail(std::string text) {
  error_ = std::move(text);
  Q_EMIT changed();
}

void VersionsModel::restore(const QString& version_id) {
  if (busy()) return;
  ++busy_;
  Q_EMIT changed();
  // The task gets its values as parameters, which live in the coroutine's frame. Captures would
  // live in the lambda object, which is gone after this statement while the coroutine still runs.
  spawn_main(
      [](QPointer<VersionsModel> self, FileTabServices services, std::string space_id,
         std::string node_id, std::string version) -> boost::asio::awaitable<void> {
        auto restored = co_await services.core->restore_version(space_id, version);
        if (restored) {
          // Sent as soon as the restore has succeeded, whether or not the model still exists,
          // since the space has changed either way.
          ostravane_kit::DomainManager::signal(space_id);
          co_await fetch(self, services.core, space_id, node_id);
        } else if (self) {
          self->error_ = failure_text(restored.error());
        }
        if (!self) co_return;
        // Lowered only after the reload, so whoever waits for the model to be idle finds the new
        // version in the list.
        --self->busy_;
        Q_EMIT self->changed();
      }(QPointer(this), services_, space_id_, node_id_, version_id.toStdString()),
      "version restore");
}

void VersionsModel::saveCopy(const QString& version_id) {
  if (busy() || !services_.file_panels) return;
  const auto* version = find(version_id.toStdString());
  if (version == nullptr) return;
  ostravane_platform::SavePanelSpec spec;
  spec.name = qstring(suggested_copy_name(name_, version->seq));
  const auto target = services_.file_panels->choose_save(spec);
  // No target means that nothing was chosen; the busy count hasn't been raised yet, so there is
  // nothing to undo.
  if (!target) return;
  ++busy_;
  Q_EMIT changed();
  spawn_main(
      [](QPointer<VersionsModel> self, FileTabServices services, std::string node_id,
         std::string version, fs::path target) -> boost::asio::awaitable<void> {
        std::optional<std::string> failure;
        // Gives a local path to the version's bytes, which write_copy() then reads. A failure at
        // either step ends up in the same text.
        auto local = co_await services.core->materialize(node_id, version, nullptr);
        if (!local) {
          failure = failure_text(local.error());
        } else {
          // The copy runs on the host's pool; the task resumes here after.
          auto written = co_await ostravane_bindings::runOn(
              ostravane_bindings::HostExecutor::get(),
              [](fs::path source,
                 fs::path target) -> boost::asio::awaitable<std::expected<void, std::string>> {
                co_return write_copy(source, target);
              }(fs::path(*local), target));
          if (!written) failure = written.error();
        }
        if (!self) co_return;
        if (failure) self->error_ = std::move(*failure);
        --self->busy_;
        Q_EMIT self->changed();
      }(QPointer(this), services_, node_id_, version->id, *target),
      "version copy");
}

// An empty text removes the name. The whole list is fetched again on success because a name given
// to one version leaves the version that had it, so two rows can change.
void VersionsModel::label(const std::string& version_id, std::string text) {
  spawn_main(
      [](QPointer<VersionsModel> self, FileTabServices services, std::string space_id,
         std::string node_id, std::string version,
         std::string text) -> boost::asio::awaitable<void> {
        auto labelled = co_await services.core->label_version(space_id, version, std::move(text));
        if (!labelled) {
          if (self) self->fail(failure_text(labelled.error()));
          co_return;
        }
        co_await fetch(self, services.core, space_id, node_id);
      }(QPointer(this), services_, space_id_, node_id_, version_id, std::move(text)),
      "version label");
}

// The ids reach the core in the order given. A failed comparison leaves an earlier one in place; a
// successful one replaces it and stays until closeComparison().
void VersionsModel::compare(const std::string& a, const std::string& b) {
  spawn_main(
      [](QPointer<VersionsModel> self, std::shared_ptr<ostravane_bindings::CoreApi> core,
         std::string space_id, std::string a, std::string b) -> boost::asio::awaitable<void> {
        auto compared = co_await core->compare_versions(space_id, a, b);
        if (!self) co_return;
        if (!compared) {
          self->fail(failure_text(compared.error()));
          co_return;
        }
        self->comparison_ = std::move(*compared);
        Q_EMIT self->changed();
      }(QPointer(this), services_.core, space_id_, a, b),
      "version compare");
}

void VersionsModel::closeComparison() {
  if (!comparison_) return;
  comparison_.reset();
  Q_EMIT changed();
}

// These names must match the keys that refresh() puts into each row.
VersionListModel::VersionListModel(QObject* parent)
    : FileRowList({"versionId", "title", "current", "label", "detail", "agent", "size",
                   "superseded", "aiLine", "canRestore"},
                  parent) {}

// The old model is disconnected first, or its changes would go on refreshing these rows. The rows
// are already the new model's when versionsChanged goes out; a null model leaves the list empty.
void VersionListModel::set_versions(VersionsModel* versions) {
  if (versions == versions_) return;
  disconnect(connection_);
  versions_ = versions;
  if (versions_) {
    connection_ = connect(versions_, &VersionsModel::changed, this, [this] { refresh(); });
  }
  refresh();
  Q_EMIT versionsChanged();
}

void VersionListModel::refresh() {
  std::vector<QVariantMap> rows;
  if (versions_) {
    for (const auto& r : versions_->rows()) {
      rows.push_back({{"versionId", qstring(r.id)},
                      {"title", qstring(r.title)},
                      {"current", r.current},
                      {"label", qstring(r.label)},
                      {"detail", qstring(r.detail)},
                      {"agent", r.agent},
                      {"size", qstring(r.size)},
                      {"superseded", r.superseded},
                      {"aiLine", qstring(r.ai_line)},
                      {"canRestore", r.can_restore}});
    }
  }
  set_rows(std::move(rows));
}

}  // namespace ostravane_app
