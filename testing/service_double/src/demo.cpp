/*
 * Fills a service double with a small ready-made world: a personal and a team space, files, a
 * member, notifications and a shelf item. Demo builds every route group over one ServiceDouble and
 * then seeds them through their own methods, so the model, the account routes and the gateway
 * describe the same files. The PNG and PDF contents are encoded in memory by the helpers here,
 * without image or document libraries. Seeding order matters, because later steps use the ids that
 * earlier ones return.
 */
#include "ostravane_testing/demo.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostravane_testing/account_routes.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/auth_routes.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/realtime_routes.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"
#include "ostravane_testing/team_routes.hpp"
#include "ostravane_testing/work_routes.hpp"

namespace ostravane_testing {

using nlohmann::json;

// Members are constructed in the order they are declared, whatever the initialiser list says.
// `api` must stay first because all the others take it, and `model` must stay ahead of `account`
// and `work`.
struct Demo::Routes {
  explicit Routes(ServiceDouble& service)
      : api(service),
        auth(service, api),
        model(service, api),
        account(service, api, model),
        team(service, api),
        work(service, api, model),
        gateway(service, api),
        realtime(service, api) {}

  ApiRoutes api;
  AuthRoutes auth;
  SpaceModel model;
  AccountRoutes account;
  TeamRoutes team;
  WorkRoutes work;
  Gateway gateway;
  RealtimeRoutes realtime;
};

namespace demo_files {
namespace {

// The CRC-32 that PNG chunks carry, computed a byte at a time from a table built on first use.
// Empty input gives 0, since the initial and final inversions cancel out.
std::uint32_t crc32(const std::string& bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

// Appends the most significant byte first, as PNG wants its integers: 64 becomes 00 00 00 40.
void be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

// The length counts `data` alone, while the CRC covers the type and the data together. For IEND
// the length is therefore 0 but the CRC is still taken over four letters.
void chunk(std::string& png, const char* type, const std::string& data) {
  be32(png, static_cast<std::uint32_t>(data.size()));
  const std::string typed = std::string(type) + data;
  png += typed;
  be32(png, crc32(typed));
}

}  // namespace

// Encodes a single-colour image without compressing it. A 64 by 64 image has rows of 1 + 64 * 3 =
// 193 bytes, 12352 in all, which fits one stored block.
std::string png(unsigned width, unsigned height, unsigned char r, unsigned char g,
                unsigned char b) {
  std::string raw;  // each row: filter 0, then RGB
  for (unsigned y = 0; y < height; ++y) {
    raw += '\0';
    for (unsigned x = 0; x < width; ++x)
      raw += {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
  }
  // zlib stream of stored blocks (at most 65535 bytes each) and Adler-32.
  std::string z = "\x78\x01";
  // The `at == 0` test lets an empty image through once, so that the stream still contains a final
  // block.
  for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    // Marks the block that ends the stream: 70000 bytes make a block of 65535 flagged 0 and one of
    // 4465 flagged 1.
    const bool last = at + n >= raw.size();
    z += static_cast<char>(last ? 1 : 0);
    // The length goes low byte first and is followed by its complement, which decoders compare.
    // For 12352, or 0x3040, the four bytes are 40 30 BF CF.
    z += static_cast<char>(n & 0xff);
    z += static_cast<char>(n >> 8);
    z += static_cast<char>(~n & 0xff);
    z += static_cast<char>((~n >> 8) & 0xff);
    z += raw.substr(at, n);
    if (last) break;
  }
  std::uint32_t a = 1, s = 0;
  for (unsigned char c : raw) {
    // Reducing at each byte keeps both sums below 65521, so neither can overflow and each fits its
    // 16-bit half of the checksum.
    a = (a + c) % 65521;
    s = (s + a) % 65521;
  }
  // The checksum is big-endian, unlike the block lengths above.
  be32(z, (s << 16) | a);

  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  be32(header, width);
  be32(header, height);
  // An initializer list is used because the zeros would end a C string early. With the two sizes
  // the header comes to 13 bytes.
  header += {8, 2, 0, 0, 0};  // 8 bits, RGB, deflate, no filter, no interlace
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", "");
  return out;
}

// Builds a one-page document that shows `text` on a single line, with a cross-reference table
// computed from the actual byte positions.
std::string pdf(const std::string& text) {
  std::string safe;
  for (char c : text) {
    // Parentheses and backslashes would end or alter the PDF string, so they are dropped, as are
    // control and non-ASCII bytes.
    if (c >= 0x20 && c < 0x7f && c != '(' && c != ')' && c != '\\') safe += c;
  }
  const std::string stream = "BT /F1 24 Tf 72 720 Td (" + safe + ") Tj ET";
  // Position decides the object number: entry i is written as object i + 1, and references such as
  // "3 0 R" rely on that. Reordering the list means renumbering them.
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Recorded before the object is appended, so it points at the object's number. The first is 9,
    // the length of the "%PDF-1.4" line.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  // The count is one higher than the number of objects because entry 0 is the head of the free
  // list.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    std::string n = std::to_string(offset);
    // Readers find entries by arithmetic, so each must be exactly 20 bytes: an offset of 9 is
    // padded to 0000000009, and the space before the newline counts too.
    out += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace demo_files

namespace {

// A file of the model with `bytes` as its head version's contents.
std::string add_file(Demo::Routes& r, const std::string& space, const std::string& parent,
                     const std::string& name, const std::string& mime, const std::string& bytes,
                     const SpaceModel::Actor& actor = {}) {
  const std::string node = r.model.create(space, parent, name, "file", actor, mime);
  const std::string hex = r.gateway.store(bytes);
  const std::string version = r.account.add_version(space, node, {{"size", bytes.size()}});
  // manifest_of looks up the length of each chunk, so the bytes have to be stored before this. The
  // whole file is a single chunk.
  r.gateway.add_version(space, version, r.gateway.manifest_of({hex}));
  // Done last, so the node's head names a version that already has a manifest to download.
  r.model.set_head(space, node, version, bytes.size(), actor);
  return node;
}

}  // namespace

Demo::Demo(ServiceDouble& service)
    : service_(&service), routes_(std::make_unique<Routes>(service)) {
  Routes& r = *routes_;
  // The same id is used for the team member and the shelf item's author, so that her changes,
  // membership and note belong to one person.
  const SpaceModel::Actor mira{"usr_01J0DEM0M1RA00000000000000", "human"};

  personal_ = r.model.add_space("My Space", "manager");
  const std::string root = r.model.root(personal_);
  add_file(r, personal_, root, "Welcome.txt", "text/plain",
           "Welcome to Ostravane.\n\nThis space and its files come from the service double's "
           "demo mode.\n");
  add_file(r, personal_, root, "Roadmap.md", "text/markdown",
           "# Roadmap\n\n- [x] Mirror every space\n- [ ] Share the shelf\n- [ ] Ship it\n");
  add_file(r, personal_, root, "Logo.png", "image/png", demo_files::png(64, 64, 47, 107, 255));
  add_file(r, personal_, root, "Quarterly report.pdf", "application/pdf",
           demo_files::pdf("Quarterly report: all figures up"));
  const std::string projects = r.model.create(personal_, root, "Projects", "dir");
  add_file(r, personal_, projects, "Notes.md", "text/markdown", "# Notes\n\nCall the printer.\n");

  const std::string org = r.account.add_org("Ostravane Design", "member");
  team_ = r.model.add_space("Design Team", "editor");
  r.model.set_space_org(team_, org);
  r.model.add_member(team_, "usr_01J0DEM0M1RA00000000000000", "Mira Kovac", "mira@example.test",
                     "manager");
  const std::string team_root = r.model.root(team_);
  // The id is kept because the rename and the first notification below refer to this file.
  const std::string brief = add_file(r, team_, team_root, "Brief.md", "text/markdown",
                                     "# Brief\n\nA calmer home page.\n", mira);
  const std::string drafts = r.model.create(team_, team_root, "Drafts", "dir", mira);
  add_file(r, team_, drafts, "Home page.png", "image/png", demo_files::png(96, 64, 240, 240, 245),
           mira);
  r.model.rename(team_, brief, "Design brief.md", mira);
  // A new device's first snapshot is cut two entries behind the journal, as
  // the service's may be: the device then reads Mira's last two changes from
  // the journal, and so has recent activity to show from its first sync.
  r.model.snapshot_lag(2);

  r.team.add_notification(
      TeamRoutes::notification_record("ntf_01J0DEM0N0T1F1CAT10N000001", "comment.mention",
                                      {{"space_id", team_},
                                       {"node_id", brief},
                                       {"actor_name", "Mira Kovac"},
                                       {"text", "@Ana could you look at the brief?"}}));
  r.team.add_notification(
      TeamRoutes::notification_record("ntf_01J0DEM0N0T1F1CAT10N000002", "space.invited",
                                      {{"space_id", team_}, {"actor_name", "Mira Kovac"}}, true));
  r.work.add_shelf_item(team_, {{"text", "Review the new home page before Friday"},
                                {"author",
                                 {{"id", "usr_01J0DEM0M1RA00000000000000"},
                                  {"email", "mira@example.test"},
                                  {"display_name", "Mira Kovac"},
                                  {"kind", "human"}}}});
}

// Stopped here because routes_ is destroyed after this body, and requests must not reach routes
// that are going away. The double is not owned and has to outlive the Demo.
Demo::~Demo() { service_->stop(); }

const std::string& Demo::personal_space() const { return personal_; }
const std::string& Demo::team_space() const { return team_; }
std::vector<std::string> Demo::disagreements() const { return routes_->model.disagreements(); }
// The reference is valid only as long as the Demo.
ApiRoutes& Demo::api() { return routes_->api; }
SpaceModel& Demo::model() { return routes_->model; }

}  // namespace ostravane_testing
