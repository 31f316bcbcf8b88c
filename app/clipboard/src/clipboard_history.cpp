/*
 * Keeps a clipboard history: it polls the pasteboard, turns new content into entries, and stores
 * the list as JSON with the images as PNG files beside it. The list lives on the main executor,
 * while the first load, saves, PNG writes and deletions go through one writer thread in order;
 * replies come back as posts guarded by self_. Polling begins once start() was called and
 * finish_load has run. Captures wait in pending_, so an image being written holds back later ones,
 * then pass through insert, apply_limits and save.
 */
#include "ostravane_app_clipboard/clipboard_history.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QTextBoundaryFinder>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ostravane_app_clipboard/clip_json.hpp"
#include "ostravane_platform/bundle.hpp"
#include "ostravane_platform/fs.hpp"

namespace ostravane_app {

namespace fs = ostravane_platform::fs;
using ostravane_platform::RunningApp;

namespace {

constexpr const char* kEnabledKey = "clipboard.enabled";
constexpr const char* kIgnoredAppsKey = "clipboard.ignoredApps";
constexpr const char* kRetentionKey = "clipboard.retentionDays";
// What password managers on this desktop put beside a secret they copy.
constexpr const char* kPasswordHintType = "x-kde-passwordManagerHint";
constexpr std::string_view kPasswordHintSecret = "secret";
// 24 × 60 × 60 × 1000, since entry dates are milliseconds since the epoch.
constexpr double kDayMs = 86'400'000.0;

std::string new_id() {
  // The id serves twice: it identifies the entry and, for an image, names its PNG file.
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// The first `limit` user-perceived characters of `text`.
QString first_characters(const QString& text, qsizetype limit) {
  if (text.size() <= limit) return text;  // never more characters than code units
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype count = 0;
  qsizetype end = 0;
  // Each step moves end to a grapheme boundary, so the cut does not split a combined character:
  // with a limit of 1, an e and its combining accent are both kept. Text that runs out first is
  // returned whole.
  while (count < limit) {
    const qsizetype next = finder.toNextBoundary();
    if (next < 0) return text;
    end = next;
    ++count;
  }
  return text.left(end);
}

// Expects text already trimmed. Any whitespace left inside rules out a link, so a sentence that
// holds an address stays plain text.
bool is_link(const QString& trimmed) {
  for (const QChar c : trimmed) {
    if (c.isSpace()) return false;
  }
  const qsizetype colon = trimmed.indexOf(u':');
  // Covers both no colon (-1) and a colon at the very start (0), where there is no scheme to
  // compare.
  if (colon <= 0) return false;
  // Exactly as written: a scheme in capitals is no link.
  const QStringView scheme = QStringView(trimmed).left(colon);
  if (scheme != u"http" && scheme != u"https") return false;
  return QUrl(trimmed, QUrl::StrictMode).isValid();
}

// Writes a new file, its owner's alone; an existing one is not replaced.
bool write_new_private_file(const std::filesystem::path& path, std::string_view data) {
  // O_EXCL turns an existing file into an error instead of opening it.
  fs::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, fs::kPrivateFileMode));
  if (fd.get() < 0) return false;
  // The mode given to open is narrowed by the umask, so fchmod sets it exactly. If either step
  // fails the file is unlinked, and no partial PNG stays behind.
  if (!fs::write_all(fd.get(), data) || ::fchmod(fd.get(), fs::kPrivateFileMode) != 0) {
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

// absent and unreadable are kept apart because the caller treats the first as an empty history but
// moves the second aside.
enum class Read { absent, ok, unreadable };

// The history file's bytes, at most `limit` of them.
Read read_history(const std::filesystem::path& path, std::uintmax_t limit, std::string& out) {
  fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errno == ENOENT ? Read::absent : Read::unreadable;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Read::unreadable;
  if (static_cast<std::uintmax_t>(st.st_size) > limit) return Read::unreadable;
  out.clear();
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A signal interrupted the read before any byte arrived; it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Read::unreadable;
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > limit) return Read::unreadable;  // grew while read
  }
  return Read::ok;
}

double system_now_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// One thread that does the file work, in the order it was asked for. Saves
// are coalesced: a save asked for while another waits replaces its list.
struct SystemClipboardHistory::Writer {
  using Job = std::move_only_function<void()>;

  Writer() : thread([this] { run(); }) {}
  // Blocks until run() has emptied the queue. The flag is set under the mutex so that the thread
  // cannot miss the wake between testing its condition and going to sleep.
  ~Writer() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    thread.join();
  }

  void post(Job job) {
    {
      std::lock_guard lock(mutex);
      jobs.push_back(std::move(job));
    }
    wake.notify_all();
  }

  // At most one save job waits in the queue. If lists A, B and C are asked for before it runs,
  // only C is written, at the place in the queue that A took.
  void save(std::shared_ptr<const SharedEntries> list, std::filesystem::path file) {
    {
      std::lock_guard lock(mutex);
      next_save = std::move(list);
      // The job already queued will pick up the list just stored, so no second job or wake is
      // needed.
      if (save_queued) return;
      save_queued = true;
      jobs.push_back([this, file = std::move(file)] {
        std::shared_ptr<const SharedEntries> list;
        {
          std::lock_guard lock(mutex);
          // Cleared before the file is written: a save asked for during the write then queues a
          // job of its own instead of being lost.
          save_queued = false;
          list = std::exchange(next_save, nullptr);
        }
        if (list) (void)save_history_file(file, *list);
      });
    }
    wake.notify_all();
  }

  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopping || !jobs.empty(); });
        if (jobs.empty()) return;  // stopping, and everything asked for is done
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      // Run with the mutex released. The save job locks it itself and would deadlock otherwise,
      // and callers of post() would have to wait for the disk.
      job();
    }
  }

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> jobs;
  bool stopping = false;
  bool save_queued = false;
  std::shared_ptr<const SharedEntries> next_save;
  std::thread thread;  // last, so that it starts with the rest made
};

// A capture waiting for its turn: an image until its PNG is written.
struct SystemClipboardHistory::Pending {
  ClipEntry entry;
  // Both flags are changed on the main executor by the writer's reply; failed has a meaning only
  // once ready is true.
  bool ready = false;
  bool failed = false;
};

// Returns before the history file is read. self_ is a shared cell that holds this pointer:
// callbacks keep the cell, not the object, and find null in it once the history is gone.
SystemClipboardHistory::SystemClipboardHistory(ClipboardServices services)
    : services_(std::move(services)),
      prefs_(services_.prefs ? *services_.prefs : Prefs::shared()),
      folder_(services_.folder ? *services_.folder : default_folder()),
      self_(std::make_shared<SystemClipboardHistory*>(this)),
      writer_(std::make_unique<Writer>()) {
  if (!services_.main) services_.main = ostravane_platform::MainExecutor::main();
  if (services_.own_pid == 0) services_.own_pid = ::getpid();
  last_change_ = services_.pasteboard->change_count();
  // The first job of the queue, so the folders exist and the old file has been read or moved aside
  // before any PNG or save is written.
  writer_->post([this, folder = folder_, self = self_, main = services_.main] {
    (void)fs::make_private_dir(folder);
    (void)fs::make_private_dir(folder / "images");
    const auto file = folder / "history.json";
    std::string bytes;
    std::vector<ClipEntry> list;
    bool aside = false;
    switch (read_history(file, kMaxFileBytes, bytes)) {
      case Read::absent:
        break;
      case Read::unreadable:
        aside = true;
        break;
      case Read::ok:
        if (auto decoded = decode_history(bytes)) {
          list = std::move(*decoded);
        } else {
          aside = true;
        }
        break;
    }
    if (aside) {
      // Kept for the person rather than overwritten by the next save.
      const auto stamp = static_cast<long long>(system_now_ms());
      std::error_code ec;
      std::filesystem::rename(file, folder / ("history.json.unreadable-" + std::to_string(stamp)),
                              ec);
    }
    // What the first save shares, copied here rather than on the UI thread.
    std::unordered_map<std::string, std::shared_ptr<const ClipEntry>> shared;
    for (const auto& e : list) {
      // emplace refuses an id it already holds, and that entry is then taken out: one key cannot
      // stand for two entries. save() counts the ids again before it shares anything.
      if (!shared.emplace(e.id, std::make_shared<const ClipEntry>(e)).second) shared.erase(e.id);
    }
    main->post([self, list = std::move(list), shared = std::move(shared)]() mutable {
      if (*self) (*self)->finish_load(std::move(list), std::move(shared));
    });
  });
}

SystemClipboardHistory::~SystemClipboardHistory() {
  *self_ = nullptr;
  // The cell is already null here, so replies sent while the writer drains its queue do nothing.
  // The writer must end in this body, because its jobs still use this and members that are
  // destroyed afterwards.
  timer_.cancel();
  writer_.reset();  // the writes asked for land first
}

std::filesystem::path SystemClipboardHistory::default_folder() {
  std::string id = ostravane_platform::BundleInfo::identifier();
  // The identifier becomes one component of the path, so an empty one, or one that is no plain
  // file name, gives way to a fixed name.
  if (id.empty() || !ostravane_platform::is_plain_file_name(id)) id = "Ostravane";
  return ostravane_platform::xdg_data_home() / id / "Clipboard";
}

// The mere presence of one of these types keeps a copy out of the history. The password hint is
// not listed, because there the value decides.
const std::vector<std::string>& SystemClipboardHistory::skipped_types() {
  static const std::vector<std::string> types{
      "org.nspasteboard.ConcealedType",
      "org.nspasteboard.TransientType",
      "org.nspasteboard.AutoGeneratedType",
      "com.agilebits.onepassword",
  };
  return types;
}

std::optional<std::filesystem::path> SystemClipboardHistory::image_path(
    const ClipEntry& entry) const {
  // Only a plain PNG name names a file of the folder: a damaged history
  // must not reach outside it.
  if (!entry.image || !ostravane_platform::is_plain_file_name(*entry.image) ||
      !entry.image->ends_with(".png")) {
    return std::nullopt;
  }
  return images_folder() / *entry.image;
}

double SystemClipboardHistory::now_ms() const {
  return services_.now_ms ? services_.now_ms() : system_now_ms();
}

// Called from the writer thread. It touches only the executor and the cell; work gets the history
// if it still exists when the post runs.
void SystemClipboardHistory::back_on_main(std::function<void(SystemClipboardHistory&)> work) {
  services_.main->post([self = self_, work = std::move(work)] {
    if (*self) work(**self);
  });
}

// done passes through the writer's queue and then the main executor, so it runs after the writes
// queued before this call. It is dropped if the history is gone by then.
void SystemClipboardHistory::after_writes(std::function<void()> done) {
  writer_->post([this, self = self_, main = services_.main, done = std::move(done)]() mutable {
    main->post([self, done = std::move(done)] {
      if (*self) done();
    });
  });
}

void SystemClipboardHistory::finish_load(
    std::vector<ClipEntry> entries,
    std::unordered_map<std::string, std::shared_ptr<const ClipEntry>> shared) {
  // Set before the waiting operations run, or remove() and clear() would queue themselves again.
  // saved_ must be in place by then too, since those operations save.
  loaded_ = true;
  saved_ = std::move(shared);
  if (!entries.empty()) publish(std::move(entries));
  // Removals asked for early act on the loaded list before polling begins and prunes it.
  for (auto& op : std::exchange(after_load_, {})) op();
  if (start_asked_) begin_polling();
}

bool SystemClipboardHistory::enabled() const { return prefs_.boolean(kEnabledKey).value_or(true); }

// A missing, fractional, infinite or too large number gives the default: 7.5 is not rounded. The
// range test also keeps the cast to int defined. Zero and negative values pass through, and
// apply_limits takes them as no age limit.
int SystemClipboardHistory::retention_days() const {
  const auto days = prefs_.number(kRetentionKey);
  if (!days || !std::isfinite(*days) || std::floor(*days) != *days ||
      std::fabs(*days) > std::numeric_limits<int>::max()) {
    return kDefaultRetentionDays;
  }
  return static_cast<int>(*days);
}

void SystemClipboardHistory::start() {
  if (start_asked_) return;
  start_asked_ = true;
  // What was copied before the file was read waits for it.
  if (loaded_) begin_polling();
}

void SystemClipboardHistory::begin_polling() {
  started_ = true;
  // What is on the pasteboard at launch is never captured.
  last_change_ = services_.pasteboard->change_count();
  // Entries may have passed the age limit since the last run; without this they would stay until
  // the next capture.
  prune();
  timer_ = services_.scheduler->every(kPollPeriod, [self = self_] {
    if (*self) (*self)->tick();
  });
}

void SystemClipboardHistory::tick() {
  auto& board = *services_.pasteboard;
  if (board.change_count() == last_change_) return;
  // Taken over before any of the checks below, so a copy made while the history is off, or one
  // that is skipped, is not captured by a later tick.
  last_change_ = board.change_count();
  if (!enabled()) return;
  const auto types = board.types();
  const auto& skipped = skipped_types();
  for (const auto& type : types) {
    if (std::ranges::find(skipped, type) != skipped.end()) return;
    if (type == kPasswordHintType &&
        board.data(type, kMarkerLimit).value_or(std::string()) == kPasswordHintSecret) {
      return;
    }
  }
  std::optional<RunningApp> front = services_.workspace->frontmost_app();
  // An app without a name can be neither matched nor shown, so it counts as no app.
  if (front && front->name.empty()) front.reset();
  if (front) {
    const auto ignored = prefs_.strings(kIgnoredAppsKey);
    // The default list applies only when the preference is not set; a stored empty list ignores no
    // app.
    const auto& list = ignored ? *ignored : default_ignored_apps();
    if (std::ranges::find(list, front->name) != list.end()) return;
  }
  // app_bundle keeps the name as the workspace gave it, while app_name goes through the lookup
  // when there is one. Without a front app both stay unset.
  auto stamp = [&](ClipEntry& entry) {
    if (!front) return;
    entry.app_bundle = front->name;
    entry.app_name = services_.app_names ? services_.app_names(front->name) : front->name;
  };
  if (auto entry = capture_text_or_files()) {
    stamp(*entry);
    // Ready at once, but it still queues behind an earlier image whose PNG is not written yet, so
    // the history keeps the order of copying.
    auto pending = std::make_shared<Pending>(Pending{std::move(*entry), true, false});
    pending_.push_back(std::move(pending));
    apply_ready();
    return;
  }
  auto image = board.image();
  if (!image || image->isNull()) return;
  // Four bytes for each pixel, multiplied in 64 bits so that large sides do not overflow an int:
  // 4000×3000 gives 48,000,000. A size equal to the limit is refused as well.
  const qint64 bytes = qint64(image->width()) * image->height() * 4;
  if (bytes >= kMaxImageBytes) return;
  ClipEntry entry;
  entry.id = new_id();
  entry.kind = ClipEntry::Kind::image;
  entry.image = entry.id + ".png";
  entry.image_width = image->width();
  entry.image_height = image->height();
  entry.date = now_ms();
  stamp(entry);
  capture_image(std::move(*image), std::move(entry));
}

// Files win over text when the pasteboard has both. Missing or blank text gives nothing, and
// tick() then goes on to look for an image.
std::optional<ClipEntry> SystemClipboardHistory::capture_text_or_files() {
  auto& board = *services_.pasteboard;
  ClipEntry entry;
  auto files = board.files();
  if (!files.empty()) {
    entry.kind = ClipEntry::Kind::files;
    entry.files = std::move(files);
  } else {
    const auto text = board.text();
    if (!text) return std::nullopt;
    const QString whole = QString::fromStdString(*text);
    const QString trimmed = whole.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    entry.kind = is_link(trimmed) ? ClipEntry::Kind::link : ClipEntry::Kind::text;
    // The trimmed copy serves only the tests above; the stored text keeps its outer spaces and
    // line breaks. Only a text longer than the limit is cut.
    entry.text = whole.size() <= kMaxTextCharacters
                     ? *text
                     : first_characters(whole, kMaxTextCharacters).toStdString();
  }
  entry.id = new_id();
  entry.date = now_ms();
  return entry;
}

void SystemClipboardHistory::capture_image(QImage image, ClipEntry entry) {
  auto pending = std::make_shared<Pending>(Pending{std::move(entry), false, false});
  // Takes its place in the order of copying now, before the slow encoding starts.
  pending_.push_back(pending);
  const auto path = images_folder() / *pending->entry.image;
  // Capturing this holds because the destructor waits for the queue. The writer thread leaves the
  // flags of pending alone and sends the result back, so they need no lock.
  writer_->post([this, image = std::move(image), path, pending] {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    const bool written =
        image.save(&buffer, "PNG") &&
        write_new_private_file(path, std::string_view(png.constData(), png.size()));
    back_on_main([pending, written](SystemClipboardHistory& self) {
      pending->ready = true;
      pending->failed = !written;
      self.apply_ready();
    });
  });
}

// Stops at the first entry that is not ready. With image A still being written and text B ready,
// nothing happens; when A is done, A and then B go in, and B ends up on top. A failed image is
// dropped and no longer holds back the rest.
void SystemClipboardHistory::apply_ready() {
  while (!pending_.empty() && pending_.front()->ready) {
    auto pending = std::move(pending_.front());
    pending_.erase(pending_.begin());
    if (!pending->failed) insert(std::move(pending->entry));
  }
}

namespace {

// Images do not match here, even two copies of one picture: an entry holds only the name of its
// file, which is made from its own id.
bool same_content(const ClipEntry& a, const ClipEntry& b) {
  return a.kind != ClipEntry::Kind::image && a.kind == b.kind && a.text == b.text &&
         a.files == b.files;
}

}  // namespace

void SystemClipboardHistory::insert(ClipEntry entry) {
  // Told first, then changed in place: a list of long texts is not copied
  // on the UI thread more than once (the writer's snapshot).
  changes_.send();
  auto& list = entries_;
  auto found =
      std::ranges::find_if(list, [&](const ClipEntry& e) { return same_content(e, entry); });
  // A repeated copy renews the date of the old entry, which keeps its id and its pin. The app is
  // replaced only if the new capture knows one.
  if (found != list.end()) {
    changed_.insert(found->id);
    found->date = entry.date;
    if (entry.app_name) found->app_name = std::move(entry.app_name);
    if (entry.app_bundle) found->app_bundle = std::move(entry.app_bundle);
    // Moves the one entry to the front and keeps the order of the others: with X found, A B X C
    // becomes X A B C.
    std::rotate(list.begin(), found, found + 1);
  } else {
    list.insert(list.begin(), std::move(entry));
  }
  apply_limits(list);
  save();
}

// Relies on the newest entries standing first, as the first kMaxUnpinned recent ones are kept.
// Pinned entries neither count nor expire. The images of dropped entries are queued for deletion
// at once, so the caller must go on to keep the trimmed list.
bool SystemClipboardHistory::apply_limits(std::vector<ClipEntry>& list) {
  const int days = retention_days();
  // Fewer than 1 day sets no age limit, as every date is later than minus infinity. With 30 days
  // the cutoff lies 2,592,000,000 ms before now.
  const double cutoff =
      days < 1 ? -std::numeric_limits<double>::infinity() : now_ms() - days * kDayMs;
  std::size_t unpinned = 0;
  const auto before = list.size();
  std::erase_if(list, [&](const ClipEntry& e) {
    if (e.pinned) return false;
    if (unpinned < kMaxUnpinned && e.date >= cutoff) {
      ++unpinned;
      return false;
    }
    delete_image(e);
    return true;
  });
  return list.size() != before;
}

void SystemClipboardHistory::prune() {
  // Trimmed as a copy, so that nobody is notified and no file is written when nothing was dropped.
  auto list = entries_;
  if (!apply_limits(list)) return;
  publish(std::move(list));
  save();
}

void SystemClipboardHistory::publish(std::vector<ClipEntry> entries) {
  changes_.send();
  entries_ = std::move(entries);
}

void SystemClipboardHistory::save() {
  // The writer's snapshot shares every entry that did not change since the
  // last one; an id seen twice (a damaged file) is never shared.
  std::unordered_map<std::string_view, int> seen;
  // The keys are views into entries_, which must not change before this function ends.
  for (const auto& e : entries_) ++seen[e.id];
  auto snapshot = std::make_shared<SharedEntries>();
  snapshot->reserve(entries_.size());
  std::unordered_map<std::string, std::shared_ptr<const ClipEntry>> kept;
  for (const auto& e : entries_) {
    const bool unique = seen[e.id] == 1;
    std::shared_ptr<const ClipEntry> shared;
    // Whoever edits an entry in place must put its id in changed_; otherwise the old copy is
    // shared again and the edit does not reach the file.
    if (unique && !changed_.contains(e.id)) {
      if (auto found = saved_.find(e.id); found != saved_.end()) shared = found->second;
    }
    if (!shared) shared = std::make_shared<const ClipEntry>(e);
    if (unique) kept.emplace(e.id, shared);
    snapshot->push_back(std::move(shared));
  }
  // Replaced as a whole, so removed entries leave the map. Their copies live on while a snapshot
  // still holds them.
  saved_ = std::move(kept);
  changed_.clear();
  writer_->save(std::move(snapshot), folder_ / "history.json");
}

void SystemClipboardHistory::delete_image(const ClipEntry& entry) {
  auto path = image_path(entry);
  if (!path) return;
  // Goes through the same queue as the PNG's own write, so a deletion soon after the capture
  // cannot run first and leave the file behind.
  writer_->post([path = std::move(*path)] {
    std::error_code ec;
    std::filesystem::remove(path, ec);  // a missing file is fine
  });
}

void SystemClipboardHistory::toggle_pin(const ClipEntry& entry) {
  // Found by id, since the caller's copy may be out of date; its own pinned value is not used. An
  // unknown id changes nothing.
  auto found = std::ranges::find_if(entries_, [&](const ClipEntry& e) { return e.id == entry.id; });
  if (found == entries_.end()) return;
  changes_.send();
  found->pinned = !found->pinned;
  changed_.insert(found->id);
  save();
}

void SystemClipboardHistory::remove(const ClipEntry& entry) {
  // Before the file is read, a save would write a list without its entries.
  if (!loaded_) {
    // The entry is copied, as the caller's may be gone by the time the file is read.
    after_load_.push_back([this, entry] { remove(entry); });
    return;
  }
  auto list = entries_;
  std::erase_if(list, [&](const ClipEntry& e) { return e.id == entry.id; });
  delete_image(entry);
  publish(std::move(list));
  save();
}

void SystemClipboardHistory::clear() {
  if (!loaded_) {
    after_load_.push_back([this] { clear(); });
    return;
  }
  // Pinned entries stay, in their order; the image files of the others are queued for deletion.
  std::vector<ClipEntry> kept;
  for (const auto& e : entries_) {
    if (e.pinned) {
      kept.push_back(e);
    } else {
      delete_image(e);
    }
  }
  publish(std::move(kept));
  save();
}

void SystemClipboardHistory::copy(const ClipEntry& entry) {
  auto& board = *services_.pasteboard;
  board.clear();
  switch (entry.kind) {
    case ClipEntry::Kind::text:
    case ClipEntry::Kind::link:
      board.set_text(entry.text.value_or(std::string()));
      break;
    case ClipEntry::Kind::image:
      // If the name is refused or the PNG does not load, the pasteboard stays empty after the
      // clear above.
      if (auto path = image_path(entry)) {
        QImage image;
        if (image.load(QString::fromStdString(path->string()), "PNG")) board.set_image(image);
      }
      break;
    case ClipEntry::Kind::files:
      if (entry.files) board.set_files(*entry.files);
      break;
  }
  // The history's own write is not a copy to capture.
  last_change_ = board.change_count();
  auto found = std::ranges::find_if(entries_, [&](const ClipEntry& e) { return e.id == entry.id; });
  // An entry no longer in the list has still been copied. A pinned one keeps its date and its
  // place.
  if (found == entries_.end() || found->pinned) return;
  changes_.send();
  found->date = now_ms();
  changed_.insert(found->id);
  std::rotate(entries_.begin(), found, found + 1);
  save();
}

bool SystemClipboardHistory::paste(const ClipEntry& entry,
                                   const std::optional<RunningApp>& target) {
  // The copy is made even if no paste can be sent, so the content is there to be pasted by hand.
  copy(entry);
  return send_paste(target);
}

bool SystemClipboardHistory::paste_text(const std::string& text,
                                        const std::optional<RunningApp>& target) {
  auto& board = *services_.pasteboard;
  board.clear();
  board.set_text(text);
  // Keeps tick() from capturing this text as a new entry.
  last_change_ = board.change_count();
  return send_paste(target);
}

bool SystemClipboardHistory::send_paste(const std::optional<RunningApp>& target) {
  // Without the permission to send keys no app is activated and nothing is scheduled; the caller
  // learns it from false.
  if (!services_.accessibility->trusted()) return false;
  // This process is never activated: its panel is what is closing.
  if (target && target->pid != services_.own_pid) services_.workspace->activate(*target);
  // The target comes forward first; nothing cancels the keystroke.
  services_.scheduler->after(kPasteDelay, [accessibility = services_.accessibility] {
    accessibility->post_paste(std::nullopt);
  });
  return true;
}

namespace {

// Reads the PNG and recognises its text on a thread of its own, which holds
// only the recognizer and the file name (the history may go meanwhile);
// resumes the awaiting coroutine on its own executor.
boost::asio::awaitable<std::optional<std::string>> recognize_file(
    std::shared_ptr<const ostravane_platform::TextRecognizer> recognizer,
    std::filesystem::path file) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                     void(std::optional<std::string>)>(
      [recognizer = std::move(recognizer), file = std::move(file)](auto handler) {
        // Keeps the coroutine's executor from running out of work while the thread reads. It moves
        // along into the posted handler, which releases it.
        auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
        std::thread([recognizer, file, handler = std::move(handler),
                     work = std::move(work)]() mutable {
          std::optional<std::string> text;
          QImage image;
          // A file that does not load leaves text unset, and the coroutine resumes with nullopt.
          if (image.load(QString::fromStdString(file.string()), "PNG")) {
            text = recognizer->recognize(image);
          }
          auto executor = work.get_executor();
          boost::asio::post(executor, [handler = std::move(handler), text = std::move(text),
                                       work = std::move(work)]() mutable {
            std::move(handler)(std::move(text));
          });
        }).detach();
      },
      boost::asio::use_awaitable);
}

}  // namespace

// The entry is taken by value because the coroutine may outlive the caller's object. this is used
// only before the co_await, so the history must exist when the coroutine starts but not when it
// resumes.
boost::asio::awaitable<std::optional<std::string>> SystemClipboardHistory::recognize_text(
    ClipEntry entry) {
  std::optional<std::filesystem::path> path;
  if (entry.kind == ClipEntry::Kind::image) path = image_path(entry);
  if (!path || !services_.recognizer) co_return std::nullopt;
  // Made apart from the co_await (GCC 12 frees a temporary of a co_await
  // expression twice).
  auto recognizing = recognize_file(services_.recognizer, std::move(*path));
  std::optional<std::string> text = co_await std::move(recognizing);
  co_return text;
}

}  // namespace ostravane_app
