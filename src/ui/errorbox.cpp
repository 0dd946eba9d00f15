/*
 * Builds the program's modal message boxes and turns the exception in flight into one of them.
 * ShowCurrentError hands its text to ShowErrorBox, which passes it through ErrorBoxText;
 * ShowMessage shows its text unaltered.
 */
#include "errorbox.h"

#include "bytes.h"

#include <QCoreApplication>
#include <QMessageBox>

#include <exception>

QString AppTitle() {
    return QCoreApplication::applicationName();
}

QString ErrorBoxText(const QString& message) {
    if (!message.isEmpty() && message.back() > u'.') {
        return message + u'.';
    }
    return message;
}

void ShowErrorBox(QWidget* parent, const QString& message) {
    QMessageBox box(QMessageBox::Critical, AppTitle(), ErrorBoxText(message), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText); // a path may hold "<" and must not be read as markup
    box.exec();
}

void ShowMessage(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Information, AppTitle(), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void ShowCurrentError(QWidget* parent) {
    QString message;
    try {
        // Rethrows what the caller's catch block is handling, so that the handlers below can sort
        // it by type; with no exception being handled, this ends the program through
        // std::terminate.
        throw;
    } catch (const std::exception& error) {
        // The engine's messages are in its own encoding, paths included.
        message = FromBytes(error.what());
    } catch (...) {
        message = QStringLiteral("Неизвестная ошибка");
    }
    ShowErrorBox(parent, message);
}
