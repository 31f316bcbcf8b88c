#pragma once
// The grid of an answer's table: its child items are the cells, row-major,
// `columns` per row. Columns are as wide as their widest cell on one line
// while the offered width allows; when it does not, the width is shared out
// fairly (column_widths), a column never going below its ideal width or 64
// points, whichever is less. Each row is as tall as its tallest cell at its
// column's width; the cells abut and fill their row's height. The ideal
// widths are measured again only when the cells change. Main thread.

#include <QtQml/qqmlregistration.h>

#include <QQuickItem>
#include <optional>
#include <vector>

namespace ostravane_app {

class AskTableLayout : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int columns READ columns WRITE setColumns NOTIFY columnsChanged)
  // The width the grid may take; none (negative) for its ideal widths.
  Q_PROPERTY(qreal offeredWidth READ offeredWidth WRITE setOfferedWidth NOTIFY offeredWidthChanged)
 public:
  static constexpr double kMinShrunk = 64;

  explicit AskTableLayout(QQuickItem* parent = nullptr);

  // The column widths for an offered width (none, not finite, 0 or less,
  // or at least the ideals' sum: the ideals): in rounds, the open columns
  // that fit an equal share of what is left keep their ideal width; when
  // none fits, each open column gets floor(max(share, min(ideal, 64))).
  static std::vector<double> column_widths(const std::vector<double>& ideal,
                                           std::optional<double> offered);

  int columns() const { return columns_; }
  void setColumns(int columns);
  qreal offeredWidth() const { return offered_; }
  void setOfferedWidth(qreal width);

  // What the last layout used (tests).
  const std::vector<double>& ideal_widths() const { return ideal_; }
  const std::vector<double>& widths() const { return widths_; }
  const std::vector<double>& row_heights() const { return heights_; }
  int ideal_measures() const { return measures_; }

 Q_SIGNALS:
  void columnsChanged();
  void offeredWidthChanged();

 protected:
  void itemChange(ItemChange change, const ItemChangeData& value) override;
  void updatePolish() override;
  void componentComplete() override;

 private:
  void watch(QQuickItem* cell);
  void cells_changed();

  int columns_ = 1;
  qreal offered_ = -1;
  bool measure_ = true;  // the cells changed since the ideals were measured
  bool placing_ = false;
  std::vector<double> ideal_;
  std::vector<double> widths_;
  std::vector<double> heights_;
  int measures_ = 0;
};

}  // namespace ostravane_app
