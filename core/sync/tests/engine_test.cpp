// Building the engine over a data directory: its layout, what it finds from
// earlier runs, what stops it, and the realtime link record.

#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#include "engine_support.hpp"
#include "ostravane_types/hash.hpp"

namespace ostravane_sync::testing {
namespace {

// Gives the permission bits, setuid, setgid and sticky included. A failed stat gives 0, which
// would also pass a check that no group or other bits are set, so callers confirm first that the
// path exists.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Makes the parent folders first, since an ofstream creates none. The stream is a temporary, so
// the bytes are flushed and the file closed before the function returns and an engine looks at it.
void write_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST_F(EngineTest, LaysOutTheDataDirectoryPrivatelyWithMissingParents) {
  const fs::path nested = tmp / "a" / "b" / "data";
  auto engine = engine_at(nested);

  for (const fs::path& folder : {tmp / "a", tmp / "a" / "b", nested, nested / "cache",
                                 nested / "cache" / "chunks", nested / "staging"}) {
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    // Not 0777 under the umask: the folders hold file contents and names.
    EXPECT_EQ(mode_of(folder) & 0077, 0u) << folder;
  }
  EXPECT_TRUE(fs::is_regular_file(nested / "state.db"));
  EXPECT_EQ(engine->staging_dir(), nested / "staging");
  EXPECT_EQ(engine->default_cache_limit(), kDefaultCacheLimit);
  EXPECT_EQ(engine->read_pool()->test_reserved_size(), 4u);
  EXPECT_EQ(engine->read_pool()->test_shared_size(), 8u);
  EXPECT_TRUE(engine->share_presence());
  EXPECT_EQ(engine->presence()->generation(), 0u);
  EXPECT_EQ(engine->delegate(), delegate);
}

TEST_F(EngineTest, ASecondEngineFindsTheSameDatabaseAndCache) {
  // Chunks left by an earlier run, or another process, count from the start.
  const std::string bytes(70'000, 'c');
  // The hash of the content names the chunk file, in a folder named by its first two hex digits.
  // The file must be in place before the first engine is made, because that engine is expected to
  // count it.
  const auto hash = ostravane_types::hash::ChunkHash::of(bytes);
  const std::string hex = hash.to_hex();
  write_file(dir / "cache" / "chunks" / hex.substr(0, 2) / hex, bytes);

  auto first = engine_at(dir);
  EXPECT_EQ(first->cache()->len(), 1u);
  EXPECT_EQ(first->cache()->usage(), bytes.size());
  ok(first->db().with([](LocalDb& db) { return db.settings().set("probe", "1"); }));

  // The first engine is still open here, so both use the directory at once, and the setting
  // written through one connection is read through the other.
  auto second = engine_at(dir);
  EXPECT_TRUE(second->cache()->has(hash));
  EXPECT_EQ(ok(second->db().with([](LocalDb& db) { return db.settings().get("probe"); })), "1");
}

TEST_F(EngineTest, AFileInPlaceOfAFolderFailsWithIo) {
  int n = 0;
  for (const char* in_the_way : {"", "cache/chunks", "staging"}) {
    SCOPED_TRACE(in_the_way);
    const fs::path root = tmp / ("case" + std::to_string(n++));
    // An entry with no text puts the file in place of the data directory itself; the others block
    // a folder inside it. Each case has its own root, so folders made before a failure can't
    // affect the next case.
    const fs::path blocker = *in_the_way ? root / in_the_way : root;
    write_file(blocker, "not a folder");

    auto made = make_engine(root);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), Kind::Io);
    // The failed build must leave the user's file as it was, not replace it with a folder.
    EXPECT_TRUE(fs::is_regular_file(blocker));
  }
}

TEST_F(EngineTest, LinkStartsConnectingAndKeepsItsTimeAcrossOneState) {
  // The manual clock stands still until advanced, so the time read here is also the one the engine
  // records when it is made.
  const std::uint64_t created = time.wall_ms();
  auto engine = engine_at(dir);
  EXPECT_EQ(engine->link(), (RealtimeLink{LinkState::connecting, "", created}));

  time.advance(5ms);
  engine->set_link(LinkState::connected, "first");
  time.advance(7ms);
  engine->set_link(LinkState::connected, "second");
  // The second call replaces the detail but not the time: the state became connected at +5, and
  // the repeat at +12 doesn't count as a change.
  EXPECT_EQ(engine->link(), (RealtimeLink{LinkState::connected, "second", created + 5}));

  time.advance(3ms);
  engine->set_link(LinkState::disconnected, "timed out");
  // A new state takes a new time: 5 + 7 + 3 = 15 ms after the start.
  EXPECT_EQ(engine->link(), (RealtimeLink{LinkState::disconnected, "timed out", created + 15}));
  EXPECT_EQ(link_state_text(engine->link().state), "disconnected");
}

TEST_F(EngineTest, ThePoisonedDatabaseFailsItsUsersButNotTheLink) {
  auto engine = engine_at(dir);
  poison(engine->db());

  EXPECT_EQ(error_text(engine->upload_counts()), "local database: poisoned");
  EXPECT_EQ(error_text(engine->spaces()), "local database: poisoned");
  EXPECT_EQ(error_text(engine->set_transfer_settings(1, 2, true)), "local database: poisoned");
  EXPECT_EQ(error_text(engine->set_share_presence(false)), "local database: poisoned");
  // The link record can still be set and read, so it must not come to depend on the database's
  // guard.
  engine->set_link(LinkState::connected, "");
  EXPECT_EQ(engine->link().state, LinkState::connected);
}

TEST_F(EngineTest, OwnDeviceComesFromTheStoredSession) {
  auto engine = engine_at(dir);
  EXPECT_EQ(engine->test_own_device(), std::nullopt);

  model::StoredTokens stored{"access", "refresh", 0,
                             model::User{id::UserId::from_stored(sample::kUser), "ana@example.test",
                                         "Ana", model::UserKind::human},
                             id::DeviceId::from_stored(sample::kDevice)};
  // This is the store the engine's API client was given. The engine isn't rebuilt, so the device
  // has to be looked up at each call and not kept from construction.
  tokens->save(stored);
  EXPECT_EQ(engine->test_own_device(), id::DeviceId::from_stored(sample::kDevice));
}

TEST(Guarded, AUseThatThrowsPoisonsEveryLaterUse) {
  Guarded<int> guarded(1);
  EXPECT_EQ(guarded.with([](int& v) { return ++v; }), 2);
  // The exception still reaches the caller; the poisoning comes on top of it.
  EXPECT_THROW(guarded.with([](int&) -> int { throw std::runtime_error("failed"); }),
               std::runtime_error);
  EXPECT_TRUE(guarded.poisoned());
  bool ran = false;
  // A poisoned guard skips the callable and gives an empty optional, so callers must check the
  // result before using the value.
  EXPECT_EQ(guarded.with([&](int& v) {
    ran = true;
    return v;
  }),
            std::nullopt);
  EXPECT_FALSE(guarded.with([&](int&) { ran = true; }));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace ostravane_sync::testing
