#include "dialogs.h"
#include "qtform1.h"

#include <QApplication>
#include <QIcon>
#include <QStyleFactory>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The layout is designed to the pixel; a style with other margins would cut texts off.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Without it the folder dialog would speak English in a Russian program; it works all the
    // same when the translation is not installed.
    LoadToolkitTranslation(app);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/muzorama.png")));
    // Lets the desktop match the windows to the menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("muzorama"));

    // The About window is made when it is first asked for (QtForm1::ShowAbout).
    QtForm1 form1;
    Form1 = &form1;

    form1.show();
    const int code = QApplication::exec();
    Form1 = nullptr;
    return code;
}
