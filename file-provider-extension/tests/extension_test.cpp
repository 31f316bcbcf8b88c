// The extension object over FakeCore: its start (the start-up tasks, a
// failed start), core access when signed out, the root lookup, the edit
// right, the error mapping, the cancellation rule and the copies it makes.

#include "ostravane_fileprovider/extension.hpp"

#include <sys/stat.h>

#include <QImage>
#include <fstream>
#include <regex>
#include <sstream>

#include "fixture.hpp"
#include "ostravane_fileprovider/download_progress.hpp"
#include "ostravane_fileprovider/enumerator.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_testing/umask.hpp"

namespace ostravane_fileprovider::testing {
namespace {

namespace fs = std::filesystem;
namespace pe = op::provider_error;
using ostravane_bindings::InternalError;

// Eight, four, four, four and twelve upper-case hex digits, 36 characters in all. It is used with
// regex_match, which must match the whole name, so a name in lower case or with an extension such
// as ".pdf" fails.
const std::regex kUuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

// Sorted because a directory iterator gives its entries in no set order; callers can then compare
// the result with a fixed list.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A file that can't be opened reads as an empty string, so a wrong path shows up as a failed
// comparison with the expected contents, not as an exception.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The lines the extension's log wrote while it lives (other subsystems'
// lines left out).
class LogCapture {
 public:
  // GoogleTest allows one stderr capture at a time, so two of these must not live at once. Tests
  // that need several put each in its own scope or loop pass.
  LogCapture() { ::testing::internal::CaptureStderr(); }
  ~LogCapture() {
    // Ends a capture that take() did not, for instance when a failed ASSERT leaves the test early;
    // otherwise the next capture could not start.
    if (!taken_) (void)::testing::internal::GetCapturedStderr();
  }
  // Call it once at most: it ends the capture, and what is written to stderr afterwards is not
  // collected.
  std::string take() {
    taken_ = true;
    std::istringstream all(::testing::internal::GetCapturedStderr());
    std::string ours;
    for (std::string line; std::getline(all, line);) {
      // The newline that getline removed is put back, so expected texts end in "\n". Of a message
      // spread over several lines only the first carries the prefix and is kept.
      if (line.starts_with("ostravane.Ostravane [FileProvider] ")) ours += line + "\n";
    }
    return ours;
  }

 private:
  bool taken_ = false;
};

using ExtensionLifecycleTest = ExtensionTest;

TEST_F(ExtensionLifecycleTest, StartsItsSessionAndTheThreeTasks) {
  auto ext = make_extension();
  ASSERT_TRUE(ext->session());
  EXPECT_FALSE(ext->setup_error());
  EXPECT_EQ(ext->space_id(), kSpace);
  const auto made = maker_.made();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].server_url, ostravane_kit::OstravaneConfig::server_url());
  EXPECT_EQ(made[0].data_dir, ostravane_kit::OstravaneConfig::data_directory().string());

  // The start-up work runs beside the test, so its calls are waited for. This is an ASSERT because
  // the next check reads calls()[0], which needs a recorded call.
  ASSERT_TRUE(ostravane_testing::eventually([&] {
    return core().ops.resume_uploads.count() == 1 && core().ops.prune_staged_uploads.count() == 1;
  }));
  EXPECT_EQ(std::get<0>(core().ops.prune_staged_uploads.calls()[0]),
            (ostravane_kit::OstravaneConfig::data_directory() / "fp-staging").string());

  // The download progress hears the session's transfer events.
  auto progress = std::make_shared<op::Progress>();
  // on_main returns only after begin() has run, so the download is registered before the event
  // below is fired for it.
  on_main([&] { DownloadProgress::shared()->begin("nod_dl", progress, 100); });
  // 30 of 100 bytes against a registered total of 100 should leave the progress at 30 completed
  // units.
  core().fire([](ostravane_ffi::FfiDelegate& d) { d.transfer_progress("nod_dl", 30, 100); });
  core().settle();
  ASSERT_TRUE(
      ostravane_testing::eventually([&] { return progress->completed_unit_count() == 30; }));
  on_main([&] { DownloadProgress::shared()->end("nod_dl", progress.get()); });
}

TEST_F(ExtensionLifecycleTest, AFailedStartIsLoggedOnceAndAnsweredByEveryRequest) {
  // One failed start gives two answers: require_core() and item() say kServerUnreachable whatever
  // the cause, while enumerator() maps the start error itself. Io thus becomes kCannotSynchronize
  // there, and is logged, while Network becomes kServerUnreachable without a log line.
  struct Case {
    FfiError error;
    op::ProviderError from_enumerator;
    bool enumerator_logs;
  };
  const std::vector<Case> cases{
      {core_error(FfiError::Case::Io, "disk full"), fp_error(pe::kCannotSynchronize), true},
      {core_error(FfiError::Case::Network, "offline"), fp_error(pe::kServerUnreachable), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.message());
    // Set before make_extension(), since the failure is meant for the next core the maker is asked
    // for.
    maker_.fail_next(CallError(c.error));
    std::shared_ptr<FileProviderExtension> ext;
    {
      // The inner scope ends this capture before the second one below begins.
      LogCapture log;
      ext = make_extension();
      const auto text = log.take();
      // Comparing the whole text, not searching in it, is what proves that the line was written
      // exactly once.
      EXPECT_EQ(text, "ostravane.Ostravane [FileProvider] error: core failed to start: " +
                          ostravane_bindings::describe(CallError(c.error)) + "\n");
    }
    EXPECT_FALSE(ext->session());
    ASSERT_TRUE(ext->setup_error());
    EXPECT_EQ(ext->require_core().error(), fp_error(pe::kServerUnreachable));

    std::promise<std::expected<op::ItemPtr, op::ProviderError>> looked_up;
    ext->item(op::ItemIdentifier("nod_a"), {},
              [&](std::expected<op::ItemPtr, op::ProviderError> r) { looked_up.set_value(r); });
    EXPECT_EQ(looked_up.get_future().get().error(), fp_error(pe::kServerUnreachable));

    LogCapture log;
    EXPECT_EQ(ext->enumerator(op::ItemIdentifier::root_container(), {}).error(), c.from_enumerator);
    EXPECT_EQ(log.take().empty(), !c.enumerator_logs);
  }
}

TEST_F(ExtensionLifecycleTest, SignedOutIsReadAnewOnEachRequest) {
  auto ext = make_extension();
  // The scripted current_user reads this flag at each call, so flipping it signs the same running
  // core out and in again without a new extension.
  signed_in_ = false;
  EXPECT_EQ(ext->require_core().error(), fp_error(pe::kNotAuthenticated));
  EXPECT_EQ(ext->enumerator(op::ItemIdentifier::trash_container(), {}).error(),
            fp_error(pe::kNotAuthenticated));
  signed_in_ = true;
  EXPECT_EQ(ext->require_core().value(), &core());
  EXPECT_TRUE(ext->enumerator(op::ItemIdentifier::root_container(), {}).has_value());
}

TEST_F(ExtensionLifecycleTest, TheRootNodeIsLookedUpLocallyThenOnTheService) {
  auto ext = make_extension();
  // Runs the coroutine on the fixture's pool and blocks for its result, so the counts checked
  // after root() include the calls it made.
  auto root = [&] { return run(ext->space_root_node_id(core())); };

  // Found locally: no refresh.
  EXPECT_EQ(root().value(), kRoot);
  EXPECT_EQ(core().ops.refresh_spaces.count(), 0u);

  // Found after one refresh; other spaces are passed over.
  set_spaces({FfiSpace{"spc_other", "Other", "editor", "nod_other", 0}});
  // The refresh has an answer of its own and leaves the fixture's spaces_ alone. The local list
  // therefore keeps missing the space, and each later lookup has to refresh again.
  core().ops.refresh_spaces.answer(
      std::vector<FfiSpace>{FfiSpace{"spc_other", "Other", "editor", "nod_other", 0}, space()});
  EXPECT_EQ(root().value(), kRoot);
  EXPECT_EQ(core().ops.refresh_spaces.count(), 1u);

  // In neither list: -1005, after one more refresh.
  core().ops.refresh_spaces.answer(std::vector<FfiSpace>{});
  auto missing = root();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(ext->file_provider_error(missing.error()), fp_error(pe::kNoSuchItem));
  EXPECT_EQ(core().ops.refresh_spaces.count(), 2u);

  // A failing list passes its error on.
  core().ops.refresh_spaces.answer(std::unexpected(CallError(core_error(FfiError::Case::Network))));
  EXPECT_EQ(ext->file_provider_error(root().error()), fp_error(pe::kServerUnreachable));
  // Here the local list fails, not the refresh, and the lookup stops there: the count below is
  // still 3, reached by the failing refresh just before.
  fail_spaces(CallError(core_error(FfiError::Case::Unauthorized)));
  EXPECT_EQ(ext->file_provider_error(root().error()), fp_error(pe::kNotAuthenticated));
  EXPECT_EQ(core().ops.refresh_spaces.count(), 3u);
}

TEST_F(ExtensionLifecycleTest, EditRights) {
  auto ext = make_extension();
  // Of the listed roles just "editor" and "manager" may edit; even "owner" may not. When the role
  // can't be learned, the answer is yes.
  struct Case {
    std::optional<std::string> role;  // nothing: the space is not listed
    bool can_edit;
  };
  for (const auto& c : {Case{"viewer", false}, Case{"commenter", false}, Case{"editor", true},
                        Case{"manager", true}, Case{"owner", false}, Case{std::nullopt, true}}) {
    SCOPED_TRACE(c.role.value_or("(none)"));
    if (c.role) {
      // The other space comes first and is a viewer's, so code that took the first entry instead
      // of matching the id would answer false for "editor" and "manager".
      set_spaces({FfiSpace{"spc_other", "Other", "viewer", "nod_o", 0}, space(*c.role)});
    } else {
      set_spaces({FfiSpace{"spc_other", "Other", "viewer", "nod_o", 0}});
    }
    EXPECT_EQ(ext->can_edit_space(), c.can_edit);
  }
  set_spaces({space("viewer")});
  // The list still holds the viewer entry, which alone would give false, so the true below can
  // only come from the failure.
  fail_spaces(CallError(core_error(FfiError::Case::Io)));
  EXPECT_TRUE(ext->can_edit_space()) << "a failing list";
  // Signed-in state is not consulted.
  fail_spaces(std::nullopt);
  signed_in_ = false;
  EXPECT_FALSE(ext->can_edit_space());

  maker_.fail_next(CallError(core_error(FfiError::Case::Io)));
  // Swallows the line that the failed start logs.
  LogCapture log;
  EXPECT_TRUE(make_extension()->can_edit_space()) << "no session";
}

TEST_F(ExtensionLifecycleTest, ErrorMapping) {
  auto ext = make_extension();
  using C = FfiError::Case;
  struct Case {
    Failure failure;
    op::ProviderError handed;
    std::string logged;  // empty: nothing
  };
  // Errors that fall through to kCannotSynchronize are logged with this prefix and their message.
  // An empty message still gives a line, as the Other case shows.
  const std::string line = "ostravane.Ostravane [FileProvider] error: operation failed: ";
  const std::vector<Case> cases{
      {CallError(FfiError::not_signed_in()), fp_error(pe::kNotAuthenticated), ""},
      {CallError(core_error(C::Unauthorized)), fp_error(pe::kNotAuthenticated), ""},
      {CallError(core_error(C::NotFound)), fp_error(pe::kNoSuchItem), ""},
      {CallError(core_error(C::Forbidden)), op::ProviderError::cocoa(pe::kNoPermissionToWrite), ""},
      {CallError(core_error(C::Conflict)), fp_error(pe::kFilenameCollision), ""},
      {CallError(core_error(C::Network)), fp_error(pe::kServerUnreachable), ""},
      {CallError(core_error(C::Invalid, "bad node id x")), fp_error(pe::kCannotSynchronize),
       line + "bad node id x\n"},
      {CallError(core_error(C::Server, "503")), fp_error(pe::kCannotSynchronize), line + "503\n"},
      {CallError(core_error(C::Io, "disk full")), fp_error(pe::kCannotSynchronize),
       line + "disk full\n"},
      {CallError(core_error(C::Other, "")), fp_error(pe::kCannotSynchronize), line + "\n"},
      // The interface's own failure: nothing the person can do either.
      {CallError(InternalError::corePanic("boom")), fp_error(pe::kCannotSynchronize),
       line + "boom\n"},
      // The system's own and the file system's pass unchanged.
      {fp_error(pe::kNoSuchItem), fp_error(pe::kNoSuchItem), ""},
      {op::ProviderError::cocoa(pe::kUserCancelled), op::ProviderError::cocoa(pe::kUserCancelled),
       ""},
      {std::make_error_code(std::errc::no_such_file_or_directory), op::ProviderError::posix(ENOENT),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handed.describe());
    // A new capture for each case, so that a line logged for one can't be counted for the next.
    LogCapture log;
    EXPECT_EQ(ext->file_provider_error(c.failure), c.handed);
    EXPECT_EQ(log.take(), c.logged);
  }
}

TEST_F(ExtensionLifecycleTest, ACancelledTokenMakesAnyFailureUserCancelled) {
  auto ext = make_extension();
  // A token the test can flip by hand; cancellation_error() is handed it together with the
  // failure.
  struct Token final : ostravane_bindings::FfiCancelProtocol {
    bool cancelled = false;
    void cancel() override { cancelled = true; }
    bool isCancelled() override { return cancelled; }
  } token;
  // The same failure is mapped twice: to kServerUnreachable while the token is live and to
  // kUserCancelled once it is cancelled. The token decides, not the kind of error.
  const Failure failure = CallError(core_error(FfiError::Case::Network));
  EXPECT_EQ(ext->cancellation_error(token, failure), fp_error(pe::kServerUnreachable));
  token.cancel();
  EXPECT_EQ(ext->cancellation_error(token, failure), op::ProviderError::cocoa(pe::kUserCancelled));
  LogCapture log;
  // Without the cancelled token this Other error would become kCannotSynchronize and be logged, so
  // the token has to be looked at before the normal mapping.
  EXPECT_EQ(
      ext->cancellation_error(token, CallError(core_error(FfiError::Case::Other, "cancelled"))),
      op::ProviderError::cocoa(pe::kUserCancelled));
  EXPECT_EQ(log.take(), "") << "a cancelled transfer is no failure to log";
}

TEST_F(ExtensionLifecycleTest, TheStagingFolderIsPrivateWhateverTheUmask) {
  auto ext = make_extension();
  ostravane_testing::TempDir from("ostravane-fp-from");
  const auto source = from.path() / "report.pdf";
  std::ofstream(source) << "contents";
  const auto folder = ostravane_kit::OstravaneConfig::data_directory() / "fp-staging";
  // Removed so that stage_contents() has to create the folder itself, under the umask set next.
  std::filesystem::remove_all(folder);
  // A umask of 0 takes no bits away: a folder created with the usual 0777 would stay open to
  // everyone, so 0700 has to come from the code that creates it.
  const ostravane_testing::Umask open(0);
  ASSERT_TRUE(ext->stage_contents(source).has_value());
  EXPECT_EQ(ostravane_testing::mode_of(folder.c_str()), 0700u);
}

TEST_F(ExtensionLifecycleTest, StagedCopiesAndTemporaryUrlsHaveBareUuidNames) {
  auto ext = make_extension();
  ostravane_testing::TempDir from("ostravane-fp-from");
  const auto source = from.path() / "report.pdf";
  std::ofstream(source) << "contents";

  auto staged = ext->stage_contents(source);
  ASSERT_TRUE(staged.has_value()) << staged.error().message();
  EXPECT_EQ(staged->parent_path(), ostravane_kit::OstravaneConfig::data_directory() / "fp-staging");
  EXPECT_TRUE(std::regex_match(staged->filename().string(), kUuid)) << *staged;
  EXPECT_EQ(read_file(*staged), "contents");
  // Staging the same source again gives a second file, so two uploads of one document don't share
  // a copy.
  EXPECT_NE(ext->stage_contents(source).value(), *staged);

  auto missing = ext->stage_contents(from.path() / "gone");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(ext->file_provider_error(missing.error()), op::ProviderError::posix(ENOENT));

  // Only a regular file is read: a link is never followed (its target may
  // be anywhere), and nothing is left in the staging folder.
  const fs::path outside = from.path() / "outside";
  std::ofstream(outside) << "someone else's";
  // One link has a target and the other has none. Both must give ELOOP; ENOENT for the dangling
  // one would mean that the link had been followed.
  fs::create_symlink(outside, from.path() / "link");
  fs::create_symlink(from.path() / "gone", from.path() / "dangling");
  fs::create_directory(from.path() / "folder");
  // A plain blocking open of a FIFO for reading waits until a writer comes, and there is none
  // here, so code that opened it that way would hang.
  ASSERT_EQ(::mkfifo((from.path() / "fifo").c_str(), 0600), 0);
  const struct {
    const char* name;
    int error;
    const char* logged;
  } refused[] = {
      {"link", ELOOP, "a symbolic link handed as a file's contents is not uploaded"},
      {"dangling", ELOOP, "a symbolic link handed as a file's contents is not uploaded"},
      {"folder", EISDIR, ""},
      {"fifo", ENOTSUP, ""},
  };
  // Counted, not assumed, because the successful copies made above are still in the folder.
  const auto staged_before = std::distance(fs::directory_iterator(staged->parent_path()), {});
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    LogCapture log;
    auto copy = ext->stage_contents(from.path() / r.name);
    ASSERT_FALSE(copy.has_value()) << *copy;
    EXPECT_EQ(ext->file_provider_error(copy.error()), op::ProviderError::posix(r.error));
    // Searching for an empty string succeeds at position 0, so for "folder" and "fifo" this
    // accepts any log.
    EXPECT_NE(log.take().find(r.logged), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(staged->parent_path()), {}), staged_before);
  }

  // Without a manager for the domain: the process's temporary folder.
  auto url = ext->make_temporary_url();
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->parent_path(), fs::temp_directory_path());
  EXPECT_TRUE(std::regex_match(url->filename().string(), kUuid));
  // Only a name is handed out; creating the file is left to the caller.
  EXPECT_FALSE(fs::exists(*url));
}

TEST_F(ExtensionLifecycleTest, TemporaryUrlsAreInTheDomainsFolder) {
  // The host comes first, so that a manager for the domain exists when the URL is asked for; the
  // folder is then the host's, not the process's.
  start_host();
  auto ext = make_extension();
  auto url = ext->make_temporary_url();
  ASSERT_TRUE(url.has_value()) << url.error().describe();
  EXPECT_EQ(url->parent_path(), host_->temporary_folder(domain()));
  EXPECT_TRUE(std::regex_match(url->filename().string(), kUuid));
  EXPECT_FALSE(fs::exists(*url));

  // The manager's error must come back as it is, without falling back to the process's temporary
  // folder.
  host_->fail_next(op::ManagerCallKind::temporary_directory_url, fp_error(pe::kCannotSynchronize));
  EXPECT_EQ(ext->make_temporary_url().error(), fp_error(pe::kCannotSynchronize));
}

TEST_F(ExtensionLifecycleTest, TheThumbnailSourceKeepsTheTypesExtensionAndGoesAfterTheUpload) {
  auto ext = make_extension();
  ostravane_testing::TempDir folder("ostravane-fp-thumb");
  // The name has no extension, so the ".png" expected on the link can only come from the content
  // type passed in.
  const auto photo = folder.path() / "holiday";
  QImage image(32, 24, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  // The format is named because QImage otherwise guesses it from the file's suffix, and there is
  // none.
  ASSERT_TRUE(image.save(QString::fromStdString(photo.string()), "PNG"));

  std::mutex mu;
  std::vector<std::string> during;
  std::uintmax_t links = 0;
  std::string rendered;
  // The link and the rendered PNG exist only while the upload runs, so the handler records what it
  // sees and the test checks it afterwards. The mutex guards these values, as the handler may run
  // on another thread.
  core().ops.put_rendition.handle([&](const std::string&, const std::string&, const std::string&,
                                      const std::string& png,
                                      const std::string&) -> CallResult<void> {
    std::lock_guard lock(mu);
    during = names_in(folder.path());
    links = fs::hard_link_count(photo);
    rendered = png;
    EXPECT_TRUE(fs::exists(png));
    return {};
  });

  auto node = file_node("nod_p", "holiday");
  // Differs from the fixture's default, "ver_nod_p", so the check on the uploaded version shows
  // that the node's own field was used.
  node.head_version_id = "ver_7";
  ext->upload_thumbnail_source(photo, node, op::ContentType::png());
  // Logged when called, answered later: wait for the answer.
  ASSERT_TRUE(ostravane_testing::eventually([&] {
    std::lock_guard lock(mu);
    return !rendered.empty();
  }));
  const auto call = core().ops.put_rendition.calls()[0];
  EXPECT_EQ(std::get<0>(call), kSpace);
  EXPECT_EQ(std::get<1>(call), "ver_7");
  EXPECT_EQ(std::get<2>(call), "thumb");
  EXPECT_EQ(std::get<4>(call), "image/png");
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(during.size(), 2u);
    // The folder then held the original and the link; whichever is not "holiday" is the link.
    const auto& copy = during[0] == "holiday" ? during[1] : during[0];
    EXPECT_TRUE(copy.ends_with(".png")) << copy;
    // Dropping the four characters of ".png" must leave a bare UUID, 36 of 40 characters.
    EXPECT_TRUE(std::regex_match(copy.substr(0, copy.size() - 4), kUuid)) << copy;
    EXPECT_EQ(links, 2u) << "a second name of the file, not a copy of its bytes";
  }
  // The clean-up follows the handler's return, so it is waited for.
  ASSERT_TRUE(ostravane_testing::eventually(
      [&] { return names_in(folder.path()) == std::vector<std::string>{"holiday"}; }));
  EXPECT_FALSE(fs::exists(rendered)) << "the rendered PNG goes too";

  // An unwanted type, or no head version: nothing copied, nothing uploaded.
  ext->upload_thumbnail_source(photo, node, op::ContentType::from_mime("text/plain"));
  // Back to a wanted type, so that the absent head version is the one reason to skip.
  node.head_version_id.reset();
  ext->upload_thumbnail_source(photo, node, op::ContentType::png());
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"holiday"});
  // Still the one call from the first upload.
  EXPECT_EQ(core().ops.put_rendition.count(), 1u);
}

}  // namespace
}  // namespace ostravane_fileprovider::testing
