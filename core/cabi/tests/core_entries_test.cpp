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
#include "ostravane_apiclient/token_store.hpp"
#include "ostravane_ffi.h"
#include "ostravane_ffi/records.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_types/json.hpp"

extern "C" {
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

constexpr std::uint64_t kTokens = 1;
constexpr std::uint64_t kDelegate = 3;

class CoreEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    host().reset();
    register_tables();
    core = make((tmp / "data").string());
    ASSERT_NE(core, 0u);
  }
  void TearDown() override {
    register_tables();
    if (core != 0) free_core(core);
  }

  std::uint64_t make(const std::string& dir, std::uint64_t tokens = kTokens,
                     std::uint64_t delegate = kDelegate, CallStatus* status = nullptr) {
    CallStatus own = fresh();
    CallStatus* st = status ? status : &own;
    return ostravane_ffi_fn_constructor_ostravanecore_new(buf(service.base_url()), buf(dir), tokens,
                                                          delegate, st);
  }
  std::uint64_t clone() {
    CallStatus st = fresh();
    return ostravane_ffi_fn_clone_ostravanecore(core, &st);
  }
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
    return ostravane_ffi_fn_method_ostravanecore_share_presence(clone(), &st) == 1;
  }
  FfiTransferSettings settings() {
    CallStatus st = fresh();
    return take_value<FfiTransferSettings>(
        ostravane_ffi_fn_method_ostravanecore_transfer_settings(clone(), &st));
  }

  ServiceDouble service;
  ApiRoutes routes{service};
  TempDir tmp{"ostravane-cabi"};
  std::uint64_t core = 0;
};

TEST_F(CoreEntries, AnArgumentThatCannotBeReadFailsNamedChangesNothingAndLeavesNoBuffer) {
  const std::uint64_t limit = cache_limit();
  const bool shared = sharing();
  const FfiTransferSettings transfer = settings();
  std::uint8_t byte = 0;

  using Call = std::function<void(CallStatus*)>;
  struct Case {
    std::string name;
    Call call;
    std::string message;
  } cases[] = {
      {"bytes cut short",
       [&](CallStatus* st) {
         ostravane_ffi_fn_method_ostravanecore_set_cache_limit(clone(), buf({1, 0, 0, 0}), st);
       },
       "Failed to convert arg 'bytes':\nnot enough bytes remaining in buffer (3 < 8)"},
      {"bytes with a bad tag",
       [&](CallStatus* st) {
         ostravane_ffi_fn_method_ostravanecore_set_cache_limit(clone(), buf({2}), st);
       },
       "Failed to convert arg 'bytes':\nunexpected tag byte for Option"},
      {"boolean out of range",
       [&](CallStatus* st) {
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
         std::vector<std::uint8_t> bytes = *ostravane_ffi::wire::lower(
             FfiTransferSettings{.upload_limit = 9, .download_limit = 9, .uploads_paused = true});
         bytes.push_back(0);
         ostravane_ffi_fn_method_ostravanecore_set_transfer_settings(
             clone(), buf(std::span<const std::uint8_t>(bytes)), st);
       },
       "Failed to convert arg 'settings':\njunk data left in buffer after lifting (count: 1)"},
      {"settings with a boolean of 2",
       [&](CallStatus* st) {
         std::vector<std::uint8_t> bytes(16, 0);
         bytes.push_back(2);
         ostravane_ffi_fn_method_ostravanecore_set_transfer_settings(
             clone(), buf(std::span<const std::uint8_t>(bytes)), st);
       },
       "Failed to convert arg 'settings':\nunexpected byte for Boolean"},
      {"first optional of search_local bad, second not read",
       [&](CallStatus* st) {
         ostravane_ffi_fn_method_ostravanecore_search_local(clone(), buf("q"), buf({2}),
                                                            buf({1, 0, 0, 0, 1, 'x'}), 10, st);
       },
       "Failed to convert arg 'space_id':\nunexpected tag byte for Option"},
      {"second optional of search_local bad",
       [&](CallStatus* st) {
         ostravane_ffi_fn_method_ostravanecore_search_local(
             clone(), buf("q"), buf({1, 0, 0, 0, 1, 'x'}), buf({2}), 10, st);
       },
       "Failed to convert arg 'kind':\nunexpected tag byte for Option"},
      {"text length cut short",
       [&](CallStatus* st) {
         ostravane_ffi_fn_method_ostravanecore_search_local(
             clone(), buf("q"), buf({1, 0, 0, 0, 5, 'a', 'b'}), buf({0}), 10, st);
       },
       "Failed to convert arg 'space_id':\nnot enough bytes remaining in buffer (2 < 5)"},
      {"negative text length",
       [&](CallStatus* st) {
         ostravane_ffi_fn_method_ostravanecore_search_local(
             clone(), buf("q"), buf({0}), buf({1, 0xFF, 0xFF, 0xFF, 0xFF}), 10, st);
       },
       "Failed to convert arg 'kind':\nout of range integral type conversion attempted"},
      {"text that is not UTF-8",
       [&](CallStatus* st) {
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
         ostravane_ffi_fn_method_ostravanecore_set_cache_limit(clone(), buf(""), st);
       },
       "Failed to convert arg 'bytes':\nnot enough bytes remaining in buffer (0 < 1)"},
      // A buffer breaking the invariants is the caller's fault, named as such;
      // the call's other buffers are released all the same.
      {"a buffer whose length is above its capacity",
       [&](CallStatus* st) {
         ostravane_ffi_fn_method_ostravanecore_search_local(
             clone(), buf("q"), ByteBuffer{1, 2, &byte}, buf({0}), 10, st);
       },
       "buffer length is above its capacity"},
  };
  const auto live = live_buffers();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallStatus st = fresh();
    c.call(&st);
    ASSERT_EQ(st.code, CALL_UNEXPECTED_ERROR);
    EXPECT_EQ(take_text(st.errorBuf), c.message);
    EXPECT_EQ(live_buffers(), live);
  }
  EXPECT_EQ(cache_limit(), limit);
  EXPECT_EQ(sharing(), shared);
  EXPECT_EQ(settings(), transfer);
}

TEST_F(CoreEntries, ReadableArgumentsReachTheOperation) {
  CallStatus st = fresh();
  ostravane_ffi_fn_method_ostravanecore_set_share_presence(clone(), sharing() ? 0 : 1, &st);
  ASSERT_EQ(st.code, CALL_SUCCESS);
  const FfiTransferSettings wanted{
      .upload_limit = 1000, .download_limit = 2000, .uploads_paused = true};
  ostravane_ffi_fn_method_ostravanecore_set_transfer_settings(clone(), encoded(wanted), &st);
  ASSERT_EQ(st.code, CALL_SUCCESS);
  EXPECT_EQ(settings(), wanted);
  ostravane_ffi_fn_method_ostravanecore_set_cache_limit(
      clone(), encoded(std::optional<std::uint64_t>(12345)), &st);
  ASSERT_EQ(st.code, CALL_SUCCESS);
  EXPECT_EQ(cache_limit(), 12345u);

  // An optional string result, and none for a path nothing reads.
  auto state = take_value<std::optional<std::string>>(
      ostravane_ffi_fn_method_ostravanecore_upload_state_for_path(clone(), buf("/nowhere"), &st));
  EXPECT_EQ(state, std::nullopt);
  auto hits = take_value<std::vector<ostravane_ffi::FfiSearchHit>>(
      ostravane_ffi_fn_method_ostravanecore_search_local(clone(), buf("x"), buf({0}), buf({0}), 5,
                                                         &st));
  EXPECT_TRUE(hits.empty());
  ASSERT_EQ(st.code, CALL_SUCCESS);
}

TEST_F(CoreEntries, StatusesTellSuccessDeclaredErrorsAndFaultsApart) {
  // Success leaves the caller's status byte for byte, a non-null empty
  // buffer included.
  std::uint8_t sentinel = 0;
  CallStatus prepared{CALL_SUCCESS, ByteBuffer{0, 0, &sentinel}};
  CallStatus st = prepared;
  ostravane_ffi_fn_method_ostravanecore_set_share_presence(clone(), 1, &st);
  EXPECT_EQ(std::memcmp(&st, &prepared, sizeof st), 0);
  st = prepared;
  EXPECT_EQ(ostravane_ffi_fn_method_ostravanecore_anchor(
                clone(), buf(ostravane_testing::sample::kSpace), &st),
            0u);
  EXPECT_EQ(std::memcmp(&st, &prepared, sizeof st), 0);

  // A bad id is the declared error: code 1, Invalid, the zero value.
  st = fresh();
  EXPECT_EQ(ostravane_ffi_fn_method_ostravanecore_anchor(clone(), buf("nope"), &st), 0u);
  ASSERT_EQ(st.code, CALL_ERROR);
  Error e = take_error(st);
  EXPECT_EQ(e.kind, 6);
  EXPECT_NE(e.message.find("bad space id"), std::string::npos) << e.message;
  EXPECT_NE(e.message.find("nope"), std::string::npos) << e.message;

  st = fresh();
  ByteBuffer none = ostravane_ffi_fn_method_ostravanecore_list_children(clone(), buf("spc_bad"),
                                                                        buf("nod_bad"), &st);
  ASSERT_EQ(st.code, CALL_ERROR);
  EXPECT_EQ(none.data, nullptr);
  EXPECT_EQ(take_error(st).kind, 6);

  // A fault with a formatted text reaches the host as that text.
  host().load = {.mode = LoadScript::Mode::Failure, .text = "unexpectedStaleHandle"};
  st = fresh();
  ByteBuffer user = ostravane_ffi_fn_method_ostravanecore_current_user(clone(), &st);
  ASSERT_EQ(st.code, CALL_UNEXPECTED_ERROR);
  EXPECT_EQ(user.data, nullptr);
  EXPECT_EQ(take_text(st.errorBuf), "Callback interface failure: unexpectedStaleHandle");
}

TEST(Frame, AThrowThatIsNoExceptionIsUnknownPanicAndAnExceptionGivesItsText) {
  CallStatus st = fresh();
  EXPECT_EQ(ostravane_cabi::frame<std::uint64_t>(&st, []() -> std::uint64_t { throw 42; }), 0u);
  ASSERT_EQ(st.code, CALL_UNEXPECTED_ERROR);
  EXPECT_EQ(take_text(st.errorBuf), "Unknown panic!");

  st = fresh();
  ByteBuffer b = ostravane_cabi::frame<ByteBuffer>(
      &st, []() -> ByteBuffer { throw std::runtime_error("formatted 7 of 9"); });
  EXPECT_EQ(b.data, nullptr);
  ASSERT_EQ(st.code, CALL_UNEXPECTED_ERROR);
  EXPECT_EQ(take_text(st.errorBuf), "formatted 7 of 9");
}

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
  };
  // The user the double's session names.
  auto expected =
      ostravane_types::json::read_value<ostravane_types::model::User>(ApiRoutes::user());
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(host().mutex);
      host().load = c.script;
    }
    const auto live = live_buffers();
    CallStatus st = fresh();
    ByteBuffer out = ostravane_ffi_fn_method_ostravanecore_current_user(clone(), &st);
    ASSERT_EQ(st.code, c.code);
    if (c.code == CALL_SUCCESS) {
      auto user = take_value<std::optional<FfiUser>>(out);
      ASSERT_EQ(user.has_value(), c.user.has_value());
      if (user) {
        EXPECT_EQ(user->id, expected->id.to_string());
      }
    } else {
      EXPECT_EQ(take_text(st.errorBuf), c.message);
    }
    EXPECT_EQ(live_buffers(), live);
  }

  // No table registered: the fault says so.
  ostravane_ffi_fn_init_callback_vtable_ffitokenstore(nullptr);
  CallStatus st = fresh();
  ostravane_ffi_fn_method_ostravanecore_current_user(clone(), &st);
  register_tables();
  ASSERT_EQ(st.code, CALL_UNEXPECTED_ERROR);
  EXPECT_EQ(take_text(st.errorBuf), "the callback table of FfiTokenStore was never set");
}

TEST_F(CoreEntries, HandlesCountTheirReferencesAndTheLastFreeReleasesTheHostsHandles) {
  CallStatus st = fresh();
  const std::uint64_t copy = ostravane_ffi_fn_clone_ostravanecore(core, &st);
  EXPECT_EQ(copy, core);
  EXPECT_EQ(core % 2, 0u);

  // A call consumes the clone it is given; the host's own stays.
  ostravane_ffi_fn_method_ostravanecore_share_presence(clone(), &st);
  ostravane_ffi_fn_method_ostravanecore_share_presence(clone(), &st);
  ASSERT_EQ(st.code, CALL_SUCCESS);

  free_core(copy);
  EXPECT_EQ(host().frees_of(kTokens), 0);
  EXPECT_EQ(host().frees_of(kDelegate), 0);
  free_core(core);
  core = 0;
  // The engine's last holders may be tasks that end on a worker.
  EXPECT_TRUE(eventually([] { return host().frees_of(kTokens) == 1; }));
  EXPECT_TRUE(eventually([] { return host().frees_of(kDelegate) == 1; }));
  EXPECT_EQ(host().frees_of(kTokens), 1);
  EXPECT_EQ(host().frees_of(kDelegate), 1);
}

TEST(CancelEntries, CancelIsFinalAndTwiceIsOnce) {
  CallStatus st = fresh();
  const std::uint64_t cancel = ostravane_ffi_fn_constructor_fficancel_new(&st);
  ASSERT_NE(cancel, 0u);
  EXPECT_EQ(cancel % 2, 0u);
  auto again = [&] { return ostravane_ffi_fn_clone_fficancel(cancel, &st); };
  EXPECT_EQ(again(), cancel);
  EXPECT_EQ(ostravane_ffi_fn_method_fficancel_is_cancelled(cancel, &st), 0);  // consumed the clone
  ostravane_ffi_fn_method_fficancel_cancel(again(), &st);
  ostravane_ffi_fn_method_fficancel_cancel(again(), &st);
  EXPECT_EQ(ostravane_ffi_fn_method_fficancel_is_cancelled(again(), &st), 1);
  ASSERT_EQ(st.code, CALL_SUCCESS);
  ostravane_ffi_fn_free_fficancel(cancel, &st);
}

TEST_F(CoreEntries, AConstructorThatFailsGivesIoAndHandsBothHandlesBack) {
  { std::ofstream(tmp / "file") << "x"; }
  CallStatus st = fresh();
  EXPECT_EQ(make((tmp / "file" / "data").string(), 11, 13, &st), 0u);
  ASSERT_EQ(st.code, CALL_ERROR);
  EXPECT_EQ(take_error(st).kind, 9);  // Io
  EXPECT_TRUE(eventually([] { return host().frees_of(11) == 1 && host().frees_of(13) == 1; }));
  EXPECT_EQ(host().frees_of(11), 1);
  EXPECT_EQ(host().frees_of(13), 1);
}

TEST_F(CoreEntries, OneHostHandleLiftedTwiceIsFreedTwice) {
  const std::uint64_t second = make((tmp / "second").string(), 7, 9);
  const std::uint64_t third = make((tmp / "third").string(), 7, 9);
  ASSERT_NE(second, 0u);
  ASSERT_NE(third, 0u);
  free_core(second);
  free_core(third);
  EXPECT_TRUE(eventually([] { return host().frees_of(7) == 2 && host().frees_of(9) == 2; }));
  EXPECT_EQ(host().frees_of(7), 2);
}

TEST_F(CoreEntries, ChecksumsStayTheSameOnceACoreObjectExists) {
  std::vector<std::uint16_t> seen;
#define CABI_TEST_READ(suffix, result, params) seen.push_back(ostravane_ffi_checksum_##suffix());
  OSTRAVANE_FFI_BUILT_CHECKED(CABI_TEST_READ)
  const auto with_one = seen;
  free_core(core);
  core = 0;
  seen.clear();
  OSTRAVANE_FFI_BUILT_CHECKED(CABI_TEST_READ)
#undef CABI_TEST_READ
  EXPECT_EQ(seen, with_one);
  // 111 core methods, 2 cancel methods, 2 constructors, 2 functions and 10
  // callback methods.
  EXPECT_EQ(seen.size(), 127u);
  EXPECT_EQ(ostravane_ffi_contract_version(), 30u);
  // A host in C reads the same values through its own table.
  ASSERT_EQ(cabi_test_c_checksum_count(), seen.size());
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(cabi_test_c_checksum(i), seen[i]);
  EXPECT_EQ(cabi_test_c_contract_version(), 30u);
  // The two free functions' signatures differ, and so do their values here.
  EXPECT_NE(ostravane_ffi_checksum_func_start_logging(),
            ostravane_ffi_checksum_func_parse_timecode());
}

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
    ASSERT_EQ(st.code, CALL_SUCCESS);
    EXPECT_EQ(got, c.ms);
  }
}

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
  ostravane_ffi_fn_method_ostravanecore_start_realtime(clone(), &st);
  ASSERT_EQ(st.code, CALL_SUCCESS);
  ASSERT_TRUE(service.wait_for_ws_open(1));
  free_core(core);
  core = 0;
  EXPECT_TRUE(service.wait_for_ws_open(0));
}

}  // namespace
