/*
 * Keeps the in-memory model of nodes, journals and versions that the route tables share, and
 * checks that its parts agree. Changes reach a journal through append, which numbers entries from
 * 1 without gaps and stores a copy of the node, so callers edit the node first. New versions go
 * through add_version, which leaves the node's head and the journal to its caller. None of these
 * methods takes the mutex, so callers must hold it. The check replays each journal and compares
 * the outcome with the live nodes and the versions lists.
 */
#include "store.hpp"

#include <cstdio>
#include <set>

#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/service_double.hpp"
#include "route_helpers.hpp"

namespace ostravane_testing::detail {

using nlohmann::json;

std::string time_at(std::uint64_t s) {
  const std::uint64_t t = 1'709'647'629 + s;
  // Whole days and the seconds left over. For s = 0 that is day 19787 and 50829 seconds, which is
  // 14:07:09.
  const std::uint64_t day = t / 86400, rem = t % 86400;
  // Days from 1970-01-01 to a civil date (Howard Hinnant's algorithm).
  const std::int64_t z = static_cast<std::int64_t>(day) + 719468;
  // An era is 400 years, or 146097 days. The usual correction for negative days is not needed,
  // because `s` is unsigned and the date cannot fall before the base. Day 19787 gives z = 739255,
  // era 5, day of era 8770, year of era 24 and day of year 4.
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March, so that a leap day comes last in the year. January and February are
  // 10 and 11 here and belong to the next civil year, hence the correction of `y`. Day of year 4
  // gives month 0 and day 5: 5 March 2024.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char out[96];
  std::snprintf(out, sizeof out, "%04lld-%02lld-%02lldT%02llu:%02llu:%02llu.250000000Z",
                static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                static_cast<unsigned long long>(rem / 3600),
                static_cast<unsigned long long>(rem % 3600 / 60),
                static_cast<unsigned long long>(rem % 60));
  return out;
}

namespace {

// The sample file's first version, listed while nothing was committed to it.
json sample_version(const std::string& node) {
  // Built afresh on each call; add_version is what puts it in the store.
  return {{"id", sample::kVersion},
          {"node_id", node},
          {"seq", 1},
          {"size", 1024},
          {"mime", "video/quicktime"},
          {"manifest_hash", sample::kHash},
          {"author", ApiRoutes::user()},
          {"device_id", sample::kDevice},
          {"base_version_id", nullptr},
          {"superseded_version_id", nullptr},
          {"client_mtime", kTime},
          {"created_at", kTime},
          {"origin", "upload"}};
}

// True only for a file whose head is still the sample version. A missing field reads as null and
// so compares unequal.
bool lists_sample(const std::map<std::string, json>& nodes, const std::string& node) {
  auto n = nodes.find(node);
  return n != nodes.end() && n->second.value("kind", json()) == "file" &&
         n->second.value("head_version_id", json()) == sample::kVersion;
}

}  // namespace

// The counter is shared by all prefixes. The fixed width makes ids with the same prefix sort in
// the order they were made: the first node could be "nod_01HZY3J5W60000000000000001".
std::string Store::make_id(const char* prefix) {
  // "01HZY3J5W6" and 16 decimal digits: 26 digits of base 32.
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llu", static_cast<unsigned long long>(next_id++));
  return std::string(prefix) + "01HZY3J5W6" + digits;
}

std::uint64_t Store::append(const std::string& space, const std::string& op, const json& node,
                            const Actor& actor, bool signal) {
  auto& entries = journals[space];
  // The seq is always the index plus one; the journal route and disagreements both rely on that,
  // so entries must not be removed or reordered.
  const std::uint64_t seq = entries.size() + 1;
  entries.push_back({{"seq", seq},
                     {"op", op},
                     {"node_id", node["id"]},
                     {"version_id", node.value("head_version_id", json())},
                     {"actor_id", actor.id},
                     {"actor_kind", actor.kind},
                     {"device_id", nullptr},
                     {"ts", time_at(seq)},
                     {"node", node}});
  auto s = spaces.find(space);
  // A space not in `spaces` still gets its entry and seq, but has no record to update and sends no
  // signal.
  if (s == spaces.end()) return seq;
  s->second.record["journal_seq"] = seq;
  // Pushed after the entry and the record are in place, so that a client reacting to the signal
  // can already read them.
  if (signal && service != nullptr) {
    service->ws_push(json{{"type", "journal"}, {"space_id", space}, {"seq", seq}}.dump());
  }
  return seq;
}

std::uint64_t Store::journal_seq(const std::string& space) const {
  auto it = journals.find(space);
  return it == journals.end() ? 0 : it->second.size();
}

std::string Store::add_version(const std::string& space, const std::string& node, json record) {
  auto& list = versions_of[node];
  // The sample version is stored just before the first real one, which then gets seq 2; for other
  // nodes the first gets seq 1. This looks at the node's head, so call add_version before moving
  // the head.
  if (list.empty() && lists_sample(nodes, node) && !versions.contains(sample::kVersion)) {
    versions[sample::kVersion] = sample_version(node);
    space_of_version[sample::kVersion] = space;
    list.push_back(sample::kVersion);
  }
  const std::string id = make_id("ver_");
  record["id"] = id;
  record["node_id"] = node;
  // Taken before the id is pushed below, so the first version of an empty list is 1.
  record["seq"] = list.size() + 1;
  versions[id] = std::move(record);
  space_of_version[id] = space;
  list.push_back(id);
  return id;
}

json Store::version_list(const std::string& node) const {
  json items = json::array();
  auto it = versions_of.find(node);
  // With nothing stored, a node whose head is the sample version still lists that one; otherwise
  // the list is empty.
  if (it == versions_of.end() || it->second.empty()) {
    if (lists_sample(nodes, node)) items.push_back(sample_version(node));
    return items;
  }
  for (const auto& id : it->second) items.push_back(versions.at(id));
  return items;
}

// Null for an unknown id. The pointer leads into the map, so use it only while holding the lock.
json* Store::find_version(const std::string& id) {
  auto it = versions.find(id);
  return it == versions.end() ? nullptr : &it->second;
}

void Store::delete_tree(const std::string& node) {
  std::vector<std::string> below{node};
  // Walks the tree level by level: children found are appended and visited in turn, so the loop
  // goes by index because the vector grows. Children already deleted are skipped along with what
  // lies below them. Parent links must not form a cycle.
  for (std::size_t i = 0; i < below.size(); ++i) {
    for (const auto& [id, other] : nodes) {
      if (other.value("parent_id", json()) == below[i] && !other.value("deleted", false))
        below.push_back(id);
    }
  }
  for (const auto& id : below) {
    // Throws if the starting node is unknown. The trash gets its copy after the flag is set, so it
    // shows the node as deleted.
    json& n = nodes.at(id);
    n["deleted"] = true;
    trash[id] = n;
  }
}

std::vector<json> Store::live_nodes(const std::string& space) const {
  std::vector<json> out;
  for (const auto& [id, n] : nodes) {
    if (n.value("space_id", json()) == space && !n.value("deleted", false)) out.push_back(n);
  }
  return out;
}

// Each finding is one readable line, and the check goes on after it, so a single call shows all
// the differences it can find. It changes nothing.
std::vector<std::string> Store::disagreements() const {
  std::vector<std::string> out;
  for (const auto& space : order) {
    const Space& s = spaces.at(space);
    const std::string where = "space " + space + ": ";
    static const std::vector<json> kNone;
    auto j = journals.find(space);
    const std::vector<json>& entries = j == journals.end() ? kNone : j->second;
    if (s.record.value("journal_seq", json()) != entries.size()) {
      out.push_back(where + "lists journal_seq " + s.record.value("journal_seq", json()).dump() +
                    " but its journal holds " + std::to_string(entries.size()) + " entries");
    }

    // The journal replayed from the root on, as a client that follows it
    // would: it must give the snapshot's nodes, each as the snapshot has it.
    std::map<std::string, json> replayed;
    const std::string root = s.record.value("root_node_id", json()).get<std::string>();
    // The root has no journal entry of its own, so it is taken from the nodes to start the replay.
    if (auto r = nodes.find(root); r != nodes.end()) replayed[root] = r->second;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const json& e = entries[i];
      if (e.value("seq", json()) != i + 1) {
        out.push_back(where + "entry " + std::to_string(i + 1) + " has seq " +
                      e.value("seq", json()).dump());
      }
      const std::string id = e.value("node_id", json()).is_string()
                                 ? e.value("node_id", json()).get<std::string>()
                                 : "";
      if (e.value("op", json()) != "node.deleted") {
        // Each entry carries the whole node, so the latest one simply replaces what was there.
        replayed[id] = e.value("node", json());
        continue;
      }
      std::set<std::string> gone{id};
      // Repeats until a pass finds nothing new, since the map runs by id and not by depth. If node
      // 7 is deleted, with 5 below it and 3 below 5, the first pass finds 5 and only the second
      // finds 3.
      for (bool more = true; more;) {
        more = false;
        for (const auto& [other, n] : replayed) {
          if (!gone.contains(other) && n.value("parent_id", json()).is_string() &&
              gone.contains(n.value("parent_id", json()).get<std::string>())) {
            gone.insert(other);
            more = true;
          }
        }
      }
      for (const auto& g : gone) replayed.erase(g);
    }
    std::map<std::string, json> snapshot;
    for (const auto& n : live_nodes(space)) snapshot[n.value("id", json()).get<std::string>()] = n;
    for (const auto& [id, n] : snapshot) {
      auto r = replayed.find(id);
      if (r == replayed.end()) {
        out.push_back(where + "node " + id + " (" + n.value("name", json()).dump() +
                      ") is in the snapshot but not in the journal");
        continue;
      }
      // Only these fields must match; a difference in meta_rev or mtime is not reported.
      for (const char* field : {"name", "parent_id", "kind", "head_version_id", "size"}) {
        if (r->second.value(field, json()) != n.value(field, json())) {
          out.push_back(where + "node " + id + ": the journal gives " + field + " " +
                        r->second.value(field, json()).dump() + ", the snapshot " +
                        n.value(field, json()).dump());
        }
      }
    }
    // The other direction: nodes the journal leaves alive but the store does not.
    for (const auto& [id, n] : replayed) {
      if (!snapshot.contains(id)) {
        out.push_back(where + "node " + id + " (" + n.value("name", json()).dump() +
                      ") is live in the journal but not in the snapshot");
      }
    }

    // Every file's versions list: numbered from 1, its own, ending at the
    // head, and holding every version the journal announced for it.
    std::map<std::string, std::set<std::string>> announced_versions;
    for (const auto& e : entries) {
      if (e.value("op", json()) == "version.created" && e.value("version_id", json()).is_string() &&
          e.value("node_id", json()).is_string()) {
        announced_versions[e.value("node_id", json()).get<std::string>()].insert(
            e.value("version_id", json()).get<std::string>());
      }
    }
    // Deleted files are not checked, as the snapshot holds live nodes only.
    for (const auto& [id, n] : snapshot) {
      if (n.value("kind", json()) != "file") continue;
      const json list = version_list(id);
      std::set<std::string> listed;
      for (std::size_t i = 0; i < list.size(); ++i) {
        listed.insert(list[i].value("id", json()).get<std::string>());
        if (list[i].value("seq", json()) != i + 1 || list[i].value("node_id", json()) != id) {
          out.push_back(where + "version " + list[i].value("id", json()).dump() + " of node " + id +
                        " is listed as " + list[i].value("seq", json()).dump() + " of " +
                        list[i].value("node_id", json()).dump());
        }
      }
      // A file with no head passes this test whatever its list holds.
      if (n.value("head_version_id", json()).is_string() &&
          (list.empty() || list.back().value("id", json()) != n.value("head_version_id", json()))) {
        out.push_back(
            where + "node " + id + " has head " + n.value("head_version_id", json()).dump() +
            " but its versions list ends at " +
            (list.empty() ? std::string("nothing") : list.back().value("id", json()).dump()));
      }
      // A set, so a version announced by several entries is reported once. A file with no
      // announcements gets an empty set here.
      for (const auto& v : announced_versions[id]) {
        if (!listed.contains(v)) {
          out.push_back(where + "the journal announces version " + v + " of node " + id +
                        " but its versions list has no such version");
        }
      }
    }
  }
  return out;
}

}  // namespace ostravane_testing::detail
