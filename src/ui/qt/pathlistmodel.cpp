#include "pathlistmodel.h"

#include "bytes.h"

#include <utility>

PathListModel::PathListModel(Count count, Row row, QObject* parent)
    : QAbstractListModel(parent), count_(std::move(count)), row_(std::move(row)) {}

int PathListModel::rowCount(const QModelIndex& parent) const {
    // Qt's rows are int; a library that large could not be drawn anyway.
    return parent.isValid() ? 0 : static_cast<int>(count_());
}

QVariant PathListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    return FromBytes(row_(static_cast<std::size_t>(index.row())));
}
