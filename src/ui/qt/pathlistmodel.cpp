#include "pathlistmodel.h"

#include "bytes.h"

PathListModel::PathListModel(const StrList& rows, QObject* parent)
    : QAbstractListModel(parent), rows_(rows) {}

int PathListModel::rowCount(const QModelIndex& parent) const {
    // Qt's rows are int; a library that large could not be drawn anyway.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant PathListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    return FromBytes(rows_[static_cast<std::size_t>(index.row())]);
}
