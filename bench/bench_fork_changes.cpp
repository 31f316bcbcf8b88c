// The changes sheet of the settings' Forks tab for a fork of 10,000
// changes: ForkChangeListModel::set_changes (each row's path, its change
// line with the result and the error once applied, the conflict mark and
// the symbol), then every row's four roles read through data() as the
// sheet's list reads them. Reference, in the same run: a QStandardItemModel
// filled with the same texts (built beforehand), one item per row with the
// four roles set, then read the same way. Both sides run in each
// iteration, timed apart, in alternating order. `ratio` is ours over the
// reference. Goal: at most 2.
//
// BM_ForkChanges/0: the changes as loaded; /1: as applied (a result on
// every line, an error on every tenth).

#include <QCoreApplication>
#include <QStandardItemModel>
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ostravane_app_files/forks_pane_model.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using ostravane_app::ForkChangeListModel;
using ostravane_ffi::FfiForkChange;

constexpr int kChanges = 10'000;
constexpr int kRoles[] = {ForkChangeListModel::PathRole, ForkChangeListModel::LineRole,
                          ForkChangeListModel::ConflictRole, ForkChangeListModel::SymbolRole};

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "bench";
  static char* argv[] = {name, nullptr};
  static auto* instance = new QCoreApplication(argc, argv);
  return *instance;
}

std::vector<FfiForkChange> changes(bool applied) {
  std::vector<FfiForkChange> out;
  out.reserve(kChanges);
  for (int i = 0; i < kChanges; ++i) {
    FfiForkChange c;
    c.kind = i % 3 == 0 ? "moved" : "modified";
    c.is_dir = i % 7 == 0;
    c.path = "/Episode " + std::to_string(i / 100) + "/Cuts/take-" + std::to_string(i) + ".mov";
    c.conflict = i % 11 == 0;
    c.summary = i % 3 == 0 ? "Moved or renamed (was /Old cuts/take-" + std::to_string(i) + ".mov)"
                           : "Changed";
    if (applied) {
      c.result = c.conflict ? "skipped" : i % 10 == 0 ? "failed" : "applied";
      if (i % 10 == 0 && !c.conflict) c.error = "target folder gone";
    }
    out.push_back(std::move(c));
  }
  return out;
}

// What a list reads: every role of every row.
std::size_t read_all(const QAbstractItemModel& model) {
  std::size_t seen = 0;
  const int rows = model.rowCount();
  for (int row = 0; row < rows; ++row) {
    const QModelIndex index = model.index(row, 0);
    for (const int role : kRoles) {
      const QVariant value = model.data(index, role);
      seen += value.userType() == QMetaType::QString ? value.toString().size() : value.toBool();
    }
  }
  return seen;
}

void BM_ForkChanges(benchmark::State& state) {
  app();
  const auto list = changes(state.range(0) != 0);
  // The reference's texts, made beforehand: it only stores and reads them.
  struct Texts {
    QString path, line, symbol;
    bool conflict;
  };
  std::vector<Texts> texts;
  texts.reserve(list.size());
  for (const auto& c : list) {
    texts.push_back({QString::fromStdString(c.path), ostravane_app::fork_change_line(c),
                     c.is_dir ? QStringLiteral("folder") : QStringLiteral("doc"), c.conflict});
  }

  double ours = 0;
  double reference = 0;
  bool ours_first = true;
  for (auto _ : state) {
    const auto run_ours = [&] {
      const auto start = Clock::now();
      ForkChangeListModel model;
      model.set_changes(list);
      benchmark::DoNotOptimize(read_all(model));
      ours += std::chrono::duration<double>(Clock::now() - start).count();
    };
    const auto run_reference = [&] {
      const auto start = Clock::now();
      QStandardItemModel model;
      QList<QStandardItem*> items;
      items.reserve(static_cast<qsizetype>(texts.size()));
      for (const auto& t : texts) {
        auto* item = new QStandardItem;
        item->setData(t.path, ForkChangeListModel::PathRole);
        item->setData(t.line, ForkChangeListModel::LineRole);
        item->setData(t.conflict, ForkChangeListModel::ConflictRole);
        item->setData(t.symbol, ForkChangeListModel::SymbolRole);
        items.push_back(item);
      }
      model.appendColumn(items);
      benchmark::DoNotOptimize(read_all(model));
      reference += std::chrono::duration<double>(Clock::now() - start).count();
    };
    if (ours_first) {
      run_ours();
      run_reference();
    } else {
      run_reference();
      run_ours();
    }
    ours_first = !ours_first;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ms"] = ours / n * 1e3;
  state.counters["reference_ms"] = reference / n * 1e3;
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
}
BENCHMARK(BM_ForkChanges)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
