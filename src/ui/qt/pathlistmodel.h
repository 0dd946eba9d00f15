#pragma once

#include "mysys.h"

#include <QAbstractListModel>

// A list box's rows: the commands' own list, decoded from the engine's bytes only when a row
// is drawn, so a library of a million paths is never copied.
class PathListModel : public QAbstractListModel {
    Q_OBJECT

public:
    PathListModel(const StrList& rows, QObject* parent);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Around every change of the list: the views read nothing in between.
    void Changing() { beginResetModel(); }
    void Changed() { endResetModel(); }

private:
    const StrList& rows_;
};
