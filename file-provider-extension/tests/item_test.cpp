// Nodes to items: identifiers, file names (empty and unsafe names), content
// types, capabilities, sizes, dates, the version bytes and reading a content
// version back, and the editing decoration.

#include "ostravane_fileprovider/item.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace ostravane_fileprovider {
namespace {

namespace op = ostravane_platform;
using ostravane_ffi::FfiActive;
using ostravane_ffi::FfiNode;

// item_of hands this id to every item as its space's root. A node that carries it maps to the root
// container, and so does a parent_id equal to it.
constexpr const char* kRoot = "nod_root";

// Leaves mime, size, mtime_ms, meta_rev and active at their defaults; a test that needs one of
// them sets it on the returned node before building the item.
FfiNode node(std::string id, std::optional<std::string> parent, std::string name,
             bool dir = false) {
  FfiNode n;
  n.id = std::move(id);
  n.space_id = "spc_1";
  n.parent_id = std::move(parent);
  n.name = std::move(name);
  n.is_dir = dir;
  return n;
}

// The version and size are given beside the node, so a test can vary them without touching it. The
// node comes in by value, which lets one node serve several items.
FileProviderItem item_of(FfiNode n, bool can_edit = true,
                         std::optional<std::string> version = "ver_1", std::uint64_t size = 3) {
  return FileProviderItem(std::move(n), kRoot, can_edit, std::move(version), size);
}

op::Bytes bytes(std::string_view text) { return op::Bytes(text.begin(), text.end()); }

TEST(FileProviderItemTest, IdentifiersAndParents) {
  // The root has no parent_id and reports itself as its parent, so a walk upwards ends there.
  const auto root = item_of(node(kRoot, std::nullopt, "", true));
  EXPECT_EQ(root.item_identifier(), op::ItemIdentifier::root_container());
  EXPECT_EQ(root.parent_item_identifier(), op::ItemIdentifier::root_container());

  const auto top = item_of(node("nod_a", kRoot, "a.txt"));
  EXPECT_EQ(top.item_identifier(), op::ItemIdentifier("nod_a"));
  EXPECT_EQ(top.parent_item_identifier(), op::ItemIdentifier::root_container());

  const auto deeper = item_of(node("nod_b", "nod_a", "b.txt"));
  EXPECT_EQ(deeper.parent_item_identifier(), op::ItemIdentifier("nod_a"));
}

TEST(FileProviderItemTest, FileNames) {
  struct Case {
    FfiNode n;
    std::string shown;
    bool logged;
  };
  // An empty name falls back without a log line: to the product name for the root, to the id for
  // other nodes. Names that cannot be one path component (".", "..", a slash, a NUL) also fall
  // back to the id, but are logged. The NUL case passes the length 3, as a plain literal would end
  // at "a".
  const std::vector<Case> cases{
      {node(kRoot, std::nullopt, "", true), "Ostravane", false},
      {node("nod_e", kRoot, ""), "nod_e", false},
      {node("nod_p", kRoot, "Plan B.txt"), "Plan B.txt", false},
      {node("nod_d", kRoot, ".hidden"), ".hidden", false},
      {node("nod_1", kRoot, "."), "nod_1", true},
      {node("nod_2", "nod_f", ".."), "nod_2", true},
      {node("nod_3", kRoot, "a/b"), "nod_3", true},
      {node("nod_4", kRoot, std::string("a\0b", 3)), "nod_4", true},
  };
  // An unsafe name is reported once per node and process: these nodes are
  // new to the process on every run of the test.
  static int runs = 0;
  const std::string run = "_" + std::to_string(++runs);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n.id);
    FfiNode n = c.n;
    if (n.id != kRoot) n.id += run;
    // Where the expected name is the id itself, it has to follow the suffix: on the first run
    // nod_1 becomes nod_1_1 and must show as that, while "Plan B.txt" stays.
    const std::string shown = c.shown == c.n.id ? n.id : c.shown;
    ::testing::internal::CaptureStderr();
    // The capture ends before filename() is asked, so the report has to come from building the
    // item.
    const auto item = item_of(n);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(item.filename(), shown);
    // The service's name is kept as it came.
    EXPECT_EQ(item.node().name, c.n.name);
    EXPECT_EQ(log.empty(), !c.logged) << log;
  }

  ::testing::internal::CaptureStderr();
  (void)item_of(node("nod_5" + run, "nod_f", "\n/"));
  (void)item_of(node("nod_6" + run, "nod_f", "x/\"y\""));
  // The same nodes again, on the next page or lookup, and one of them
  // from another thread: nothing more.
  (void)item_of(node("nod_5" + run, "nod_f", "\n/"));
  // Joined before the capture ends, so whatever that thread writes lands in the log compared
  // below.
  std::thread([&] { (void)item_of(node("nod_6" + run, "nod_f", "x/\"y\"")); }).join();
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Compared whole, so a repeated line would fail. The newline and quotes inside a name appear
  // escaped, which keeps each report on one line.
  EXPECT_EQ(log,
            "ostravane.Ostravane [FileProvider] error: unsafe name \"\\n/\" in \"nod_f\"\n"
            "ostravane.Ostravane [FileProvider] error: unsafe name \"x/\\\"y\\\"\" in \"nod_f\"\n");
}

TEST(FileProviderItemTest, ContentTypes) {
  struct Case {
    std::string name;
    std::optional<std::string> mime;
    bool dir;
    std::string type;
  };
  // A folder's type comes from is_dir even without a mime, and a usable mime wins over the
  // extension. With neither mime nor extension the type is plain data; "archive." counts as having
  // no extension.
  const std::vector<Case> cases{
      {"clip", std::nullopt, true, op::ContentType::folder().identifier()},
      {"clip.bin", "video/mp4", false, "video/mp4"},
      // Plain data, or no type at all: the name's extension decides.
      {"photo.png", "application/octet-stream", false, "image/png"},
      {"photo.png", "no/such-type", false, "image/png"},
      {"notes.txt", std::nullopt, false, "text/plain"},
      {"README", std::nullopt, false, op::ContentType::data().identifier()},
      {"archive.", std::nullopt, false, op::ContentType::data().identifier()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.mime.value_or("-"));
    auto n = node("nod_t", kRoot, c.name, c.dir);
    n.mime = c.mime;
    const auto item = item_of(n);
    ASSERT_TRUE(item.content_type());
    EXPECT_EQ(item.content_type()->identifier(), c.type);
    EXPECT_EQ(item.is_folder(), c.dir);
  }

  // Worked out once, whoever asks first.
  const auto shared = item_of(node("nod_s", kRoot, "song.mp3"));
  std::vector<std::thread> readers;
  std::vector<std::string> seen(4);
  // Each thread writes its own slot of seen, so the vector needs no lock. The index is captured by
  // copy because the loop changes it while threads start.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    readers.emplace_back([&, i] { seen[i] = shared.content_type()->identifier(); });
  }
  for (auto& t : readers) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, "audio/mpeg");
}

TEST(FileProviderItemTest, CapabilitiesSizesAndDates) {
  namespace cap = op::capability;
  const auto root = node(kRoot, std::nullopt, "", true);
  const auto child = node("nod_a", kRoot, "a.txt");
  // Written as bare numbers so that a changed flag value shows here. Without edit rights root and
  // child both get 1. With them the root gets 3, and the child 47, which is 32 + 8 + 4 + 2 + 1.
  EXPECT_EQ(item_of(root, false).capabilities(), 1u);
  EXPECT_EQ(item_of(child, false).capabilities(), 1u);
  EXPECT_EQ(item_of(root, true).capabilities(), 3u);
  EXPECT_EQ(item_of(child, true).capabilities(), 47u);
  EXPECT_EQ(item_of(child, true).capabilities() &
                (cap::kAllowsTrashing | cap::kAllowsEvicting | cap::kAllowsExcludingFromSync),
            0u);

  auto folder = node("nod_f", kRoot, "f", true);
  // Both the node and the size argument say 4096, and a folder still reports no size.
  folder.size = 4096;
  EXPECT_EQ(item_of(folder, true, std::nullopt, 4096).document_size(), std::nullopt);
  EXPECT_EQ(item_of(child, true, "ver_1", 12).document_size(), 12u);

  auto old = child;
  old.mtime_ms = -1500;  // 1969-12-31 23:59:58.5
  const auto item = item_of(old);
  ASSERT_TRUE(item.content_modification_date());
  // -1500 ms divided by 1000 is -1.5 s: dates before 1970 keep their sign and their fraction.
  EXPECT_DOUBLE_EQ(item.content_modification_date()->time_since_epoch().count(), -1.5);
  EXPECT_EQ(item.creation_date(), item.content_modification_date());
}

TEST(FileProviderItemTest, VersionBytes) {
  auto n = node("nod_v", kRoot, "v.txt");
  n.meta_rev = 7;

  const auto with_version = item_of(n, true, "ver_9");
  EXPECT_EQ(with_version.item_version().content_version, bytes("ver_9"));
  EXPECT_EQ(version_id_of(with_version.item_version().content_version), "ver_9");
  // The revision 7 takes eight bytes with the highest first.
  EXPECT_EQ(with_version.item_version().metadata_version, (op::Bytes{0, 0, 0, 0, 0, 0, 0, 7}));

  const auto without = item_of(n, true, std::nullopt);
  // Without a version the content version is "empty-" plus the node id. The prefix marks it, so
  // reading it back gives no version instead of a made-up id.
  EXPECT_EQ(without.item_version().content_version, bytes("empty-nod_v"));
  EXPECT_EQ(version_id_of(without.item_version().content_version), std::nullopt);

  // Read back: nothing for the empty text and "empty-..."; bytes that are
  // no UTF-8 read with the replacement character.
  EXPECT_EQ(version_id_of({}), std::nullopt);
  EXPECT_EQ(version_id_of(bytes("empty-")), std::nullopt);
  EXPECT_EQ(version_id_of(op::Bytes{'v', 0xFF}), "v\xEF\xBF\xBD");

  // Teammates in either order give the same bytes.
  n.active = {FfiActive{"u2", "Bo", false}, FfiActive{"u1", "Al", true}};
  // The tail lists the teammates sorted by id, with "e" for one who edits and "v" for one who
  // views. Bo comes first in the list as u2 and a viewer, yet the bytes read "u1:e,u2:v"; the
  // names are not part of them.
  const auto seen = item_of(n).item_version().metadata_version;
  op::Bytes expected{0, 0, 0, 0, 0, 0, 0, 7};
  const auto tail = bytes("u1:e,u2:v");
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(seen, expected);
  std::swap(n.active[0], n.active[1]);
  EXPECT_EQ(item_of(n).item_version().metadata_version, expected);
  // The content version does not move with them.
  EXPECT_EQ(item_of(n, true, "ver_9").item_version().content_version, bytes("ver_9"));
}

TEST(FileProviderItemTest, EditingDecoration) {
  auto n = node("nod_d", kRoot, "d.txt");
  EXPECT_TRUE(item_of(n).decorations().empty());
  n.active = {FfiActive{"u1", "Al", false}, FfiActive{"u2", "Bo", false}};
  EXPECT_TRUE(item_of(n).decorations().empty()) << "viewers only";
  n.active.push_back(FfiActive{"u3", "Cy", true});
  // One editor among two viewers is enough, and gives a single decoration.
  EXPECT_EQ(item_of(n).decorations(), std::vector<std::string>{editing_decoration_identifier()});
  EXPECT_TRUE(editing_decoration_identifier().ends_with(".editing"));
}

}  // namespace
}  // namespace ostravane_fileprovider
