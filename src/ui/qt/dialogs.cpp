/*
 * Wraps Qt's message box and folder dialog, loads Qt's Russian texts, and blocks the program's
 * windows until they are given back.
 */
#include "dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QTranslator>
#include <QWidget>

void ShowBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text) {
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QString ShowFolderDialog(QWidget* owner, const QString& title, const QString& startFolder) {
    return QFileDialog::getExistingDirectory(owner, title, startFolder, QFileDialog::ShowDirsOnly);
}

bool LoadToolkitTranslation(QCoreApplication& app) {
    // Installing a translator does not pass ownership, so app as its parent keeps it alive while
    // in use.
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

void DisabledWindows::Disable() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // A window already disabled is not recorded, so Enable leaves it as it was.
        if (window->isEnabled()) {
            windows_.emplace_back(window);
            window->setEnabled(false);
        }
    }
}

void DisabledWindows::Enable() {
    for (const QPointer<QWidget>& window : windows_) {
        // The QPointer reads null if the window was destroyed meanwhile.
        if (window) {
            window->setEnabled(true);
        }
    }
    windows_.clear();
}
