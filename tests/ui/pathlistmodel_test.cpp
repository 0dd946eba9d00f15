/*
 * Checks that a list model shows path bytes as text yet hands the same bytes back, and that a
 * change which throws part-way still ends its model reset. Each test builds its own model, so
 * neither depends on the other.
 */
#include "pathlistmodel.h"

#include <QListView>
#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

class PathListModelTest : public QObject {
    Q_OBJECT

private slots:
    void rowsDecodedBytesKept();
    void changeThatThrowsStillResets();
};

void PathListModelTest::rowsDecodedBytesKept() {
    PathListModel model;
    // The escape \xff ends at the dot, which is no hex digit.
    const StrList items = {"/m/a.mp3", "/музыка/Ёж.mp3", "/m/\xff.mp3", ""};
    model.Assign(items);

    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(model.data(model.index(0)).toString(), QString("/m/a.mp3"));
    QCOMPARE(model.data(model.index(1)).toString(), QString("/музыка/Ёж.mp3"));
    // Bytes that are not UTF-8 show as the replacement character but stay as they were.
    QCOMPARE(model.data(model.index(2)).toString(), QString("/m/\uFFFD.mp3"));
    QCOMPARE(model.data(model.index(3)).toString(), QString(""));
    QCOMPARE(model.Items(), items);
    QVERIFY(!model.data(model.index(4)).isValid());
    QCOMPARE(model.rowCount(model.index(0)), 0); // a list: rows have no children
}

void PathListModelTest::changeThatThrowsStillResets() {
    PathListModel model;
    model.Assign({"/m/old.mp3"});
    QListView view;
    view.setModel(&model);
    QSignalSpy about(&model, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    // The rows are replaced before the throw, so the two new ones must remain, with the exception
    // still reaching the caller.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, model.Modify([](StrList& rows) {
        rows = {"/m/a.mp3", "/m/b.mp3"};
        throw std::runtime_error("write failed");
    }));

    QCOMPARE(about.count(), 1);
    QCOMPARE(reset.count(), 1);
    QCOMPARE(view.model()->rowCount(), 2);
    QCOMPARE(model.Items(), (StrList{"/m/a.mp3", "/m/b.mp3"}));
}

// With Qt Widgets this main creates the QApplication that QListView needs.
QTEST_MAIN(PathListModelTest)
#include "pathlistmodel_test.moc"
