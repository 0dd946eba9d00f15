#pragma once

#include "mysys.h"

#include <QAbstractListModel>
#include <QScopeGuard>

#include <utility>

// A list box's rows: the engine's own byte strings, decoded from UTF-8 only when a row is
// drawn, so a library of half a million paths loads without a copy per row.
class PathListModel : public QAbstractListModel {
    Q_OBJECT

public:
    explicit PathListModel(QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    [[nodiscard]] const StrList& Items() const { return items_; }
    void Assign(StrList items);
    void Clear() { Assign({}); }

    // Lets change alter the rows in place; the views are told afterwards, also when change
    // throws half-way, so they always show what the list holds.
    template <class Change> void Modify(Change&& change);

private:
    StrList items_;
};

template <class Change> void PathListModel::Modify(Change&& change) {
    beginResetModel();
    const auto told = qScopeGuard([this] { endResetModel(); });
    std::forward<Change>(change)(items_);
}
