// The comments tab over FakeCore, with the bindings' own moment reader
// (the library's): moments as typed, replies, the trimmed text, a failed
// send, "Show resolved", and the rows.

#include "ostravane_app_files/comments_model.hpp"

#include <QSignalSpy>
#include <mutex>

#include "files_test_support.hpp"
#include "ostravane_bindings/library_entries.hpp"

namespace ostravane_app {
namespace {

using ostravane_ffi::FfiComment;

// Created 120,000 ms before the fixture's fixed clock, so its row reads "2 minutes ago".
FfiComment comment(std::string id, std::optional<std::string> parent = std::nullopt) {
  FfiComment c;
  c.id = std::move(id);
  c.parent_id = std::move(parent);
  c.author_name = "Ada";
  c.body = "Body of " + c.id;
  c.created_ms = 1'766'137'560'000 - 120'000;
  return c;
}

// Stands in for the service with a plain list: the core's handlers read and change comments_, and
// the two flags make listing or adding fail. Tests fill the list before calling shown().
class CommentsTest : public FilesTest {
 protected:
  CommentsTest() {
    // Moments are read by the library's own parser, so its entries are installed for the test and
    // the earlier table is put back at the end.
    previous_ = ostravane_bindings::use_entries(&ostravane_bindings::library_entries());
    core_->ops.comments.handle([this](const std::string&, const std::string&,
                                      const bool& resolved) -> CallResult<std::vector<FfiComment>> {
      std::lock_guard lock(mu_);
      if (list_fails_) return std::unexpected(failure("offline"));
      std::vector<FfiComment> out;
      for (const auto& c : comments_) {
        // Each comment is judged by its own flag. A reply that is still open is therefore listed
        // even when its thread is resolved.
        if (resolved || !c.resolved) out.push_back(c);
      }
      return out;
    });
    core_->ops.add_comment.handle(
        [this](const std::string&, const std::string&, const std::string& body,
               const std::optional<std::uint64_t>&,
               const std::optional<std::string>&) -> CallResult<FfiComment> {
          std::lock_guard lock(mu_);
          if (add_fails_) return std::unexpected(failure("refused"));
          auto c = comment("new");
          c.body = body;
          comments_.push_back(c);
          return c;
        });
    core_->ops.resolve_comment.handle([this](const std::string&, const std::string& id,
                                             const bool& resolved) -> CallResult<void> {
      std::lock_guard lock(mu_);
      for (auto& c : comments_) {
        if (c.id == id) c.resolved = resolved;
      }
      return {};
    });
  }
  ~CommentsTest() override {
    // The core is retired while the library's entries are still installed; only then does the
    // earlier table return.
    core_->retire();
    ostravane_bindings::use_entries(previous_);
  }
  FileTabServices with_clock() {
    auto s = services();
    s.now_ms = [] { return std::int64_t{1'766'137'560'000}; };
    return s;
  }
  // Returns once the first load has been announced, so a test starts with the list in place.
  std::unique_ptr<CommentsModel> shown() {
    auto m = std::make_unique<CommentsModel>(with_clock(), "sp", "f1");
    wait(*m, [&] { m->appear(); });
    return m;
  }
  // The spy is made before the action, so a change announced during the call itself counts too.
  static void wait(CommentsModel& m, const std::function<void()>& act, int changes = 1) {
    QSignalSpy changed(&m, &CommentsModel::changed);
    act();
    ASSERT_TRUE(pump_until([&] { return changed.count() >= changes; }));
  }
  // Send, and its answer (the fields cleared and the reload after a
  // success: two announcements).
  void send(CommentsModel& m, int changes = 2) {
    wait(
        m, [&] { m.send(); }, changes);
  }
  // The fourth argument of the last add_comment call, in milliseconds. At least one call must have
  // been made, since back() needs an element.
  std::optional<std::uint64_t> sent_moment() const {
    return std::get<3>(core_->ops.add_comment.calls().back());
  }

  std::mutex mu_;
  std::vector<FfiComment> comments_;
  bool list_fails_ = false, add_fails_ = false;
  const ostravane_bindings::EntryTable* previous_ = nullptr;
};

TEST_F(CommentsTest, AMomentIsSentAsTypedAndOneThatCantBeReadSendsNothing) {
  struct Case {
    std::string typed;
    std::optional<std::uint64_t> sent;  // none: refused (or, typed empty, no moment)
  };
  // "1:02:05" is 3,600 + 120 + 5 = 3,725 s, and "1:30.5" is 90.5 s. A bare "65" is read as
  // seconds, but after a colon 75 is too many. Blanks alone are refused, unlike the empty text
  // sent at the end, which means no moment.
  const std::vector<Case> cases = {
      {"1:05", 65'000}, {"65", 65'000}, {"1:02:05", 3'725'000}, {"1:30.5", 90'500},
      {"1:75", {}},     {"a:05", {}},   {"1:2:3:4", {}},        {"   ", {}},
  };
  auto m = shown();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const auto before = core_->ops.add_comment.count();
    m->set_draft("note");
    m->set_at(QString::fromStdString(c.typed));
    if (c.sent) {
      send(*m);
      EXPECT_EQ(sent_moment(), c.sent);
      EXPECT_EQ(m->at(), "");
      EXPECT_EQ(m->draft(), "");
    } else {
      // Refused within the call, so the checks need no wait: the error shows, nothing reaches the
      // core and the draft stays.
      m->send();
      EXPECT_EQ(m->error(), "Write the moment as m:ss, like 1:05.");
      EXPECT_EQ(core_->ops.add_comment.count(), before);
      EXPECT_EQ(m->draft(), "note");
    }
  }
  // The draft is still "note" from the last refused case, so there is something to send.
  m->set_at("");
  send(*m);
  EXPECT_EQ(sent_moment(), std::nullopt);
  EXPECT_EQ(m->error(), "");  // the reload cleared it
}

TEST_F(CommentsTest, AReplyCarriesNoMomentAndTheMomentComesBackAfterCancel) {
  comments_ = {comment("c1")};
  auto m = shown();
  m->set_at("1:05");
  m->reply("c1");
  EXPECT_TRUE(m->replying());
  EXPECT_EQ(m->reply_text(), "Replying to Ada");
  EXPECT_EQ(m->placeholder(), "Reply");
  m->cancelReply();
  EXPECT_EQ(m->at(), "1:05");
  EXPECT_EQ(m->placeholder(), "Add a comment");
  // The moment is still typed at this point, yet the sent reply must carry none.
  m->reply("c1");
  m->set_draft("  hello\n");
  send(*m);
  const auto sent = core_->ops.add_comment.calls().back();
  EXPECT_EQ(std::get<2>(sent), "hello");
  EXPECT_EQ(std::get<3>(sent), std::nullopt);
  EXPECT_EQ(std::get<4>(sent), std::optional<std::string>("c1"));
  EXPECT_FALSE(m->replying());
  // Blank text: Send disabled, and nothing goes.
  m->set_draft(" \n\t ");
  EXPECT_FALSE(m->can_send());
  m->send();
  EXPECT_EQ(core_->ops.add_comment.count(), 1u);
}

TEST_F(CommentsTest, AFailedSendKeepsTheDraftTheMomentAndTheReply) {
  comments_ = {comment("c1")};
  auto m = shown();
  add_fails_ = true;
  m->reply("c1");
  m->set_at("2:00");
  m->set_draft("try");
  // Only one change is awaited: a failed send clears no fields and starts no reload.
  send(*m, 1);
  EXPECT_EQ(m->error(), "refused");
  EXPECT_EQ(m->draft(), "try");
  EXPECT_EQ(m->at(), "2:00");
  EXPECT_TRUE(m->replying());
}

TEST_F(CommentsTest, ShowResolvedReloadsWithTheResolvedThreadsAndTheEmptyTextFollows) {
  auto done = comment("c1");
  done.resolved = true;
  comments_ = {done, comment("r1", "c1")};
  // The reply is resolved as well, or the fake would list it and the tab wouldn't be empty.
  comments_[1].resolved = true;
  auto m = shown();
  EXPECT_EQ(m->empty_text(), "No open comments.");
  // Waits for two changes, so that the checks see the reloaded list and not just the switch.
  wait(
      *m, [&] { m->set_show_resolved(true); }, 2);
  EXPECT_EQ(std::get<2>(core_->ops.comments.calls().back()), true);
  ASSERT_EQ(m->comments().size(), 2u);
  EXPECT_EQ(m->empty_text(), "");
  comments_.clear();
  wait(*m, [&] { m->reload(); });
  EXPECT_EQ(m->empty_text(), "No comments yet.");
  // The list is still empty here, but after a failed load the error shows instead of a claim that
  // there are no comments.
  list_fails_ = true;
  wait(*m, [&] { m->reload(); });
  EXPECT_EQ(m->empty_text(), "");
  EXPECT_EQ(m->error(), "offline");
}

TEST_F(CommentsTest, RepliesAreIndentedWithoutButtonsAndAResolvedThreadReopens) {
  auto first = comment("c1");
  first.at_label = "1:05";
  first.author.is_agent = true;
  auto open = comment("c2");
  comments_ = {first, comment("r1", "c1"), open};
  auto m = shown();
  // Of the three comments only c1 is marked, so the reply r1 and the thread c2 remain: two.
  wait(*m, [&] { m->resolve("c1", true); });
  EXPECT_EQ(std::get<2>(core_->ops.resolve_comment.calls().back()), true);
  // Resolved: gone until the resolved ones show.
  ASSERT_EQ(m->comments().size(), 2u);
  wait(
      *m, [&] { m->set_show_resolved(true); }, 2);
  const auto rows = m->rows();
  // The rows keep the order c1, r1, c2. Only the threads have a button title, "Reopen" or
  // "Resolve" by their state; the reply's is empty.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_FALSE(rows[0].reply);
  EXPECT_EQ(rows[0].resolve_title, "Reopen");
  EXPECT_TRUE(rows[0].resolved);
  EXPECT_TRUE(rows[0].agent);
  EXPECT_EQ(rows[0].at_label, "1:05");
  EXPECT_EQ(rows[0].time, "2 minutes ago");
  EXPECT_TRUE(rows[1].reply);
  EXPECT_EQ(rows[1].resolve_title, "");
  EXPECT_FALSE(rows[1].agent);
  EXPECT_EQ(rows[2].resolve_title, "Resolve");
  EXPECT_EQ(rows[2].at_label, "");
  // A reply is answered through its thread, not itself.
  m->reply("r1");
  EXPECT_FALSE(m->replying());
}

}  // namespace
}  // namespace ostravane_app
