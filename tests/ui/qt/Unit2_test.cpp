/*
 * Builds TForm2 windows and checks size, texts, picture and on-screen fit against the values in
 * Designs. Each test owns its form, so nothing carries over between tests, and child widgets are
 * found by object name. Checks on the frame, the scale and the drawn pixels wait until the window
 * is exposed, because the window system settles those only then.
 */
#include "Unit2.h"
#include "uitest.h"

#include <QLabel>
#include <QScreen>
#include <QTest>

class Unit2Test : public QObject {
    Q_OBJECT

private slots:
    void design();
    void pictureDrawnAtItsSize();
    void titleInRed();
    void fitsTheScreen();
};

void Unit2Test::design() {
    TForm2 form;
    QVERIFY(!form.isVisible());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const Designs design;
    QCOMPARE(form.windowTitle(), design.form2.windowTitle());
    QCOMPARE(form.size(), design.form2.size());
    // Equal limits leave no other size to drag to, so the window is fixed.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    // Without this attribute Qt leaves the window out when it decides whether the last one has
    // closed.
    QVERIFY(!form.testAttribute(Qt::WA_QuitOnClose));
    const QStringList clipped = ClippedTexts(form);
    QVERIFY2(clipped.isEmpty(), qPrintable("cut off: " + clipped.join(", ")));
    form.close();
    QVERIFY(!form.isVisible());
}

void Unit2Test::pictureDrawnAtItsSize() {
    TForm2 form;
    auto* image = form.findChild<QLabel*>("Image1");
    QVERIFY(image != nullptr);
    QCOMPARE(image->geometry(), QRect(120, 56, 385, 425));
    // The photograph decodes, keeps its own size and sits in the box's top-left corner.
    const QPixmap picture = image->pixmap();
    QVERIFY(!picture.isNull());
    QCOMPARE(picture.size(), QSize(385, 417));
    QVERIFY(!image->hasScaledContents());
    // The box is 8 pixels taller than the picture (425 against 417); a label's default alignment
    // would centre it vertically.
    QCOMPARE(image->alignment(), Qt::AlignLeft | Qt::AlignTop);
}

void Unit2Test::titleInRed() {
    TForm2 form;
    auto* title = form.findChild<QLabel*>("StaticText1");
    QVERIFY(title != nullptr);
    for (const char* part : {"Muzorama", "1.1", "05.04.2019"}) {
        QVERIFY2(title->text().contains(part), part);
    }
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QImage drawn = title->grab().toImage();
    bool red = false;
    for (int y = 0; y < drawn.height() && !red; ++y) {
        for (int x = 0; x < drawn.width() && !red; ++x) {
            const QColor pixel = drawn.pixelColor(x, y);
            // The thresholds leave room for smoothed glyph edges; one clearly red pixel ends both
            // loops.
            red = pixel.red() > 200 && pixel.green() < 60 && pixel.blue() < 60;
        }
    }
    QVERIFY(red);
}

void Unit2Test::fitsTheScreen() {
    TForm2 form;
    auto* image = form.findChild<QLabel*>("Image1");
    QVERIFY(image != nullptr);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    const QRect available = form.screen()->availableGeometry();
    const QRect outer = form.frameGeometry();
    // What the title bar and borders add. The design must fit together with them, in both
    // directions, to stay unscaled.
    const QSize frame = outer.size() - form.size();
    const QString where = QString("%1x%2, window %3x%4")
                              .arg(available.width())
                              .arg(available.height())
                              .arg(outer.width())
                              .arg(outer.height());
    QVERIFY2(available.contains(outer), qPrintable(where));
    const double scale = form.Layout().Scale();
    const QSize designed = Designs().form2.size();
    if (designed.width() + frame.width() <= available.width() &&
        designed.height() + frame.height() <= available.height()) {
        QCOMPARE(scale, 1.0);
        QCOMPARE(form.size(), designed);
    } else {
        QVERIFY2(scale < 1, qPrintable(where));
    }
    QVERIFY2(OnScreenAsDesigned(form, QPoint(192, 125)), qPrintable(where));
    // The photograph shrinks with its box.
    QCOMPARE(image->pixmap().deviceIndependentSize().toSize(), QSize(385, 417) * scale);
    const QStringList clipped = ClippedTexts(form) + form.Layout().CutTexts();
    QVERIFY2(clipped.isEmpty(), qPrintable(where + " cuts off: " + clipped.join(", ")));
}

QTEST_MAIN(Unit2Test)
#include "Unit2_test.moc"
