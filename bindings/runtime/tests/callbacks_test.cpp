// Callback objects: the slots the core calls the host's objects through,
// the wrappers over the core's own objects, and the converters between them.
#include "ostravane_bindings/callbacks.hpp"

#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "fake_core.hpp"
#include "ostravane_bindings/calls.hpp"
#include "ostravane_bindings/check.hpp"
#include "ostravane_bindings/converters.hpp"

namespace ostravane_bindings::testing {
namespace {

using Case = InternalError::Case;

// A host delegate that writes down each call as one line of text, so tests can compare both the
// order and the lifted arguments.
struct Delegate final : FfiDelegate {
  std::vector<std::string> calls;
  bool throws = false;
  void note(std::string s) {
    // Thrown before the line is added, so a failing call leaves no trace in calls.
    if (throws) throw std::runtime_error("the delegate broke");
    calls.push_back(std::move(s));
  }
  void space_changed(std::string_view s) override { note("space_changed " + std::string(s)); }
  void content_superseded(const FfiSupersede& i) override { note("superseded " + i.name); }
  void transfer_progress(std::string_view n, std::uint64_t d, std::uint64_t t) override {
    note("progress " + std::string(n) + " " + std::to_string(d) + "/" + std::to_string(t));
  }
  void signed_out() override { note("signed_out"); }
  void spaces_changed() override { note("spaces_changed"); }
  void presence_changed(std::string_view s, std::string_view n) override {
    note("presence " + std::string(s) + " " + std::string(n));
  }
  void shelf_changed(std::string_view s) override { note("shelf " + std::string(s)); }
};

// A host token store whose load answers with value while save only appends to saved. The two are
// independent, so saving does not change what is loaded next.
struct Store final : FfiTokenStore {
  std::optional<std::string> value;
  std::vector<std::optional<std::string>> saved;
  std::optional<std::string> load() override { return value; }
  void save(std::optional<std::string_view> v) override {
    // Copies the view into a string of its own, because the text need not outlive the call. Absent
    // is kept as nullopt, distinct from an empty text.
    saved.emplace_back(v ? std::optional<std::string>(*v) : std::nullopt);
  }
};

// Takes the error buffer out of the status, so a check that no buffers are live has to come after
// this call.
std::string status_text(CallStatus& st) {
  auto bytes = take(st.errorBuf);
  return std::string(bytes.begin(), bytes.end());
}

class Slots : public BindingsTest {
 protected:
  const CallbackTableFfiDelegate& d = callbackTableFfiDelegate();
  const CallbackTableFfiTokenStore& t = callbackTableFfiTokenStore();
};

TEST_F(Slots, MethodSlotsLiftTheirArgumentsAndCallTheObject) {
  auto delegate = std::make_shared<Delegate>();
  // Lowering a host object enters it in the handle map and yields an odd handle, which is how it
  // is told apart from the core's own even ones.
  const auto h = FfiConverterTypeFfiDelegate::lower(delegate);
  EXPECT_EQ(h % 2, 1U);

  CallStatus st = fresh_status();
  d.space_changed(h, core_buffer("spc_1"), nullptr, &st);
  d.transfer_progress(h, core_buffer("nod_1"), 0, 0, nullptr, &st);
  d.presence_changed(h, core_buffer("spc_1"), core_buffer("nod_2"), nullptr, &st);
  FfiSupersede info{.name = "a.txt"};
  d.content_superseded(h, Converter<FfiSupersede>::lower(info), nullptr, &st);
  d.signed_out(h, nullptr, &st);
  EXPECT_EQ(st.code, CALL_SUCCESS);
  EXPECT_EQ(delegate->calls,
            (std::vector<std::string>{"space_changed spc_1", "progress nod_1 0/0",
                                      "presence spc_1 nod_2", "superseded a.txt", "signed_out"}));
  // Removes the entry. The map outlives the test and would otherwise keep the delegate alive.
  d.free(h);
}

TEST_F(Slots, FailuresAreCode2WithTheErrorsNameAndTheObjectIsNotCalled) {
  auto delegate = std::make_shared<Delegate>();
  auto store = std::make_shared<Store>();
  const auto dh = FfiConverterTypeFfiDelegate::lower(delegate);
  const auto sh = FfiConverterTypeFfiTokenStore::lower(store);
  struct Case_ {
    const char* name;
    std::function<void(CallStatus*)> call;
    std::string text;
  };
  Bytes cut;  // a supersede notice cut short in its first text
  text(cut, "spc_1");
  // The text now announces five bytes and holds four, so reading it runs past the end of the
  // buffer.
  cut.resize(cut.size() - 1);
  const Case_ cases[] = {
      {"stale handle",
       [&](CallStatus* st) {
         // Handles go up in steps of 2, so dh + 2 is well formed but has not been given out. Both
         // text buffers must be released even though no object is found.
         d.presence_changed(dh + 2, core_buffer("a"), core_buffer("b"), nullptr, st);
       },
       "unexpectedStaleHandle"},
      {"stale token store", [&](CallStatus* st) { t.save(sh + 2, core_buffer({1}), nullptr, st); },
       "unexpectedStaleHandle"},
      {"bad save tag", [&](CallStatus* st) { t.save(sh, core_buffer({2}), nullptr, st); },
       "unexpectedOptionalTag"},
      {"record cut short",
       [&](CallStatus* st) { d.content_superseded(dh, core_buffer(cut), nullptr, st); },
       "bufferOverflow"},
      {"trailing byte after the optional",
       [&](CallStatus* st) {
         // The first 0 is a complete absent optional and the second is left over. The store must
         // not be called even though the value itself could be read.
         t.save(sh, core_buffer({0, 0}), nullptr, st);
       },
       "incompleteData"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallStatus st = fresh_status();
    c.call(&st);
    EXPECT_EQ(st.code, CALL_UNEXPECTED_ERROR);
    EXPECT_EQ(status_text(st), c.text);
    EXPECT_EQ(live_buffers(), 0U);  // every argument buffer was given back
  }
  EXPECT_TRUE(delegate->calls.empty());
  EXPECT_TRUE(store->saved.empty());

  // A host object that throws: code 2 with its text, nothing thrown into the core.
  delegate->throws = true;
  CallStatus st = fresh_status();
  d.shelf_changed(dh, core_buffer("spc_1"), nullptr, &st);
  EXPECT_EQ(st.code, CALL_UNEXPECTED_ERROR);
  EXPECT_EQ(status_text(st), "the delegate broke");
  d.free(dh);
  t.free(sh);
}

TEST_F(Slots, LoadLowersTheStoredTextOrNothingAndSaveLiftsIt) {
  auto store = std::make_shared<Store>();
  const auto h = FfiConverterTypeFfiTokenStore::lower(store);
  CallStatus st = fresh_status();
  ByteBuffer out{};
  t.load(h, &out, &st);
  // An absent text is the tag 0 alone. With "ab" stored, the buffer is tag 1, the length 2 in four
  // big-endian bytes, and the two letters.
  EXPECT_EQ(take(out), Bytes{0});
  store->value = "ab";
  t.load(h, &out, &st);
  EXPECT_EQ(take(out), (Bytes{1, 0, 0, 0, 2, 'a', 'b'}));
  t.save(h, Converter<std::optional<std::string>>::lower(std::string("tok")), nullptr, &st);
  t.save(h, core_buffer({0}), nullptr, &st);
  EXPECT_EQ(st.code, CALL_SUCCESS);
  EXPECT_EQ(store->saved,
            (std::vector<std::optional<std::string>>{std::string("tok"), std::nullopt}));
  t.free(h);
}

TEST_F(Slots, FreeAndCloneKeepOneEntryPerHandle) {
  auto store = std::make_shared<Store>();
  auto& map = callbackHandleMap<FfiTokenStore>();
  const auto size = map.size();
  const auto h = FfiConverterTypeFfiTokenStore::lower(store);
  const auto h2 = t.clone(h);
  // A clone is a second entry for the same object under the next odd number, so each of the two
  // handles has to be freed separately.
  EXPECT_EQ(h2, h + 2);
  t.free(h);
  // One count is the local pointer and the other the entry under h2. The entry under h has let go
  // of its own.
  EXPECT_EQ(store.use_count(), 2);  // still reachable under the clone
  CallStatus st = fresh_status();
  ByteBuffer out{};
  t.load(h2, &out, &st);
  EXPECT_EQ(take(out), Bytes{0});

  ::testing::internal::CaptureStdout();
  t.free(h);  // missing: one line, nothing else changes
  EXPECT_EQ(
      ::testing::internal::GetCapturedStdout(),
      "FfiTokenStore: the handle " + std::to_string(h) + " was missing when it was to be freed\n");
  // The failed free removed nothing: h2's entry is still there.
  EXPECT_EQ(map.size(), size + 1);
  t.free(h2);
  EXPECT_EQ(store.use_count(), 1);
  EXPECT_EQ(map.size(), size);
  // Unlike a free, cloning a missing handle ends the process, as there is no handle to return. The
  // death test runs it in a child process, so this one goes on.
  EXPECT_DEATH(t.clone(h2),
               "FfiTokenStore: the handle [0-9]+ was missing when it was to be cloned");
}

class CallbackObjects : public BindingsTest {};

TEST_F(CallbackObjects, LiftingAnEvenHandleMakesAWrapperAndAnOddOneSpendsTheEntry) {
  auto& map = callbackHandleMap<FfiDelegate>();
  const auto size = map.size();
  const std::uint64_t core_handle = fake_object();
  {
    // The inner scope ends the wrapper's life before the reference count is checked below.
    auto lifted = FfiConverterTypeFfiDelegate::lift(core_handle);
    ASSERT_TRUE(lifted.has_value());
    auto* wrapper = dynamic_cast<FfiDelegateImpl*>(lifted->get());
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->handle(), core_handle);
    EXPECT_EQ(map.size(), size);

    // Lowering the wrapper gives the core's clone, and the map is not touched.
    const auto lowered = FfiConverterTypeFfiDelegate::lower(*lifted);
    EXPECT_EQ(lowered, core_handle);
    // One reference belongs to the wrapper and one to the lowered clone. The fake core counts
    // references under the same number, which is why both handles are equal.
    EXPECT_EQ(refs_of(core_handle), 2);
    EXPECT_EQ(map.size(), size);
    CallStatus st = fresh_status();
    // The lowered clone belongs to whoever receives it, so the test frees it here in the core's
    // place.
    entries().ostravane_ffi_fn_free_ffidelegate(lowered, &st);
  }
  EXPECT_EQ(refs_of(core_handle), 0);  // the wrapper freed its handle once

  auto delegate = std::make_shared<Delegate>();
  const auto h = FfiConverterTypeFfiDelegate::lower(delegate);
  // Lifting an odd handle returns the very object that was lowered and removes its entry, so a
  // second lift of the same handle is stale.
  EXPECT_EQ(*FfiConverterTypeFfiDelegate::lift(h), delegate);
  EXPECT_EQ(FfiConverterTypeFfiDelegate::lift(h).error(),
            InternalError(Case::unexpectedStaleHandle));
  EXPECT_EQ(map.size(), size);
}

TEST_F(CallbackObjects, EachMapCountsForItself) {
  auto d1 = FfiConverterTypeFfiDelegate::lower(std::make_shared<Delegate>());
  auto s1 = FfiConverterTypeFfiTokenStore::lower(std::make_shared<Store>());
  auto d2 = FfiConverterTypeFfiDelegate::lower(std::make_shared<Delegate>());
  auto s2 = FfiConverterTypeFfiTokenStore::lower(std::make_shared<Store>());
  // The two kinds are lowered in turn. With one shared counter d2 would be d1 + 4 and not d1 + 2.
  EXPECT_EQ(d2, d1 + 2);
  EXPECT_EQ(s2, s1 + 2);
  for (auto h : {d1, d2}) callbackTableFfiDelegate().free(h);
  for (auto h : {s1, s2}) callbackTableFfiTokenStore().free(h);
}

TEST_F(CallbackObjects, WrappersCallTheCoresMethodEntriesWithAClone) {
  const std::uint64_t dh = fake_object();
  const std::uint64_t sh = fake_object();
  const std::uint64_t lh = fake_object();
  ensureOstravaneFfiInitialized();  // its reads are not this test's
  // Clears the record after initialization, so the list compared at the end starts with the
  // wrappers' own calls.
  clear_fake_calls();
  {
    auto delegate = FfiDelegateImpl::adopt(dh);
    delegate->space_changed("spc_1");
    delegate->transfer_progress("nod_1", 3, 9);
    delegate->presence_changed("spc_1", "nod_1");
    delegate->spaces_changed();
    auto store = FfiTokenStoreImpl::adopt(sh);
    // Sets the buffer the fake core hands out on load, in the same form as above: tag, length,
    // text.
    set_fake_load({1, 0, 0, 0, 2, 'a', 'b'});
    EXPECT_EQ(store->load(), "ab");
    set_fake_load({0});
    EXPECT_EQ(store->load(), std::nullopt);
    // Recorded below as 1,0,0,0,1,116: the tag, the length 1 in four bytes, and the code of the
    // letter t.
    store->save("t");
    store->save(std::nullopt);
    FfiChatListenerImpl::adopt(lh)->on_event("delta", "{}");
    // The one reference left is the wrapper's own. A clone that was not consumed would raise the
    // count.
    EXPECT_EQ(refs_of(dh), 1);  // each call consumed its own clone
  }
  EXPECT_EQ(fake_calls(), (std::vector<std::string>{
                              "space_changed spc_1", "transfer_progress nod_1 3/9",
                              "presence_changed spc_1 nod_1", "spaces_changed", "load", "load",
                              "save 1,0,0,0,1,116,", "save 0,", "on_event delta {}"}));
}

}  // namespace
}  // namespace ostravane_bindings::testing
