// The panel's list models: the rows a change hands over reach the views as
// the rows removed, moved, inserted and the roles changed (never a reset,
// and nothing when nothing changed), checked by QAbstractItemModelTester;
// and the lists over the panel's model, where a progress tick, a new or a
// finished transfer and a moved seen mark each say only what changed.

#include "ostravane_app_panel/panel_lists.hpp"

#include <QAbstractItemModelTester>
#include <QStringList>

#include "panel_test_support.hpp"

namespace ostravane_app {
namespace {

// What a model told its views, in order: "insert 0-0", "remove 1-2",
// "move 2->0", "change 1 name,size", "reset".
class Told {
 public:
  explicit Told(QAbstractItemModel& model) : model_(model) {
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model,
                     [this](const QModelIndex&, int first, int last) {
                       note(QStringLiteral("insert %1-%2").arg(first).arg(last));
                     });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &model,
                     [this](const QModelIndex&, int first, int last) {
                       note(QStringLiteral("remove %1-%2").arg(first).arg(last));
                     });
    QObject::connect(&model, &QAbstractItemModel::rowsMoved, &model,
                     [this](const QModelIndex&, int first, int, const QModelIndex&, int to) {
                       note(QStringLiteral("move %1->%2").arg(first).arg(to));
                     });
    QObject::connect(&model, &QAbstractItemModel::modelReset, &model,
                     [this] { note(QStringLiteral("reset")); });
    QObject::connect(
        &model, &QAbstractItemModel::dataChanged, &model,
        [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
          QStringList names;
          for (int role : roles) names << QString::fromUtf8(model_.roleNames().value(role));
          names.sort();
          note(QStringLiteral("change %1%2 %3")
                   .arg(from.row())
                   .arg(to.row() == from.row() ? QString() : QStringLiteral("-%1").arg(to.row()))
                   .arg(names.join(',')));
        });
  }
  std::vector<std::string> take() { return std::exchange(told_, {}); }

 private:
  void note(const QString& what) { told_.push_back(what.toStdString()); }
  QAbstractItemModel& model_;
  std::vector<std::string> told_;
};

// Rows of a key and two roles, "name" and "size".
class TwoRoles final : public RowListModel {
 public:
  TwoRoles() : RowListModel({"name", "size"}, nullptr) {}
  struct R {
    const char* key;
    const char* name;
    int size;
  };
  void set(const std::vector<R>& rows) {
    std::vector<Row> out;
    for (const R& r : rows) out.push_back({r.key, {QString(r.name), r.size}});
    set_rows(std::move(out));
  }
  std::vector<std::string> keys_and_values() const {
    std::vector<std::string> out;
    for (int i = 0; i < rowCount(); ++i) {
      out.push_back(data(index(i), Qt::UserRole + 1).toString().toStdString() + "=" +
                    std::to_string(data(index(i), Qt::UserRole + 2).toInt()));
    }
    return out;
  }
};

TEST(RowListModelTest, TellsOnlyWhatChanged) {
  using R = TwoRoles::R;
  struct Case {
    const char* what;
    std::vector<R> from, to;
    std::vector<std::string> told;
  };
  const std::vector<R> abc = {{"a", "A", 1}, {"b", "B", 2}, {"c", "C", 3}};
  const Case cases[] = {
      {"the same rows again", abc, abc, {}},
      {"one value of one row",
       abc,
       {{"a", "A", 1}, {"b", "B", 20}, {"c", "C", 3}},
       {"change 1 size"}},
      {"both values of a row",
       abc,
       {{"a", "A", 1}, {"b", "Bee", 20}, {"c", "C", 3}},
       {"change 1 name,size"}},
      {"a new row first",
       abc,
       {{"n", "N", 9}, {"a", "A", 1}, {"b", "B", 2}, {"c", "C", 3}},
       {"insert 0-0"}},
      {"a new row in the middle",
       abc,
       {{"a", "A", 1}, {"n", "N", 9}, {"b", "B", 2}, {"c", "C", 3}},
       {"insert 1-1"}},
      {"the middle row gone", abc, {{"a", "A", 1}, {"c", "C", 3}}, {"remove 1-1"}},
      {"the last two gone, together", abc, {{"a", "A", 1}}, {"remove 1-2"}},
      {"every row gone", abc, {}, {"remove 0-2"}},
      {"from none", {}, abc, {"insert 0-0", "insert 1-1", "insert 2-2"}},
      {"the last row to the top, changed",
       abc,
       {{"c", "C", 30}, {"a", "A", 1}, {"b", "B", 2}},
       {"move 2->0", "change 0 size"}},
      {"one gone, one new, one changed",
       abc,
       {{"b", "B", 2}, {"c", "C!", 3}, {"d", "D", 4}},
       {"remove 0-0", "change 1 name", "insert 2-2"}},
      {"keys that repeat", abc, {{"x", "X", 1}, {"x", "Y", 2}}, {"reset"}},
      // The rows whose keys stay at the start and at the end are not
      // looked at for new keys: a new one that repeats them still counts.
      {"a new key that repeats one at the start",
       abc,
       {{"a", "A", 1}, {"b", "B", 2}, {"a", "Z", 3}},
       {"reset"}},
      {"a new key that repeats one at the end",
       abc,
       {{"c", "Z", 0}, {"b", "B", 2}, {"c", "C", 3}},
       {"reset"}},
      {"the first row to the end",
       abc,
       {{"b", "B", 2}, {"c", "C", 3}, {"a", "A", 1}},
       {"move 1->0", "move 2->1"}},
      {"two swapped between rows that stay",
       {{"a", "A", 1}, {"b", "B", 2}, {"c", "C", 3}, {"d", "D", 4}},
       {{"a", "A", 1}, {"c", "C", 3}, {"b", "B", 2}, {"d", "D", 40}},
       {"move 2->1", "change 3 size"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TwoRoles model;
    model.set(c.from);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    Told told(model);
    model.set(c.to);
    EXPECT_EQ(told.take(), c.told);
    std::vector<std::string> expected;
    for (const R& r : c.to) expected.push_back(std::string(r.name) + "=" + std::to_string(r.size));
    EXPECT_EQ(model.keys_and_values(), expected);
    EXPECT_EQ(model.count(), static_cast<int>(c.to.size()));
  }
}

// After rows whose keys repeat, the model cannot tell rows apart: the next
// rows are a reset too, and once their keys are unique again the ticks
// after them tell only what changed.
TEST(RowListModelTest, RowsAfterRepeatedKeysAreTellableAgain) {
  TwoRoles model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  Told told(model);
  model.set({{"x", "X", 1}, {"x", "Y", 2}});
  EXPECT_EQ(told.take(), std::vector<std::string>{"reset"});
  model.set({{"x", "X", 1}, {"y", "Y", 2}});
  EXPECT_EQ(told.take(), std::vector<std::string>{"reset"});
  model.set({{"x", "X", 1}, {"y", "Y", 20}});
  EXPECT_EQ(told.take(), std::vector<std::string>{"change 1 size"});
  model.set({{"y", "Y", 20}, {"z", "Z", 3}});
  EXPECT_EQ(told.take(), (std::vector<std::string>{"remove 0-0", "insert 1-1"}));
  // A key that went may come back.
  model.set({{"x", "X", 1}, {"y", "Y", 20}, {"z", "Z", 3}});
  EXPECT_EQ(told.take(), std::vector<std::string>{"insert 0-0"});
  EXPECT_EQ(model.keys_and_values(), (std::vector<std::string>{"X=1", "Y=20", "Z=3"}));
}

TEST(RowListModelTest, RolesByNameAndNothingOutsideTheRows) {
  TwoRoles model;
  model.set({{"a", "A", 1}});
  const auto roles = model.roleNames();
  EXPECT_EQ(roles.value(Qt::UserRole + 1), "name");
  EXPECT_EQ(roles.value(Qt::UserRole + 2), "size");
  EXPECT_FALSE(model.data(model.index(0), Qt::UserRole + 3).isValid());
  EXPECT_FALSE(model.data(model.index(1), Qt::UserRole + 1).isValid());
  EXPECT_FALSE(model.data(model.index(0), Qt::DisplayRole).isValid());
}

class PanelListsTest : public PanelTest {};

TEST_F(PanelListsTest, TransfersTellTicksArrivalsAndDepartures) {
  auto up = moving("t-up", "up", "active", 1000);
  up.done = 100;
  up.cancellable = true;
  auto down = moving("t-down", "down", "active", 1000);
  showing({space("sp_1")}, {up, down});
  TransferListModel transfers;
  transfers.set_panel(&panel());
  QAbstractItemModelTester tester(&transfers,
                                  QAbstractItemModelTester::FailureReportingMode::Fatal);
  Told told(transfers);
  ASSERT_EQ(transfers.rowCount(), 2);
  EXPECT_EQ(transfers.data(transfers.index(0), TransferListModel::IdRole), "t-up");
  EXPECT_EQ(transfers.data(transfers.index(0), TransferListModel::DoneRole), 100.0);

  // A tick of progress: the row's figures, nothing else.
  transfers_->at(0).done = 400;
  app().refresh_status();
  EXPECT_EQ(told.take(), std::vector<std::string>{"change 0 detail,done"});
  EXPECT_EQ(transfers.data(transfers.index(0), TransferListModel::DoneRole), 400.0);
  // The same status again: nothing.
  app().refresh_status();
  EXPECT_TRUE(told.take().empty());

  // Paused: its tint, its button.
  transfers_->at(0).state = "paused";
  app().refresh_status();
  EXPECT_EQ(told.take(),
            std::vector<std::string>{"change 0 detail,progressTint,toggleSymbol,toggleTooltip"});

  // A new one first, and the download done (it leaves the list).
  auto fresh = moving("t-new", "up", "preparing", 0);
  transfers_ = std::vector<FfiTransfer>{fresh, transfers_->at(0), down};
  transfers_->at(2).state = "done";
  app().refresh_status();
  EXPECT_EQ(told.take(), (std::vector<std::string>{"remove 1-1", "insert 0-0"}));
  EXPECT_EQ(transfers.data(transfers.index(0), TransferListModel::IdRole), "t-new");

  // The row's action takes the row: the paused upload resumes.
  transfers.toggleTransfer(1);
  ASSERT_TRUE(pump_until([&] { return core().ops.resume_transfer.count() == 1; }));
  EXPECT_EQ(std::get<0>(core().ops.resume_transfer.calls()[0]), "t-up");
}

TEST_F(PanelListsTest, TheSeenMarkChangesOnlyTheFreshMarks) {
  showing({space("sp_1")}, {},
          {change("sp_1", "a", now_ms_ - 1000), change("sp_1", "b", now_ms_ - 5000)});
  auto& p = panel();
  p.set_seen_ms(static_cast<double>(now_ms_ - 3000));
  ActivityListModel changes;
  changes.set_panel(&p);
  QAbstractItemModelTester tester(&changes, QAbstractItemModelTester::FailureReportingMode::Fatal);
  Told told(changes);
  EXPECT_TRUE(changes.data(changes.index(0), ActivityListModel::FreshRole).toBool());
  EXPECT_FALSE(changes.data(changes.index(1), ActivityListModel::FreshRole).toBool());

  p.set_seen_ms(static_cast<double>(now_ms_));
  EXPECT_EQ(told.take(), std::vector<std::string>{"change 0 fresh"});
  // The clock's tick rewrites times in the view, not the rows.
  p.refreshTimes();
  EXPECT_TRUE(told.take().empty());

  // A newer change arrives on top.
  activity_.insert(activity_.begin(), change("sp_1", "c", now_ms_ + 10));
  run(app().refresh_activity());
  EXPECT_EQ(told.take(), (std::vector<std::string>{"insert 0-0"}));
  EXPECT_TRUE(changes.data(changes.index(0), ActivityListModel::FreshRole).toBool());
}

TEST_F(PanelListsTest, RowsFollowTheirModelAndActionsNeedOne) {
  showing({space("sp_1"), space("sp_2")});
  SpaceListModel spaces;
  EXPECT_EQ(spaces.rowCount(), 0);
  spaces.openSpace(0);  // no panel: nothing
  spaces.set_panel(&panel());
  ASSERT_EQ(spaces.rowCount(), 2);
  EXPECT_EQ(spaces.roleNames().value(SpaceListModel::NameRole), "name");
  EXPECT_EQ(spaces.data(spaces.index(1), SpaceListModel::NameRole), "Space sp_2");
  Told told(spaces);
  auto renamed = space("sp_2");
  renamed.name = "Studio";
  app().set_spaces({space("sp_1"), renamed});
  EXPECT_EQ(told.take(), (std::vector<std::string>{"change 1 name,tooltip"}));
  // A row that is not there: nothing.
  spaces.openSpace(5);
  scheduler_->advance(std::chrono::milliseconds(200));
  EXPECT_TRUE(journal_->empty());
}

}  // namespace
}  // namespace ostravane_app
