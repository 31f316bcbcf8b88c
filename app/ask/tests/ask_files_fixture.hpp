/*
 * Backs the answers' file cards with in-memory maps, so a test sets what the core and the file
 * manager know by filling them. app_with has to run first: it starts the model, scripts the core
 * calls over the maps and builds files_. The maps may be filled before or after that, since the
 * handlers look at them when called. actions then adds a chat model and the card actions over the
 * same files_ and dir_. Teardown drops each object before the ones it refers to.
 */
#pragma once
// The file store's fixture over the app model's (the fake core's scripted
// item, ensure_item and rendition_file, and a scripted file-manager
// lookup), and the cards' actions over a chat model with no agents and no
// keys.

#include <QImage>

#include <nlohmann/json.hpp>

#include "../../model/tests/app_model_fixture.hpp"
#include "ostravane_app_ask/ask_chat_model.hpp"
#include "ostravane_app_ask/ask_file_actions.hpp"
#include "ostravane_app_ask/ask_files.hpp"
#include "ostravane_bindings/fake_core.hpp"
#include "ostravane_testing/files.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace ostravane_app {
namespace {

namespace fs = std::filesystem;

ostravane_bindings::CallError network_down() {
  return ostravane_ffi::FfiError(ostravane_ffi::FfiError::Case::Network, "unreachable");
}

class AskFilesTest : public AppModelTest {
 protected:
  AppModel& app_with(std::vector<ostravane_ffi::FfiSpace> spaces) {
    auto& m = started(true);
    core().ops.item.handle(
        [this](const std::string& id) -> CallResult<std::optional<ostravane_ffi::FfiNode>> {
          // mu_ is held inside the core handlers, while the tests fill the maps without it, so
          // change a map only when no core call is running.
          std::lock_guard lock(mu_);
          const auto found = records_.find(id);
          // An unknown id is a successful call with no record, not an error.
          if (found == records_.end()) return std::optional<ostravane_ffi::FfiNode>{};
          return std::optional(found->second);
        });
    core().ops.ensure_item.handle(
        [this](const std::string&, const std::string& id) -> CallResult<bool> {
          std::lock_guard lock(mu_);
          if (id == "n_fail") return std::unexpected(network_down());
          // Copying into records_ is what makes a true answer honest: the next item call for this
          // id finds the record. A false answer leaves records_ as it was.
          if (const auto pulled = pulled_.find(id); pulled != pulled_.end()) {
            records_[id] = pulled->second;
            return true;
          }
          return false;
        });
    core().ops.rendition_file.handle(
        [this](const std::string&, const std::string& version,
               const std::string& kind) -> CallResult<std::optional<std::string>> {
          std::lock_guard lock(mu_);
          // Another kind fails the test but is still answered. Renditions go by version, and
          // node() gives files "v1" unless told otherwise, so files made with the default share
          // one picture.
          EXPECT_EQ(kind, "thumb");
          const auto found = renditions_.find(version);
          if (found == renditions_.end()) return std::optional<std::string>{};
          return std::optional(found->second.string());
        });
    m.set_spaces(std::move(spaces));
    files_ = std::make_unique<AskFiles>(
        m,
        [this](std::string, std::string node,
               std::string) -> boost::asio::awaitable<std::optional<fs::path>> {
          // Counted before the search, so a miss counts as a lookup too. Places go by node id
          // alone; the space and the third argument are ignored.
          ++url_lookups_;
          const auto found = places_.find(node);
          if (found == places_.end()) co_return std::nullopt;
          co_return found->second;
        });
    return m;
  }
  static ostravane_ffi::FfiNode node(std::string id, std::string name, bool dir = false,
                                     std::optional<std::string> head = "v1") {
    ostravane_ffi::FfiNode n;
    n.id = std::move(id);
    n.space_id = "sp_1";
    n.name = std::move(name);
    n.is_dir = dir;
    // A folder gets no head version, whatever was passed for it.
    n.head_version_id = dir ? std::nullopt : std::move(head);
    return n;
  }
  static AskFileRef ref(std::string node, std::string label = "Space sp_1 \u203A cut.mov") {
    return {.space_id = "sp_1", .node_id = std::move(node), .label = std::move(label), .url = ""};
  }
  void load(const AskFileRef& r) { run(files_->load(r)); }
  fs::path picture(const std::string& name, int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const fs::path path = dir_ / name;
    // The format is given outright, so the extension in `name` does not decide it.
    EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "png"));
    return path;
  }
  // files_ was built on the model and its lookup uses this fixture's maps, so it goes while both
  // still stand, and before maker_ is retired.
  ~AskFilesTest() override {
    files_.reset();
    maker_.retire();
  }

  std::mutex mu_;
  std::map<std::string, ostravane_ffi::FfiNode> records_;
  std::map<std::string, ostravane_ffi::FfiNode> pulled_;  // what ensure_item brings
  std::map<std::string, fs::path> renditions_;            // by version id
  std::map<std::string, fs::path> places_;
  int url_lookups_ = 0;
  ostravane_testing::TempDir dir_{"ostravane-ask-files"};
  std::unique_ptr<AskFiles> files_;
};

// No agent program and no keyring: nothing can be found.
class NoAgents final : public AskAgents {
 public:
  std::optional<std::string> locate(LocalAgent::Kind) override { return std::nullopt; }
  std::optional<bool> is_signed_in(LocalAgent::Kind, const std::string&) override {
    return std::nullopt;
  }
  // Reports success without doing anything.
  AskResult<void> open_sign_in(LocalAgent::Kind, const std::string&) override { return {}; }
  void forget_session(const AskThread&) override {}
};
class NoKeys final : public AskKeys {
 public:
  bool has_key(AIKeys::Provider) override { return false; }
  std::string model(AIKeys::Provider) override { return ""; }
};

class AskFileActionsTest : public AskFilesTest {
 protected:
  // With `stored` in the chat model's folder first, read before this returns.
  AskFileActions& actions(AppModel& m, const std::vector<AskConversation>& stored = {}) {
    const fs::path folder = dir_ / "Conversations";
    fs::create_directories(folder);
    // One file per conversation, named by its id. They have to be on disk before the chat model
    // below is made with this folder.
    for (const auto& c : stored) {
      ostravane_testing::write_file(folder / (c.id + ".json"), ask_to_json(c).dump());
    }
    AskChatServices s;
    s.agents = std::make_shared<NoAgents>();
    s.keys = std::make_shared<NoKeys>();
    s.main = main_;
    s.folder = dir_ / "Conversations";
    s.make_cancel = [] { return std::make_shared<ostravane_bindings::fake::Cancel>(); };
    chat_ = std::make_unique<AskChatModel>(std::move(s));
    // Waits for the agent and key lookups and for the stored conversations, so that what a test
    // counts afterwards does not depend on how far the start had come.
    EXPECT_TRUE(ostravane_testing::pump_until(
        [&] { return chat_->lookups_known() && chat_->conversations().size() >= stored.size(); }));
    // Dereferences files_, so app_with must have been called by now.
    actions_ = std::make_unique<AskFileActions>(*files_, m, *chat_, *workspace_, pasteboard_);
    return *actions_;
  }
  // Ten turns with no condition to wait for, for tests that need queued work, and the work it
  // queues in turn, to have had its chance to run.
  void pump() {
    for (int i = 0; i < 10; ++i) ostravane_testing::pump_until([] { return true; });
  }
  // actions_ refers to chat_ and so goes first. The pump then lets work left over from both finish
  // while the base fixtures are still whole.
  ~AskFileActionsTest() override {
    actions_.reset();
    chat_.reset();
    pump();
  }

  ostravane_platform::MemoryPasteboard pasteboard_;
  std::unique_ptr<AskChatModel> chat_;
  std::unique_ptr<AskFileActions> actions_;
};

}  // namespace
}  // namespace ostravane_app
