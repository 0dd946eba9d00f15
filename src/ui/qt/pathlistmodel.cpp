/*
 * Answers views from two callbacks, one for the count and one for a row's bytes, decoding a row
 * each time its text is asked for. The count is cached, so it holds steady between Changing and
 * Changed.
 */
#include "pathlistmodel.h"

#include "bytes.h"

#include <utility>

namespace {

int Rows(const PathListModel::Count& count) {
    // Qt's rows are int; a library that large could not be drawn anyway.
    return static_cast<int>(count());
}

} // namespace

// Calls count at once, so it must already work here.
PathListModel::PathListModel(Count count, Row row, QObject* parent)
    : QAbstractListModel(parent), count_(std::move(count)), row_(std::move(row)), rows_(Rows(count_)) {}

void PathListModel::Changed() {
    // Counted before the reset ends, because views ask for the new count then.
    rows_ = Rows(count_);
    endResetModel();
}

int PathListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

QModelIndex PathListModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || row >= rows_ || column != 0 || parent.isValid()) {
        return {};
    }
    return createIndex(row, column);
}

QVariant PathListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    return ShownRow(row_(static_cast<std::size_t>(index.row())));
}
