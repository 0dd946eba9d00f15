#pragma once

#include <QAbstractListModel>

#include <cstddef>
#include <functional>
#include <string_view>

// A list box's rows: the commands' own list, decoded from the engine's bytes only when a row
// is drawn, so a library of a million paths is never copied.
class PathListModel : public QAbstractListModel {
    Q_OBJECT

public:
    using Count = std::function<std::size_t()>;
    using Row = std::function<std::string_view(std::size_t row)>;
    PathListModel(Count count, Row row, QObject* parent);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    // A view lays a list out by asking for the index of every row: without the two virtual
    // calls of the default, a million rows cost next to nothing.
    [[nodiscard]] QModelIndex index(int row, int column = 0, const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Around every change of the list: the views read nothing in between.
    void Changing() { beginResetModel(); }
    void Changed();

private:
    Count count_;
    Row row_;
    int rows_; // count_() as of the last change
};
