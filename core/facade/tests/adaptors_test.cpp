// The adaptors over the host's callback objects, with recording fakes: what
// the host is asked, what comes back, and what a failing host does to the
// task it was called from.

#include "ostravane_core/adaptors.hpp"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "ostravane_ffi/error.hpp"
#include "ostravane_runtime/runtime.hpp"
#include "ostravane_types/json.hpp"

namespace ostravane_core {
namespace {

using testing::RecordingChatListener;
using testing::RecordingHostDelegate;
using testing::RecordingTokenStore;
namespace model = ostravane_types::model;
namespace json = ostravane_types::json;

// These ids are parsed with from_str and also expected back as plain text at the host. Parse
// results are dereferenced unchecked, so an edited id must still parse.
const std::string kSpace = "spc_01HZY3J5W6KQ9X8M2N4P7R0S01";
const std::string kNode = "nod_01HZY3J5W6KQ9X8M2N4P7R0S03";
const std::string kUser = "usr_01HZY3J5W6KQ9X8M2N4P7R0S05";
const std::string kDevice = "dev_01HZY3J5W6KQ9X8M2N4P7R0S06";

// Builds an equal value on every call, so a test can compare what was loaded with a fresh copy
// instead of sharing one.
StoredTokens sample_tokens() {
  return StoredTokens{.access_token = "access-secret",
                      .refresh_token = "refresh-secret",
                      .access_expires_at = 1'900'000'000,
                      .user = model::User{.id = *id::UserId::from_str(kUser),
                                          .email = "ada@example.com",
                                          .display_name = "Ada",
                                          .kind = model::UserKind::human},
                      .device_id = *id::DeviceId::from_str(kDevice)};
}

TEST(TokensAdaptor, LoadsOneValueFollowedOnlyByBlanksAndLeavesAnythingElseStored) {
  const std::string text = json::to_text(sample_tokens());
  struct Case {
    std::string name;
    std::optional<std::string> stored;
    bool loads;
  };
  // A value may have blanks on either side, but any other byte after it makes the whole text
  // unusable, even when the first value is complete. The NUL is built as a std::string of length
  // one because appending a "\0" literal would add nothing.
  const Case cases[] = {
      {"the value alone", text, true},
      {"a line feed after it", text + "\n", true},
      {"every blank after it", text + " \t\r\n ", true},
      {"blanks before it", "\n " + text, true},
      {"other text after it", text + "x", false},
      {"a second value after it", text + " {}", false},
      {"a NUL after it", text + std::string(1, '\0'), false},
      {"no StoredTokens", R"({"access_token":"a"})", false},
      {"empty text", "", false},
      {"nothing stored", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = std::make_shared<RecordingTokenStore>(c.stored);
    Tokens tokens(host);
    auto loaded = tokens.load();
    if (c.loads) {
      // An empty result compares unequal to the value, so a failed load is reported here without
      // being dereferenced.
      EXPECT_EQ(loaded, sample_tokens());
    } else {
      EXPECT_FALSE(loaded.has_value());
    }
    // Whatever it read, the host's value stays as it was: only loads.
    EXPECT_FALSE(tokens.load().has_value() != c.loads);
    // One call comes from the load above and one from the load inside the previous check. Both
    // reach the host, so the adaptor keeps no copy of its own, and neither triggers a save.
    EXPECT_EQ(host->calls(), (std::vector<std::string>{"load", "load"}));
    EXPECT_EQ(host->value(), c.stored);
  }
}

TEST(TokensAdaptor, SavesJsonOrNoneAndSaysWhenNothingCouldBeStored) {
  auto host = std::make_shared<RecordingTokenStore>();
  Tokens tokens(host);

  EXPECT_TRUE(tokens.store(sample_tokens()));
  // Stops the test if nothing was stored, since the next line dereferences the value.
  ASSERT_TRUE(host->value());
  EXPECT_EQ(json::read<StoredTokens>(*host->value()), sample_tokens());

  tokens.save(std::nullopt);
  EXPECT_EQ(host->calls().back(), "save none");
  EXPECT_FALSE(host->value());

  // Text that is not UTF-8 cannot be written as JSON: the host forgets its
  // value instead of keeping an older session.
  tokens.save(sample_tokens());
  auto broken = sample_tokens();
  // The byte 0xff cannot occur in UTF-8, so this single field makes the whole value unwritable.
  broken.user.display_name = "Ada \xff";
  EXPECT_FALSE(tokens.store(broken));
  // The failed store still reaches the host, as a save of nothing. Without that call the tokens
  // saved just before would remain and be loaded later.
  EXPECT_EQ(host->calls().back(), "save none");
  EXPECT_FALSE(host->value());
  // Four writes give four calls: the first store, the save of none, the second save and the broken
  // store. Nothing is retried or sent twice.
  EXPECT_EQ(host->calls().size(), 4u);
}

TEST(DelegateAdaptor, PassesIdsAsTextInTheHostsArgumentOrder) {
  auto host = std::make_shared<RecordingHostDelegate>();
  Delegate delegate(host);
  const auto space = *id::SpaceId::from_str(kSpace);
  const auto node = *id::NodeId::from_str(kNode);

  delegate.space_changed(space);
  // The two numbers differ so that swapping them would show in the recorded text.
  delegate.transfer_progress(node, 5, 9);
  delegate.signed_out();
  delegate.spaces_changed();
  delegate.presence_changed(space, node);
  delegate.shelf_changed(space);
  // Comparing the whole list checks the order of the calls as well as their arguments, and that no
  // method calls the host twice.
  EXPECT_EQ(host->calls(), (std::vector<std::string>{
                               "space_changed " + kSpace,
                               "transfer_progress " + kNode + " 5 9",
                               "signed_out",
                               "spaces_changed",
                               "presence_changed " + kSpace + " " + kNode,
                               "shelf_changed " + kSpace,
                           }));

  // The two version ids differ only in their ending, 04 against 07, so exchanging yours and the
  // new one fails the comparison below. The user is an agent here so that is_agent has to come out
  // true.
  model::SupersedeInfo info{
      .space_id = space,
      .node_id = node,
      .name = "cut.mov",
      .your_version_id = *id::VersionId::from_str("ver_01HZY3J5W6KQ9X8M2N4P7R0S04"),
      .new_version_id = *id::VersionId::from_str("ver_01HZY3J5W6KQ9X8M2N4P7R0S07"),
      .by = model::User{.id = *id::UserId::from_str(kUser),
                        .email = "bot@example.com",
                        .display_name = "Cutter",
                        .kind = model::UserKind::agent}};
  delegate.content_superseded(info);
  ASSERT_EQ(host->superseded().size(), 1u);
  EXPECT_EQ(host->superseded()[0],
            (ostravane_ffi::FfiSupersede{.space_id = kSpace,
                                         .node_id = kNode,
                                         .name = "cut.mov",
                                         .your_version_id = "ver_01HZY3J5W6KQ9X8M2N4P7R0S04",
                                         .new_version_id = "ver_01HZY3J5W6KQ9X8M2N4P7R0S07",
                                         .by = {.id = kUser,
                                                .email = "bot@example.com",
                                                .display_name = "Cutter",
                                                .is_agent = true}}));
}

// The fault's text for each way a host can fail, per adaptor.
TEST(HostFaults, FailuresBecomeOurFaultWithTheTextOfTheirAdaptor) {
  // The quotation marks in the text are there to show whether an adaptor escapes them or passes
  // them on as they are.
  auto unexpected = [] { throw std::runtime_error("keychain \"locked\""); };
  auto declared = [] {
    throw ostravane_ffi::FfiError(ostravane_ffi::FfiError::Case::Other, "declared");
  };
  // Turns the outcome into text so that one comparison checks both the exception type and its
  // message. CallbackFault must be caught before the catch-all, or its message would be lost.
  auto fault_of = [](auto&& call) -> std::string {
    try {
      call();
    } catch (const CallbackFault& f) {
      return f.what();
    } catch (...) {
      return "another exception";
    }
    return "no fault";
  };
  // The store and delegate adaptors put the host's text in quotes and escape the quotes inside it,
  // so keychain "locked" arrives as "keychain \"locked\"" behind the fixed prefix.
  const std::string described =
      "Callback interface failure: the host's method failed: \"keychain \\\"locked\\\"\"";

  // The store holds a loadable value, so a fault from load can only come from the failing host and
  // not from the text.
  auto store = std::make_shared<RecordingTokenStore>(json::to_text(sample_tokens()));
  Tokens tokens(store);
  store->fail_with(unexpected);
  EXPECT_EQ(fault_of([&] { (void)tokens.load(); }), described);
  EXPECT_EQ(fault_of([&] { tokens.save(std::nullopt); }), described);
  // An FfiError is treated differently from other exceptions: the fault then carries
  // kUnexpectedError, not the described form.
  store->fail_with(declared);
  EXPECT_EQ(fault_of([&] { (void)tokens.load(); }), kUnexpectedError);

  auto host = std::make_shared<RecordingHostDelegate>();
  Delegate delegate(host);
  host->fail_with(unexpected);
  EXPECT_EQ(fault_of([&] { delegate.signed_out(); }), described);
  host->fail_with(declared);
  EXPECT_EQ(fault_of([&] { delegate.spaces_changed(); }), kUnexpectedError);

  // The chat listener's fault carries the host's own text.
  auto listener_host = std::make_shared<RecordingChatListener>();
  // This fake fails only for the event named here, while fail_with on the other two applies to
  // whichever method is called next.
  listener_host->fail_on = "text";
  listener_host->failure = unexpected;
  ChatListener listener(listener_host);
  // Same exception as above, yet with no prefix, no added quotes and no escaping.
  EXPECT_EQ(fault_of([&] { listener.on_event("text", "{}"); }), "keychain \"locked\"");
  listener_host->failure = declared;
  EXPECT_EQ(fault_of([&] { listener.on_event("text", "{}"); }), kUnexpectedError);
}

// Taking the pointer by value gives the coroutine frame its own share of the adaptor while the
// body runs. A fault thrown by on_event leaves the body at that line, so later events and the
// co_return are skipped.
boost::asio::awaitable<ostravane_types::Result<int>> stream_turn(std::shared_ptr<ChatListener> l) {
  l->on_event("text", "{\"n\":1}");
  l->on_event("tool_call", "{\"n\":2}");
  l->on_event("done", "{}");
  co_return 3;
}

boost::asio::awaitable<ostravane_types::Result<int>> raise_event(std::shared_ptr<Delegate> d) {
  d->space_changed(*id::SpaceId::from_str(kSpace));
  co_return 1;
}

TEST(HostFaults, AFailingCallbackEndsTheTaskItRanIn) {
  ostravane_runtime::Runtime rt;

  auto listener_host = std::make_shared<RecordingChatListener>();
  listener_host->fail_on = "tool_call";
  listener_host->failure = [] { throw std::runtime_error("listener gone"); };
  // The exception does not escape block_on. It comes back as the error of the result, with "task
  // failed: " put before the fault's own text.
  auto turn = rt.block_on(stream_turn(std::make_shared<ChatListener>(listener_host)));
  ASSERT_FALSE(turn);
  EXPECT_EQ(turn.error().to_string(), "task failed: listener gone");
  // Delivered events stay delivered; nothing follows the failing one.
  EXPECT_EQ(listener_host->events(),
            (std::vector<std::string>{"text {\"n\":1}", "tool_call {\"n\":2}"}));

  auto host = std::make_shared<RecordingHostDelegate>();
  // The same path through the delegate adaptor, whose longer text ends up nested behind the task's
  // prefix.
  host->fail_with([] { throw std::runtime_error("gone"); });
  auto raised = rt.block_on(raise_event(std::make_shared<Delegate>(host)));
  ASSERT_FALSE(raised);
  EXPECT_EQ(raised.error().to_string(),
            "task failed: Callback interface failure: the host's method failed: \"gone\"");
}

}  // namespace
}  // namespace ostravane_core
