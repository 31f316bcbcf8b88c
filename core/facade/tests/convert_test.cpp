// The records made for the host from the core's own: nodes with and
// without uploads in flight, times, versions and saves, the activity rows'
// names, the time left of a transfer, and the lists built from the host's.

#include "ostravane_core/convert.hpp"

#include <limits>

#include "local_support.hpp"
#include "ostravane_localdb/account.hpp"

namespace ostravane_core::testing {
namespace {

using ostravane_ffi::FfiError;
using ostravane_ffi::FfiUploading;
using ostravane_localdb::TransferRow;
using ostravane_localdb::TransferState;
using ostravane_types::DateTime;
using ostravane_types::hash::ChunkHash;

model::Incoming incoming(std::optional<std::string> mime) {
  return model::Incoming{.manifest_hash = ChunkHash::of(std::string_view("upload")),
                         .size = 5000,
                         .mime = std::move(mime),
                         .by_id = user_id("B1").str(),
                         .by_name = "Bea",
                         .done_bytes = 1200};
}

TEST(NodeRecord, TheReadableVersionAndTheUploadInFlight) {
  const std::string hex = ChunkHash::of(std::string_view("upload")).to_hex();
  model::NodeInfo base{.id = node_id("A1"),
                       .space_id = space_id("AA"),
                       .parent_id = node_id("AR"),
                       .name = "clip.mov",
                       .kind = model::NodeKind::file,
                       .size = 10,
                       .mime = "video/quicktime",
                       .meta_rev = 7,
                       .mtime = DateTime::from_unix(1'700'000'000, 123'999'999)};
  struct Case {
    std::string what;
    std::optional<id::VersionId> head;
    std::optional<model::Incoming> upload;
    std::optional<std::string> head_text;
    std::uint64_t size;
    std::optional<std::string> mime;
    bool uploading;
  };
  for (const Case& c : {
           Case{"head only", version_id("V1"), std::nullopt, version_id("V1").str(), 10,
                "video/quicktime", false},
           Case{"first upload naming no type", std::nullopt, incoming(std::nullopt),
                "incoming:" + hex, 5000, "video/quicktime", true},
           Case{"first upload naming its type", std::nullopt, incoming("video/mp4"),
                "incoming:" + hex, 5000, "video/mp4", true},
           Case{"newer upload over a head", version_id("V1"), incoming("video/mp4"),
                version_id("V1").str(), 10, "video/quicktime", true},
           Case{"no content yet", std::nullopt, std::nullopt, std::nullopt, 10, "video/quicktime",
                false},
       }) {
    SCOPED_TRACE(c.what);
    auto node = base;
    node.head_version_id = c.head;
    node.incoming = c.upload;
    const auto r = to_ffi(node);
    EXPECT_EQ(r.id, node_id("A1").str());
    EXPECT_EQ(r.space_id, space_id("AA").str());
    EXPECT_EQ(r.parent_id, node_id("AR").str());
    EXPECT_FALSE(r.is_dir);
    EXPECT_EQ(r.head_version_id, c.head_text);
    EXPECT_EQ(r.size, c.size);
    EXPECT_EQ(r.mime, c.mime);
    EXPECT_EQ(r.meta_rev, 7u);
    EXPECT_EQ(r.mtime_ms, 1'700'000'000'123);
    if (c.uploading) {
      EXPECT_EQ(r.uploading, (FfiUploading{.by_name = "Bea", .done = 1200, .total = 5000}));
    } else {
      EXPECT_EQ(r.uploading, std::nullopt);
    }
    EXPECT_TRUE(r.active.empty());
  }

  model::NodeInfo root{
      .id = node_id("AR"), .space_id = space_id("AA"), .kind = model::NodeKind::dir};
  const auto r = to_ffi(root);
  EXPECT_TRUE(r.is_dir);
  EXPECT_EQ(r.parent_id, std::nullopt);
  EXPECT_EQ(r.head_version_id, std::nullopt);
}

TEST(Milliseconds, DropTheSubMillisecondPartAndSaturate) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    DateTime t;
    std::int64_t ms;
  };
  for (const Case& c : {
           Case{DateTime::from_unix(0), 0},
           Case{DateTime::from_unix(1, 999'999), 1000},
           Case{DateTime::from_unix(-1, 500'000'000), -500},
           Case{*DateTime::from_civil(9999, 12, 31, 23, 59, 59, 999'999'999), 253'402'300'799'999},
           Case{DateTime::from_unix(kMax), kMax},
           Case{DateTime::from_unix(kMax / 1000 + 1), kMax},
           Case{DateTime::from_unix(kMin), kMin},
       }) {
    SCOPED_TRACE(c.t.unix_seconds());
    EXPECT_EQ(ms(c.t), c.ms);
  }
}

TEST(TransferEta, OnlyWhileActiveAndMovingRoundedDown) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    TransferState state;
    std::uint64_t done, total, rate;
    std::optional<std::uint64_t> eta;
  };
  for (const Case& c : {
           Case{TransferState::active, 600, 1000, 100, 4},
           Case{TransferState::active, 601, 1000, 100, 3},
           Case{TransferState::active, 600, 1000, 0, std::nullopt},
           Case{TransferState::paused, 600, 1000, 100, std::nullopt},
           Case{TransferState::retrying, 600, 1000, 100, std::nullopt},
           Case{TransferState::active, 2000, 1000, 100, 0},  // done past the total
           Case{TransferState::active, 0, kMax, 1, kMax},
           Case{TransferState::active, 0, kMax, kMax, 1},
       }) {
    SCOPED_TRACE(c.done);
    TransferRow row{.done = c.done, .total = c.total, .rate = c.rate, .state = c.state};
    EXPECT_EQ(eta_secs(row), c.eta);
  }
}

TEST(Records, VersionsSavesShelfItemsAndSpaces) {
  model::User bea{.id = user_id("B1"),
                  .email = "bea@example.com",
                  .display_name = "Bea",
                  .kind = model::UserKind::agent};
  model::VersionInfo v{.id = version_id("V2"),
                       .node_id = node_id("A1"),
                       .seq = 2,
                       .size = 99,
                       .mime = "video/mp4",
                       .author = bea,
                       .superseded_version_id = version_id("V1"),
                       .created_at = DateTime::from_unix(2, 5'000'000),
                       .label = "Final"};
  const auto fv = to_ffi(v);
  EXPECT_EQ(fv, (ostravane_ffi::FfiVersion{.id = version_id("V2").str(),
                                           .node_id = node_id("A1").str(),
                                           .seq = 2,
                                           .size = 99,
                                           .mime = "video/mp4",
                                           .author = {.id = user_id("B1").str(),
                                                      .email = "bea@example.com",
                                                      .display_name = "Bea",
                                                      .is_agent = true},
                                           .superseded_version_id = version_id("V1").str(),
                                           .created_at_ms = 2005,
                                           .label = "Final"}));

  ostravane_sync::SubmitOutcome outcome{.node = {.id = node_id("A1"), .space_id = space_id("AA")},
                                        .version = v,
                                        .superseded = std::nullopt,
                                        .uploaded_bytes = 42};
  EXPECT_EQ(to_ffi(outcome).replaced_save_by, std::nullopt);
  EXPECT_EQ(to_ffi(outcome).uploaded_bytes, 42u);
  outcome.superseded = model::Superseded{.version_id = version_id("V3"), .author = bea};
  EXPECT_EQ(to_ffi(outcome).replaced_save_by, fv.author);

  model::VersionCompare cmp{.a = v,
                            .b = v,
                            .same_content = false,
                            .bytes = {.shared_ratio = 0.25},
                            .media = {{.field = "width"}, {.field = "width"}},
                            .sidecars = {{.namespace_ = "transcript", .change = "changed"}}};
  const auto fc = to_ffi(cmp);
  EXPECT_EQ(fc.media_fields, (std::vector<std::string>{"width", "width"}));
  EXPECT_EQ(fc.sidecar_namespaces, (std::vector<std::string>{"transcript"}));
  EXPECT_EQ(fc.shared_ratio, 0.25);
  EXPECT_EQ(fc.summary, cmp.summary_lines());

  model::ShelfItem item{.id = "shf_1",
                        .space_id = space_id("AA"),
                        .kind = "file",
                        .node_id = node_id("A1"),
                        .name = "clip.mov",
                        .size = 5,
                        .author = bea,
                        .created_at = DateTime::from_unix(10),
                        .expires_at = DateTime::from_unix(20)};
  const auto fi = to_ffi(item);
  EXPECT_EQ(fi.node_id, node_id("A1").str());
  EXPECT_EQ(fi.author_name, "Bea");
  EXPECT_TRUE(fi.author_is_agent);
  EXPECT_EQ(fi.created_ms, 10'000);
  EXPECT_EQ(fi.expires_ms, 20'000);
}

TEST(Records, MembersAndTheirRoleWords) {
  model::Member m{.user = {.id = user_id("B1"), .email = "b@x", .display_name = "Bea"},
                  .role = model::Role::commenter,
                  .direct_role = model::Role::viewer};
  EXPECT_EQ(member(m), (ostravane_ffi::FfiMember{.user = {.id = user_id("B1").str(),
                                                          .email = "b@x",
                                                          .display_name = "Bea",
                                                          .is_agent = false},
                                                 .role = "commenter"}));
}

TEST(NodeIdList, TheFirstBadTextFailsTheWholeList) {
  auto good = node_ids({node_id("A1").str(), node_id("A2").str()});
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, (std::vector<id::NodeId>{node_id("A1"), node_id("A2")}));
  auto bad = node_ids({node_id("A1").str(), "nod_??", "also bad"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), FfiError(FfiError::Case::Invalid, "bad node id \"nod_??\""));
  EXPECT_TRUE(*node_ids({}) == std::vector<id::NodeId>{});
}

TEST(ChatMessages, OneObjectPerMessageInOrder) {
  EXPECT_EQ(
      chat_messages({{.role = "user", .content = "hi"}, {.role = "assistant", .content = ""}}),
      nlohmann::json::parse(
          R"([{"role":"user","content":"hi"},{"role":"assistant","content":""}])"));
}

class ActivityTest : public LocalCoreTest {};

TEST_F(ActivityTest, NamesKindsAndByMeAlsoWhileSignedOut) {
  put_space("AA", "Alpha");
  db([&](LocalDb& conn) { return conn.account().put_person(user_id("B1").str(), "Bea", "b@x"); });
  db([&](LocalDb& conn) { return conn.account().put_person(user_id("ME").str(), "Me", "me@x"); });
  auto row = [](std::string space, std::string actor, std::string kind) {
    return model::ActivityRow{.space_id = std::move(space),
                              .seq = 1,
                              .op = "node.renamed",
                              .node_id = node_id("A1").str(),
                              .name = "clip.mov",
                              .actor_id = std::move(actor),
                              .at_ms = 77,
                              .actor_kind = std::move(kind)};
  };
  const std::vector<model::ActivityRow> rows{
      row(space_id("AA").str(), user_id("B1").str(), "agent"),
      row(space_id("AA").str(), user_id("ME").str(), "human"),
      row(space_id("ZZ").str(), user_id("NN").str(), "robot"),
      row(space_id("AA").str(), user_id("NN").str(), "plugin")};
  auto spaces = ok(core->engine()->spaces());

  auto signed_in = ok(activities(*core->engine(), rows, spaces, user_id("ME")));
  ASSERT_EQ(signed_in.size(), 4u);
  struct Want {
    std::string actor, space;
    ActorKind kind;
    bool by_me;
  };
  const std::vector<Want> wanted{{"Bea", "Alpha", ActorKind::agent, false},
                                 {"Me", "Alpha", ActorKind::human, true},
                                 {"Someone", "", ActorKind::unknown, false},
                                 {"Someone", "Alpha", ActorKind::plugin, false}};
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(signed_in[i].actor_name, wanted[i].actor);
    EXPECT_EQ(signed_in[i].space_name, wanted[i].space);
    EXPECT_EQ(signed_in[i].actor_kind, wanted[i].kind);
    EXPECT_EQ(signed_in[i].by_me, wanted[i].by_me);
    EXPECT_EQ(signed_in[i].at_ms, 77);
    EXPECT_EQ(signed_in[i].op, "node.renamed");
  }

  // Signed out, nobody's change is mine; the names stay.
  auto signed_out = ok(activities(*core->engine(), rows, spaces, std::nullopt));
  for (const auto& a : signed_out) EXPECT_FALSE(a.by_me);
  EXPECT_EQ(signed_out[1].actor_name, "Me");

  // A person that cannot be read ends the whole list.
  exec("DROP TABLE people");
  EXPECT_FALSE(activities(*core->engine(), rows, spaces, std::nullopt));
}

TEST_F(ActivityTest, TheCurrentUserComesFromTheStoredTokens) {
  EXPECT_EQ(core->current_user(), std::nullopt);
  ostravane_apiclient::StoredTokens tokens{
      .access_token = "a",
      .refresh_token = "r",
      .access_expires_at = 4'000'000'000,
      .user = {.id = user_id("ME"), .email = "me@x", .display_name = "Me"},
      .device_id = *id::DeviceId::from_str("dev_" + kStem + "D1")};
  store->save(ostravane_types::json::to_text(tokens));
  EXPECT_EQ(
      core->current_user(),
      (ostravane_ffi::FfiUser{
          .id = user_id("ME").str(), .email = "me@x", .display_name = "Me", .is_agent = false}));
  store->save("not json");
  EXPECT_EQ(core->current_user(), std::nullopt);
}

}  // namespace
}  // namespace ostravane_core::testing
