// The Members pane's rows for 2,000 members: `BM_MemberRows` puts the
// members into the keyed list model (`fill`, rows made of them), then
// reloads it with ten roles changed (`reload`, on the filled model). The
// reference, in the same run, fills a QStandardItemModel with the same
// texts (name, e-mail, role label per row). Each iteration times all three
// once, the fills in alternating order; `fill_ratio` is our fill over the
// reference's, `reload_ratio` our reload over the reference's fill.
// Goals: `fill_ratio` at most 1.5, `reload_ratio` at most 0.2.

#include <QCoreApplication>
#include <QStandardItemModel>
#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "ostravane_app_settings/members_pane_model.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMembers = 2000;

std::vector<ostravane_ffi::FfiMember> members() {
  std::vector<ostravane_ffi::FfiMember> out;
  for (int i = 0; i < kMembers; ++i) {
    ostravane_ffi::FfiMember m;
    m.user.id = "usr_01HZY3J5W6KQ9X8M2N4P" + std::to_string(100000 + i);
    m.user.email = "person" + std::to_string(i) + "@example.com";
    if (i % 7 != 0) m.user.display_name = "Person Number " + std::to_string(i);
    m.user.is_agent = i % 50 == 0;
    m.role = std::string(ostravane_app::kMemberRoles[static_cast<std::size_t>(i % 4)]);
    out.push_back(std::move(m));
  }
  return out;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_MemberRows(benchmark::State& state) {
  int argc = 1;
  char name[] = "bench";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  const auto list = members();
  auto changed = list;
  for (int i = 0; i < 10; ++i) {
    auto& m = changed[static_cast<std::size_t>(i * 197)];
    m.role = m.role == "editor" ? "viewer" : "editor";
  }
  const std::optional<std::string> me = list[3].user.id;
  double ours = 0, reload = 0, reference = 0;
  int round = 0;
  for (auto _ : state) {
    const auto ours_fill = [&](ostravane_app::MemberListModel& model) {
      const auto start = Clock::now();
      model.set_members(list, me, true);
      ours += seconds(Clock::now() - start);
    };
    const auto reference_fill = [&] {
      const auto start = Clock::now();
      QStandardItemModel model;
      std::unordered_map<std::string, QString> labels;
      for (const auto& m : list) {
        auto label = labels.find(m.role);
        if (label == labels.end()) {
          label = labels.emplace(m.role, ostravane_app::member_role_label(m.role)).first;
        }
        const QString email = QString::fromStdString(m.user.email);
        model.appendRow({new QStandardItem(m.user.display_name.empty()
                                               ? email
                                               : QString::fromStdString(m.user.display_name)),
                         new QStandardItem(email), new QStandardItem(label->second)});
      }
      benchmark::DoNotOptimize(model.rowCount());
      reference += seconds(Clock::now() - start);
    };
    ostravane_app::MemberListModel model;
    if (round++ % 2 == 0) {
      ours_fill(model);
      reference_fill();
    } else {
      reference_fill();
      ours_fill(model);
    }
    const auto start = Clock::now();
    model.set_members(changed, me, true);
    reload += seconds(Clock::now() - start);
    benchmark::DoNotOptimize(model.rowCount());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["fill_us"] = ours / n * 1e6;
  state.counters["reload_us"] = reload / n * 1e6;
  state.counters["reference_us"] = reference / n * 1e6;
  state.counters["fill_ratio"] = reference > 0 ? ours / reference : 0;
  state.counters["reload_ratio"] = reference > 0 ? reload / reference : 0;
}
BENCHMARK(BM_MemberRows)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
