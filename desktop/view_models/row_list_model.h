#pragma once
// A list model of one row record for the window: roles are the record's
// fields by name. Builders patch it row by row so that unchanged rows keep
// their delegates (focus, hover, scroll position) and cause no redraw.

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QVariant>

#include <utility>
#include <vector>

namespace bw {

// Row must give: static QHash<int, QByteArray> role_names(); QVariant
// field(int role) const; and ==.
template <class Row>
class RowListModel : public QAbstractListModel {
 public:
  explicit RowListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    return rows_[static_cast<std::size_t>(index.row())].field(role);
  }
  QHash<int, QByteArray> roleNames() const override { return Row::role_names(); }

  const std::vector<Row>& rows() const { return rows_; }

  // Replaces row i; an equal row is left alone. True when it changed.
  bool set_row(int i, Row row) {
    Row& current = rows_[static_cast<std::size_t>(i)];
    if (current == row) return false;
    current = std::move(row);
    emit dataChanged(index(i), index(i));
    return true;
  }
  void insert_row(int i, Row row) {
    beginInsertRows(QModelIndex(), i, i);
    rows_.insert(rows_.begin() + i, std::move(row));
    endInsertRows();
  }
  void remove_rows(int first, int last) {
    beginRemoveRows(QModelIndex(), first, last);
    rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
    endRemoveRows();
  }
  // Moves row `from` (above `to`) to position `to`, keeping its identity.
  void move_row_up(int from, int to) {
    beginMoveRows(QModelIndex(), from, from, QModelIndex(), to);
    Row moved = std::move(rows_[static_cast<std::size_t>(from)]);
    rows_.erase(rows_.begin() + from);
    rows_.insert(rows_.begin() + to, std::move(moved));
    endMoveRows();
  }
  // Position by position: equal rows stay, different ones are replaced,
  // the rest is inserted or removed at the end. True when anything changed.
  bool patch_in_place(std::vector<Row> rows) {
    bool changed = false;
    const int common = std::min(rowCount(), static_cast<int>(rows.size()));
    for (int i = 0; i < common; ++i) changed = set_row(i, std::move(rows[static_cast<std::size_t>(i)])) || changed;
    if (rowCount() > static_cast<int>(rows.size())) {
      remove_rows(static_cast<int>(rows.size()), rowCount() - 1);
      changed = true;
    } else if (rowCount() < static_cast<int>(rows.size())) {
      const int first = rowCount();
      beginInsertRows(QModelIndex(), first, static_cast<int>(rows.size()) - 1);
      for (std::size_t i = static_cast<std::size_t>(first); i < rows.size(); ++i) rows_.push_back(std::move(rows[i]));
      endInsertRows();
      changed = true;
    }
    return changed;
  }

 private:
  std::vector<Row> rows_;
};

}  // namespace bw
