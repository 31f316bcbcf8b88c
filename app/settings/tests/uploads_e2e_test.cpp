// The Uploads pane end to end: OstravaneCore over the library, signed in
// against the service double on loopback, with its chunk gateway. The
// test's thread is the main thread (the Qt event loop).

#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "../../model/tests/library_end_to_end.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_app_settings/settings_window_model.hpp"
#include "ostravane_app_settings/uploads_pane_model.hpp"
#include "ostravane_kit/session.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_testing/gateway.hpp"

namespace ostravane_app {
namespace {

namespace fs = std::filesystem;
using ostravane_testing::pump_until;

struct Double : testing::SignInDouble {
  ostravane_testing::Gateway gateway{service, routes};
};

class UploadsEndToEnd : public testing::LibraryEndToEnd {
 protected:
  UploadsEndToEnd() : LibraryEndToEnd("uploads-e2e") { ostravane_platform::set_text_locale("en"); }

  // A model over the core in the test's data directory, and the pane on it.
  AppModel& start(const std::string& server) {
    auto& m = start_model(server);
    pane_ = std::make_unique<UploadsPaneModel>(m, prefs_, [] { return std::int64_t{0}; });
    return m;
  }
  void drop_own_models() override { pane_.reset(); }
  AppModel& signed_in(Double& one) {
    auto& m = start(one.service.base_url());
    EXPECT_TRUE(sign_in(m));
    EXPECT_TRUE(until_listed());
    return m;
  }

  // A new file of `size` bytes (that do not repeat, so that it cuts into
  // several chunks) uploaded into the space's root; its end sets `done`.
  void upload(const std::string& space, const std::string& root, const std::string& name,
              std::size_t size) {
    const fs::path source = xdg_.root() / "sources" / name;
    fs::create_directories(source.parent_path());
    std::mt19937_64 random(size);
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    std::ofstream(source, std::ios::binary) << bytes;
    spawn_main(*main_,
               [](std::shared_ptr<ostravane_kit::OstravaneSession> session, std::string space,
                  std::string root, std::string name, std::string path,
                  bool& done) -> boost::asio::awaitable<void> {
                 (void)co_await session->core().create_file(space, root, name, path);
                 done = true;
               }(model_->session(), space, root, name, source.string(), uploaded_));
  }
  // Until the pane, refreshed as the app model's second does, says so.
  bool until(const std::function<bool()>& condition) {
    return pump_until([&] {
      model_->refresh_status();
      return condition();
    });
  }
  std::vector<std::string> names(const std::vector<ostravane_ffi::FfiTransfer>& list) const {
    std::vector<std::string> out;
    for (const auto& t : list) out.push_back(t.name);
    return out;
  }

  std::unique_ptr<UploadsPaneModel> pane_;
  bool uploaded_ = false;
};

// Held at the gateway the upload is in progress; paused, the chunks still
// to send wait until "Resume All", and it then finishes under Recent with
// its size.
TEST_F(UploadsEndToEnd, APausedUploadSendsNothingUntilResumedAndThenFinishes) {
  Double one;
  const auto films = one.spaces.add_space("Films");
  auto& m = signed_in(one);
  one.gateway.hold_puts();
  const std::size_t size = 24 * 1024 * 1024;
  upload(films, one.spaces.root(films), "rushes.mov", size);
  ASSERT_TRUE(
      until([&] { return names(pane_->in_progress()) == std::vector<std::string>{"rushes.mov"}; }));
  ASSERT_TRUE(until([&] { return one.gateway.count("PUT") > 0; }));
  EXPECT_TRUE(pane_->empty_shown() == false);
  ASSERT_EQ(pane_->pause_title(), "Pause All");

  pane_->togglePause();
  EXPECT_TRUE(m.transfer_settings().uploads_paused);
  EXPECT_EQ(pane_->pause_title(), "Resume All");
  one.gateway.release_puts();
  // The chunks that were in flight answer; the rest wait for the resume,
  // with the file not yet whole.
  ASSERT_TRUE(until([&] {
    const auto& in = pane_->in_progress();
    return one.gateway.in_flight() == 0 && !in.empty() && in.front().done > 0 &&
           in.front().state == "paused";
  }));
  const std::size_t sent = one.gateway.count("PUT");
  until([] { return true; });
  EXPECT_EQ(one.gateway.count("PUT"), sent);
  EXPECT_LT(pane_->in_progress().front().done, size);
  EXPECT_FALSE(uploaded_);

  pane_->togglePause();
  EXPECT_FALSE(m.transfer_settings().uploads_paused);
  ASSERT_TRUE(until([&] { return uploaded_; }));
  EXPECT_GT(one.gateway.count("PUT"), sent);
  ASSERT_TRUE(until([&] { return pane_->recent_shown(); }));
  ASSERT_EQ(names(pane_->recent()), std::vector<std::string>{"rushes.mov"});
  EXPECT_EQ(uploads_pane::recent_status(pane_->recent().front()),
            (uploads_pane::Status{ostravane_platform::format_byte_count(size), "green"}));
  EXPECT_TRUE(pane_->empty_shown());
  EXPECT_TRUE(pane_->pause_title().isEmpty());
}

// A commit the service refuses gives the upload up: "Retry Failed (1)",
// and the retry gets it through.
TEST_F(UploadsEndToEnd, ARefusedCommitIsRetriedFromTheHeader) {
  Double one;
  const auto films = one.spaces.add_space("Films");
  signed_in(one);
  one.routes.fail_commits({403});
  upload(films, one.spaces.root(films), "cut.mov", 300'000);
  ASSERT_TRUE(until([&] { return uploaded_ && pane_->retry_title() == "Retry Failed (1)"; }))
      << pane_->retry_title().toStdString();
  ASSERT_EQ(names(pane_->recent()), std::vector<std::string>{"cut.mov"});
  EXPECT_EQ(uploads_pane::recent_status(pane_->recent().front()).text, "Failed");

  pane_->retryFailed();
  ASSERT_TRUE(until([&] { return pane_->retry_title().isEmpty(); }));
  ASSERT_TRUE(
      until([&] { return !pane_->recent().empty() && pane_->recent().front().state == "done"; }));
  EXPECT_EQ(names(pane_->recent()), std::vector<std::string>{"cut.mov"});
  // One version landed, of the whole file.
  const auto journal = one.routes.journal(films);
  const auto landed = std::ranges::find_if(journal, [&](const auto& e) {
    return e["op"] == "version.created" && one.routes.node(e["node_id"])["name"] == "cut.mov";
  });
  ASSERT_NE(landed, journal.end()) << journal.dump();
  EXPECT_EQ(one.routes.node((*landed)["node_id"])["size"], 300'000);
}

// The download cap the slider writes is what the next core over the same
// data directory reads.
TEST_F(UploadsEndToEnd, TheSlidersCapOutlivesTheCore) {
  Double one;
  one.spaces.add_space("Films");
  signed_in(one);
  pane_->setDownloadPosition(2);
  pane_->setUploadPosition(7);
  ASSERT_FALSE(model_->last_error()) << *model_->last_error();
  pane_.reset();
  model_.reset();
  pump_until([] { return true; });

  auto& again = start(one.service.base_url());
  ASSERT_TRUE(until([&] { return again.transfer_settings().download_limit != 0; }));
  EXPECT_EQ(again.transfer_settings(), (ostravane_ffi::FfiTransferSettings{0, 5'000'000, false}));
  EXPECT_EQ(pane_->download_position(), 2);
  EXPECT_EQ(pane_->download_label(), "5 MB/s");
}

}  // namespace
}  // namespace ostravane_app
