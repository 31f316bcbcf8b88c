// The extension's requests over FakeCore, with ProviderHost playing the
// system (and checking that every request completes once): lookups and
// downloads, creates and the settlement of stopped uploads, modifications
// and deletions, thumbnails and ranges.

#include <QImage>
#include <fstream>
#include <future>

#include "fixture.hpp"
#include "ostravane_fileprovider/download_progress.hpp"
#include "ostravane_fileprovider/item.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_testing/files.hpp"

namespace ostravane_fileprovider::testing {
namespace {

namespace fs = std::filesystem;
namespace pe = op::provider_error;
using ostravane_bindings::FakeCore;
using ostravane_ffi::FfiRange;
using ostravane_ffi::FfiSaveResult;
using ostravane_ffi::FfiStoppedUpload;
using ostravane_testing::eventually;
using ostravane_testing::read_file;
using namespace std::chrono_literals;

using NodeAnswer = CallResult<std::optional<FfiNode>>;

// The stream is flushed and closed when it goes out of scope, so the file is complete by the time
// a caller passes its path on. Binary mode keeps the byte counts that the size checks rely on.
void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

op::Bytes bytes(std::string_view text) { return op::Bytes(text.begin(), text.end()); }

// Leaves the metadata version empty, since the tests using this look at how the content version is
// read.
op::ItemVersion content_version(std::string_view text) { return op::ItemVersion{bytes(text), {}}; }

// Sets no identifier. A create uses the template as it is; the modify tests put the node's id on
// it first.
std::shared_ptr<op::BasicItem> template_item(
    std::string name, std::optional<op::ContentType> type = std::nullopt,
    op::ItemIdentifier parent = op::ItemIdentifier::root_container()) {
  auto t = std::make_shared<op::BasicItem>();
  t->name = std::move(name);
  t->type = std::move(type);
  t->parent = std::move(parent);
  return t;
}

// The cast to a reference throws std::bad_cast if the item is of another type, so a wrong item
// fails the test. The result refers into the item, which the caller has to keep alive.
const FileProviderItem& fp_item(const op::ItemPtr& item) {
  return dynamic_cast<const FileProviderItem&>(*item);
}

// The progress of a call made on another thread, handed to the test once
// the host has it.
class ProgressCatch {
 public:
  // The callback holds this object by address, so the object has to outlive the call. It can serve
  // one call: setting the promise a second time would throw.
  op::CallOptions options() {
    op::CallOptions o;
    o.on_progress = [this](const std::shared_ptr<op::Progress>& p) { caught_.set_value(p); };
    return o;
  }
  // Blocks until the host has reported the progress. Being a shared future, it can be read more
  // than once.
  std::shared_ptr<op::Progress> get() { return future_.get(); }

 private:
  std::promise<std::shared_ptr<op::Progress>> caught_;
  // Has to stay declared after caught_, because members are built in that order and this one is
  // made from the promise.
  std::shared_future<std::shared_ptr<op::Progress>> future_ = caught_.get_future().share();
};

// The tests put nodes in nodes_, and the fake core reads them when the extension asks for an item.
// Calls often run on another thread while the test drives gates and the timer, hence the lock
// around the map.
class OperationsTest : public ExtensionTest {
 protected:
  // Starts the host; the extension's core answers `item` from nodes_ and
  // then runs `more`.
  void host_with(std::function<void(FakeCore&)> more = {}) {
    // The script is set before the host starts, so it is in place when the extension makes its
    // core. `more` runs last and can therefore replace what script() or the item handler set up.
    maker_.prepare([this, more](FakeCore& c) {
      script(c);
      c.ops.item.handle([this](const std::string& id) -> NodeAnswer {
        std::lock_guard lock(nodes_mu_);
        auto it = nodes_.find(id);
        // An unknown id is a successful answer without a node, not a core error. Turning it into
        // "no such item" is left to the extension, which is what the tests check.
        if (it == nodes_.end()) return std::optional<FfiNode>();
        return it->second;
      });
      if (more) more(c);
    });
    start_host();
    // Has the host make the extension, and so its core, without a core call
    // a test counts.
    ASSERT_TRUE(host_->thumbnails(domain(), {}, {}).has_value());
  }
  void put(FfiNode node) {
    std::lock_guard lock(nodes_mu_);
    // std::move is just a cast here. The node is moved inside the assignment, after its id has
    // been read as the key. A node with the same id is replaced.
    nodes_[node.id] = std::move(node);
  }
  // Runs after each test and reads host_, so every test has to call host_with() first.
  void TearDown() override { EXPECT_EQ(host_->breaches(), std::vector<std::string>{}); }

  // The file the core "assembled" for a download.
  fs::path assembled(const std::string& text) {
    // The counter gives each file its own name and is shared with contents(). The first file a
    // test makes through either has the number 1, which the download test relies on when it looks
    // for assembled-1.
    const fs::path p = files_.path() / ("assembled-" + std::to_string(++made_));
    write_file(p, text);
    return p;
  }
  // A file the person handed over.
  fs::path contents(const std::string& text = "new contents") {
    const fs::path p = files_.path() / ("contents-" + std::to_string(++made_));
    write_file(p, text);
    return p;
  }
  fs::path staging() const {
    return ostravane_kit::OstravaneConfig::data_directory() / kStagingFolder;
  }
  // A missing folder counts as empty, because a test may ask before anything has been staged.
  bool staging_empty() const { return !fs::exists(staging()) || fs::is_empty(staging()); }

  std::mutex nodes_mu_;
  std::map<std::string, FfiNode> nodes_;
  // Holds the files that stand for the core's output and the person's contents. It lies apart from
  // the staging folder, so a check on one is not disturbed by the other.
  ostravane_testing::TempDir files_{"ostravane-fp-files"};
  int made_ = 0;
};

// ---- Lookup and download ----

TEST_F(OperationsTest, AnUnknownNodeIsPulledForOnceByTheLookupAndNotByTheDownload) {
  host_with();
  EXPECT_EQ(host_->lookup(domain(), op::ItemIdentifier("nod_x")).error(),
            fp_error(pe::kNoSuchItem));
  // The lookup reads the node, pulls once when it is missing and reads it again: two item calls
  // around one pull.
  EXPECT_EQ(core().ops.pull.count(), 1u);
  EXPECT_EQ(core().ops.item.count(), 2u);

  EXPECT_EQ(host_->fetch_contents(domain(), op::ItemIdentifier("nod_x")).error(),
            fp_error(pe::kNoSuchItem));
  // Still 1 from the lookup above, so the download gave up without a pull, and without asking the
  // core for a file.
  EXPECT_EQ(core().ops.pull.count(), 1u);
  EXPECT_EQ(core().ops.materialize_for_app.count(), 0u);

  // Found after the pull: the item of the node, the root as the root.
  core().ops.pull.handle([this](const std::string&) -> CallResult<std::uint64_t> {
    // The node appears only through the pull, so the lookup can find it on its second read alone.
    // put() takes nodes_mu_, which the item handler has released by then.
    put(file_node("nod_y", "y.txt"));
    return 8;
  });
  auto found = host_->lookup(domain(), op::ItemIdentifier("nod_y"));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ((*found)->filename(), "y.txt");
  EXPECT_EQ(fp_item(*found).version_id(), "ver_nod_y");
}

TEST_F(OperationsTest, DownloadVersionsAndSizes) {
  host_with();
  FfiNode node = file_node("nod_a", "a.mov");
  // Matches the five bytes of "heads", while "older bytes" has eleven. An item of the older
  // version that took its size from the node would show 5 and fail.
  node.size = 5;
  put(node);
  struct Case {
    const char* what;
    std::optional<op::ItemVersion> requested;
    std::optional<std::string> asked;  // of the core
    std::optional<std::string> item_version;
    std::uint64_t item_size;
  };
  // No version, an empty one and an "empty-" one all reach the core as no version, and the item
  // then carries the head's. A named version is passed through and the item carries that name,
  // even when it is not the head.
  const std::vector<Case> cases{
      {"none", std::nullopt, std::nullopt, "ver_nod_a", 5},
      {"empty text", content_version(""), std::nullopt, "ver_nod_a", 5},
      {"empty-", content_version("empty-nod_a"), std::nullopt, "ver_nod_a", 5},
      {"the head", content_version("ver_nod_a"), "ver_nod_a", "ver_nod_a", 5},
      {"an older one", content_version("ver_old"), "ver_old", "ver_old", 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = core().ops.materialize_for_app.count();
    core().ops.materialize_for_app.answer(assembled(c.item_size == 11 ? "older bytes" : "heads"));
    auto fetched = host_->fetch_contents(domain(), op::ItemIdentifier("nod_a"), c.requested);
    ASSERT_TRUE(fetched.has_value()) << fetched.error().describe();
    // The recorded arguments are read by position: 1 is the version, 2 the application and 3 the
    // cancel token.
    const auto calls = core().ops.materialize_for_app.calls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(std::get<1>(calls.back()), c.asked);
    EXPECT_TRUE(std::get<3>(calls.back()));  // a cancel token
    EXPECT_EQ(fp_item(fetched->item).version_id(), c.item_version);
    EXPECT_EQ(fp_item(fetched->item).size(), c.item_size);
  }
  // The core's file stays where it is; the copy became the host's.
  EXPECT_TRUE(fs::exists(files_.path() / "assembled-1"));
  // Together with the check above this tells a copy from a move: the core's file is still there,
  // and the copy has left the temporary folder.
  EXPECT_TRUE(fs::is_empty(host_->temporary_folder(domain())));
}

TEST_F(OperationsTest, AFailedCopyLeavesNothingAtTheTemporaryUrl) {
  host_with();
  put(file_node("nod_a", "a.mov"));
  // A folder where the core's file should be opens, and the copy is made,
  // before its reading fails.
  const fs::path folder = files_.path() / "assembled-folder";
  fs::create_directory(folder);
  struct Case {
    const char* what;
    fs::path assembled;
    int error;
  };
  // The two cases fail at different points: the vanished file before there is anything to read,
  // the folder after the copy has been started. The second is the one that would leave a partial
  // file behind.
  const std::vector<Case> cases{
      {"the core's file vanished", files_.path() / "gone", ENOENT},
      {"reading the core's file fails", folder, EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    core().ops.materialize_for_app.answer(c.assembled.string());
    // Asked directly: the host clears its temporary folder after a fetch.
    std::promise<std::expected<op::FetchedContents, op::ProviderError>> done;
    auto progress = hosted()->fetch_contents(op::ItemIdentifier("nod_a"), std::nullopt, {},
                                             [&](auto r) { done.set_value(std::move(r)); });
    // get() waits for the completion, so `done`, which the callback holds by reference, is still
    // alive when it is called. The system's error number comes through unchanged.
    EXPECT_EQ(done.get_future().get().error(), op::ProviderError::posix(c.error));
    EXPECT_EQ(progress->completed_unit_count(), 0);
    EXPECT_TRUE(fs::is_empty(host_->temporary_folder(domain())));
  }
  EXPECT_EQ(core().ops.materialize_for_app.count(), cases.size());
}

TEST_F(OperationsTest, TheDownloadNamesTheApplicationThatAsked) {
  host_with();
  put(file_node("nod_a", "a.txt"));
  struct Case {
    std::optional<fs::path> executable;
    std::optional<std::string> app;
  };
  // The core is told a short name and not the path: "vim" for /usr/bin/vim. Without a known
  // executable it is told nothing, and the download works all the same.
  const std::vector<Case> cases{
      {fs::path("/Applications/Preview.app/Contents/MacOS/Preview"), "Preview"},
      {fs::path("/usr/bin/vim"), "vim"},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    core().ops.materialize_for_app.answer(assembled("x"));
    op::CallOptions options;
    options.request.requesting_executable = c.executable;
    ASSERT_TRUE(host_->fetch_contents(domain(), op::ItemIdentifier("nod_a"), {}, options));
    EXPECT_EQ(std::get<2>(core().ops.materialize_for_app.calls().back()), c.app);
  }
}

TEST_F(OperationsTest, ACancelledDownloadIsUserCancelledWhateverTheCoreSays) {
  host_with();
  put(file_node("nod_a", "a.txt"));
  // Cancelled while the core works: the core fails with something else.
  core().ops.materialize_for_app.gate().close();
  // A network failure normally reads as kServerUnreachable, as the create and delete tests show,
  // so getting kUserCancelled below proves that the cancel takes precedence.
  core().ops.materialize_for_app.answer(
      CallResult<std::string>(std::unexpected(CallError(core_error(FfiError::Case::Network)))));
  ProgressCatch caught;
  // The host's fetch blocks until the request completes, so it runs on another thread while this
  // one cancels.
  auto during = std::async(std::launch::async, [&] {
    return host_->fetch_contents(domain(), op::ItemIdentifier("nod_a"), {}, caught.options());
  });
  const auto progress = caught.get();
  // Waits until the call is held at the gate, so the cancel falls inside the core call. The gate
  // opens only after the cancel; the other order would let the download finish first.
  ASSERT_TRUE(eventually([&] { return core().ops.materialize_for_app.gate().waiting() == 1; }));
  progress->cancel();
  core().ops.materialize_for_app.gate().open();
  EXPECT_EQ(during.get().error(), op::ProviderError::cocoa(pe::kUserCancelled));

  // Cancelled before the task reaches the core: a later failure (the node
  // is unknown, read once the cancel is done) reads the same.
  std::promise<void> cancelled;
  // Shared because the handler is stored as a copyable function, and a plain future cannot be
  // copied into one.
  std::shared_future<void> after_cancel = cancelled.get_future().share();
  core().ops.item.handle([after_cancel](const std::string&) -> NodeAnswer {
    after_cancel.wait();
    return std::optional<FfiNode>();
  });
  op::CallOptions early;
  // Cancels as soon as the host hands out the progress, then releases the item handler. The node
  // is thus read after the cancel, and its absence would give kNoSuchItem if the cancel were not
  // looked at.
  early.on_progress = [&](const std::shared_ptr<op::Progress>& p) {
    p->cancel();
    cancelled.set_value();
  };
  EXPECT_EQ(host_->fetch_contents(domain(), op::ItemIdentifier("nod_x"), {}, early).error(),
            op::ProviderError::cocoa(pe::kUserCancelled));
}

TEST_F(OperationsTest, TheDownloadProgressIsRegisteredOnlyWhileTheDownloadRuns) {
  host_with();
  FfiNode node = file_node("nod_a", "a.txt");
  // An empty file still gets a total of 1, so its progress can move from nothing to done.
  node.size = 0;
  put(node);
  for (const bool succeed : {true, false}) {
    SCOPED_TRACE(succeed);
    // Closed again on each pass, because the pass before left it open.
    core().ops.materialize_for_app.gate().close();
    if (succeed) {
      core().ops.materialize_for_app.answer(assembled(""));
    } else {
      core().ops.materialize_for_app.answer(
          CallResult<std::string>(std::unexpected(CallError(core_error(FfiError::Case::Network)))));
    }
    ProgressCatch caught;
    auto fetch = std::async(std::launch::async, [&] {
      return host_->fetch_contents(domain(), op::ItemIdentifier("nod_a"), {}, caught.options());
    });
    const auto progress = caught.get();
    ASSERT_TRUE(eventually([&] { return core().ops.materialize_for_app.gate().waiting() == 1; }));
    EXPECT_EQ(progress->kind(), op::ProgressKind::file);
    EXPECT_EQ(progress->file_operation_kind(), op::FileOperationKind::downloading);
    // Registered: a transfer event moves it (an empty file counts 1).
    on_main([&] { DownloadProgress::shared()->transfer_progress("nod_a", 1, 1); });
    EXPECT_EQ(progress->completed_unit_count(), 1);
    // Back to 0, so that the count read after the download comes from the completion and not from
    // this event.
    progress->set_completed_unit_count(0);
    core().ops.materialize_for_app.gate().open();
    auto result = fetch.get();
    EXPECT_EQ(result.has_value(), succeed);
    // Unregistered: events leave it alone.
    on_main([&] { DownloadProgress::shared()->transfer_progress("nod_a", 1, 1); });
    // The failing pass carries the proof: its count stays 0 although an event of 1 was just sent.
    // On success the completion has already set it to 1.
    EXPECT_EQ(progress->completed_unit_count(), succeed ? 1 : 0);
    EXPECT_EQ(progress->total_unit_count(), 1);
    if (succeed) {
      EXPECT_EQ(fp_item(result->item).size(), 0u);
    }
  }
}

// ---- Create ----

TEST_F(OperationsTest, CreateRoadsByTemplate) {
  // The made nodes are named after the template ("nod_" plus the name), which lets the expected
  // thumbnail version be written down in advance as ver_nod_p.png.
  host_with([](FakeCore& c) {
    c.ops.create_folder.handle([](const std::string&, const std::string& parent,
                                  const std::string& name) -> CallResult<FfiNode> {
      FfiNode n = file_node("nod_" + name, name, parent);
      n.is_dir = true;
      n.head_version_id.reset();
      return n;
    });
    c.ops.create_file.handle([](const std::string&, const std::string& parent,
                                const std::string& name,
                                const std::optional<std::string>&) -> CallResult<FfiNode> {
      FfiNode n = file_node("nod_" + name, name, parent);
      // A created node without a head version has nothing a thumbnail could be attached to. The
      // last case uses this name to check that no upload starts.
      if (name.starts_with("unversioned")) n.head_version_id.reset();
      return n;
    });
  });
  // The thumbnail uploads wait at the gate, their sources still beside the
  // staged copies, so a source made for nothing shows.
  std::mutex mu;
  // Filled by the upload handler on another thread while the test waits for it, so both sides take
  // `mu`.
  std::vector<QSize> rendered;
  core().ops.put_rendition.gate().close();
  core().ops.put_rendition.handle([&](const std::string&, const std::string&, const std::string&,
                                      const std::string& png,
                                      const std::string&) -> CallResult<void> {
    std::lock_guard lock(mu);
    // The argument is a path and the image is loaded from it, so a source removed before its
    // upload ran would give an empty size here.
    rendered.push_back(QImage(QString::fromStdString(png)).size());
    return {};
  });
  const fs::path photo = files_.path() / "photo";
  QImage image(32, 24, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  // The file name has no extension, so the format has to be named.
  ASSERT_TRUE(image.save(QString::fromStdString(photo.string()), "PNG"));
  // Contents that are a link to a file outside the domain's folders.
  const fs::path secret = files_.path() / "secret";
  std::ofstream(secret) << "not for upload";
  const fs::path link = files_.path() / "link";
  fs::create_symlink(secret, link);

  struct Case {
    const char* what;
    std::shared_ptr<op::BasicItem> item;
    std::optional<fs::path> contents;
    std::size_t folders, files;  // core calls
    std::optional<std::string> parent;
    bool staged;  // the core got a staged path
    std::optional<op::ProviderError> error;
    std::optional<std::string> thumbnail;  // the version it is uploaded for
  };
  // A type that is a kind of folder without being the folder type.
  const auto mount = *op::ContentType::from_mime("inode/mount-point");
  // Guards the case that uses it: if the type stopped conforming to folder, "conforming to folder"
  // would no longer test what it says.
  ASSERT_TRUE(mount.conforms(op::ContentType::folder()));
  const auto png = op::ContentType::png();
  // The kind of the template decides the road. Types conforming to folder make a folder, a
  // symbolic link type is refused, and the rest make a file, with or without a staged copy. Both
  // refused cases expect 0 folders and 0 files, so they end before either core call.
  const std::vector<Case> cases{
      {"folder in the root", template_item("F", op::ContentType::folder()), std::nullopt, 1, 0,
       kRoot, false, std::nullopt, std::nullopt},
      {"folder in a subfolder",
       template_item("G", op::ContentType::folder(), op::ItemIdentifier("nod_sub")), std::nullopt,
       1, 0, "nod_sub", false, std::nullopt, std::nullopt},
      {"conforming to folder", template_item("M", mount), std::nullopt, 1, 0, kRoot, false,
       std::nullopt, std::nullopt},
      {"symbolic link", template_item("l", op::ContentType::symbolic_link()), contents(), 0, 0,
       std::nullopt, false, op::ProviderError::cocoa(pe::kFeatureUnsupported), std::nullopt},
      {"file without contents", template_item("e.txt"), std::nullopt, 0, 1, kRoot, false,
       std::nullopt, std::nullopt},
      {"image without contents", template_item("e.png", png), std::nullopt, 0, 1, kRoot, false,
       std::nullopt, std::nullopt},
      {"file", template_item("f.txt"), contents(), 0, 1, kRoot, true, std::nullopt, std::nullopt},
      {"file whose contents are a symbolic link", template_item("s.txt"), link, 0, 0, std::nullopt,
       false, op::ProviderError::posix(ELOOP), std::nullopt},
      {"image", template_item("p.png", png), photo, 0, 1, kRoot, true, std::nullopt,
       "ver_nod_p.png"},
      {"image whose node has no version", template_item("unversioned.png", png), photo, 0, 1, kRoot,
       true, std::nullopt, std::nullopt},
  };
  std::vector<std::string> thumbnails;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The counts run on across the cases, so each case compares the difference with its own
    // expectation.
    const auto folders = core().ops.create_folder.count();
    const auto files = core().ops.create_file.count();
    std::shared_ptr<op::Progress> progress;
    op::CallOptions options;
    options.on_progress = [&](const std::shared_ptr<op::Progress>& p) { progress = p; };
    auto made = host_->create(domain(), c.item, c.contents, 0, options);
    EXPECT_EQ(core().ops.create_folder.count() - folders, c.folders);
    EXPECT_EQ(core().ops.create_file.count() - files, c.files);
    // Added before the folder is counted, because the source of this upload is held at the gate
    // and still lies in staging. From the "image" case on, one file is expected there.
    if (c.thumbnail) thumbnails.push_back(*c.thumbnail);
    // The staged copy is gone; only the sources of uploads remain.
    EXPECT_EQ(staging_empty()
                  ? 0u
                  : static_cast<std::size_t>(std::distance(fs::directory_iterator(staging()), {})),
              thumbnails.size());
    // The uploads start beside the create, so their arrival is waited for. After the last case the
    // number is still 1, as the node without a version adds none.
    ASSERT_TRUE(
        eventually([&] { return core().ops.put_rendition.gate().waiting() == thumbnails.size(); }));
    if (c.error) {
      EXPECT_EQ(made.error(), *c.error);
      // A refused create leaves the progress untouched, while each successful one ends at 1.
      EXPECT_EQ(progress->completed_unit_count(), 0);
      continue;
    }
    ASSERT_TRUE(made.has_value()) << made.error().describe();
    EXPECT_EQ(made->pending_fields, 0u);
    EXPECT_FALSE(made->should_fetch_content);
    EXPECT_EQ(progress->completed_unit_count(), 1);
    // A case makes either a folder or a file, so this tells which call list holds its arguments.
    // The parent is at position 1 in both, and the root container has become the root's node id.
    if (c.folders) {
      EXPECT_EQ(std::get<1>(core().ops.create_folder.calls().back()), c.parent);
    } else {
      const auto call = core().ops.create_file.calls().back();
      EXPECT_EQ(std::get<1>(call), c.parent);
      EXPECT_EQ(std::get<3>(call).has_value(), c.staged);
      if (c.staged) {
        // The core reads the copy directly inside the staging folder, not the file that was handed
        // over.
        EXPECT_EQ(fs::path(*std::get<3>(call)).parent_path(), staging());
      }
    }
  }
  // Each upload is of its node's new version, rendered from the contents.
  std::vector<std::string> uploaded;
  // Read while the gate is still closed: a call is recorded when it arrives, before its handler
  // runs.
  for (const auto& call : core().ops.put_rendition.calls()) {
    EXPECT_EQ(std::get<0>(call), kSpace);
    EXPECT_EQ(std::get<2>(call), "thumb");
    uploaded.push_back(std::get<1>(call));
  }
  EXPECT_EQ(uploaded, thumbnails);
  // Only now do the handlers run and load their sources, after which the sources can be removed.
  core().ops.put_rendition.gate().open();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return rendered.size() == thumbnails.size();
  }));
  // A picture of 32 by 24 keeps its size: small contents are not scaled up for the thumbnail.
  EXPECT_EQ(rendered, std::vector<QSize>(thumbnails.size(), image.size()));
  // Every staged copy and thumbnail source went.
  ASSERT_TRUE(eventually([&] { return staging_empty(); }));
}

TEST_F(OperationsTest, APausedUploadIsPolledEverySecondUntilItLeavesTheQueue) {
  // Two lookups answer "paused" and the third finds no row. Atomic because the handler counts down
  // on another thread.
  std::atomic<int> polls_left = 2;
  host_with([&](FakeCore& c) {
    // The error only says "cancelled", for a pause as well as for a cancel. take_stopped_upload
    // then tells which it was.
    c.ops.create_file.answer(CallResult<FfiNode>(
        std::unexpected(CallError(core_error(FfiError::Case::Other, "cancelled")))));
    c.ops.take_stopped_upload.handle([](const std::string&) -> std::optional<FfiStoppedUpload> {
      // The flag is true for a pause, which makes the create wait and poll. The cancelled upload
      // further down returns false and is settled without a poll.
      return FfiStoppedUpload{"nod_p", true};
    });
    c.ops.upload_state_for_path.handle(
        [&](const std::string&) -> CallResult<std::optional<std::string>> {
          if (polls_left-- > 0) return std::optional<std::string>("paused");
          return std::optional<std::string>();
        });
  });
  // The upload finished after all: the finished node.
  put(file_node("nod_p", "p.txt"));
  auto create = std::async(std::launch::async, [&] {
    return host_->create(domain(), template_item("p.txt"), contents());
  });
  // The first lookup comes at once, before any waiting: at step 1 the count is 1 with the timer
  // set. Advancing gives the second lookup, and advancing again the third, which ends the wait
  // after two seconds.
  for (int step = 1; step <= 2; ++step) {
    ASSERT_TRUE(eventually([&] { return timer_->pending() == 1; }));
    EXPECT_EQ(core().ops.upload_state_for_path.count(), static_cast<std::size_t>(step));
    timer_->advance(1s);
  }
  auto made = create.get();
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(core().ops.upload_state_for_path.count(), 3u);
  // The item comes from the node in nodes_, not from the failed create, so it has a real version.
  EXPECT_EQ(fp_item(made->item).version_id(), "ver_nod_p");
  EXPECT_TRUE(staging_empty());
  EXPECT_EQ(timer_->pending(), 0);
}

// A lookup that fails while a paused upload is awaited ends the wait, and
// keeps the staged copy its row may still read.
TEST_F(OperationsTest, AFailedLookupDuringAPausedUploadKeepsItsCopy) {
  host_with([&](FakeCore& c) {
    c.ops.create_file.answer(CallResult<FfiNode>(
        std::unexpected(CallError(core_error(FfiError::Case::Other, "cancelled")))));
    c.ops.take_stopped_upload.handle([](const std::string&) -> std::optional<FfiStoppedUpload> {
      return FfiStoppedUpload{"nod_p", true};
    });
    c.ops.upload_state_for_path.answer(CallResult<std::optional<std::string>>(
        std::unexpected(CallError(core_error(FfiError::Case::Other)))));
  });
  put(file_node("nod_p", "p.txt"));
  // Called without a second thread or a timer step: if the failed lookup kept the create waiting,
  // the test would hang here.
  auto made = host_->create(domain(), template_item("p.txt"), contents());
  ASSERT_TRUE(made.has_value());
  // Unlike the upload that left the queue, a failed lookup does not show that the row is gone.
  // Removing the copy could then take the file from an upload that still needs it.
  EXPECT_FALSE(staging_empty());
  EXPECT_EQ(timer_->pending(), 0);
}

TEST_F(OperationsTest, ACancelledUploadCompletesWithThePlaceholderAndRemovesTheFileLater) {
  host_with([&](FakeCore& c) {
    c.ops.create_file.handle([](const std::string&, const std::string&, const std::string&,
                                const std::optional<std::string>&) -> CallResult<FfiNode> {
      return std::unexpected(CallError(core_error(FfiError::Case::Other, "cancelled")));
    });
    c.ops.take_stopped_upload.handle([](const std::string&) -> std::optional<FfiStoppedUpload> {
      return FfiStoppedUpload{"nod_c", false};
    });
    // The core reports no changes, so the file can vanish from the host only through the id the
    // extension itself lists as deleted.
    c.ops.changes_since.handle(
        [](const std::string&, std::uint64_t,
           std::optional<std::uint64_t>) -> CallResult<ostravane_ffi::FfiChangeBatch> {
          return ostravane_ffi::FfiChangeBatch{};
        });
  });
  // The host shows the file: the id is reported deleted after the signal.
  auto made = host_->create(domain(), template_item("c.txt"), contents());
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(core().ops.upload_state_for_path.count(), 0u);  // no poll
  const auto& placeholder = fp_item(made->item);
  EXPECT_EQ(placeholder.item_identifier().text(), "nod_c");
  EXPECT_EQ(placeholder.version_id(), std::nullopt);
  EXPECT_EQ(placeholder.size(), 0u);
  EXPECT_TRUE(fs::exists(host_->domain_folder(domain()) / "c.txt"));
  // The signal waits for a second on the timer: none has been sent before the advance, and one
  // follows it. Until then the file the host has just made stays in place.
  ASSERT_TRUE(eventually([&] { return timer_->pending() == 1; }));
  EXPECT_EQ(host_->signalled_enumerations(), 0);
  timer_->advance(1s);
  ASSERT_TRUE(eventually([&] { return host_->signalled_enumerations() == 1; }));
  EXPECT_FALSE(fs::exists(host_->domain_folder(domain()) / "c.txt"));
  // Taking the ids empties the list. The enumeration that followed the signal has done so already,
  // so the deletion is not reported twice.
  EXPECT_TRUE(hosted()->take_delete_after_create().empty());

  // The host no longer shows the file: no id, no signal.
  host_->set_visible_paths(domain(), [this](const op::ItemIdentifier&) {
    return std::optional(files_.path() / "elsewhere");
  });
  ASSERT_TRUE(host_->create(domain(), template_item("d.txt"), contents()).has_value());
  EXPECT_TRUE(hosted()->take_delete_after_create().empty());
  // With the file no longer visible there is nothing to take back, and no timer is left behind
  // either.
  EXPECT_EQ(timer_->pending(), 0);
  EXPECT_TRUE(staging_empty());
}

TEST_F(OperationsTest, TheSystemCancellingAWaitingCreateCancelsItsUpload) {
  // Links the two handlers: the cancel sets it and the next state lookup sees the row gone. They
  // may run on different threads, hence atomic.
  std::atomic<bool> cancelled = false;
  host_with([&](FakeCore& c) {
    c.ops.create_file.gate().close();
    c.ops.create_file.answer(CallResult<FfiNode>(
        std::unexpected(CallError(core_error(FfiError::Case::Other, "cancelled")))));
    c.ops.take_stopped_upload.handle([](const std::string&) -> std::optional<FfiStoppedUpload> {
      return FfiStoppedUpload{"nod_w", true};
    });
    // Still queued until the cancel took it.
    c.ops.upload_state_for_path.handle(
        [&](const std::string&) -> CallResult<std::optional<std::string>> {
          return cancelled ? std::optional<std::string>() : std::optional<std::string>("paused");
        });
    c.ops.cancel_upload_for_path.handle([&](const std::string&) -> CallResult<bool> {
      cancelled = true;
      return true;
    });
  });
  host_->set_visible_paths(domain(), [this](const op::ItemIdentifier&) {
    return std::optional(files_.path() / "elsewhere");
  });
  ProgressCatch caught;
  auto create = std::async(std::launch::async, [&] {
    return host_->create(domain(), template_item("w.txt"), contents(), 0, caught.options());
  });
  const auto progress = caught.get();
  // Held at the gate first and then let go, so the create is known to have reached the core before
  // it fails and starts to poll.
  ASSERT_TRUE(eventually([&] { return core().ops.create_file.gate().waiting() == 1; }));
  core().ops.create_file.gate().open();
  ASSERT_TRUE(eventually([&] { return timer_->pending() == 1; }));
  // The timer being set means the create is between two polls, which is the wait this cancel has
  // to reach.
  progress->cancel();
  ASSERT_TRUE(eventually([&] { return cancelled.load(); }));
  const auto staged = *std::get<3>(core().ops.create_file.calls()[0]);
  // The staged path is the key that ties the upload to its cancel, so both calls have to carry the
  // same one.
  EXPECT_EQ(std::get<0>(core().ops.cancel_upload_for_path.calls()[0]), staged);
  // The cancel alone does not end the wait. The next poll does, as it finds the row gone: one
  // lookup said "paused", the second nothing.
  timer_->advance(1s);
  auto made = create.get();
  ASSERT_TRUE(made.has_value());
  // Cancelled after its upload had stopped, the create still succeeds with the node's id, unlike a
  // cancelled download, which ends in kUserCancelled.
  EXPECT_EQ(made->item->item_identifier().text(), "nod_w");
  EXPECT_EQ(core().ops.upload_state_for_path.count(), 2u);
}

TEST_F(OperationsTest, AFailedCreateWithItsUploadStillQueuedCancelsItBeforeRemovingTheCopy) {
  // Recorded inside the cancel handler, since the order cannot be seen afterwards: both the row
  // and the copy are gone by then.
  std::atomic<bool> copy_there_at_cancel = false;
  host_with([&](FakeCore& c) {
    c.ops.create_file.answer(
        CallResult<FfiNode>(std::unexpected(CallError(core_error(FfiError::Case::Network)))));
    // Even a "failed" row is still in the queue and may read the copy again, so it has to be
    // cancelled before the copy goes.
    c.ops.upload_state_for_path.answer(
        CallResult<std::optional<std::string>>(std::optional<std::string>("failed")));
    c.ops.cancel_upload_for_path.handle([&](const std::string& path) -> CallResult<bool> {
      copy_there_at_cancel = fs::exists(path);
      return true;
    });
  });
  auto made = host_->create(domain(), template_item("q.txt"), contents());
  // The cleanup does not replace the cause: the caller gets the error of the create, not the
  // outcome of the cancel.
  EXPECT_EQ(made.error(), fp_error(pe::kServerUnreachable));
  ASSERT_EQ(core().ops.cancel_upload_for_path.count(), 1u);
  EXPECT_TRUE(copy_there_at_cancel);
  EXPECT_TRUE(staging_empty());

  // Nothing queued: no cancel.
  core().ops.create_file.answer(
      CallResult<FfiNode>(std::unexpected(CallError(core_error(FfiError::Case::Conflict)))));
  EXPECT_EQ(host_->create(domain(), template_item("r.txt"), contents()).error(),
            fp_error(pe::kFilenameCollision));
  // Still the one cancel from the first create. The copy of the second was removed without one.
  EXPECT_EQ(core().ops.cancel_upload_for_path.count(), 1u);
  EXPECT_TRUE(staging_empty());
}

// ---- Modify and delete ----

TEST_F(OperationsTest, ModifyEdgeCases) {
  FfiNode node = file_node("nod_m", "m.txt", "nod_dir");
  host_with([&](FakeCore& c) {
    // Applies just the values it is given, so the returned node shows which changes were sent. A
    // field left unchanged arrives as no value.
    c.ops.update_metadata.handle(
        [&](const std::string&, const std::string&, const std::optional<std::string>& name,
            const std::optional<std::string>& parent) -> CallResult<FfiNode> {
          FfiNode n = node;
          if (name) n.name = *name;
          if (parent) n.parent_id = *parent;
          return n;
        });
    c.ops.save_content.handle([&](const std::string&, const std::string&, const std::string& path,
                                  const std::optional<std::string>&) -> CallResult<FfiSaveResult> {
      // Checked in the handler because the copy is removed once the save is done.
      EXPECT_EQ(fs::path(path).parent_path(), staging());
      FfiSaveResult r;
      r.node = node;
      // Differs from the node's own version, so the check below can tell that the item comes from
      // the save and not from an earlier read.
      r.node.head_version_id = "ver_saved";
      return r;
    });
  });
  put(node);
  struct Case {
    const char* what;
    std::string name;
    op::ItemIdentifier parent;
    op::ItemFields fields;
    bool with_contents;
    // base is the content version the system says it edited; base_sent below is what the core
    // should be given for it.
    std::string base;
    std::size_t updates;
    std::optional<std::string> new_name, new_parent;
    std::size_t saves;
    std::optional<std::string> base_sent;
  };
  const op::ItemIdentifier dir("nod_dir");
  // A rename or move is sent when its field is marked and the value differs. The first case marks
  // both (2 | 4) but changes neither, and "name not marked changed" has a new name without bit 2:
  // both send nothing. A rename and a move together make one call. An "empty-" base is sent as no
  // base, a real one as it is.
  const std::vector<Case> cases{
      {"same name, same parent", "m.txt", dir, 2 | 4, false, "", 0, {}, {}, 0, {}},
      {"rename", "n.txt", dir, 2, false, "", 1, "n.txt", {}, 0, {}},
      {"move to the root",
       "m.txt",
       op::ItemIdentifier::root_container(),
       4,
       false,
       "",
       1,
       {},
       kRoot,
       0,
       {}},
      {"both", "n.txt", op::ItemIdentifier("nod_e"), 2 | 4, false, "", 1, "n.txt", "nod_e", 0, {}},
      {"name not marked changed", "n.txt", dir, 4, false, "", 0, {}, {}, 0, {}},
      {"dates only",
       "m.txt",
       dir,
       op::item_field::kContentModificationDate,
       false,
       "",
       0,
       {},
       {},
       0,
       {}},
      {"contents bit without contents", "m.txt", dir, 1, false, "", 0, {}, {}, 0, {}},
      {"save on an empty- base", "m.txt", dir, 1, true, "empty-nod_m", 0, {}, {}, 1, {}},
      {"save on a version", "m.txt", dir, 1, true, "ver_base", 0, {}, {}, 1, "ver_base"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto changed = template_item(c.name, std::nullopt, c.parent);
    changed->identifier = op::ItemIdentifier("nod_m");
    const auto updates = core().ops.update_metadata.count();
    const auto saves = core().ops.save_content.count();
    std::promise<std::expected<op::ItemResult, op::ProviderError>> done;
    // Goes to the extension directly, which lets the case choose the base version and read the
    // progress afterwards.
    auto progress =
        hosted()->modify_item(changed, content_version(c.base), c.fields,
                              c.with_contents ? std::optional(contents()) : std::nullopt, 0, {},
                              [&](auto r) { done.set_value(std::move(r)); });
    auto modified = done.get_future().get();
    // Cases with nothing to send succeed too and complete their progress, so the system does not
    // ask for the same change again.
    ASSERT_TRUE(modified.has_value());
    EXPECT_EQ(progress->completed_unit_count(), 1);
    EXPECT_EQ(modified->pending_fields, 0u);
    EXPECT_FALSE(modified->should_fetch_content);
    ASSERT_EQ(core().ops.update_metadata.count() - updates, c.updates);
    if (c.updates) {
      const auto call = core().ops.update_metadata.calls().back();
      // A value that did not change is expected to be absent, not repeated. A move to the root
      // names the root's node id instead of the container identifier.
      EXPECT_EQ(std::get<2>(call), c.new_name);
      EXPECT_EQ(std::get<3>(call), c.new_parent);
    }
    ASSERT_EQ(core().ops.save_content.count() - saves, c.saves);
    if (c.saves) {
      EXPECT_EQ(std::get<3>(core().ops.save_content.calls().back()), c.base_sent);
      EXPECT_EQ(fp_item(modified->item).version_id(), "ver_saved");
    }
  }
  EXPECT_TRUE(staging_empty());
}

TEST_F(OperationsTest, AFailingSaveAfterARenameKeepsTheRenameAndRemovesTheCopy) {
  host_with([](FakeCore& c) {
    // The rename goes through and the save then fails, so the request ends with half of its
    // changes made on the service.
    c.ops.update_metadata.answer(CallResult<FfiNode>(file_node("nod_m", "n.txt")));
    c.ops.save_content.answer(CallResult<FfiSaveResult>(
        std::unexpected(CallError(core_error(FfiError::Case::Forbidden)))));
    // No row reads the copy, so it may be removed although the save failed.
    c.ops.upload_state_for_path.answer(
        CallResult<std::optional<std::string>>(std::optional<std::string>()));
  });
  put(file_node("nod_m", "m.txt"));
  auto changed = template_item("n.txt");
  changed->identifier = op::ItemIdentifier("nod_m");
  auto result = host_->modify(domain(), changed,
                              op::item_field::kFilename | op::item_field::kContents, contents());
  EXPECT_EQ(result.error(), op::ProviderError::cocoa(pe::kNoPermissionToWrite));
  // A count of 1 means the name was not set back: undoing it would take a second metadata call.
  EXPECT_EQ(core().ops.update_metadata.count(), 1u);
  EXPECT_EQ(core().ops.save_content.count(), 1u);
  EXPECT_TRUE(staging_empty());
}

// Whether an upload row still reads the staged copy of a failed save is
// known only from the row's lookup: a failed lookup keeps the copy.
TEST_F(OperationsTest, AFailedSaveKeepsItsCopyUnlessItsRowIsKnownGone) {
  using State = CallResult<std::optional<std::string>>;
  struct Case {
    const char* what;
    State state;
    bool kept;
  };
  // Only a lookup that succeeds and finds no row frees the copy. A row in any state may still need
  // it, and a failed lookup leaves the question open. An extra file on disk costs less than an
  // upload without its source.
  const Case cases[] = {
      {"no row", State(std::optional<std::string>()), false},
      {"a failed row", State(std::optional<std::string>("failed")), true},
      {"the lookup fails", State(std::unexpected(CallError(core_error(FfiError::Case::Other)))),
       true},
  };
  host_with([](FakeCore&) {});
  put(file_node("nod_m", "m.txt"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    core().ops.save_content.answer(CallResult<FfiSaveResult>(
        std::unexpected(CallError(core_error(FfiError::Case::Forbidden)))));
    // Set afresh on each pass, together with the failing save, so every case starts from its own
    // answers.
    core().ops.upload_state_for_path.answer(c.state);
    auto changed = template_item("m.txt");
    changed->identifier = op::ItemIdentifier("nod_m");
    EXPECT_FALSE(
        host_->modify(domain(), changed, op::item_field::kContents, contents()).has_value());
    EXPECT_EQ(!staging_empty(), c.kept);
    // Clears what this case kept, or the next one would find the folder occupied. The folder
    // itself stays, as listing a missing one would throw.
    for (const auto& item : fs::directory_iterator(staging())) fs::remove(item.path());
  }
}

TEST_F(OperationsTest, ASaveOverSomeonesNewerSaveSucceedsAndIsLogged) {
  host_with([](FakeCore& c) {
    FfiSaveResult saved;
    saved.node = file_node("nod_m", "m.txt");
    // Names the person whose save was replaced. The save itself succeeded, so this leads to a log
    // line and not to an error.
    saved.replaced_save_by = ostravane_ffi::FfiUser{"usr_2", "bo@example.com", "Bo", false};
    c.ops.save_content.answer(CallResult<FfiSaveResult>(saved));
  });
  put(file_node("nod_m", "m.txt"));
  auto changed = template_item("m.txt");
  changed->identifier = op::ItemIdentifier("nod_m");
  ::testing::internal::CaptureStderr();
  auto result = host_->modify(domain(), changed, op::item_field::kContents, contents());
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.has_value());
  // Searched for and not compared whole, so other lines may be logged during the request.
  EXPECT_NE(log.find("ostravane.Ostravane [FileProvider] info: saved over a newer version by Bo\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(staging_empty());
}

TEST_F(OperationsTest, DeleteAndASpaceInNeitherList) {
  host_with();
  FfiNode folder = file_node("nod_f", "F");
  folder.is_dir = true;
  folder.head_version_id.reset();
  put(folder);
  // Gives the folder a child, so the single delete call expected below means the child is not
  // deleted on its own.
  put(file_node("nod_g", "g.txt", "nod_f"));
  struct Case {
    const char* what;
    op::ItemIdentifier identifier;
    op::DeleteItemOptions options;
    std::optional<CallError> core_fails;
    std::optional<op::ProviderError> error;
    std::size_t deletes;
    // Stays 0 when the service had already lost the node: the request succeeds, but nothing was
    // deleted by it.
    std::int64_t completed;
  };
  // NotFound from the core counts as success, since the node is gone as asked; other failures such
  // as Network are reported. The recursive option changes nothing in the call.
  const std::vector<Case> cases{
      {"a file", op::ItemIdentifier("nod_a"), 0, std::nullopt, std::nullopt, 1, 1},
      // The folder goes to the space's trash whole either way.
      {"a folder", op::ItemIdentifier("nod_f"), 0, std::nullopt, std::nullopt, 1, 1},
      {"a folder, recursively", op::ItemIdentifier("nod_f"), op::item_option::kRecursive,
       std::nullopt, std::nullopt, 1, 1},
      {"the root", op::ItemIdentifier::root_container(), 0, std::nullopt,
       op::ProviderError::cocoa(pe::kNoPermissionToWrite), 0, 0},
      {"gone on the service", op::ItemIdentifier("nod_b"), 0,
       CallError(core_error(FfiError::Case::NotFound, "not found: gone")), std::nullopt, 1, 0},
      {"offline", op::ItemIdentifier("nod_c"), 0, CallError(core_error(FfiError::Case::Network)),
       fp_error(pe::kServerUnreachable), 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = core().ops.delete_node.count();
    // The root is refused without a core call, so no answer is set up for it.
    if (c.deletes == 0) {
    } else if (c.core_fails) {
      core().ops.delete_node.answer(CallResult<void>(std::unexpected(*c.core_fails)));
    } else {
      core().ops.delete_node.answer(CallResult<void>());
    }
    std::promise<std::expected<void, op::ProviderError>> done;
    // Asked directly, so the test holds the progress and can read its count after the completion.
    auto progress =
        hosted()->delete_item(c.identifier, {}, c.options, {}, [&](auto r) { done.set_value(r); });
    auto removed = done.get_future().get();
    EXPECT_EQ(removed.has_value(), !c.error);
    if (c.error) {
      EXPECT_EQ(removed.error(), *c.error);
    }
    EXPECT_EQ(progress->completed_unit_count(), c.completed);
    ASSERT_EQ(core().ops.delete_node.count() - before, c.deletes);
    if (c.deletes) {
      const auto call = core().ops.delete_node.calls().back();
      EXPECT_EQ(std::get<0>(call), kSpace);
      // The core gets the identifier that was asked for, which for a folder is the folder's own.
      EXPECT_EQ(std::get<1>(call), c.identifier.text());
    }
  }

  // A space in neither list: modify has no such item, delete is done.
  set_spaces({});
  // One empty answer for each of the two requests below, as both refresh the list when they do not
  // find the space. Without the space they cannot tell the core where the node lives.
  core().ops.refresh_spaces.answer(CallResult<std::vector<FfiSpace>>(std::vector<FfiSpace>{}));
  core().ops.refresh_spaces.answer(CallResult<std::vector<FfiSpace>>(std::vector<FfiSpace>{}));
  auto changed = template_item("n.txt");
  changed->identifier = op::ItemIdentifier("nod_a");
  std::promise<std::expected<op::ItemResult, op::ProviderError>> modified;
  hosted()->modify_item(changed, {}, op::item_field::kFilename, std::nullopt, 0, {},
                        [&](auto r) { modified.set_value(std::move(r)); });
  EXPECT_EQ(modified.get_future().get().error(), fp_error(pe::kNoSuchItem));
  std::promise<std::expected<void, op::ProviderError>> deleted;
  auto progress = hosted()->delete_item(op::ItemIdentifier("nod_a"), {}, 0, {},
                                        [&](auto r) { deleted.set_value(r); });
  EXPECT_TRUE(deleted.get_future().get().has_value());
  // Counted like the node already gone: done, with nothing deleted.
  EXPECT_EQ(progress->completed_unit_count(), 0);
}

// ---- Thumbnails and ranges ----

TEST_F(OperationsTest, ThumbnailsOneAfterAnother) {
  const fs::path rendition = files_.path() / "thumb.png";
  write_file(rendition, "png bytes");
  host_with([&](FakeCore& c) {
    c.ops.rendition_file.handle(
        [&](const std::string&, const std::string& version,
            const std::string& kind) -> CallResult<std::optional<std::string>> {
          // The same kind is asked for at 64 and at 1024 pixels, so the requested size does not
          // select another rendition.
          EXPECT_EQ(kind, "thumb");
          if (version == "ver_nod_a" || version == "ver_nod_c")
            return std::optional(rendition.string());
          // No rendition yet is a successful empty answer, which has to reach the system as no
          // data and no error.
          return std::optional<std::string>();
        });
  });
  FfiNode folder = file_node("nod_f", "F");
  folder.is_dir = true;
  folder.head_version_id.reset();
  put(folder);
  put(file_node("nod_a", "a.png"));
  put(file_node("nod_b", "b.png"));  // no rendition yet
  put(file_node("nod_c", "c.png"));

  // An empty request gives an empty list. host_with() relies on this to have the extension made
  // without a counted core call.
  EXPECT_EQ(host_->thumbnails(domain(), {}, {64, 64})->size(), 0u);

  // The ids with a picture stand at positions 1 and 4, with a folder, a node without a rendition
  // and an unknown node around them. The last one shows that an id without a picture does not stop
  // those after it.
  const std::vector<op::ItemIdentifier> ids{
      op::ItemIdentifier("nod_f"), op::ItemIdentifier("nod_a"), op::ItemIdentifier("nod_b"),
      op::ItemIdentifier("nod_x"), op::ItemIdentifier("nod_c")};
  auto small = host_->thumbnails(domain(), ids, {64, 64});
  auto large = host_->thumbnails(domain(), ids, {1024, 1024});
  ASSERT_TRUE(small.has_value());
  ASSERT_EQ(small->size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(ids[i].text());
    // Answers come in the order of the request, one for each id, including the unknown one.
    EXPECT_EQ((*small)[i].identifier, ids[i]);
    EXPECT_FALSE((*small)[i].error);
    EXPECT_EQ((*small)[i].data, (*large)[i].data);
    const bool has = i == 1 || i == 4;
    EXPECT_EQ((*small)[i].data, has ? std::optional(bytes("png bytes")) : std::nullopt);
  }

  // Cancelled after the first identifier: one answer, then no error.
  std::shared_ptr<op::Progress> progress;
  // Filled by the extension's callback without a lock. That works because the test reads it only
  // after `finished` is set, when the last answer has been given.
  std::vector<op::ItemIdentifier> answered;
  std::promise<std::optional<op::ProviderError>> finished;
  core().ops.rendition_file.gate().close();
  progress = hosted()->fetch_thumbnails(
      {ids[1], ids[4], ids[2]}, {64, 64},
      [&](const op::ItemIdentifier& id, std::optional<op::Bytes>,
          std::optional<op::ProviderError>) { answered.push_back(id); },
      [&](std::optional<op::ProviderError> e) { finished.set_value(e); });
  // The first id is now inside the core, so the cancel comes too late for it: it is still
  // answered. The two after it are not, which leaves the progress at 1 of 3.
  ASSERT_TRUE(eventually([&] { return core().ops.rendition_file.gate().waiting() == 1; }));
  progress->cancel();
  core().ops.rendition_file.gate().open();
  // Stopping early is no error for thumbnails, unlike for a download or a range, where a cancel
  // gives kUserCancelled.
  EXPECT_EQ(finished.get_future().get(), std::nullopt);
  EXPECT_EQ(answered, std::vector<op::ItemIdentifier>{ids[1]});
  EXPECT_EQ(progress->completed_unit_count(), 1);
  EXPECT_EQ(progress->total_unit_count(), 3);
}

TEST_F(OperationsTest, RangeArgumentsProgressAndVersions) {
  host_with([](FakeCore& c) {
    c.ops.fetch_partial.handle(
        [](const std::string&, const std::optional<std::string>& version, std::uint64_t offset,
           std::uint64_t length, std::uint64_t, const std::string& dest,
           const std::shared_ptr<ostravane_bindings::FfiCancel>&) -> CallResult<FfiRange> {
          std::ofstream out(dest, std::ios::binary);
          // Fills the file from its start up to the end of the range, so the bytes of the range
          // lie at their own offset: offset 3 with length 1 makes four bytes.
          out << std::string(offset + length, 'r');
          // The third value is the size of the whole version. It differs for ver_old, so the size
          // on the item shows which version was read.
          return FfiRange{offset, length, version == "ver_old" ? 99u : 10u};
        });
  });
  put(file_node("nod_a", "a.mov"));
  struct Case {
    op::ByteRange range;
    std::uint64_t alignment;
    std::uint64_t offset, length, align;  // asked of the core
    std::int64_t total;                   // the progress's
  };
  // Negative values become 0 and an alignment of 0 becomes 1. The range {-5, 4} asks for 0 and 4:
  // the length is kept, not shortened by the part before the start. The progress total is the
  // length but at least 1, so {2, 0} still has something to complete.
  const std::vector<Case> cases{
      {{-5, 4}, 0, 0, 4, 1, 4}, {{0, -3}, 1, 0, 0, 1, 1}, {{3, 1}, 4096, 3, 1, 4096, 1},
      {{2, 0}, 2, 2, 0, 2, 1},  {{1, 2}, 1, 1, 2, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.range.location) + "," + std::to_string(c.range.length));
    std::shared_ptr<op::Progress> progress;
    op::CallOptions options;
    options.on_progress = [&](const std::shared_ptr<op::Progress>& p) { progress = p; };
    auto read = host_->fetch_partial(domain(), op::ItemIdentifier("nod_a"), c.range, c.alignment,
                                     std::nullopt, options);
    ASSERT_TRUE(read.has_value()) << read.error().describe();
    const auto call = core().ops.fetch_partial.calls().back();
    EXPECT_EQ(std::get<2>(call), c.offset);
    EXPECT_EQ(std::get<3>(call), c.length);
    EXPECT_EQ(std::get<4>(call), c.align);
    EXPECT_EQ(progress->total_unit_count(), c.total);
    EXPECT_EQ(progress->completed_unit_count(), c.total);
    // The host is told the range the core reports, which here is the corrected one and not the one
    // it asked for.
    EXPECT_EQ(read->written, (op::ByteRange{static_cast<std::int64_t>(c.offset),
                                            static_cast<std::int64_t>(c.length)}));
  }
  // An older version carries its size; the head the node's.
  auto older = host_->fetch_partial(domain(), op::ItemIdentifier("nod_a"), {0, 4}, 1,
                                    content_version("ver_old"));
  ASSERT_TRUE(older.has_value());
  EXPECT_EQ(fp_item(older->item).version_id(), "ver_old");
  EXPECT_EQ(fp_item(older->item).size(), 99u);
  auto head = host_->fetch_partial(domain(), op::ItemIdentifier("nod_a"), {0, 4}, 1,
                                   content_version("empty-nod_a"));
  ASSERT_TRUE(head.has_value());
  // An "empty-" version asks for no particular version here too, and the item then carries the
  // head's.
  EXPECT_EQ(std::get<1>(core().ops.fetch_partial.calls().back()), std::nullopt);
  EXPECT_EQ(fp_item(head->item).version_id(), "ver_nod_a");
  EXPECT_EQ(fp_item(head->item).size(), 10u);
  // An unknown node: no such item, no pull.
  EXPECT_EQ(host_->fetch_partial(domain(), op::ItemIdentifier("nod_x"), {0, 4}).error(),
            fp_error(pe::kNoSuchItem));
  // Covers the whole test: none of the range requests pulled, not even the one for the unknown
  // node.
  EXPECT_EQ(core().ops.pull.count(), 0u);
}

TEST_F(OperationsTest, ACancelledRangeLeavesNoFile) {
  // Keeps the path the extension chose for the core, as it can be seen nowhere else once the file
  // is removed.
  std::string written_at;
  host_with([&](FakeCore& c) {
    c.ops.fetch_partial.gate().close();
    c.ops.fetch_partial.handle(
        [&](const std::string&, const std::optional<std::string>&, std::uint64_t, std::uint64_t,
            std::uint64_t, const std::string& dest,
            const std::shared_ptr<ostravane_bindings::FfiCancel>&) -> CallResult<FfiRange> {
          written_at = dest;
          // Leaves a partial file before failing, so the extension has something to clean up.
          std::ofstream(dest, std::ios::binary) << "partial";
          return std::unexpected(CallError(core_error(FfiError::Case::Other, "cancelled")));
        });
  });
  put(file_node("nod_a", "a.mov"));
  std::shared_ptr<op::Progress> progress;
  std::promise<std::expected<op::PartialContents, op::ProviderError>> done;
  progress = hosted()->fetch_partial_contents(op::ItemIdentifier("nod_a"), std::nullopt, {}, {0, 4},
                                              1, 0, [&](auto r) { done.set_value(std::move(r)); });
  ASSERT_TRUE(eventually([&] { return core().ops.fetch_partial.gate().waiting() == 1; }));
  // Cancelled while the call is held, so the handler writes its file after the cancel and the
  // removal has to come after the core returns.
  progress->cancel();
  core().ops.fetch_partial.gate().open();
  auto result = done.get_future().get();
  EXPECT_EQ(result.error(), op::ProviderError::cocoa(pe::kUserCancelled));
  // Without this the next check would pass for an empty path, even if the core had not been
  // reached.
  ASSERT_FALSE(written_at.empty());
  EXPECT_FALSE(fs::exists(written_at));
  EXPECT_EQ(progress->completed_unit_count(), 0);
}

TEST_F(OperationsTest, AnOfferedCopyTakesTheRangeInPlaceAndIsNeverRemoved) {
  // Read by the handler on each call, so the same script serves the successful and the failing
  // request.
  bool fail = false;
  host_with([&](FakeCore& c) {
    c.ops.fetch_partial_in_place.handle(
        [&](const std::string&, const std::optional<std::string>&, std::uint64_t offset,
            std::uint64_t length, std::uint64_t, const std::string& dest,
            const std::shared_ptr<ostravane_bindings::FfiCancel>&) -> CallResult<FfiRange> {
          if (fail) return std::unexpected(CallError(core_error(FfiError::Case::Io, "no disk")));
          // Opening for reading and writing keeps the bytes already there; writing alone would
          // empty the file. The stream is a temporary, so the data is on file when the statement
          // ends.
          std::fstream(dest, std::ios::in | std::ios::out | std::ios::binary).seekp(offset)
              << std::string(length, 'R');
          return FfiRange{offset, length, 10};
        });
  });
  put(file_node("nod_a", "a.mov"));
  const fs::path copy = files_.path() / "copy";
  std::ofstream(copy, std::ios::binary) << "0123456789";
  // The test opens the copy and closes it at the end, so the descriptor stays valid across both
  // requests.
  const int fd = ::open(copy.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto placed =
      host_->fetch_partial_into(domain(), op::ItemIdentifier("nod_a"), {2, 3}, {fd, copy}, 1);
  ASSERT_TRUE(placed) << placed.error().describe();
  EXPECT_EQ(placed->placed, (op::ByteRange{2, 3}));
  // Offset 2 and length 3 replace "234" with "RRR"; the bytes before and after stay as they were.
  EXPECT_EQ(read_file(copy), "01RRR56789");
  EXPECT_EQ(core().ops.fetch_partial.count(), 0u);  // no file of its own, no copy
  // The core writes to the path of the offered copy itself, which is why a failed request must not
  // delete its target as the ordinary range request does.
  EXPECT_EQ(std::get<5>(core().ops.fetch_partial_in_place.calls().back()), copy.string());

  fail = true;
  EXPECT_FALSE(
      host_->fetch_partial_into(domain(), op::ItemIdentifier("nod_a"), {2, 3}, {fd, copy}, 1));
  // The core failed before writing, so equal contents show that the extension neither removed nor
  // emptied the copy.
  EXPECT_EQ(read_file(copy), "01RRR56789");  // the system's copy stays as it was
  ::close(fd);
}

}  // namespace
}  // namespace ostravane_fileprovider::testing
