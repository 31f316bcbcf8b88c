// The extension end to end: ProviderHost, the extension, OstravaneCore over
// libostravane_core.so and the service double on loopback. Signed out, then
// signed in through the extension's own session; a folder listed, and a
// change made at the service reaching the working set; files opened, made,
// saved, renamed and deleted, and a new file's upload cancelled.

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "fixture.hpp"
#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_bindings/ostravane_core.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_kit/domain_manager.hpp"
#include "ostravane_kit/token_store.hpp"
#include "ostravane_platform/fuse_front_end.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/auth_routes.hpp"
#include "ostravane_testing/files.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/quiet_delegate.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"

namespace ostravane_fileprovider::testing {
namespace {

namespace pe = op::provider_error;

class ExtensionEndToEnd : public ExtensionTest {
 protected:
  ExtensionEndToEnd() {
    core_maker_ = nullptr;
    entries_before_ = ostravane_bindings::use_entries(&ostravane_bindings::library_entries());
    EXPECT_TRUE(ostravane_kit::OstravaneConfig::set_server_url(service_.base_url()).has_value());
  }
  ~ExtensionEndToEnd() override {
    host_.reset();
    ostravane_bindings::use_entries(entries_before_);
  }

  static std::vector<std::string> names(const std::vector<op::ItemPtr>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item->filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  // "Films" with one file, "cut.txt", at its first version kFirstCut
  // ("the first cut"): the space and the node.
  static constexpr const char* kFirstCut = "ver_01HZY3J5W6KQ9X8M2N4P7R0V11";
  std::pair<std::string, std::string> films_with_a_cut() {
    const std::string space = model_.add_space("Films");
    const std::string first = "the first cut";
    gateway_.add_version(space, kFirstCut, gateway_.manifest_of({gateway_.store(first)}));
    const std::string node = model_.create(space, model_.root(space), "cut.txt");
    model_.set_head(space, node, kFirstCut, first.size());
    routes_.put_node(model_.node(node));
    return {space, node};
  }

  // Starts the host on the space and signs in through the extension that
  // the host made at its first request (which found nobody signed in).
  void sign_in(const std::string& space) {
    start_host(space);
    (void)host_->list(op::DomainIdentifier(space), op::ItemIdentifier::root_container());
    auto ext = hosted();
    ASSERT_TRUE(ext && ext->session());
    ASSERT_TRUE(run(ext->session()->send_code("ada@example.com")).has_value());
    ASSERT_TRUE(
        run(ext->session()->sign_in("ada@example.com", ostravane_testing::AuthRoutes::kCode, "Ada"))
            .has_value());
  }
  // Mounts the domain in a temporary folder with the FUSE front end into
  // `front`; skips the test (`front` left empty) where FUSE cannot mount.
  // The mount goes when the front end does, whatever happened.
  void mount(const op::DomainIdentifier& domain, std::unique_ptr<op::FuseFrontEnd>& front) {
    if (const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC); fd < 0) {
      GTEST_SKIP() << "/dev/fuse cannot be opened: " << std::strerror(errno);
    } else {
      ::close(fd);
    }
    mnt_ = mount_dir_.path() / "mnt";
    std::filesystem::create_directories(mnt_);
    op::FuseFrontEnd::Options options;
    options.host = host_;
    options.domain = domain;
    options.mount_point = mnt_;
    options.copies = mount_dir_.path() / "copies";
    auto mounted = op::FuseFrontEnd::mount(options);
    if (!mounted && (mounted.error().code == EPERM || mounted.error().code == EACCES)) {
      GTEST_SKIP() << "mounting is not allowed here: " << mounted.error().describe();
    }
    ASSERT_TRUE(mounted) << mounted.error().describe();
    front = std::move(*mounted);
  }
  // A new space named `name`, signed in to and mounted (`front` left empty
  // where FUSE cannot mount).
  void mount_new_space(const std::string& name, std::string& space,
                       std::unique_ptr<op::FuseFrontEnd>& front) {
    space = model_.add_space(name);
    ASSERT_NO_FATAL_FAILURE(sign_in(space));
    mount(op::DomainIdentifier(space), front);
  }
  // Moves the host's timer past the pause after the last release until
  // `count` hand-overs are done (a release that comes late starts the pause
  // anew).
  bool handed_over(const op::FuseFrontEnd& front, int count) {
    const auto done = [&] { return front.hand_overs_done() >= count; };
    for (int round = 0; round < 3; ++round) {
      if (!ostravane_testing::eventually([&] { return timer_->pending() > 0 || done(); })) {
        return false;
      }
      if (done()) return true;
      timer_->advance(op::FuseFrontEnd::Options{}.hand_over_delay);
      (void)ostravane_testing::eventually([&] { return done() || timer_->pending() > 0; });
      if (done()) return true;
    }
    return false;
  }
  // Cancels, as the transfer list does, the upload of the new file `name`
  // once the gateway holds its chunks; the node it made.
  std::optional<std::string> cancel_upload_of(const std::string& name) {
    if (!ostravane_testing::eventually([&] { return gateway_.count("PUT") > 0; })) return {};
    auto ext = hosted();
    ostravane_bindings::CoreApi& core = ext->session()->core();
    auto transfers = core.transfers();
    if (!transfers) return {};
    const auto upload = std::find_if(transfers->begin(), transfers->end(),
                                     [&](const auto& t) { return t.name == name; });
    if (upload == transfers->end() || !upload->cancellable || !upload->node_id) return {};
    auto cancelled = run(core.cancel_transfer(upload->id));
    if (!cancelled || !*cancelled) return {};
    return upload->node_id;
  }

  const ostravane_bindings::EntryTable* entries_before_ = nullptr;
  ostravane_testing::TempDir mount_dir_{"ostravane-fp-mount"};
  std::filesystem::path mnt_;
  ostravane_testing::ServiceDouble service_;
  ostravane_testing::ApiRoutes routes_{service_};
  ostravane_testing::AuthRoutes auth_{service_, routes_};
  ostravane_testing::SpaceModel model_{service_, routes_};
  ostravane_testing::Gateway gateway_{service_, routes_};
};

TEST_F(ExtensionEndToEnd, ListsAndFollowsASpace) {
  const std::string space = model_.add_space("Films", "viewer");
  const std::string folder = model_.create(space, model_.root(space), "Rushes", "dir");
  const std::string a = model_.create(space, folder, "a.mov");
  model_.create(space, folder, "b.mov");
  start_host(space);
  const op::DomainIdentifier domain(space);

  EXPECT_EQ(host_->list(domain, op::ItemIdentifier::root_container()).error(),
            fp_error(pe::kNotAuthenticated));
  auto ext = hosted();
  ASSERT_TRUE(ext && ext->session());
  ASSERT_TRUE(run(ext->session()->send_code("ada@example.com")).has_value());
  ASSERT_TRUE(
      run(ext->session()->sign_in("ada@example.com", ostravane_testing::AuthRoutes::kCode, "Ada"))
          .has_value());

  auto top = host_->list(domain, op::ItemIdentifier::root_container());
  ASSERT_TRUE(top.has_value()) << top.error().describe();
  ASSERT_EQ(top->size(), 1u);
  EXPECT_EQ((*top)[0]->item_identifier().text(), folder);
  EXPECT_TRUE((*top)[0]->is_folder());
  EXPECT_EQ((*top)[0]->capabilities(), op::capability::kAllowsReading) << "a viewer's space";
  auto files = host_->list(domain, op::ItemIdentifier(folder));
  ASSERT_TRUE(files.has_value()) << files.error().describe();
  EXPECT_EQ(names(*files), (std::vector<std::string>{"a.mov", "b.mov"}));

  // The first change enumeration starts from the current anchor; a change
  // at the service then reaches the working set.
  ASSERT_TRUE(host_->enumerate_changes(domain, op::ItemIdentifier::working_set()).has_value());
  const std::string c = model_.create(space, folder, "c.mov");
  model_.remove(space, a);
  auto changes = host_->enumerate_changes(domain, op::ItemIdentifier::working_set());
  ASSERT_TRUE(changes.has_value()) << changes.error().describe();
  EXPECT_FALSE(changes->listed_anew);
  EXPECT_EQ(names(changes->updated), std::vector<std::string>{"c.mov"});
  EXPECT_EQ(changes->deleted, std::vector<op::ItemIdentifier>{op::ItemIdentifier(a)});
  ASSERT_TRUE(changes->anchor);
  EXPECT_EQ(changes->anchor->bytes.size(), 16u);

  // A domain whose space the person is not in: no such item.
  EXPECT_EQ(host_->breaches(), std::vector<std::string>{});
  host_.reset();
  start_host("spc_01HZY3J5W6KQ9X8M2N4P7R0N99");
  EXPECT_EQ(host_
                ->list(op::DomainIdentifier("spc_01HZY3J5W6KQ9X8M2N4P7R0N99"),
                       op::ItemIdentifier::root_container())
                .error(),
            fp_error(pe::kNoSuchItem));
  EXPECT_EQ(host_->breaches(), std::vector<std::string>{});
}

// A file's contents through the real core: opened whole, a range of it
// read, then a teammate's new version saved from another device, which
// reaches the working set after the space's signal, and opening gives its
// bytes.
TEST_F(ExtensionEndToEnd, OpensReadsARangeAndFollowsATeammatesNewVersion) {
  namespace fs = std::filesystem;
  const std::string space = model_.add_space("Films");
  const auto content = [](char seed, std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + i * 7);
    return out;
  };
  const std::string first = content('a', 96 * 1024);
  const std::string v1 = "ver_01HZY3J5W6KQ9X8M2N4P7R0V01";
  gateway_.add_version(space, v1, gateway_.manifest_of({gateway_.store(first)}));
  const std::string node = model_.create(space, model_.root(space), "cut.mov");
  model_.set_head(space, node, v1, first.size());
  start_host(space);
  const op::DomainIdentifier domain(space);
  ASSERT_EQ(host_->list(domain, op::ItemIdentifier::root_container()).error(),
            fp_error(pe::kNotAuthenticated));
  auto ext = hosted();
  ASSERT_TRUE(ext && ext->session());
  ASSERT_TRUE(run(ext->session()->send_code("ada@example.com")).has_value());
  ASSERT_TRUE(
      run(ext->session()->sign_in("ada@example.com", ostravane_testing::AuthRoutes::kCode, "Ada"))
          .has_value());

  auto top = host_->list(domain, op::ItemIdentifier::root_container());
  ASSERT_TRUE(top.has_value()) << top.error().describe();
  ASSERT_EQ(names(*top), std::vector<std::string>{"cut.mov"});
  ASSERT_TRUE(host_->enumerate_changes(domain, op::ItemIdentifier::working_set()).has_value());

  auto opened = host_->fetch_contents(domain, op::ItemIdentifier(node));
  ASSERT_TRUE(opened.has_value()) << opened.error().describe();
  EXPECT_EQ(ostravane_testing::read_file(opened->file), first);
  auto range = host_->fetch_partial(domain, op::ItemIdentifier(node), {70000, 1000});
  ASSERT_TRUE(range.has_value()) << range.error().describe();
  EXPECT_EQ(std::string(range->data.begin(), range->data.end()), first.substr(70000, 1000));

  // Another device, signed in as the teammate, saves the file: a second
  // core over its own data directory, whose commit the double's node routes
  // take. The space's journal (the model's) then hears of the new head and
  // the gateway of its manifest, as the service's own would.
  routes_.put_node(model_.node(node));
  ostravane_testing::TempDir device{"ostravane-fp-teammate"};
  auto made = ostravane_bindings::OstravaneCore::make(
      service_.base_url(), (device.path() / "data").string(),
      std::make_shared<ostravane_kit::MemoryTokenStore>(),
      std::make_shared<ostravane_testing::QuietDelegate>());
  ASSERT_TRUE(made.has_value());
  const std::shared_ptr<ostravane_bindings::OstravaneCore> teammate = *made;
  const std::string teo = ostravane_testing::ApiRoutes::kTeammateEmail;
  ASSERT_TRUE(run(teammate->login_start(teo)).has_value());
  ASSERT_TRUE(run(teammate->login_verify(teo, ostravane_testing::AuthRoutes::kCode,
                                         std::string("Teo Marin"), "Teo's laptop"))
                  .has_value());
  ASSERT_TRUE(run(teammate->pull(space)).has_value());
  const std::string second = content('q', 40 * 1024);
  const fs::path edited = device.path() / "cut.mov";
  ostravane_testing::write_file(edited, second);
  auto saved = run(teammate->save_content(space, node, edited.string(), v1));
  ASSERT_TRUE(saved.has_value());
  const std::string v2 = saved->version.id;
  EXPECT_EQ(routes_.versions(node).back()["author"]["id"], ostravane_testing::sample::kTeammate);
  gateway_.add_version(space, v2, gateway_.manifest_of({gateway_.store(second)}));
  model_.set_head(space, node, v2, second.size(),
                  ostravane_testing::ModelActor{ostravane_testing::sample::kTeammate});
  const int signalled = host_->signalled_enumerations();
  ostravane_kit::DomainManager::signal(space);
  ASSERT_TRUE(
      ostravane_testing::eventually([&] { return host_->signalled_enumerations() > signalled; }));
  const auto known = host_->known_item(domain, op::ItemIdentifier(node));
  ASSERT_TRUE(known);
  EXPECT_EQ(known->document_size(), std::optional<std::uint64_t>(second.size()));
  auto reopened = host_->fetch_contents(domain, op::ItemIdentifier(node));
  ASSERT_TRUE(reopened.has_value()) << reopened.error().describe();
  EXPECT_EQ(ostravane_testing::read_file(reopened->file), second);
  EXPECT_EQ(host_->breaches(), std::vector<std::string>{});
}

// A file made, renamed and deleted through the real core; the model's root
// is known to the node routes, which take the core's writes.
TEST_F(ExtensionEndToEnd, CreatesRenamesAndDeletesAFile) {
  namespace fs = std::filesystem;
  const std::string space = model_.add_space("Films");
  ASSERT_NO_FATAL_FAILURE(sign_in(space));
  const op::DomainIdentifier domain(space);
  ASSERT_TRUE(host_->list(domain, op::ItemIdentifier::root_container()).has_value());

  ostravane_testing::TempDir sources{"ostravane-fp-e2e"};
  const fs::path source = sources.path() / "notes.txt";
  std::ofstream(source) << "first draft";
  auto made_item = std::make_shared<op::BasicItem>();
  made_item->name = "notes.txt";
  auto made = host_->create(domain, made_item, source);
  ASSERT_TRUE(made.has_value()) << made.error().describe();
  const op::ItemIdentifier id = made->item->item_identifier();
  EXPECT_EQ(made->item->filename(), "notes.txt");
  auto listed = host_->list(domain, op::ItemIdentifier::root_container());
  ASSERT_TRUE(listed.has_value()) << listed.error().describe();
  EXPECT_EQ(names(*listed), std::vector<std::string>{"notes.txt"});
  auto renamed_item = std::make_shared<op::BasicItem>();
  renamed_item->identifier = id;
  renamed_item->name = "minutes.txt";
  auto renamed = host_->modify(domain, renamed_item, op::item_field::kFilename);
  ASSERT_TRUE(renamed.has_value()) << renamed.error().describe();
  EXPECT_EQ(renamed->item->filename(), "minutes.txt");
  EXPECT_EQ(routes_.node(id.text())["name"], "minutes.txt");

  ASSERT_TRUE(host_->remove_item(domain, id).has_value());
  EXPECT_TRUE(routes_.node(id.text()).is_null()) << "the service moved it to the trash";
  auto after = host_->list(domain, op::ItemIdentifier::root_container());
  ASSERT_TRUE(after.has_value()) << after.error().describe();
  EXPECT_EQ(names(*after), std::vector<std::string>{});
  EXPECT_EQ(host_->breaches(), std::vector<std::string>{});
}

// The person cancels, from the transfer list, the upload of a new file
// while the gateway holds its chunks: the create ends with a placeholder of
// the upload's node, and the working set, signalled a second later, reports
// that node deleted, so the file leaves the folder.
TEST_F(ExtensionEndToEnd, ACreateCancelledFromTheTransferListIsDeletedThroughTheWorkingSet) {
  namespace fs = std::filesystem;
  const std::string space = model_.add_space("Films");
  ASSERT_NO_FATAL_FAILURE(sign_in(space));
  const op::DomainIdentifier domain(space);
  ASSERT_TRUE(host_->list(domain, op::ItemIdentifier::root_container()).has_value());
  ASSERT_TRUE(host_->enumerate_changes(domain, op::ItemIdentifier::working_set()).has_value());

  ostravane_testing::TempDir sources{"ostravane-fp-e2e"};
  const fs::path source = sources.path() / "draft.txt";
  std::ofstream(source) << std::string(64 * 1024, 'd');
  gateway_.hold_puts();
  auto made_item = std::make_shared<op::BasicItem>();
  made_item->name = "draft.txt";
  auto creating =
      std::async(std::launch::async, [&] { return host_->create(domain, made_item, source); });
  const auto cancelled = cancel_upload_of("draft.txt");
  ASSERT_TRUE(cancelled);
  const std::string node = *cancelled;

  auto made = creating.get();
  gateway_.release_puts();
  ASSERT_TRUE(made.has_value()) << made.error().describe();
  EXPECT_EQ(made->item->item_identifier().text(), node);
  EXPECT_EQ(made->item->document_size(), std::optional<std::uint64_t>(0));
  EXPECT_TRUE(routes_.node(node).is_null()) << "the cancel took the node out of the space";
  const fs::path placeholder = host_->domain_folder(domain) / "draft.txt";
  EXPECT_TRUE(fs::exists(placeholder)) << "the person still sees the file";

  // A second later the working set is signalled and deletes it.
  ASSERT_TRUE(ostravane_testing::eventually([&] { return timer_->pending() > 0; }));
  const int signalled = host_->signalled_enumerations();
  timer_->advance(std::chrono::seconds(1));
  ASSERT_TRUE(
      ostravane_testing::eventually([&] { return host_->signalled_enumerations() > signalled; }));
  EXPECT_FALSE(host_->known_item(domain, op::ItemIdentifier(node)));
  EXPECT_FALSE(fs::exists(placeholder));
  EXPECT_TRUE(fs::is_empty(host_->domain_folder(domain)));
  auto after = host_->list(domain, op::ItemIdentifier::root_container());
  ASSERT_TRUE(after.has_value()) << after.error().describe();
  EXPECT_EQ(names(*after), std::vector<std::string>{});
  EXPECT_EQ(host_->breaches(), std::vector<std::string>{});
}

// A teammate's commit over the file's head, as their device makes it: the
// double's commit route with a token of theirs.
unsigned commit_as_teammate(ostravane_testing::ServiceDouble& service,
                            ostravane_testing::ApiRoutes& routes, const std::string& space,
                            const std::string& node, const std::string& base) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  routes.accept("teammate-access", ostravane_testing::ApiRoutes::teammate());
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket sock(io);
  sock.connect({boost::asio::ip::make_address("127.0.0.1"), service.port()});
  http::request<http::string_body> req{http::verb::post,
                                       "/v1/spaces/" + space + "/nodes/" + node + "/versions", 11};
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::authorization, "Bearer teammate-access");
  req.body() = nlohmann::json{
      {"manifest", {{"algo", "b3"}, {"size", 0}, {"chunks", nlohmann::json::array()}}},
      {"base_version_id",
       base}}.dump();
  req.prepare_payload();
  http::write(sock, req);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(sock, buf, res);
  return res.result_int();
}

// A save from a base older than the head succeeds (last save wins) and the
// extension logs whose version it saved over.
TEST_F(ExtensionEndToEnd, ASaveFromAnOlderBaseSucceedsAndNamesTheTeammate) {
  namespace fs = std::filesystem;
  const std::string v1 = kFirstCut;
  const auto [space, node] = films_with_a_cut();
  ASSERT_NO_FATAL_FAILURE(sign_in(space));
  const op::DomainIdentifier domain(space);
  ASSERT_TRUE(host_->list(domain, op::ItemIdentifier::root_container()).has_value());

  // The teammate saves first; this side still holds v1 as its base.
  ASSERT_EQ(commit_as_teammate(service_, routes_, space, node, v1), 200u);
  ostravane_testing::TempDir sources{"ostravane-fp-e2e"};
  const fs::path source = sources.path() / "cut.txt";
  std::ofstream(source) << "my cut";
  auto changed = std::make_shared<op::BasicItem>();
  changed->identifier = op::ItemIdentifier(node);
  changed->name = "cut.txt";
  ::testing::internal::CaptureStderr();
  auto saved = host_->modify(domain, changed, op::item_field::kContents, source);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(saved.has_value()) << saved.error().describe();
  EXPECT_NE(logged.find("saved over a newer version by Teo Marin"), std::string::npos) << logged;
  EXPECT_EQ(routes_.node(node)["size"], 6);
  EXPECT_EQ(host_->breaches(), std::vector<std::string>{});
}

// A save the service refuses leaves its upload failed ("1 file couldn't
// upload"): the row keeps its staged copy, so that Retry gets the bytes
// through; the copy goes once the row has landed.
TEST_F(ExtensionEndToEnd, AFailedSaveIsRetriedFromItsStagedCopy) {
  namespace fs = std::filesystem;
  const std::string v1 = kFirstCut;
  const auto [space, node] = films_with_a_cut();
  ASSERT_NO_FATAL_FAILURE(sign_in(space));
  const op::DomainIdentifier domain(space);
  ASSERT_TRUE(host_->list(domain, op::ItemIdentifier::root_container()).has_value());

  routes_.fail_commits({403});
  ostravane_testing::TempDir sources{"ostravane-fp-e2e"};
  const fs::path source = sources.path() / "cut.txt";
  const std::string final_cut = "the final cut, with the credits";
  std::ofstream(source) << final_cut;
  auto changed = std::make_shared<op::BasicItem>();
  changed->identifier = op::ItemIdentifier(node);
  changed->name = "cut.txt";
  auto saved = host_->modify(domain, changed, op::item_field::kContents, source);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(routes_.node(node)["head_version_id"], v1);
  const fs::path staging = ostravane_kit::OstravaneConfig::data_directory() / "fp-staging";
  ostravane_bindings::CoreApi& core = hosted()->session()->core();
  auto transfers = core.transfers();
  ASSERT_TRUE(transfers.has_value());
  const auto upload = std::find_if(transfers->begin(), transfers->end(), [](const auto& t) {
    return t.name == "cut.txt" && t.direction == "up";
  });
  ASSERT_NE(upload, transfers->end());
  EXPECT_EQ(upload->state, "failed");
  ASSERT_EQ(std::distance(fs::directory_iterator(staging), {}), 1);

  auto retried = run(core.retry_failed_uploads());
  ASSERT_TRUE(retried.has_value());
  EXPECT_EQ(*retried, 1u);
  // The new version is the staged bytes (the retry chunks the copy anew).
  EXPECT_NE(routes_.node(node)["head_version_id"], v1);
  EXPECT_EQ(routes_.node(node)["size"], final_cut.size());
  EXPECT_TRUE(ostravane_testing::eventually([&] { return fs::is_empty(staging); }))
      << "the copy goes with its row";
  EXPECT_EQ(host_->breaches(), std::vector<std::string>{});
}

// Mounted where FUSE can mount: a file written in the mount is made at the
// service, and an editor's save through a temporary file renamed onto it
// (refused while asked not to replace) becomes a save of that node, whose
// versions grow; then it is removed.
TEST_F(ExtensionEndToEnd, AMountedSaveThroughARenameKeepsTheFilesNodeAndVersions) {
  namespace fs = std::filesystem;
  std::string space;
  std::unique_ptr<op::FuseFrontEnd> front;
  ASSERT_NO_FATAL_FAILURE(mount_new_space("Films", space, front));
  if (!front) return;
  const op::DomainIdentifier domain(space);
  const fs::path& mnt = mnt_;

  const fs::path target = mnt / "cut.txt";
  ostravane_testing::write_file(target, "the first cut");
  ASSERT_TRUE(handed_over(*front, 1));
  auto listed = host_->list(domain, op::ItemIdentifier::root_container());
  ASSERT_TRUE(listed.has_value()) << listed.error().describe();
  ASSERT_EQ(names(*listed), std::vector<std::string>{"cut.txt"});
  const std::string node = (*listed)[0]->item_identifier().text();
  const auto first = routes_.versions(node);
  ASSERT_EQ(first.size(), 1u) << first.dump();

  const fs::path temporary = mnt / ".cut.txt.swp";
  ostravane_testing::write_file(temporary, "the second cut, longer");
  EXPECT_NE(::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE),
            0);
  EXPECT_EQ(errno, EEXIST);
  ASSERT_EQ(::rename(temporary.c_str(), target.c_str()), 0) << std::strerror(errno);
  ASSERT_TRUE(handed_over(*front, 2));
  const auto versions = routes_.versions(node);
  ASSERT_EQ(versions.size(), 2u) << versions.dump();
  EXPECT_EQ(versions[1]["base_version_id"], first[0]["id"]);
  EXPECT_EQ(routes_.node(node)["head_version_id"], versions[1]["id"]);
  const auto journal = routes_.journal(space);
  EXPECT_EQ(std::count_if(journal.begin(), journal.end(),
                          [](const auto& e) { return e["op"] == "node.created"; }),
            1)
      << journal.dump();
  EXPECT_EQ(ostravane_testing::read_file(target), "the second cut, longer");
  EXPECT_EQ(front->unsent(), 0);

  ASSERT_EQ(::unlink(target.c_str()), 0) << std::strerror(errno);
  EXPECT_TRUE(routes_.node(node).is_null()) << "the service moved it to the trash";
  EXPECT_EQ(host_->breaches(), std::vector<std::string>{});
}

// Mounted: a file written in the mount whose upload the person cancels from
// the transfer list while it is handed over leaves the mount once the
// working set is signalled, a second later.
TEST_F(ExtensionEndToEnd, AMountedFileWhoseUploadIsCancelledLeavesTheMount) {
  namespace fs = std::filesystem;
  std::string space;
  std::unique_ptr<op::FuseFrontEnd> front;
  ASSERT_NO_FATAL_FAILURE(mount_new_space("Films", space, front));
  if (!front) return;
  const op::DomainIdentifier domain(space);
  ASSERT_TRUE(host_->enumerate_changes(domain, op::ItemIdentifier::working_set()).has_value());

  gateway_.hold_puts();
  const fs::path draft = mnt_ / "draft.txt";
  ostravane_testing::write_file(draft, std::string(64 * 1024, 'd'));
  ASSERT_TRUE(ostravane_testing::eventually([&] { return timer_->pending() > 0; }));
  timer_->advance(op::FuseFrontEnd::Options{}.hand_over_delay);
  const auto cancelled = cancel_upload_of("draft.txt");
  ASSERT_TRUE(cancelled);
  ASSERT_TRUE(ostravane_testing::eventually([&] { return front->hand_overs_done() == 1; }));
  gateway_.release_puts();
  EXPECT_TRUE(routes_.node(*cancelled).is_null()) << "the cancel took the node out of the space";

  ASSERT_TRUE(ostravane_testing::eventually([&] { return timer_->pending() > 0; }));
  const int applied = front->changes_applied();
  timer_->advance(std::chrono::seconds(1));
  ASSERT_TRUE(ostravane_testing::eventually([&] { return front->changes_applied() > applied; }));
  EXPECT_FALSE(fs::exists(draft));
  EXPECT_TRUE(fs::is_empty(mnt_));
  EXPECT_EQ(front->unsent(), 0);
  EXPECT_EQ(host_->breaches(), std::vector<std::string>{});
}

}  // namespace
}  // namespace ostravane_fileprovider::testing
