/*
 * Drives a shown ListBoxView over 1000 numbered paths with simulated keys, a click and scroll
 * calls, and checks the current row, where rows are placed and how far the scroll bar runs. Each
 * test builds its own Shown, whose model reads the rows through callbacks, so a test that shortens
 * them puts the resize between Changing() and Changed(). Expected rows follow from the page
 * measured at run time.
 */
#include "listboxview.h"
#include "mysys.h"
#include "pathlistmodel.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>

#include <string>

namespace {

constexpr int rowCount = 1000;

PathTable Numbered() {
    PathTable rows;
    for (int i = 0; i < rowCount; ++i) {
        rows.push_back("/m/" + std::to_string(i) + ".mp3");
    }
    return rows;
}

// A shown view over rowCount rows, the current row the first.
struct Shown {
    PathTable rows = Numbered();
    // The callbacks read rows at call time, so a resize needs no new model. Members are destroyed
    // in reverse order: the view goes first, then its model, then the rows.
    PathListModel model{[this] { return rows.size(); }, [this](std::size_t row) { return rows[row]; },
                        nullptr};
    ListBoxView view;

    Shown() {
        view.setSelectionMode(QAbstractItemView::SingleSelection);
        view.setModel(&model);
        view.resize(300, 130);
        view.show();
        (void)QTest::qWaitForWindowExposed(&view);
        view.setFocus();
        view.setCurrentIndex(model.index(0));
    }
    // Division drops a partly shown last row: 126 pixels over 17-pixel rows give 7. Row 0 may be
    // scrolled out of sight here, so visualRect must still report its height.
    [[nodiscard]] int Page() const {
        return view.viewport()->height() / view.visualRect(model.index(0)).height();
    }
    [[nodiscard]] bool CurrentShownWhole() const {
        return view.viewport()->rect().contains(view.visualRect(view.currentIndex()));
    }
};

} // namespace

class ListBoxViewTest : public QObject {
    Q_OBJECT

private slots:
    void keysMoveTheCurrentRowIntoSight();
    void rowsArePlacedWhereTheyAreFound();
    void aClickSelectsTheRowUnderIt();
    void scrollsARowAtATimeToTheLastPage();
};

void ListBoxViewTest::keysMoveTheCurrentRowIntoSight() {
    Shown shown;
    const int page = shown.Page();
    QVERIFY(page > 1);
    // A page key moves page - 1 rows: with a page of 7, from 1 to 7, then 13, and from 999 back to
    // 993. At either end the current row stays put.
    const struct {
        Qt::Key key;
        int row;
    } steps[] = {
        {Qt::Key_Down, 1},
        {Qt::Key_PageDown, page},
        {Qt::Key_PageDown, 2 * page - 1},
        {Qt::Key_Up, 2 * page - 2},
        {Qt::Key_End, rowCount - 1},
        {Qt::Key_Down, rowCount - 1},
        {Qt::Key_PageUp, rowCount - page},
        {Qt::Key_Home, 0},
        {Qt::Key_Up, 0},
        {Qt::Key_PageUp, 0},
    };
    for (const auto& step : steps) {
        QTest::keyClick(&shown.view, step.key);
        QCOMPARE(shown.view.currentIndex().row(), step.row);
        QVERIFY2(shown.CurrentShownWhole(), qPrintable(QString::number(step.row)));
    }
}

void ListBoxViewTest::rowsArePlacedWhereTheyAreFound() {
    Shown shown;
    for (const int top : {0, 1, 499, rowCount - shown.Page()}) {
        shown.view.scrollTo(shown.model.index(top), QAbstractItemView::PositionAtTop);
        for (int row = top; row < top + shown.Page(); ++row) {
            const QRect rect = shown.view.visualRect(shown.model.index(row));
            QCOMPARE(rect.top(), (row - top) * rect.height());
            QCOMPARE(shown.view.indexAt(rect.center()).row(), row);
        }
    }
    // Past either end of the list there is no row.
    shown.view.scrollToTop();
    QVERIFY(!shown.view.indexAt(QPoint(5, -1)).isValid());
    shown.model.Changing();
    shown.rows.resize(2);
    shown.model.Changed();
    // The point is past the list only while half a row is less than 20 pixels.
    QVERIFY(
        !shown.view.indexAt(shown.view.visualRect(shown.model.index(1)).center() + QPoint(0, 20)).isValid());
}

void ListBoxViewTest::aClickSelectsTheRowUnderIt() {
    Shown shown;
    // With 700 on top, row 702 is third in sight, so a click that ignored scrolling would select
    // row 2.
    shown.view.scrollTo(shown.model.index(700), QAbstractItemView::PositionAtTop);
    const QRect rect = shown.view.visualRect(shown.model.index(702));
    QTest::mouseClick(shown.view.viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(shown.view.currentIndex().row(), 702);
    const QModelIndexList selected = shown.view.selectionModel()->selectedIndexes();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.front().row(), 702);
}

void ListBoxViewTest::scrollsARowAtATimeToTheLastPage() {
    Shown shown;
    QScrollBar* bar = shown.view.verticalScrollBar();
    // The bar counts rows, not pixels: a page of 7 gives 993.
    QCOMPARE(bar->maximum(), rowCount - shown.Page());
    QCOMPARE(bar->pageStep(), shown.Page());
    bar->setValue(bar->maximum());
    const QRect last = shown.view.visualRect(shown.model.index(rowCount - 1));
    QVERIFY(shown.view.viewport()->rect().contains(last));
    // A shorter list takes its scroll range at once.
    shown.model.Changing();
    shown.rows.resize(3);
    shown.model.Changed();
    QApplication::processEvents();
    QCOMPARE(bar->maximum(), 0);
}

QTEST_MAIN(ListBoxViewTest)
#include "listboxview_test.moc"
