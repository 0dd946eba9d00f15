/*
 * Checks that PathListModel turns stored path bytes into display text and announces a changed list
 * as one model reset. Both tests keep the paths in a local table that the model reads through
 * callbacks.
 */
#include "mysys.h"
#include "pathlistmodel.h"

#include <QListView>
#include <QSignalSpy>
#include <QTest>

namespace {

// The callbacks hold items by reference, so the table must outlive the model; a temporary would
// leave them dangling.
PathListModel Over(const PathTable& items) {
    return PathListModel([&items] { return items.size(); }, [&items](std::size_t row) { return items[row]; },
                         nullptr);
}

} // namespace

class PathListModelTest : public QObject {
    Q_OBJECT

private slots:
    void rowsDecodedBytesKept();
    void changeIsAReset();
};

void PathListModelTest::rowsDecodedBytesKept() {
    const PathTable items = {"/m/a.mp3", "/музыка/Ёж.mp3", "/m/\xff.mp3", ""};
    PathListModel model = Over(items);

    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(model.data(model.index(0)).toString(), QString("/m/a.mp3"));
    QCOMPARE(model.data(model.index(1)).toString(), QString("/музыка/Ёж.mp3"));
    // Bytes that are not UTF-8 show as the replacement character but stay as they were.
    QCOMPARE(model.data(model.index(2)).toString(), QString("/m/\uFFFD.mp3"));
    QCOMPARE(model.data(model.index(3)).toString(), QString(""));
    // Row 4 is one past the end and yields an invalid QVariant.
    QVERIFY(!model.data(model.index(4)).isValid());
    QCOMPARE(model.rowCount(model.index(0)), 0); // a list: rows have no children
}

void PathListModelTest::changeIsAReset() {
    PathTable items = {"/m/old.mp3"};
    PathListModel model = Over(items);
    QListView view;
    view.setModel(&model);
    QSignalSpy about(&model, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    // The table is replaced between the two calls, so the attached view hears of the reset before
    // the rows differ.
    model.Changing();
    items = {"/m/a.mp3", "/m/b.mp3"};
    model.Changed();

    QCOMPARE(about.count(), 1);
    QCOMPARE(reset.count(), 1);
    QCOMPARE(view.model()->rowCount(), 2);
}

QTEST_MAIN(PathListModelTest)
#include "pathlistmodel_test.moc"
