/*
 * Backs a prompt for keeping a file or folder offline: it fetches an estimate, words it for two
 * choices, everything or video proxies, and sends the request. Appearing starts the estimate and
 * disappearing drops that load. The request runs on its own and writes back if the model still
 * exists. Until an estimate has arrived, the texts drawn from it are empty and downloading is
 * refused.
 */
#include "ostravane_app_files/offline_model.hpp"

#include <QDir>
#include <QStorageInfo>
#include <algorithm>
#include <limits>

#include "ostravane_app/spawn_main.hpp"
#include "ostravane_platform/date_text.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

using ostravane_platform::localized;

namespace {

// The formatter takes a signed number. Capping at the largest int64 keeps a bigger count from
// turning negative in the cast.
std::string size_of(std::uint64_t bytes) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return ostravane_platform::format_byte_count(static_cast<std::int64_t>(std::min(bytes, kMax)));
}

// The same cap for numbers that go into %lld placeholders, which are signed as well.
std::int64_t count(std::uint64_t n) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(n, kMax));
}

}  // namespace

std::string offline_time(std::uint64_t seconds) {
  // 59 seconds reads "under a minute"; from 60 on the duration is spelled out.
  if (seconds < 60) return localized("under a minute");
  return localized("about %@", {ostravane_platform::short_duration(seconds)});
}

// Gives nothing when the volume of the home directory is invalid, not ready or reports a negative
// size, so callers can tell "unknown" from "full".
std::optional<std::int64_t> home_free_bytes() {
  const QStorageInfo volume(QDir::homePath());
  if (!volume.isValid() || !volume.isReady()) return std::nullopt;
  const qint64 available = volume.bytesAvailable();
  if (available < 0) return std::nullopt;
  return available;
}

// An empty free_bytes falls back to home_free_bytes, so free_bytes() can call the stored function
// without a check. Passing another function replaces the disk query.
OfflineModel::OfflineModel(FileTabServices services, std::string space_id, std::string node_id,
                           std::string name, FreeBytes free_bytes, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      space_id_(std::move(space_id)),
      node_id_(std::move(node_id)),
      name_(std::move(name)),
      free_bytes_(free_bytes ? std::move(free_bytes) : FreeBytes(home_free_bytes)) {}

OfflineModel::~OfflineModel() = default;

QString OfflineModel::adding_up() const {
  return qstring(localized("Adding up \u201c%@\u201d\u2026", {name_}));
}

void OfflineModel::set_proxies(bool on) {
  // Switching proxies on needs proxies_enabled(); switching them off is accepted at any time.
  if (on == proxies_ || (on && !proxies_enabled())) return;
  proxies_ = on;
  Q_EMIT changed();
}

QString OfflineModel::originals_title() const {
  if (!estimate_) return {};
  return qstring(localized("Everything: %lld files, %@",
                           {count(estimate_->files), size_of(estimate_->bytes)}));
}

QString OfflineModel::originals_detail() const {
  if (!estimate_) return {};
  std::string line = offline_time(estimate_->originals_secs);
  // A largest size of zero leaves that part of the line out.
  if (estimate_->largest != 0) {
    line += localized(" · largest file %@", {size_of(estimate_->largest)});
  }
  return qstring(line);
}

QString OfflineModel::proxies_title() const {
  if (!estimate_) return {};
  return qstring(localized(
      "Video proxies only: %lld of %lld videos, %@",
      {count(estimate_->proxy_files), count(estimate_->videos), size_of(estimate_->proxy_bytes)}));
}

QString OfflineModel::proxies_detail() const {
  if (!estimate_) return {};
  if (estimate_->videos == 0) return qstring(localized("No videos here."));
  return qstring(
      localized("%@ · enough to watch and pick takes; originals download when you open them",
                {offline_time(estimate_->proxies_secs)}));
}

QString OfflineModel::speed_line() const {
  if (!estimate_) return {};
  if (!estimate_->speed_measured) {
    return qstring(localized("Times assume 100 Mbit/s; nothing was downloaded lately to measure."));
  }
  return qstring(localized("Times are at %@/s, the speed this Mac has been downloading at.",
                           {size_of(estimate_->bytes_per_sec)}));
}

std::optional<std::int64_t> OfflineModel::free_bytes() const { return free_bytes_(); }

QString OfflineModel::free_line() const {
  const auto free = free_bytes();
  if (!free) return {};
  return qstring(
      localized("%@ free on this Mac.",
                {size_of(static_cast<std::uint64_t>(std::max<std::int64_t>(*free, 0)))}));
}

QString OfflineModel::kept_line() const {
  return qstring(
      localized("Kept files are never removed to make room. Undo with this action again."));
}

QString OfflineModel::error() const { return error_ ? qstring(localized(*error_)) : QString(); }

QString OfflineModel::download_title() const {
  return qstring(proxies_ ? localized("Download Proxies") : localized("Download Everything"));
}

std::uint64_t OfflineModel::needed() const {
  if (!estimate_) return 0;
  return proxies_ ? estimate_->proxy_bytes : estimate_->bytes;
}

// Compares free space with the chosen download, so the answer can change with the choice: with 4
// GB free, 10 GB of originals do not fit but 1 GB of proxies does. No estimate or unknown free
// space gives no answer.
std::optional<bool> OfflineModel::has_room() const {
  if (!estimate_) return std::nullopt;
  const auto free = free_bytes();
  if (!free) return std::nullopt;
  // The sign is tested first, since a negative number cast to unsigned would look like a huge
  // amount of room.
  return *free >= 0 && static_cast<std::uint64_t>(*free) >= needed();
}

bool OfflineModel::can_download() const {
  // Unknown free space does not block the download; a known shortage does.
  return estimate_ && !working_ && has_room().value_or(true);
}

void OfflineModel::appear() {
  // Drops the owner of an earlier estimate; owner() then makes a fresh one for this load.
  load_.reset();
  // The coroutine gets the model as a parameter, not a capture: the lambda is a temporary, and
  // captures would be gone once the coroutine resumes after its await.
  spawn_for(
      load_.owner(),
      [](OfflineModel* self) -> boost::asio::awaitable<void> {
        auto estimate =
            co_await self->services_.core->offline_estimate(self->space_id_, self->node_id_);
        if (!estimate) {
          self->error_ = failure_text(estimate.error());
        } else {
          self->estimate_ = std::move(*estimate);
          if (self->estimate_->files == 0) self->result_ = localized("Nothing to download here.");
        }
        Q_EMIT self->changed();
      }(this),
      "offline estimate");
}

void OfflineModel::disappear() { load_.reset(); }

void OfflineModel::run(bool on) {
  // One request at a time: a second call is ignored until the first has answered.
  if (working_) return;
  working_ = true;
  Q_EMIT changed();
  // Not tied to load_, so disappear() does not stop it. Everything needed is copied in, and the
  // QPointer shows afterwards whether the model is still there.
  spawn_main(
      [](QPointer<OfflineModel> self, std::shared_ptr<ostravane_bindings::CoreApi> core,
         std::string space_id, std::string node_id, bool proxies,
         bool on) -> boost::asio::awaitable<void> {
        auto done = co_await core->make_offline(space_id, node_id, proxies, on);
        if (!self) co_return;
        // Cleared before the outcome is looked at, so a failed request can be tried again.
        self->working_ = false;
        if (!done) {
          self->error_ = failure_text(done.error());
        } else {
          // The text of the choice this request was sent with.
          std::string text;
          if (!on) {
            text = localized("No longer kept offline. Files stay until the cache needs the room.");
          } else if (proxies) {
            text = localized("%lld video proxies are on this Mac.", {count(done->files)});
            // The second sentence appears just when some videos lack a proxy: 8 done and 2 without
            // give both sentences, 8 and 0 only the first.
            if (done->without_proxy != 0) {
              text +=
                  " " + localized("%lld videos have no proxy yet.", {count(done->without_proxy)});
            }
          } else {
            text = localized("%lld files are on this Mac and stay there.", {count(done->files)});
          }
          self->result_ = std::move(text);
          self->error_.reset();
        }
        Q_EMIT self->changed();
      }(QPointer(this), services_.core, space_id_, node_id_, proxies_, on),
      "offline request");
}

}  // namespace ostravane_app
