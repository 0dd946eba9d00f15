#pragma once

#include <QListView>

// A list box of rows that are all one height, placed by arithmetic. A QListView lays every row
// out ahead, keeping two numbers a row and passing over all of them at each reset, new font or
// new style: a million rows cost it 8 MB and tens of milliseconds. This one keeps nothing per
// row. It draws, scrolls a row at a time, selects and moves the current row as a QListView in
// list mode does; rows are never hidden, wrapped or dragged.
class ListBoxView : public QListView {
    Q_OBJECT

public:
    explicit ListBoxView(QWidget* parent = nullptr);
    // Puts a view in the place of one made from a design, with its name, geometry, settings and
    // place in the focus chain; designed is deleted.
    [[nodiscard]] static ListBoxView* Replace(QListView* designed);

    [[nodiscard]] QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    [[nodiscard]] QModelIndex indexAt(const QPoint& point) const override;
    void doItemsLayout() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    [[nodiscard]] int horizontalOffset() const override;
    [[nodiscard]] int verticalOffset() const override;
    [[nodiscard]] QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    [[nodiscard]] QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    [[nodiscard]] bool isIndexHidden(const QModelIndex& index) const override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;

private:
    [[nodiscard]] int Rows() const;
    [[nodiscard]] int FirstRow() const; // at the top of the viewport
    [[nodiscard]] int PageRows() const; // whole rows the viewport shows
    [[nodiscard]] int RowAt(int y) const;
    [[nodiscard]] int RowWidth() const;
    [[nodiscard]] QModelIndex Index(int row) const;

    // The size of a row: the last one's, as a QListView of uniform rows takes it.
    int rowHeight_ = 1;
    int rowWidth_ = 0;
};
