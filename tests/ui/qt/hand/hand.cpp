// The tests' hand inside the real program: a Qt generic plugin, loaded by the program itself
// with QT_PLUGIN_PATH naming this plugin's folder and QT_QPA_GENERIC_PLUGINS=muzoramahand. It
// takes commands on stdin, one a line, and says what it did on stdout:
//   shown        the main window is up (said once, unasked)
//   click NAME   clicks the button of that name, as the mouse would
//   close        closes the main window as its close box does; says "closing" first
// Like a user's hand it acts only when the window's thread handles its events.

#include <QAbstractButton>
#include <QApplication>
#include <QGenericPlugin>
#include <QMainWindow>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

void Say(const std::string& text) {
    const std::string line = text + '\n';
    (void)::write(STDOUT_FILENO, line.data(), line.size());
}

QMainWindow* MainWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<QMainWindow*>(widget); window != nullptr && window->isVisible()) {
            return window;
        }
    }
    return nullptr;
}

class Hand : public QObject {
public:
    Hand() {
        ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
        connect(&look_, &QTimer::timeout, this, [this] {
            if (MainWindow() != nullptr) {
                look_.stop();
                Say("shown");
                connect(&input_, &QSocketNotifier::activated, this, [this] { Read(); });
                input_.setEnabled(true);
            }
        });
        look_.start(10);
        input_.setEnabled(false);
    }

private:
    void Read() {
        char buffer[256];
        ssize_t n = 0;
        while ((n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0) {
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
        if (n == 0) {
            input_.setEnabled(false); // the test is gone
        }
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            Do(line);
        }
    }

    void Do(const std::string& line) {
        QMainWindow* window = MainWindow();
        if (window == nullptr) {
            Say("error no window");
        } else if (line.starts_with("click ")) {
            auto* button = window->findChild<QAbstractButton*>(QString::fromStdString(line.substr(6)));
            if (button == nullptr) {
                Say("error no button " + line.substr(6));
                return;
            }
            // From the event loop, as a click comes: this handler returns first.
            QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
        } else if (line == "close") {
            Say("closing");
            window->windowHandle()->close(); // the window system's close request
        } else {
            Say("error unknown command " + line);
        }
    }

    QTimer look_;
    QSocketNotifier input_{STDIN_FILENO, QSocketNotifier::Read};
    std::string pending_;
};

} // namespace

class HandPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "hand.json")

public:
    QObject* create(const QString& key, const QString&) override {
        return key.compare(QStringLiteral("muzoramahand"), Qt::CaseInsensitive) == 0 ? new Hand : nullptr;
    }
};

#include "hand.moc"
