/*
 * Places, scrolls, selects and paints list rows by arithmetic on one shared row height, so a
 * layout or repaint does not pass over the whole list. A layout first measures the last row, then
 * the geometry update turns that size into scroll bar ranges, so the measuring has to come first.
 * The vertical bar's value is the number of the top row, while the horizontal bar counts pixels.
 * Hit testing, rectangles and painting convert between viewport pixels and rows from these values.
 */
#include "listboxview.h"

#include <QCursor>
#include <QPaintEvent>
#include <QScrollBar>
#include <QStylePainter>

#include <algorithm>

// The font's height stands in for the row height until the first layout measures a row; the
// minimum of 1 matters because PageRows and RowAt divide by it.
ListBoxView::ListBoxView(QWidget* parent)
    : QListView(parent), rowHeight_(std::max(1, fontMetrics().height())) {
    setUniformItemSizes(true);
}

// The model is not carried over, so the caller sets one on the result, and must drop its own
// pointer to designed.
ListBoxView* ListBoxView::Replace(QListView* designed) {
    auto* view = new ListBoxView(designed->parentWidget());
    view->setObjectName(designed->objectName());
    view->setGeometry(designed->geometry());
    view->setEditTriggers(designed->editTriggers());
    view->setSelectionMode(designed->selectionMode());
    view->setTextElideMode(designed->textElideMode());
    view->setFocusPolicy(designed->focusPolicy());
    // Read while designed is still in the chain; after the deletion its neighbour could not be
    // found.
    QWidget* before = designed->previousInFocusChain();
    view->stackUnder(designed);
    // Gone from the focus chain, which closes over its place; the view takes it.
    delete designed;
    if (before != nullptr && before != view) {
        QWidget::setTabOrder(before, view);
    }
    return view;
}

int ListBoxView::Rows() const {
    return model() == nullptr ? 0 : model()->rowCount(rootIndex());
}

QModelIndex ListBoxView::Index(int row) const {
    return model() == nullptr ? QModelIndex() : model()->index(row, modelColumn(), rootIndex());
}

int ListBoxView::FirstRow() const {
    return verticalScrollBar()->value();
}

// A row cut off at the bottom is not counted: 105 pixels at 20 a row give 5. A viewport lower than
// one row still gives 1, so paging can move.
int ListBoxView::PageRows() const {
    return std::max(1, viewport()->height() / rowHeight_);
}

// May return a negative row or one past the end; callers check or clamp it. With 20-pixel rows, y
// = -1 and y = -20 both give one row above the top, and y = -21 gives two, where plain division
// would put -1 in the top row.
int ListBoxView::RowAt(int y) const {
    // Rounded down below the top too.
    const int from = y >= 0 ? y / rowHeight_ : -((rowHeight_ - 1 - y) / rowHeight_);
    return FirstRow() + from;
}

int ListBoxView::RowWidth() const {
    // As wide as the viewport at least, as the rows of a list box are.
    return std::max(rowWidth_, viewport()->width());
}

void ListBoxView::doItemsLayout() {
    // An empty list has no row to measure and keeps the last known size.
    if (const int rows = Rows(); rows > 0) {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        const QModelIndex last = Index(rows - 1);
        const QSize size = itemDelegateForIndex(last)->sizeHint(option, last);
        rowHeight_ = std::max(1, size.height());
        rowWidth_ = size.width();
    }
    // Past the QListView's own layout: the scroll bars and a repaint are all there is to do.
    QAbstractItemView::doItemsLayout();
}

void ListBoxView::updateGeometries() {
    const int rows = Rows();
    const int page = PageRows();
    QScrollBar* vertical = verticalScrollBar();
    vertical->setSingleStep(1);
    vertical->setPageStep(page);
    // The highest value puts the last whole page in view: 100 rows at 5 a page stop at 95, showing
    // rows 95 to 99.
    vertical->setRange(0, std::max(0, rows - page));
    QScrollBar* horizontal = horizontalScrollBar();
    horizontal->setSingleStep(rowHeight_);
    horizontal->setPageStep(viewport()->width());
    // The row count is checked because rowWidth_ outlives the rows it was measured from.
    horizontal->setRange(0, rows == 0 ? 0 : std::max(0, rowWidth_ - viewport()->width()));
    QAbstractItemView::updateGeometries();
}

int ListBoxView::horizontalOffset() const {
    return horizontalScrollBar()->value();
}

// In pixels, unlike the bar itself, to match horizontalOffset.
int ListBoxView::verticalOffset() const {
    return FirstRow() * rowHeight_;
}

void ListBoxView::scrollContentsBy(int dx, int dy) {
    // The vertical bar counts rows.
    viewport()->scroll(dx, dy * rowHeight_);
}

bool ListBoxView::isIndexHidden(const QModelIndex& /*index: no row is ever hidden*/) const {
    return false;
}

// In viewport coordinates, and not clipped: with row 10 at the top and 20-pixel rows, row 12
// starts at y = 40 and row 8 at y = -40. An index of another parent or column gets an empty
// rectangle, which scrollTo takes as nothing to do.
QRect ListBoxView::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.parent() != rootIndex() || index.column() != modelColumn()) {
        return {};
    }
    return {-horizontalOffset(), (index.row() - FirstRow()) * rowHeight_, RowWidth(), rowHeight_};
}

QModelIndex ListBoxView::indexAt(const QPoint& point) const {
    const int row = RowAt(point.y());
    if (row < 0 || row >= Rows() || point.x() + horizontalOffset() < 0 ||
        point.x() + horizontalOffset() >= RowWidth()) {
        return {};
    }
    return Index(row);
}

void ListBoxView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    const QRect rect = visualRect(index);
    if (!rect.isValid()) {
        return;
    }
    if (hint == EnsureVisible && viewport()->rect().contains(rect)) {
        viewport()->update(rect);
        return;
    }
    const int row = index.row();
    const int page = PageRows();
    int first = FirstRow();
    if (hint == EnsureVisible) {
        hint = rect.top() < 0 ? PositionAtTop : PositionAtBottom;
    }
    switch (hint) {
    case PositionAtTop:
        first = row;
        break;
    case PositionAtBottom:
        // Row 50 on a page of 5 makes 46 the top row, so 50 is the last whole one.
        first = row - page + 1;
        break;
    case PositionAtCenter:
        first = row - page / 2;
        break;
    case EnsureVisible:
        break;
    }
    // The bar clamps to its range, so first may be out of bounds here: centring row 0 on a page of
    // 5 asks for -2 and gets 0.
    verticalScrollBar()->setValue(first);
}

QModelIndex ListBoxView::moveCursor(CursorAction action, Qt::KeyboardModifiers /*modifiers*/) {
    const int rows = Rows();
    if (rows == 0) {
        return {};
    }
    const QModelIndex current = currentIndex();
    // With no current row, whichever key was pressed leads to the first row.
    if (!current.isValid()) {
        return Index(0);
    }
    const int row = current.row();
    const int page = PageRows();
    switch (action) {
    case MoveUp:
    case MovePrevious:
        return Index(std::max(0, row - 1));
    case MoveDown:
    case MoveNext:
        return Index(std::min(rows - 1, row + 1));
    case MovePageUp:
        // A page step keeps one row of the old page in view: 4 rows for a page of 5. The inner
        // minimum keeps the key working when only one row fits.
        return Index(std::max(0, row - std::max(1, page - 1)));
    case MovePageDown:
        return Index(std::min(rows - 1, row + std::max(1, page - 1)));
    case MoveHome:
        return Index(0);
    case MoveEnd:
        return Index(rows - 1);
    case MoveLeft:
    case MoveRight:
        break;
    }
    return current;
}

void ListBoxView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    if (selectionModel() == nullptr) {
        return;
    }
    const int rows = Rows();
    // The rectangle may have been dragged upwards or leftwards, so its corners are put in order
    // first.
    const QRect normal = rect.normalized();
    const int top = std::max(0, RowAt(normal.top()));
    const int bottom = std::min(rows - 1, RowAt(normal.bottom()));
    QItemSelection selection;
    // Below the last row, or in an empty list, top exceeds bottom and the selection stays empty.
    if (top <= bottom && normal.right() + horizontalOffset() >= 0 &&
        normal.left() + horizontalOffset() < RowWidth()) {
        selection.select(Index(top), Index(bottom));
    }
    // An empty selection is passed on too, so that a command that clears still clears.
    selectionModel()->select(selection, command);
}

QRegion ListBoxView::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    const QRect shown = viewport()->rect();
    for (const QItemSelectionRange& range : selection) {
        if (range.parent() != rootIndex() || range.left() > modelColumn() || range.right() < modelColumn()) {
            continue;
        }
        const QRect top = visualRect(Index(range.top()));
        // One rectangle covers a whole range, however many rows it has: rows 12 to 14 at 20 pixels
        // make one 60 high. Cutting it to the viewport drops what is scrolled away.
        const QRect rows(top.topLeft(), QSize(top.width(), (range.bottom() - range.top() + 1) * rowHeight_));
        region += rows.intersected(shown);
    }
    return region;
}

void ListBoxView::paintEvent(QPaintEvent* event) {
    if (itemDelegate() == nullptr || model() == nullptr) {
        return;
    }
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    QStylePainter painter(viewport());
    const QModelIndex current = currentIndex();
    const QModelIndex hover =
        viewport()->underMouse() ? indexAt(viewport()->mapFromGlobal(QCursor::pos())) : QModelIndex();
    const QItemSelectionModel* selections = selectionModel();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    const QStyle::State state = option.state;
    const bool enabled = (state & QStyle::State_Enabled) != 0;
    const QRect area = event->rect();
    // Only rows touching the area to repaint are drawn: with row 10 at the top and 20-pixel rows,
    // y from 30 to 70 means rows 11 to 13.
    const int first = std::max(0, RowAt(area.top()));
    const int last = std::min(Rows() - 1, RowAt(area.bottom()));
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = Index(row);
        option.rect = visualRect(index);
        // Each row starts from the view's own state, or the selected and focus flags of one row
        // would carry over to the next.
        option.state = state;
        if (selections != nullptr && selections->isSelected(index)) {
            option.state |= QStyle::State_Selected;
        }
        // In a disabled view the rows stay disabled, whatever the model's flags say.
        if (enabled) {
            const bool rowEnabled = (model()->flags(index) & Qt::ItemIsEnabled) != 0;
            option.state.setFlag(QStyle::State_Enabled, rowEnabled);
            option.palette.setCurrentColorGroup(rowEnabled ? QPalette::Normal : QPalette::Disabled);
        }
        if (focus && index == current) {
            option.state |= QStyle::State_HasFocus;
        }
        option.state.setFlag(QStyle::State_MouseOver, index == hover);
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}
