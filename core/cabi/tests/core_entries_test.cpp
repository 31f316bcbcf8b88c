// The core object's entries as a host calls them: arguments lifted or
// refused, statuses, handles and their references, the host's callback
// tables, checksums and the two free functions. C functions in host.cpp
// play the host's tables; the service double runs on loopback.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "buffers.hpp"
#include "frame.hpp"
#include "host.hpp"
#include "objects.hpp"
#include "ostravane_apiclient/token_store.hpp"
#include "ostravane_ffi.h"
#include "ostravane_ffi/records.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_types/json.hpp"

extern "C" {
// These three read the values as compiled C sees them through the header. The index into the
// checksums has to follow the order of the OSTRAVANE_FFI_BUILT_CHECKED list, since the checksum
// test compares the two sides position by position.
std::size_t cabi_test_c_checksum_count(void);
std::uint16_t cabi_test_c_checksum(std::size_t i);
std::uint32_t cabi_test_c_contract_version(void);
}

namespace {

using namespace cabi_test;
using ostravane_cabi::live_buffers;
using ostravane_ffi::FfiTransferSettings;
using ostravane_ffi::FfiUser;
using ostravane_testing::ApiRoutes;
using ostravane_testing::eventually;
using ostravane_testing::ServiceDouble;
using ostravane_testing::TempDir;

// Gives a case a reset host, registered callback tables, a service double and one core built in a
// temporary directory. The fixture owns one reference to that core, in `core`. A case that frees
// it must set `core` to 0, or TearDown would free it a second time and stop the process.
class CoreEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host is reset before the tables go in and the core is made, so nothing an earlier case
    // scripted reaches this core's callbacks. The members `tokens` and `delegate` are already
    // drawn by now, as they are initialised when the fixture is constructed.
    host().reset();
    register_tables();
    core = make((tmp / "data").string());
    ASSERT_NE(core, 0u);
  }
  void TearDown() override {
    // A case may have left through a failed assertion while a table was unset. The tables go back
    // first, because the core's last free needs them to return the two host handles.
    register_tables();
    if (core != 0) free_core(core);
  }

  // Builds a core on the service double and returns its handle, or 0 when the constructor fails.
  // Handles left out fall back to the fixture's own; a case that counts frees passes fresh ones,
  // so the fixture's core can't disturb the count. Without a status the failure shows only as the
  // 0.
  std::uint64_t make(const std::string& dir, std::optional<std::uint64_t> tokens_handle = {},
                     std::optional<std::uint64_t> delegate_handle = {},
                     CallStatus* status = nullptr) {
    CallStatus own = fresh();
    CallStatus* st = status ? status : &own;
    return ostravane_ffi_fn_constructor_ostravanecore_new(buf(service.base_url()), buf(dir),
                                                          tokens_handle.value_or(tokens),
                                                          delegate_handle.value_or(delegate), st);
  }
  // An entry consumes the handle it is given, so calls on the core pass a clone and keep `core`
  // for the fixture. Passing `core` itself to a method would spend the fixture's reference and
  // leave TearDown with a dead handle.
  std::uint64_t clone() {
    CallStatus st = fresh();
    return ostravane_ffi_fn_clone_ostravanecore(core, &st);
  }
  // Static and given its handle, so it serves the further cores some cases build as well as the
  // fixture's. It gives up one reference; the object goes only when that was the last.
  static void free_core(std::uint64_t handle) {
    CallStatus st = fresh();
    ostravane_ffi_fn_free_ostravanecore(handle, &st);
  }

  std::uint64_t cache_limit() {
    CallStatus st = fresh();
    return ostravane_ffi_fn_method_ostravanecore_cache_limit_bytes(clone(), &st);
  }
  bool sharing() {
    CallStatus st = fresh();
    // A boolean crosses the boundary as a small integer, 1 for true and 0 for false.
    return ostravane_ffi_fn_method_ostravanecore_share_presence(clone(), &st) == 1;
  }
  // The core object's references: the host's own alone once a call is over.
  std::uint64_t references() const {
    // Reads the count straight from the object's block, with no entry in between, so the reading
    // itself takes no reference. The core must still be alive: after the last free this would read
    // memory that is gone.
    return ostravane_cabi::block_of<ostravane_core::OstravaneCore>(core)->count.load();
  }
  FfiTransferSettings settings() {
    CallStatus st = fresh();
    // The record comes back encoded in a buffer. take_value decodes it and gives the buffer back,
    // which the live buffer counts in the cases below rely on.
    return take_value<FfiTransferSettings>(
        ostravane_ffi_fn_method_ostravanecore_transfer_settings(clone(), &st));
  }

  // Handles of this case alone: the core of an earlier case may give its
  // own back late, from a worker.
  const std::uint64_t tokens = fresh_host_handle();
  const std::uint64_t delegate = fresh_host_handle();
  ServiceDouble service;
  // Declared after the service because it is built on it; members are initialised in the order
  // they are declared.
  ApiRoutes routes{service};
  TempDir tmp{"ostravane-cabi"};
  // 0 stands for no core, both before SetUp has made one and after a case has freed it.
  std::uint64_t core = 0;
};

// Reads three settings first, runs the bad calls, then reads the settings again. Between the two,
// each call must fail with code 2 and a message naming the argument or the broken buffer, release
// its buffers and use up its clone.
TEST_F(CoreEntries, AnArgumentThatCannotBeReadFailsNamedChangesNothingAndLeavesNoBuffer) {
  const std::uint64_t limit = cache_limit();
  const bool shared = sharing();
  const FfiTransferSettings transfer = settings();
  // Only lends its address to the malformed buffer below. It is a local, so the library must
  // refuse that buffer without freeing what it points at.
  std::uint8_t byte = 0;

  using Call = std::function<void(CallStatus*)>;
  struct Case {
    std::string name;
    Call call;
    std::string message;
  } cases[] = {
      {"bytes cut short",
       [&](CallStatus* st) {
         // Tag 1 promises a value, here an integer of eight bytes. Three bytes follow the tag,
         // hence 3 < 8 in the message.
         ostravane_ffi_fn_method_ostravanecore_set_cache_limit(clone(), buf({1, 0, 0, 0}), st);
       },
       "Failed to convert arg 'bytes':\nnot enough bytes remaining in buffer (3 < 8)"},
      {"bytes with a bad tag",
       [&](CallStatus* st) {
         // An optional starts with tag 0 for none or 1 for a value; 2 is neither.
         ostravane_ffi_fn_method_ostravanecore_set_cache_limit(clone(), buf({2}), st);
       },
       "Failed to convert arg 'bytes':\nunexpected tag byte for Option"},
      {"boolean out of range",
       [&](CallStatus* st) {
         // The parameter is a whole integer, so a host can pass more than 0 and 1. Other values
         // are refused and not taken as true.
         ostravane_ffi_fn_method_ostravanecore_set_share_presence(clone(), 2, st);
       },
       "Failed to convert arg 'on':\nunexpected byte for Boolean"},
      {"negative boolean",
       [&](CallStatus* st) {
         ostravane_ffi_fn_method_ostravanecore_set_share_presence(clone(), -1, st);
       },
       "Failed to convert arg 'on':\nunexpected byte for Boolean"},
      {"settings with a surplus byte",
       [&](CallStatus* st) {
         // Starts from a correct encoding, so the added byte is the one thing wrong. Reading the
         // record succeeds and leaves that byte over, which is the count of 1 in the message.
         std::vector<std::uint8_t> bytes = *ostravane_ffi::wire::lower(
             FfiTransferSettings{.upload_limit = 9, .download_limit = 9, .uploads_paused = true});
         bytes.push_back(0);
         ostravane_ffi_fn_method_ostravanecore_set_transfer_settings(
             clone(), buf(std::span<const std::uint8_t>(bytes)), st);
       },
       "Failed to convert arg 'settings':\njunk data left in buffer after lifting (count: 1)"},
      {"settings with a boolean of 2",
       [&](CallStatus* st) {
         // Sixteen zero bytes fill the two limits of eight bytes each, so the 2 that follows is
         // read as uploads_paused.
         std::vector<std::uint8_t> bytes(16, 0);
         bytes.push_back(2);
         ostravane_ffi_fn_method_ostravanecore_set_transfer_settings(
             clone(), buf(std::span<const std::uint8_t>(bytes)), st);
       },
       "Failed to convert arg 'settings':\nunexpected byte for Boolean"},
      {"first optional of search_local bad, second not read",
       [&](CallStatus* st) {
         // The arguments are read in order and the first bad one ends the call. The last buffer
         // holds a good optional, the text "x", that is never read; it still has to be released,
         // which the live buffer count checks.
         ostravane_ffi_fn_method_ostravanecore_search_local(clone(), buf("q"), buf({2}),
                                                            buf({1, 0, 0, 0, 1, 'x'}), 10, st);
       },
       "Failed to convert arg 'space_id':\nunexpected tag byte for Option"},
      {"second optional of search_local bad",
       [&](CallStatus* st) {
         // The same good optional now stands first and reads as "x", so the error must name `kind`
         // and not `space_id`.
         ostravane_ffi_fn_method_ostravanecore_search_local(
             clone(), buf("q"), buf({1, 0, 0, 0, 1, 'x'}), buf({2}), 10, st);
       },
       "Failed to convert arg 'kind':\nunexpected tag byte for Option"},
      {"text length cut short",
       [&](CallStatus* st) {
         // After the tag comes a length in four bytes, highest first: 0, 0, 0, 5. Two characters
         // remain, hence 2 < 5.
         ostravane_ffi_fn_method_ostravanecore_search_local(
             clone(), buf("q"), buf({1, 0, 0, 0, 5, 'a', 'b'}), buf({0}), 10, st);
       },
       "Failed to convert arg 'space_id':\nnot enough bytes remaining in buffer (2 < 5)"},
      {"negative text length",
       [&](CallStatus* st) {
         // Four bytes of 0xFF are -1 as a signed length. It must be refused before it is taken for
         // a size of about four thousand million bytes.
         ostravane_ffi_fn_method_ostravanecore_search_local(
             clone(), buf("q"), buf({0}), buf({1, 0xFF, 0xFF, 0xFF, 0xFF}), 10, st);
       },
       "Failed to convert arg 'kind':\nout of range integral type conversion attempted"},
      {"text that is not UTF-8",
       [&](CallStatus* st) {
         // The length of 2 is right, so reading gets as far as the characters. 'a' at index 0 is
         // valid and 0xFF at index 1 can't start a character, which gives the index in the
         // message.
         ostravane_ffi_fn_method_ostravanecore_search_local(
             clone(), buf("q"), buf({1, 0, 0, 0, 2, 'a', 0xFF}), buf({0}), 10, st);
       },
       "Failed to convert arg 'space_id':\ninvalid utf-8 sequence of 1 bytes from index 1"},
      {"presence anchor with a bad tag",
       [&](CallStatus* st) {
         ostravane_ffi_fn_method_ostravanecore_changes_since(clone(), buf("spc_x"), 0, buf({3}),
                                                             st);
       },
       "Failed to convert arg 'presence_anchor':\nunexpected tag byte for Option"},
      {"an empty buffer for an optional",
       [&](CallStatus* st) {
         // An optional needs at least its tag byte, so an empty buffer is an error and doesn't
         // mean none: 0 < 1.
         ostravane_ffi_fn_method_ostravanecore_set_cache_limit(clone(), buf(""), st);
       },
       "Failed to convert arg 'bytes':\nnot enough bytes remaining in buffer (0 < 1)"},
      // A buffer breaking the invariants is the caller's fault, named as such;
      // the call's other buffers are released all the same.
      {"a buffer whose length is above its capacity",
       [&](CallStatus* st) {
         // Capacity 1 with length 2. The fault lies in the buffer itself and is found before its
         // content is read, so the message has no argument name.
         ostravane_ffi_fn_method_ostravanecore_search_local(
             clone(), buf("q"), ByteBuffer{1, 2, &byte}, buf({0}), 10, st);
       },
       "buffer length is above its capacity"},
  };
  // Taken once, before the first case, so a buffer leaked by one case would still show in the
  // cases after it. The cases build their buffers inside the call, so none of those are counted
  // here.
  const auto live = live_buffers();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallStatus st = fresh();
    c.call(&st);
    ASSERT_EQ(st.code, CALL_UNEXPECTED_ERROR);
    // The error text is itself a live buffer until take_text gives it back, so this must come
    // before the count on the next line.
    EXPECT_EQ(take_text(st.errorBuf), c.message);
    EXPECT_EQ(live_buffers(), live);
    // The clone counts as consumed although the operation never ran. A reference left over would
    // keep the core alive after the host's last free.
    EXPECT_EQ(references(), 1u);  // the host's own
  }
  // These three reads compare against the values from the top of the case: a refused argument must
  // not have been applied in part, as with the settings whose limits were readable and whose
  // boolean was not.
  EXPECT_EQ(cache_limit(), limit);
  EXPECT_EQ(sharing(), shared);
  EXPECT_EQ(settings(), transfer);
}

TEST_F(CoreEntries, ReadableArgumentsReachTheOperation) {
  CallStatus st = fresh();
  // Passes the opposite of the current value, so the call asks for a real change whatever the
  // default is.
  ostravane_ffi_fn_method_ostravanecore_set_share_presence(clone(), sharing() ? 0 : 1, &st);
  ASSERT_EQ(st.code, CALL_SUCCESS);
  const FfiTransferSettings wanted{
      .upload_limit = 1000, .download_limit = 2000, .uploads_paused = true};
  // `encoded` writes the record as a host would, so this goes through the lifting code and the
  // read below through the lowering code. Equal settings mean that both agree on the field order.
  ostravane_ffi_fn_method_ostravanecore_set_transfer_settings(clone(), encoded(wanted), &st);
  ASSERT_EQ(st.code, CALL_SUCCESS);
  EXPECT_EQ(settings(), wanted);
  // Encoded as tag 1 and then the number in eight bytes, the well-formed counterpart of the
  // cut-short case above.
  ostravane_ffi_fn_method_ostravanecore_set_cache_limit(
      clone(), encoded(std::optional<std::uint64_t>(12345)), &st);
  ASSERT_EQ(st.code, CALL_SUCCESS);
  EXPECT_EQ(cache_limit(), 12345u);

  // An optional string result, and none for a path nothing reads.
  auto state = take_value<std::optional<std::string>>(
      ostravane_ffi_fn_method_ostravanecore_upload_state_for_path(clone(), buf("/nowhere"), &st));
  EXPECT_EQ(state, std::nullopt);
  // Both filters are the single tag byte 0, so the search is not narrowed. A search with no hits
  // is a success with an empty list.
  auto hits = take_value<std::vector<ostravane_ffi::FfiSearchHit>>(
      ostravane_ffi_fn_method_ostravanecore_search_local(clone(), buf("x"), buf({0}), buf({0}), 5,
                                                         &st));
  EXPECT_TRUE(hits.empty());
  // One check covers the two calls above. A success doesn't write to the status, so an error from
  // the first would still stand here after the second.
  ASSERT_EQ(st.code, CALL_SUCCESS);
}

TEST_F(CoreEntries, StatusesTellSuccessDeclaredErrorsAndFaultsApart) {
  // Success leaves the caller's status byte for byte, a non-null empty
  // buffer included.
  std::uint8_t sentinel = 0;
  // Length and capacity are 0 but the pointer is not null. An entry that wrote a fresh empty
  // buffer on success would change the pointer, and the byte comparison would show it.
  CallStatus prepared{CALL_SUCCESS, ByteBuffer{0, 0, &sentinel}};
  CallStatus st = prepared;
  ostravane_ffi_fn_method_ostravanecore_set_share_presence(clone(), 1, &st);
  EXPECT_EQ(std::memcmp(&st, &prepared, sizeof st), 0);
  st = prepared;
  // 0 is a real answer here and also the value returned with an error just below. A caller can
  // tell them apart by the status alone.
  EXPECT_EQ(ostravane_ffi_fn_method_ostravanecore_anchor(
                clone(), buf(ostravane_testing::sample::kSpace), &st),
            0u);
  EXPECT_EQ(std::memcmp(&st, &prepared, sizeof st), 0);

  // A bad id is the declared error: code 1, Invalid, the zero value.
  st = fresh();
  // The returned 0 carries no meaning this time; the kind and the message travel in the status's
  // error buffer.
  EXPECT_EQ(ostravane_ffi_fn_method_ostravanecore_anchor(clone(), buf("nope"), &st), 0u);
  ASSERT_EQ(st.code, CALL_ERROR);
  Error e = take_error(st);
  EXPECT_EQ(e.kind, 6);
  EXPECT_NE(e.message.find("bad space id"), std::string::npos) << e.message;
  EXPECT_NE(e.message.find("nope"), std::string::npos) << e.message;

  st = fresh();
  // For an entry that returns a buffer, the zero value has a null pointer, so the host has no
  // result to release after an error.
  ByteBuffer none = ostravane_ffi_fn_method_ostravanecore_list_children(clone(), buf("spc_bad"),
                                                                        buf("nod_bad"), &st);
  ASSERT_EQ(st.code, CALL_ERROR);
  EXPECT_EQ(none.data, nullptr);
  EXPECT_EQ(take_error(st).kind, 6);

  // A fault with a formatted text reaches the host as that text.
  host().load = {.mode = LoadScript::Mode::Failure, .text = "unexpectedStaleHandle"};
  st = fresh();
  // current_user calls the host's load to find the session. The text that load fails with comes
  // back with a prefix that says where it arose.
  ByteBuffer user = ostravane_ffi_fn_method_ostravanecore_current_user(clone(), &st);
  ASSERT_EQ(st.code, CALL_UNEXPECTED_ERROR);
  EXPECT_EQ(user.data, nullptr);
  EXPECT_EQ(take_text(st.errorBuf), "Callback interface failure: unexpectedStaleHandle");
}

// `frame` runs an entry's body and keeps exceptions from crossing into the host, where a C caller
// could not handle them. A throw becomes code 2 and the zero value of the entry's return type.
TEST(Frame, AThrowThatIsNoExceptionIsUnknownPanicAndAnExceptionGivesItsText) {
  CallStatus st = fresh();
  // An int isn't derived from std::exception, so there is no text to pass on and the fixed one is
  // used.
  EXPECT_EQ(ostravane_cabi::frame<std::uint64_t>(&st, []() -> std::uint64_t { throw 42; }), 0u);
  ASSERT_EQ(st.code, CALL_UNEXPECTED_ERROR);
  EXPECT_EQ(take_text(st.errorBuf), "Unknown panic!");

  st = fresh();
  // The same path with a buffer as return type: the zero value is one with a null pointer, and the
  // text comes from what().
  ByteBuffer b = ostravane_cabi::frame<ByteBuffer>(
      &st, []() -> ByteBuffer { throw std::runtime_error("formatted 7 of 9"); });
  EXPECT_EQ(b.data, nullptr);
  ASSERT_EQ(st.code, CALL_UNEXPECTED_ERROR);
  EXPECT_EQ(take_text(st.errorBuf), "formatted 7 of 9");
}

// Each script decides what the host's load does when current_user calls it. A missing or
// unreadable session is an ordinary answer, success with no user; a load that fails or breaks the
// buffer format is a fault with code 2.
TEST_F(CoreEntries, CurrentUserReadsTheHostsLoadThroughItsStatus) {
  struct Case {
    std::string name;
    LoadScript script;
    std::int8_t code;
    std::string message;              // code 2
    std::optional<std::string> user;  // code 0: whether one is read
  } cases[] = {
      {"tokens", {.value = stored_session()}, 0, "", "the session's user"},
      {"nothing stored", {.value = std::nullopt}, 0, "", std::nullopt},
      {"text that is no session", {.value = "{oops"}, 0, "", std::nullopt},
      {"declared error",
       {.mode = LoadScript::Mode::DeclaredError},
       2,
       "Callback interface method returned unexpected error",
       std::nullopt},
      {"failure with a text",
       {.mode = LoadScript::Mode::Failure, .text = "unexpectedStaleHandle"},
       2,
       "Callback interface failure: unexpectedStaleHandle",
       std::nullopt},
      {"empty result buffer",
       {.mode = LoadScript::Mode::LeaveEmpty},
       2,
       "Callback interface failure: not enough bytes remaining in buffer (0 < 1)",
       std::nullopt},
      {"surplus byte",
       {.mode = LoadScript::Mode::RawBytes, .raw = {1, 0, 0, 0, 1, 'x', 0}},
       2,
       "Callback interface failure: junk data left in buffer after lifting (count: 1)",
       std::nullopt},
      // A result the host wrote before it failed goes back all the same.
      {"declared error after writing a result",
       {.mode = LoadScript::Mode::DeclaredError, .value = stored_session(), .result_too = true},
       2,
       "Callback interface method returned unexpected error",
       std::nullopt},
      {"failure after writing a result",
       {.mode = LoadScript::Mode::Failure, .value = "x", .text = "lost", .result_too = true},
       2,
       "Callback interface failure: lost",
       std::nullopt},
      {"failure with an error buffer that breaks the invariants",
       {.mode = LoadScript::Mode::Failure, .bad_error_buffer = true},
       2,
       "Callback interface failure: invalid error buffer (buffer length is above its capacity)",
       std::nullopt},
  };
  // The user the double's session names.
  auto expected =
      ostravane_types::json::read_value<ostravane_types::model::User>(ApiRoutes::user());
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Held only for the assignment. The block ends before the entry is called, because that call
      // leads back into the host's load on the same script.
      std::lock_guard lock(host().mutex);
      host().load = c.script;
    }
    // Taken anew for each script, so a leak is reported for the script that caused it and not for
    // those after it.
    const auto live = live_buffers();
    CallStatus st = fresh();
    ByteBuffer out = ostravane_ffi_fn_method_ostravanecore_current_user(clone(), &st);
    ASSERT_EQ(st.code, c.code);
    if (c.code == CALL_SUCCESS) {
      auto user = take_value<std::optional<FfiUser>>(out);
      // Only whether a user is present is compared with the table. The text in its `user` column
      // is a label; the user's id is checked against the double's own user.
      ASSERT_EQ(user.has_value(), c.user.has_value());
      if (user) {
        EXPECT_EQ(user->id, expected->id.to_string());
      }
    } else {
      // Only the error buffer needs taking, as the result of a failed call is the zero value.
      // Buffers the host wrote before failing are the library's to release, and the count below
      // includes them.
      EXPECT_EQ(take_text(st.errorBuf), c.message);
    }
    EXPECT_EQ(live_buffers(), live);
    EXPECT_EQ(references(), 1u);  // the host's own
  }

  // No table registered: the fault says so.
  ostravane_ffi_fn_init_callback_vtable_ffitokenstore(nullptr);
  CallStatus st = fresh();
  ostravane_ffi_fn_method_ostravanecore_current_user(clone(), &st);
  // Put back before the assertions, so a failing one can't leave the core without a token store
  // table.
  register_tables();
  ASSERT_EQ(st.code, CALL_UNEXPECTED_ERROR);
  EXPECT_EQ(take_text(st.errorBuf), "the callback table of FfiTokenStore was never set");
}

// Without a table a host handle cannot go back: the call that lifted it
// fails with code 2 and the process goes on.
TEST_F(CoreEntries, WithoutATableACallFailsWithCode2AndItsHostHandleStaysWithTheHost) {
  const std::string tokens_unset = "the callback table of FfiTokenStore was never set";
  const std::string delegate_unset = "the callback table of FfiDelegate was never set";
  const std::string listener_unset = "the callback table of FfiChatListener was never set";
  // Registering a null pointer takes the interface's table away. The fault then says "never set",
  // even though a table was there before.
  auto no_tokens = [] { ostravane_ffi_fn_init_callback_vtable_ffitokenstore(nullptr); };
  auto no_delegate = [] { ostravane_ffi_fn_init_callback_vtable_ffidelegate(nullptr); };
  auto no_listener = [] { ostravane_ffi_fn_init_callback_vtable_ffichatlistener(nullptr); };
  struct Case {
    const char* name;
    std::function<void()> unset;
    std::function<void(std::uint64_t handle, CallStatus*)> call;
    std::int8_t code;
    std::string message;  // code 2
  } cases[] = {
      {"a token store's load", no_tokens,
       [](std::uint64_t h, CallStatus* st) {
         // The host's handle is the receiver here. With no table there is no load to call, so the
         // result is the zero value and the status tells why.
         EXPECT_EQ(ostravane_ffi_fn_method_ffitokenstore_load(h, st).data, nullptr);
       },
       CALL_UNEXPECTED_ERROR, tokens_unset},
      {"a token store's save", no_tokens,
       [](std::uint64_t h, CallStatus* st) {
         // The encoded argument was handed over with the call, so it must be released even though
         // no save can receive it.
         ostravane_ffi_fn_method_ffitokenstore_save(h, encoded(std::optional<std::string>("t")),
                                                    st);
       },
       CALL_UNEXPECTED_ERROR, tokens_unset},
      {"a delegate's event", no_delegate,
       [](std::uint64_t h, CallStatus* st) {
         ostravane_ffi_fn_method_ffidelegate_space_changed(h, buf("spc_1"), st);
       },
       CALL_UNEXPECTED_ERROR, delegate_unset},
      {"a listener's event", no_listener,
       [](std::uint64_t h, CallStatus* st) {
         ostravane_ffi_fn_method_ffichatlistener_on_event(h, buf("delta"), buf("hi"), st);
       },
       CALL_UNEXPECTED_ERROR, listener_unset},
      // The constructor's own failure is the one reported.
      {"a constructor that fails", [&] { no_tokens(), no_delegate(); },
       [&](std::uint64_t h, CallStatus* st) {
         { std::ofstream(tmp / "file") << "x"; }
         // The path leads through a regular file, so the data directory can't be made and the
         // constructor fails with Io. Both tables are missing too, but that must not replace the
         // error. The second handle, h + 2, is the one drawn right after h in the loop.
         EXPECT_EQ(make((tmp / "file" / "data").string(), h, h + 2, st), 0u);
       },
       CALL_ERROR, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto buffers = live_buffers();
    // A new handle for each case, so the count of frees at the end can come from this case alone.
    const std::uint64_t handle = fresh_host_handle();
    // Draws the number two above `handle` and drops it. The constructor case uses it as its
    // delegate, so it has to be set aside before the call.
    fresh_host_handle();
    // Unset only once the handles are drawn, and put back right after the call, so the gap without
    // a table covers little more than the call under test.
    c.unset();
    CallStatus st = fresh();
    c.call(handle, &st);
    register_tables();
    ASSERT_EQ(st.code, c.code);
    if (c.code == CALL_UNEXPECTED_ERROR) {
      EXPECT_EQ(take_text(st.errorBuf), c.message);
    } else {
      EXPECT_EQ(take_error(st).kind, 9);  // Io
    }
    // Giving a handle back means calling the table's free, and there was none. Registering the
    // tables again must not make up for it later, so the count stays 0.
    EXPECT_EQ(host().frees_of(handle), 0);
    EXPECT_EQ(live_buffers(), buffers);
    EXPECT_EQ(references(), 1u);
  }
}

// A table with a null slot is refused when it is registered: the interface
// has no table, and each use of it is a fault that names the slot.
TEST_F(CoreEntries, ATableWithANullSlotIsRefusedAndItsUseNamesTheSlot) {
  // Static storage keeps the table's address valid after the case, in case the library still holds
  // the pointer. It is a copy of the working table with one slot cleared, so the refusal can come
  // from that slot alone.
  static CallbackTableFfiTokenStore no_load = [] {
    auto t = token_store_table();
    t.load = nullptr;
    return t;
  }();
  static CallbackTableFfiDelegate no_shelf = [] {
    auto t = delegate_table();
    t.shelf_changed = nullptr;
    return t;
  }();
  // Without free the library could never give a listener back, so a null there is refused just
  // like a missing event slot.
  static CallbackTableFfiChatListener no_free = [] {
    auto t = listener_table();
    t.free = nullptr;
    return t;
  }();
  struct Case {
    const char* name;
    std::function<void()> refused;
    std::function<void(CallStatus*)> use;
    std::string message;
  } cases[] = {
      {"a token store without load",
       [] { ostravane_ffi_fn_init_callback_vtable_ffitokenstore(&no_load); },
       [&](CallStatus* st) { ostravane_ffi_fn_method_ostravanecore_current_user(clone(), st); },
       "the callback table of FfiTokenStore was refused: its slot 'load' is null"},
      {"a delegate without shelf_changed, used for another event",
       [] { ostravane_ffi_fn_init_callback_vtable_ffidelegate(&no_shelf); },
       [](CallStatus* st) {
         // signed_out has its slot in this table, yet calling it fails. One null slot refuses the
         // whole table, and the message names that slot and not the one called.
         ostravane_ffi_fn_method_ffidelegate_signed_out(fresh_host_handle(), st);
       },
       "the callback table of FfiDelegate was refused: its slot 'shelf_changed' is null"},
      {"a listener without free",
       [] { ostravane_ffi_fn_init_callback_vtable_ffichatlistener(&no_free); },
       [](CallStatus* st) {
         ostravane_ffi_fn_method_ffichatlistener_on_event(fresh_host_handle(), buf("a"), buf("b"),
                                                          st);
       },
       "the callback table of FfiChatListener was refused: its slot 'free' is null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto buffers = live_buffers();
    // The registration has no status to report through, so the refusal shows only when the
    // interface is next used.
    c.refused();
    CallStatus st = fresh();
    c.use(&st);
    register_tables();
    ASSERT_EQ(st.code, CALL_UNEXPECTED_ERROR);
    // The wording differs from that of a table never set, so a host can tell a faulty registration
    // from a forgotten one.
    EXPECT_EQ(take_text(st.errorBuf), c.message);
    EXPECT_EQ(live_buffers(), buffers);
    EXPECT_EQ(references(), 1u);
  }
  // Registered whole, the same table serves again.
  {
    std::lock_guard lock(host().mutex);
    host().load = {.value = std::nullopt};
  }
  CallStatus st = fresh();
  // The result is taken only to release its buffer. Success is what shows that the refusal didn't
  // outlast the new registration.
  take(ostravane_ffi_fn_method_ostravanecore_current_user(clone(), &st));
  EXPECT_EQ(st.code, CALL_SUCCESS);
}

// Follows the count: 2 after the clone, up to 3 and back during each of the two calls, 1 after the
// copy is freed, then 0. The host's handles may go back only at that last step.
TEST_F(CoreEntries, HandlesCountTheirReferencesAndTheLastFreeReleasesTheHostsHandles) {
  CallStatus st = fresh();
  const std::uint64_t copy = ostravane_ffi_fn_clone_ostravanecore(core, &st);
  // A clone is the same number with one more reference behind it. Two equal handles must therefore
  // still be freed twice.
  EXPECT_EQ(copy, core);
  // The library's own handles are even. An even number is looked up as one of them even where a
  // host handle is expected, which the last death tests rely on.
  EXPECT_EQ(core % 2, 0u);

  // A call consumes the clone it is given; the host's own stays.
  ostravane_ffi_fn_method_ostravanecore_share_presence(clone(), &st);
  ostravane_ffi_fn_method_ostravanecore_share_presence(clone(), &st);
  ASSERT_EQ(st.code, CALL_SUCCESS);

  // The second reference still holds the core, so the host must not see its handles freed yet.
  free_core(copy);
  EXPECT_EQ(host().frees_of(tokens), 0);
  EXPECT_EQ(host().frees_of(delegate), 0);
  free_core(core);
  // Cleared at once, because TearDown would otherwise free a handle that no longer names anything.
  core = 0;
  // The engine's last holders may be tasks that end on a worker.
  EXPECT_TRUE(eventually([&] { return host().frees_of(tokens) == 1; }));
  EXPECT_TRUE(eventually([&] { return host().frees_of(delegate) == 1; }));
  // The waits above end as soon as the count is 1. Reading it again catches a second free that
  // came in since.
  EXPECT_EQ(host().frees_of(tokens), 1);
  EXPECT_EQ(host().frees_of(delegate), 1);
}

// The cancel object counts references as the core does. Cancelling goes through one clone and is
// seen through another, so the flag belongs to the object and not to a reference.
TEST(CancelEntries, CancelIsFinalAndTwiceIsOnce) {
  CallStatus st = fresh();
  const std::uint64_t cancel = ostravane_ffi_fn_constructor_fficancel_new(&st);
  ASSERT_NE(cancel, 0u);
  EXPECT_EQ(cancel % 2, 0u);
  auto again = [&] { return ostravane_ffi_fn_clone_fficancel(cancel, &st); };
  // This adds a reference, which the next line spends by passing `cancel` itself. The two lines
  // must stay together: without this one, the next would use up the constructor's reference and
  // the later clones would fail.
  EXPECT_EQ(again(), cancel);
  EXPECT_EQ(ostravane_ffi_fn_method_fficancel_is_cancelled(cancel, &st), 0);  // consumed the clone
  ostravane_ffi_fn_method_fficancel_cancel(again(), &st);
  ostravane_ffi_fn_method_fficancel_cancel(again(), &st);
  EXPECT_EQ(ostravane_ffi_fn_method_fficancel_is_cancelled(again(), &st), 1);
  ASSERT_EQ(st.code, CALL_SUCCESS);
  // The clones are spent by now, so this gives up the reference the constructor returned, which is
  // the last.
  ostravane_ffi_fn_free_fficancel(cancel, &st);
}

// With the tables in place, a constructor that fails has still taken both handles and must return
// each once. Compare the case without tables, where they stay with the host.
TEST_F(CoreEntries, AConstructorThatFailsGivesIoAndHandsBothHandlesBack) {
  { std::ofstream(tmp / "file") << "x"; }
  CallStatus st = fresh();
  const std::uint64_t t = fresh_host_handle();
  const std::uint64_t d = fresh_host_handle();
  EXPECT_EQ(make((tmp / "file" / "data").string(), t, d, &st), 0u);
  ASSERT_EQ(st.code, CALL_ERROR);
  EXPECT_EQ(take_error(st).kind, 9);  // Io
  // The frees may come from a worker that ends after the constructor has returned, so the case
  // waits for both before it reads the counts.
  EXPECT_TRUE(eventually([&] { return host().frees_of(t) == 1 && host().frees_of(d) == 1; }));
  EXPECT_EQ(host().frees_of(t), 1);
  EXPECT_EQ(host().frees_of(d), 1);
}

// Passing a handle to a constructor hands over one reference each time, even when the number is
// the same. Two cores built on t and d owe two frees of each; merging them into one would leave
// the host with a reference it never gets back.
TEST_F(CoreEntries, OneHostHandleLiftedTwiceIsFreedTwice) {
  const std::uint64_t t = fresh_host_handle();
  const std::uint64_t d = fresh_host_handle();
  const std::uint64_t second = make((tmp / "second").string(), t, d);
  const std::uint64_t third = make((tmp / "third").string(), t, d);
  ASSERT_NE(second, 0u);
  ASSERT_NE(third, 0u);
  free_core(second);
  free_core(third);
  EXPECT_TRUE(eventually([&] { return host().frees_of(t) == 2 && host().frees_of(d) == 2; }));
  EXPECT_EQ(host().frees_of(t), 2);
}

// A host compares these values with the ones its bindings were built from, so they must not depend
// on whether a core exists. They are read once with the fixture's core alive and once after its
// free.
TEST_F(CoreEntries, ChecksumsStayTheSameOnceACoreObjectExists) {
  std::vector<std::uint16_t> seen;
// The list hands three arguments to the macro for each entry, and only the suffix is needed to
// name its checksum function. The values are pushed in the order of the list, which fixes the
// index used against the C side.
#define CABI_TEST_READ(suffix, result, params) seen.push_back(ostravane_ffi_checksum_##suffix());
  OSTRAVANE_FFI_BUILT_CHECKED(CABI_TEST_READ)
  const auto with_one = seen;
  free_core(core);
  core = 0;
  // Emptied so that the second reading fills it from the start; otherwise it would hold both
  // readings and differ from the first in length.
  seen.clear();
  OSTRAVANE_FFI_BUILT_CHECKED(CABI_TEST_READ)
#undef CABI_TEST_READ
  EXPECT_EQ(seen, with_one);
  // 112 core methods, 2 cancel methods, 2 constructors, 2 functions and 10
  // callback methods.
  EXPECT_EQ(seen.size(), 128u);
  EXPECT_EQ(ostravane_ffi_contract_version(), 31u);
  // A host in C reads the same values through its own table.
  ASSERT_EQ(cabi_test_c_checksum_count(), seen.size());
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(cabi_test_c_checksum(i), seen[i]);
  EXPECT_EQ(cabi_test_c_contract_version(), 31u);
  // The two free functions' signatures differ, and so do their values here.
  EXPECT_NE(ostravane_ffi_checksum_func_start_logging(),
            ostravane_ffi_checksum_func_parse_timecode());
}

// Seconds, m:ss and h:mm:ss all become milliseconds: 1:02:05 is 3600 + 120 + 5 = 3725 seconds, so
// 3725000. Exponents, hexadecimal, inf and nan are refused although common number parsers take
// them. The last text is refused for its size: times 1000 it is 18446744073709552000, which is 385
// above the largest 64-bit value.
TEST(FreeFunctions, ParseTimecodeThroughItsEntry) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> ms;
  } cases[] = {
      {"65", 65'000},
      {"1.5", 1'500},
      {"1:05", 65'000},
      {"1:02:05", 3'725'000},
      {" \t1:05\n", 65'000},
      {"", std::nullopt},
      {"1e3", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"0x10", std::nullopt},
      {"18446744073709552", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CallStatus st = fresh();
    auto got = take_value<std::optional<std::uint64_t>>(
        ostravane_ffi_fn_func_parse_timecode(buf(c.text), &st));
    // Text that is no timecode is a success holding none, not an error, so the status is the same
    // for all the rows.
    ASSERT_EQ(st.code, CALL_SUCCESS);
    EXPECT_EQ(got, c.ms);
  }
}

// Logging is started once for the whole process, so the order here matters: the refused call comes
// first, then the one that counts, then one that must change nothing. A start elsewhere in the
// same process before this case would make its first path the answer.
TEST(FreeFunctions, StartLoggingAnswersTheFirstCallsPathEveryTime) {
  TempDir tmp{"ostravane-cabi-log"};
  CallStatus st = fresh();
  // A filter that cannot be read starts nothing.
  ostravane_ffi_fn_func_start_logging(buf(tmp.path().string()), buf("bad"), buf({7}), &st);
  ASSERT_EQ(st.code, CALL_UNEXPECTED_ERROR);
  EXPECT_EQ(take_text(st.errorBuf),
            "Failed to convert arg 'filter':\nunexpected tag byte for Option");

  st = fresh();
  const std::string first = take_text(ostravane_ffi_fn_func_start_logging(
      buf(tmp.path().string()), buf("first"), encoded(std::optional<std::string>("debug")), &st));
  ASSERT_EQ(st.code, CALL_SUCCESS);
  EXPECT_EQ(first, tmp.file("first.log"));
  // Another directory, another name and no filter, and still the first path comes back. The answer
  // tells a host where the log really is, not where it asked for it.
  const std::string second = take_text(ostravane_ffi_fn_func_start_logging(
      buf((tmp / "other").string()), buf("second"), buf({0}), &st));
  EXPECT_EQ(second, first);
}

TEST_F(CoreEntries, FreeingTheLastHandleStopsTheRealtimeLoop) {
  {
    std::lock_guard lock(host().mutex);
    host().load = {.value = stored_session()};
  }
  CallStatus st = fresh();
  // The session scripted above gives the loop tokens to connect with. The entry returns without
  // waiting for the connection, so the open socket is awaited at the service.
  ostravane_ffi_fn_method_ostravanecore_start_realtime(clone(), &st);
  ASSERT_EQ(st.code, CALL_SUCCESS);
  // Ends the case if no socket opens. Without it, the wait for none at the end could pass for a
  // loop that never ran.
  ASSERT_TRUE(service.wait_for_ws_open(1));
  // No stop is called: the fixture's reference is the last the host holds, and its free alone has
  // to close the socket. A loop that kept the core alive would leave the socket open.
  free_core(core);
  core = 0;
  EXPECT_TRUE(service.wait_for_ws_open(0));
}

// A handle freed already, never made or of another kind stops the process
// with a line naming the entry it was handed to, before anything reads the
// memory it names.
using HandleMisuseDeathTest = CoreEntries;

// Fills the callback parameter of the polls below. The process is to stop before it could be
// called, so it does nothing.
void no_continuation(std::uint64_t, std::int8_t) {}

// The misuse runs in a child process, so the parent's core survives and serves the next case.
// GoogleTest runs suites whose names end in DeathTest before the others.
TEST_F(HandleMisuseDeathTest, AMisusedHandleStopsTheProcessNamingTheCall) {
  // The core and the service double have threads, and a plain fork copies only the calling one, so
  // a lock held by another would stay locked. In this style the child starts the binary afresh and
  // runs the test from its beginning, SetUp included.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string dead = " was given a handle that names no live object";
  // The core freed by the host: its handle names nothing afterwards.
  auto freed_core = [&] {
    const std::uint64_t h = core;
    core = 0;
    free_core(h);
    return h;
  };
  auto new_cancel = [] {
    CallStatus st = fresh();
    return ostravane_ffi_fn_constructor_fficancel_new(&st);
  };
  // An asynchronous method returns the handle of its future, which has one owner and no count for
  // the host to share. It is freed here without being polled or completed.
  auto freed_future = [&] {
    const std::uint64_t f = ostravane_ffi_fn_method_ostravanecore_orgs(clone());
    ostravane_ffi_future_free_bytebuffer(f);
    return f;
  };
  // Eight new futures make it likely that one lands in the memory just freed. Their handles are
  // dropped, as the child process ends soon after.
  auto next_futures = [&] {
    for (int i = 0; i < 8; ++i) ostravane_ffi_fn_method_ostravanecore_orgs(clone());
  };
  struct Case {
    const char* name;
    std::function<void()> misuse;
    std::string message;
  } cases[] = {
      {"a core freed twice", [&] { free_core(freed_core()); },
       "ostravane_ffi_fn_free_ostravanecore" + dead},
      {"a synchronous method after the last free",
       [&] {
         CallStatus st = fresh();
         ostravane_ffi_fn_method_ostravanecore_share_presence(freed_core(), &st);
       },
       "ostravane_ffi_fn_method_ostravanecore_share_presence" + dead},
      {"an asynchronous method after the last free",
       [&] { ostravane_ffi_fn_method_ostravanecore_orgs(freed_core()); },
       "ostravane_ffi_fn_method_ostravanecore_orgs" + dead},
      {"a clone after the last free",
       [&] {
         CallStatus st = fresh();
         ostravane_ffi_fn_clone_ostravanecore(freed_core(), &st);
       },
       "ostravane_ffi_fn_clone_ostravanecore" + dead},
      {"handle 0",
       [] {
         // 0 is what a failed constructor returns, so a host that ignores the status would pass
         // exactly this.
         CallStatus st = fresh();
         ostravane_ffi_fn_method_ostravanecore_cache_limit_bytes(0, &st);
       },
       "ostravane_ffi_fn_method_ostravanecore_cache_limit_bytes" + dead},
      {"a made-up handle",
       [] {
         CallStatus st = fresh();
         ostravane_ffi_fn_method_ostravanecore_transfer_settings(0x7F0012345670, &st);
       },
       "ostravane_ffi_fn_method_ostravanecore_transfer_settings" + dead},
      {"a cancel object's handle as the core",
       [&] {
         // This handle is alive, so the liveness check passes and the kind has to be compared. The
         // message then names both kinds instead of saying that nothing is there.
         CallStatus st = fresh();
         ostravane_ffi_fn_method_ostravanecore_share_presence(new_cancel(), &st);
       },
       "ostravane_ffi_fn_method_ostravanecore_share_presence was given the handle of an "
       "FfiCancel, not of an OstravaneCore"},
      {"the core's handle as a cancel argument",
       [&] {
         // The receiver is a proper core. The wrong handle sits inside an encoded optional, so it
         // comes to light only when that argument is read, and the message must still name the
         // entry.
         ostravane_ffi_fn_method_ostravanecore_materialize(
             clone(), buf("nod_x"), buf({0}), encoded(std::optional<std::uint64_t>(clone())));
       },
       "ostravane_ffi_fn_method_ostravanecore_materialize was given the handle of an "
       "OstravaneCore, not of an FfiCancel"},
      {"a cancel object freed twice",
       [&] {
         CallStatus st = fresh();
         const std::uint64_t c = new_cancel();
         // A new cancel object has one reference, so this first free is correct and ends it. The
         // second is the misuse.
         ostravane_ffi_fn_free_fficancel(c, &st);
         ostravane_ffi_fn_free_fficancel(c, &st);
       },
       "ostravane_ffi_fn_free_fficancel" + dead},
      {"a future polled after its free",
       [&] { ostravane_ffi_future_poll_bytebuffer(freed_future(), no_continuation, 0); },
       "ostravane_ffi_future_poll_bytebuffer" + dead},
      {"a future freed twice", [&] { ostravane_ffi_future_free_bytebuffer(freed_future()); },
       "ostravane_ffi_future_free_bytebuffer" + dead},
      // The next calls' futures are often made in the freed one's memory:
      // the old handle still names nothing.
      {"a future polled after its free, once the next calls' futures are made",
       [&] {
         // The order matters: the old future is freed before the new ones are made, so its memory
         // can be used again. If a handle were no more than an address, the old one would then
         // reach a stranger's future.
         const std::uint64_t old = freed_future();
         next_futures();
         ostravane_ffi_future_poll_bytebuffer(old, no_continuation, 0);
       },
       "ostravane_ffi_future_poll_bytebuffer" + dead},
      {"a future freed twice, once the next calls' futures are made",
       [&] {
         const std::uint64_t old = freed_future();
         next_futures();
         ostravane_ffi_future_free_bytebuffer(old);
       },
       "ostravane_ffi_future_free_bytebuffer" + dead},
      {"a future completed after its free",
       [&] {
         CallStatus st = fresh();
         // The freed future was one for a buffer, while this entry completes one for an integer.
         // The message speaks of no live object, as a freed handle has no kind left to compare.
         ostravane_ffi_future_complete_u64(freed_future(), &st);
       },
       "ostravane_ffi_future_complete_u64" + dead},
      {"the core's handle as a future", [&] { ostravane_ffi_future_cancel_void(clone()); },
       "ostravane_ffi_future_cancel_void was given the handle of an OstravaneCore, not of a "
       "future"},
      {"an even token store handle that names nothing",
       [&] { make((tmp / "other").string(), 2, fresh_host_handle()); },
       "ostravane_ffi_fn_constructor_ostravanecore_new" + dead},
      {"a future's handle as a delegate",
       [&] {
         CallStatus st = fresh();
         // A live future's handle is even, so it is looked up among the library's own objects and
         // its kind is compared, rather than being passed to the host's free as if the host had
         // made it.
         ostravane_ffi_fn_free_ffidelegate(ostravane_ffi_fn_method_ostravanecore_orgs(clone()),
                                           &st);
       },
       "ostravane_ffi_fn_free_ffidelegate was given the handle of a future, not of an "
       "FfiDelegate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected text is a pattern searched for in what the child writes to its error output, so
    // a line with more around it still matches. Ending for another reason, without that text,
    // fails the case.
    EXPECT_DEATH(c.misuse(), c.message);
  }
}

}  // namespace
