// The cards' file store end to end: the app model over the library's core,
// signed in to the service double on loopback, the file manager's
// locations on the provider stand-in. A node this device has not pulled
// yet is pulled by ensure_item and shows its record, then its poster from
// the "thumb" rendition; a node without a thumbnail (the ticket route's
// 404) and a node the service does not know end done without one; the
// space's root has its place in the file manager, and the cards' actions
// reach the right file. The test's thread is the main thread.

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "../../model/tests/library_end_to_end.hpp"
#include "chat_model_fixture.hpp"
#include "ostravane_app_ask/ask_file_actions.hpp"
#include "ostravane_app_ask/ask_files.hpp"
#include "ostravane_testing/gateway.hpp"

namespace ostravane_app {
namespace {

namespace fs = std::filesystem;
using ostravane_testing::pump_until;

struct Double : testing::SignInDouble {
  ostravane_testing::Gateway gateway{service, routes};
};

// A thumbnail as the service stores them.
std::string png(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

class AskFilesEndToEnd : public testing::LibraryEndToEnd {
 protected:
  AskFilesEndToEnd() : LibraryEndToEnd("ask-files-e2e") {
    // No realtime: the mirror changes only when something pulls.
    double_.service.ws_refuse(503);
  }
  void drop_own_models() override {
    actions_.reset();
    chat_.reset();
    files_.reset();
  }

  AppModel& signed_in(const std::string& space) {
    AppServices s = services();
    s.pasteboard = pasteboard_;
    auto& m = start_model(double_.service.base_url(), std::move(s));
    EXPECT_TRUE(sign_in(m));
    EXPECT_TRUE(until_listed(space));
    EXPECT_TRUE(until_caught_up(double_.service));
    // Pulled once here (after the sign-in's own): what is made from here
    // on only the service knows, until something pulls again.
    EXPECT_TRUE(run(m.session()->core().pull(space)));
    files_ = std::make_unique<AskFiles>(m);
    return m;
  }
  AskFileActions& actions() {
    AskChatServices s;
    s.agents = std::make_shared<chat_test::ScriptedAgents>();
    s.keys = std::make_shared<chat_test::ScriptedKeys>();
    s.scheduler = scheduler_;
    s.main = main_;
    s.folder = xdg_.root() / "Conversations";
    chat_ = std::make_unique<AskChatModel>(std::move(s));
    chat_->attach(*model_);
    EXPECT_TRUE(pump_until([&] { return chat_->lookups_known(); }));
    actions_ =
        std::make_unique<AskFileActions>(*files_, *model_, *chat_, *workspace_, *pasteboard_);
    return *actions_;
  }
  void load(const AskFileRef& ref) { testing::run_on_main(*main_, files_->load(ref)); }
  static AskFileRef ref(const std::string& space, const std::string& node, std::string label) {
    return {.space_id = space, .node_id = node, .label = std::move(label), .url = ""};
  }
  // The thumbnail requests the double received.
  std::size_t ticket_requests() const {
    std::size_t n = 0;
    for (const auto& r : double_.service.requests()) {
      if (r.path.find("ticket") != std::string::npos ||
          r.path.find("/renditions/") != std::string::npos)
        ++n;
    }
    return n;
  }
  void pump() {
    for (int i = 0; i < 10; ++i) pump_until([] { return true; });
  }

  std::shared_ptr<ostravane_platform::MemoryPasteboard> pasteboard_ =
      std::make_shared<ostravane_platform::MemoryPasteboard>();
  Double double_;
  std::unique_ptr<AskFiles> files_;
  std::unique_ptr<AskChatModel> chat_;
  std::unique_ptr<AskFileActions> actions_;
};

TEST_F(AskFilesEndToEnd, ANodeNotPulledYetShowsItsRecordThenItsPosterOnce) {
  const auto film = double_.spaces.add_space("Film");
  auto& app = signed_in(film);
  // Made after sign-in: only the service knows them.
  const auto cut = double_.spaces.create(film, double_.spaces.root(film), "cut.mov", "file", {},
                                         std::string("video/quicktime"));
  const std::string version = "ver_01HZY3J5W6KQ9X8M2N4P7R0V01";
  double_.spaces.set_head(film, cut, version, 4096);
  double_.gateway.add_rendition(
      film, version, "thumb", double_.gateway.manifest_of({double_.gateway.store(png(320, 180))}));
  const auto notes = double_.spaces.create(film, double_.spaces.root(film), "notes.txt", "file", {},
                                           std::string("text/plain"));
  double_.spaces.set_head(film, notes, "ver_01HZY3J5W6KQ9X8M2N4P7R0V02", 12);
  ASSERT_FALSE(app.session()->core().item(cut).value_or(std::nullopt).has_value());

  // The first publish has the pulled record and no poster yet; the second
  // the poster, done.
  std::vector<AskFiles::Entry> seen;
  QObject::connect(files_.get(), &AskFiles::entryChanged, [&](const QString& id) {
    if (id.toStdString() == cut) seen.push_back(*files_->entry(cut));
  });
  load(ref(film, cut, "Film \u203A cut.mov"));
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_TRUE(seen[0].node.has_value());
  EXPECT_EQ(seen[0].node->name, "cut.mov");
  EXPECT_TRUE(seen[0].poster.isNull());
  EXPECT_FALSE(seen[0].done);
  EXPECT_TRUE(seen[1].done);
  EXPECT_EQ(seen[1].poster.height(), AskFiles::kPosterHeight);
  const auto info = files_->info(ref(film, cut, "Film \u203A cut.mov"));
  EXPECT_EQ(info.is_folder, false);
  EXPECT_TRUE(info.has_poster);
  EXPECT_TRUE(info.in_file_manager);
  // The provider stand-in has no extension to know the item by: no place,
  // and the card does not drag.
  EXPECT_EQ(info.url, std::nullopt);
  // Named again under another label: nothing more is asked.
  const auto tickets = ticket_requests();
  load(ref(film, cut, "cut.mov"));
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(ticket_requests(), tickets);

  // Without a thumbnail the ticket route answers 404: no poster, done.
  load(ref(film, notes, "Film \u203A notes.txt"));
  const auto* e = files_->entry(notes);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->done);
  ASSERT_TRUE(e->node.has_value());
  EXPECT_TRUE(e->poster.isNull());
  // A node the service does not know: no record, no type, still done.
  load(ref(film, "nod_01HZY3J5W6KQ9X8M2N4P7R0ZZZ", "Film \u203A gone.mov"));
  const auto* gone = files_->entry("nod_01HZY3J5W6KQ9X8M2N4P7R0ZZZ");
  ASSERT_NE(gone, nullptr);
  EXPECT_TRUE(gone->done);
  EXPECT_FALSE(gone->node.has_value());
  EXPECT_EQ(files_->info(ref(film, "nod_01HZY3J5W6KQ9X8M2N4P7R0ZZZ", "")).is_folder, std::nullopt);
}

TEST_F(AskFilesEndToEnd, TheActionsReachTheRightFile) {
  const auto film = double_.spaces.add_space("Film");
  auto& app = signed_in(film);
  const auto cut = double_.spaces.create(film, double_.spaces.root(film), "cut.mov");
  const auto* space =
      &*std::ranges::find_if(app.spaces(), [&](const auto& s) { return s.id == film; });
  const std::string root = space->root_node_id;
  auto& a = actions();

  // The space's root is the folder of its location in the file manager.
  const auto folder = ref(film, root, "Film");
  const auto place = testing::run_on_main(*main_, files_->url(folder));
  ASSERT_TRUE(place.has_value());
  EXPECT_TRUE(fs::is_directory(*place));
  a.reveal(folder);
  ASSERT_TRUE(pump_until([&] { return workspace_->selected.size() == 1; }));
  EXPECT_EQ(workspace_->selected[0], std::vector<fs::path>{*place});
  a.open(folder);
  ASSERT_TRUE(pump_until([&] { return workspace_->opened.size() == 1; }));
  EXPECT_EQ(workspace_->opened[0].toLocalFile().toStdString(), place->string());

  // A file the stand-in cannot place: the info window, and its preview.
  const auto file = ref(film, cut, "Film \u203A cut.mov");
  windows_->open_keys.clear();
  a.open(file);
  ASSERT_TRUE(pump_until([&] { return windows_->open_keys.size() == 1; }));
  a.preview(file);
  pump();
  EXPECT_EQ(windows_->open_keys, (std::vector<std::string>{"info-" + cut, "preview-" + cut}));
  a.copy_link(file);
  const std::string link = "ostravane://node/" + film + "/" + cut + "?action=info";
  EXPECT_EQ(pasteboard_->text(), link);
  EXPECT_EQ(pasteboard_->data("text/uri-list", 1000), link);
}

}  // namespace
}  // namespace ostravane_app
