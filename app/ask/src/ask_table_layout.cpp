/*
 * Lays child items out as a table, filling rows from left to right in child order. Changes to the
 * children, the column count, the offered width or a cell's implicit height request a polish, and
 * updatePolish does the work: it measures the columns if measure_ is set, fits them to the offered
 * width, then sizes and places the cells. The resulting size is published as the implicit size.
 */
#include "ostravane_app_ask/ask_table_layout.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace ostravane_app {

AskTableLayout::AskTableLayout(QQuickItem* parent) : QQuickItem(parent) {}

// Narrow columns keep their ideal width and the wide ones share the rest. Ideals 50, 200 and 300
// in 400: the first share is 133.3, so 50 is settled; the second is 350 / 2 = 175, which fits
// neither, so both get 175, provided kMinShrunk isn't larger.
std::vector<double> AskTableLayout::column_widths(const std::vector<double>& ideal,
                                                  std::optional<double> offered) {
  const double sum = std::accumulate(ideal.begin(), ideal.end(), 0.0);
  if (!offered || !std::isfinite(*offered) || *offered <= 0 || *offered >= sum) return ideal;
  std::vector<double> widths(ideal.size(), 0);
  std::vector<std::size_t> open(ideal.size());
  std::iota(open.begin(), open.end(), std::size_t{0});
  double remaining = *offered;
  while (!open.empty()) {
    const double share = remaining / static_cast<double>(open.size());
    std::vector<std::size_t> still_open;
    for (const std::size_t c : open) {
      if (ideal[c] <= share) {
        widths[c] = ideal[c];
        remaining -= ideal[c];
      } else {
        still_open.push_back(c);
      }
    }
    if (still_open.size() == open.size()) {
      for (const std::size_t c : open) {
        // The lower bound can push the sum above the offered width; the table is then wider than
        // offered instead of having unreadably thin columns.
        widths[c] = std::floor(std::max(share, std::min(ideal[c], kMinShrunk)));
      }
      break;
    }
    open = std::move(still_open);
  }
  return widths;
}

void AskTableLayout::setColumns(int columns) {
  if (columns_ == columns) return;
  columns_ = columns;
  // The column count decides which cells share a column, so the ideals must be measured again; a
  // new offered width leaves them valid.
  measure_ = true;
  Q_EMIT columnsChanged();
  polish();
}

void AskTableLayout::setOfferedWidth(qreal width) {
  if (offered_ == width) return;
  offered_ = width;
  Q_EMIT offeredWidthChanged();
  polish();
}

void AskTableLayout::componentComplete() {
  QQuickItem::componentComplete();
  for (QQuickItem* cell : childItems()) watch(cell);
  cells_changed();
}

void AskTableLayout::watch(QQuickItem* cell) {
  // A cell whose height for its width changes moves the rows below it.
  connect(cell, &QQuickItem::implicitHeightChanged, this, [this] {
    // updatePolish sets widths itself, which can change implicit heights; without this test it
    // would ask for another polish each time.
    if (!placing_) polish();
  });
}

void AskTableLayout::cells_changed() {
  measure_ = true;
  polish();
}

void AskTableLayout::itemChange(ItemChange change, const ItemChangeData& value) {
  if (change == ItemChildAddedChange) {
    watch(value.item);
    cells_changed();
  } else if (change == ItemChildRemovedChange) {
    disconnect(value.item, nullptr, this, nullptr);
    cells_changed();
  }
  QQuickItem::itemChange(change, value);
}

void AskTableLayout::updatePolish() {
  placing_ = true;
  // The cells; a Repeater among the children is none.
  QList<QQuickItem*> cells = childItems();
  cells.removeIf([](QQuickItem* item) { return item->inherits("QQuickRepeater"); });
  // At least one column, since the count is a divisor below.
  const auto columns = static_cast<std::size_t>(std::max(1, columns_));
  if (measure_) {
    ideal_.assign(columns, 0);
    for (qsizetype k = 0; k < cells.size(); ++k) {
      auto& ideal = ideal_[static_cast<std::size_t>(k) % columns];
      ideal = std::max(ideal, std::ceil(cells[k]->implicitWidth()));
    }
    measure_ = false;
    ++measures_;
  }
  // A negative offered width means no limit.
  widths_ = column_widths(ideal_, offered_ < 0 ? std::nullopt : std::optional<double>(offered_));
  // Rounds up: 7 cells in 3 columns give (7 + 2) / 3 = 3 rows.
  const std::size_t rows = (static_cast<std::size_t>(cells.size()) + columns - 1) / columns;
  heights_.assign(rows, 0);
  for (qsizetype k = 0; k < cells.size(); ++k) {
    const auto index = static_cast<std::size_t>(k);
    // The width goes first, because the implicit height of a wrapping cell depends on it.
    cells[k]->setWidth(widths_[index % columns]);
    auto& height = heights_[index / columns];
    height = std::max(height, std::ceil(cells[k]->implicitHeight()));
  }
  double y = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    double x = 0;
    for (std::size_t c = 0; c < columns; ++c) {
      const std::size_t k = r * columns + c;
      if (k >= static_cast<std::size_t>(cells.size())) break;
      QQuickItem* cell = cells[static_cast<qsizetype>(k)];
      cell->setPosition({x, y});
      cell->setHeight(heights_[r]);
      x += widths_[c];
    }
    y += heights_[r];
  }
  setImplicitSize(std::accumulate(widths_.begin(), widths_.end(), 0.0), y);
  placing_ = false;
}

}  // namespace ostravane_app
