#pragma once
// The application's clipboard history: what is copied on the desktop,
// newest first, kept in `<folder>/history.json` with its images as PNG
// files in `<folder>/images/`.
//
// The list lives on the main thread. The file is read when the history is
// made, and the PNGs and the list are encoded and written, on a writer
// thread of the history's own, one piece of work at a time in the order it
// was asked for; what they yield comes back through the main executor.
// Text recognition runs on a thread of its own.

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ostravane_app/launcher_seams.hpp"
#include "ostravane_app/prefs.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_platform/accessibility.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/pasteboard.hpp"
#include "ostravane_platform/text_recognizer.hpp"
#include "ostravane_platform/workspace.hpp"

namespace ostravane_app {

// The name an application shows, by its window class; until the desktop
// entries are read, the class itself.
using AppNames = std::function<std::string(const std::string& window_class)>;

struct ClipboardServices {
  std::shared_ptr<ostravane_platform::Pasteboard> pasteboard;            // required
  std::shared_ptr<ostravane_platform::Workspace> workspace;              // required
  std::shared_ptr<ostravane_platform::Accessibility> accessibility;      // required
  std::shared_ptr<ostravane_kit::Scheduler> scheduler;                   // required
  std::shared_ptr<const ostravane_platform::TextRecognizer> recognizer;  // none: no text
  std::optional<Prefs> prefs;  // Prefs::shared() when not given
  // Milliseconds since 1970 (the system clock when not given).
  std::function<double()> now_ms;
  // SystemClipboardHistory::default_folder() when not given.
  std::optional<std::filesystem::path> folder;
  AppNames app_names;  // the class itself when not given
  // Where results come back (the installed main executor when not given).
  std::shared_ptr<ostravane_platform::MainExecutor> main;
  long own_pid = 0;  // this process (getpid() when 0)
};

class SystemClipboardHistory final : public QObject, public ClipboardHistory {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kPollPeriod{500};
  static constexpr std::chrono::milliseconds kPasteDelay{120};
  static constexpr std::size_t kMaxUnpinned = 500;
  static constexpr int kDefaultRetentionDays = 30;
  // Texts are cut at this many user-perceived characters.
  static constexpr qsizetype kMaxTextCharacters = 200'000;
  // An image whose 32-bit form is this large or larger is not kept.
  static constexpr qsizetype kMaxImageBytes = 40'000'000;
  // A history file larger than this is not read (it is set aside).
  static constexpr std::uintmax_t kMaxFileBytes = 512ull << 20;
  // The bytes of a marker type read to tell what it says.
  static constexpr std::size_t kMarkerLimit = 64;

  // Starts reading the file.
  explicit SystemClipboardHistory(ClipboardServices services);
  // Waits for the writes asked for so far.
  ~SystemClipboardHistory() override;

  // `xdg_data_home()/<bundle identifier, else "Ostravane">/Clipboard`.
  static std::filesystem::path default_folder();
  // The pasteboard types whose presence makes a copy skipped.
  static const std::vector<std::string>& skipped_types();

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path images_folder() const { return folder_ / "images"; }
  // The file an entry's "image" names, when it is a plain PNG name.
  std::optional<std::filesystem::path> image_path(const ClipEntry& entry) const;
  // The file has been read (and its list published).
  bool loaded() const { return loaded_; }

  void start() override;
  const std::vector<ClipEntry>& entries() const override { return entries_; }
  ChangeNotice& changes() override { return changes_; }
  void copy(const ClipEntry& entry) override;
  bool paste(const ClipEntry& entry,
             const std::optional<ostravane_platform::RunningApp>& target) override;
  bool paste_text(const std::string& text,
                  const std::optional<ostravane_platform::RunningApp>& target) override;
  void toggle_pin(const ClipEntry& entry) override;
  void remove(const ClipEntry& entry) override;
  boost::asio::awaitable<std::optional<std::string>> recognize_text(ClipEntry entry) override;
  void prune() override;
  void clear() override;
  bool enabled() const override;
  int retention_days() const override;

  // One poll (the timer's work).
  void tick();
  // Runs once the writer has done everything asked of it so far, on the
  // main thread (tests; the benchmark).
  void after_writes(std::function<void()> done);

 private:
  struct Writer;
  struct Pending;

  void finish_load(std::vector<ClipEntry> entries,
                   std::unordered_map<std::string, std::shared_ptr<const ClipEntry>> shared);
  void begin_polling();
  std::optional<ClipEntry> capture_text_or_files();
  void capture_image(QImage image, ClipEntry entry);
  void insert(ClipEntry entry);
  // Drops what is past the age and count limits (and their images); true
  // when something was dropped.
  bool apply_limits(std::vector<ClipEntry>& list);
  void apply_ready();
  void publish(std::vector<ClipEntry> entries);
  void save();
  void delete_image(const ClipEntry& entry);
  bool send_paste(const std::optional<ostravane_platform::RunningApp>& target);
  double now_ms() const;
  // Runs `work` on the main thread later, unless the history is gone.
  void back_on_main(std::function<void(SystemClipboardHistory&)> work);

  ClipboardServices services_;
  Prefs prefs_;
  std::filesystem::path folder_;
  std::vector<ClipEntry> entries_;
  ChangeNotice changes_;
  long last_change_ = 0;
  bool loaded_ = false;
  bool start_asked_ = false;
  bool started_ = false;
  ostravane_kit::Timer timer_;
  // Captures in pasteboard order; an image waits for its file.
  std::vector<std::shared_ptr<Pending>> pending_;
  // The entries of the last save's snapshot by id, and the ids changed in
  // place since: the next snapshot shares the others instead of copying
  // them.
  std::unordered_map<std::string, std::shared_ptr<const ClipEntry>> saved_;
  std::unordered_set<std::string> changed_;
  // What was asked before the file was read (clear, remove), done after.
  std::vector<std::function<void()>> after_load_;
  // This history while it lives, for work that comes back to the main
  // thread (read and reset there only).
  std::shared_ptr<SystemClipboardHistory*> self_;
  std::unique_ptr<Writer> writer_;
};

}  // namespace ostravane_app
