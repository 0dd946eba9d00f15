/*
 * Gives a screen reader its view of the main window's controls, driven by the Form1Accessible
 * table. MakeAccessible stores fixed names, buddies and descriptions on the controls once. A
 * counter's number changes, so CounterFactory gives it a CounterInterface, which composes the name
 * afresh at each query. AnnounceCounter therefore carries no text: it signals a changed name, and
 * the number is read when the name is next asked for.
 */
#include "accessible.h"

#include "bytes.h"
#include "form1accessible.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>

#include <mutex>

namespace {

// A counter read as its label and its number, whatever it shows now.
class CounterInterface : public QAccessibleWidget {
public:
    CounterInterface(QLabel* counter, const AccessibleDesign& design)
        : QAccessibleWidget(counter, QAccessible::StaticText), design_(design) {}

    [[nodiscard]] QString text(QAccessible::Text which) const override {
        if (which != QAccessible::Name) {
            return QAccessibleWidget::text(which);
        }
        const auto* counter = static_cast<const QLabel*>(widget());
        // Looked up among the counter's siblings at each query, so a changed caption is picked up
        // as well; if none is found, the label part is empty.
        const auto* caption =
            counter->parentWidget()->findChild<const QLabel*>(QString::fromUtf8(design_.labelledBy));
        const QString label = caption != nullptr ? caption->text() : QString();
        return FromBytes(AccessibleName(design_, ToBytes(label), ToBytes(counter->text())));
    }

private:
    // Held by reference: the table entry must outlive the interface.
    const AccessibleDesign& design_;
};

QAccessibleInterface* CounterFactory(const QString& /*className*/, QObject* object) {
    auto* label = qobject_cast<QLabel*>(object);
    // Null leaves the object to other factories or to Qt's own interface. The parent tested here
    // is the one CounterInterface::text uses without a check.
    if (label == nullptr || label->parentWidget() == nullptr ||
        label->parentWidget()->objectName() != QLatin1String("ClientArea")) {
        return nullptr;
    }
    const AccessibleDesign* design = FindAccessible(label->objectName().toStdString());
    return design != nullptr && design->counter ? new CounterInterface(label, *design) : nullptr;
}

} // namespace

void PrepareAccessibility() {
    static std::once_flag factory;
    std::call_once(factory, [] { QAccessible::installFactory(CounterFactory); });
}

void MakeAccessible(QWidget& clientArea) {
    for (const AccessibleDesign& design : Form1Accessible) {
        auto* control = clientArea.findChild<QWidget*>(QString::fromUtf8(design.control));
        // A table entry whose control is not in this window is passed over; the rest still apply.
        if (control == nullptr) {
            continue;
        }
        QString labelText;
        if (!design.labelledBy.empty()) {
            if (auto* label = clientArea.findChild<QLabel*>(QString::fromUtf8(design.labelledBy))) {
                // The relation a screen reader follows; without a mnemonic nothing is drawn.
                label->setBuddy(control);
                labelText = label->text();
            }
        }
        if (design.counter) {
            // Any name at all keeps the label from telling of each new text on its own; the
            // counter's interface reads the number, and AnnounceCounter tells of it.
            control->setAccessibleName(labelText);
        } else {
            control->setAccessibleName(FromBytes(AccessibleName(design, ToBytes(labelText), {})));
        }
        if (!design.description.empty()) {
            control->setAccessibleDescription(FromBytes(design.description));
        }
    }
}

void AnnounceCounter(QLabel& counter) {
    QAccessibleEvent event(&counter, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void BindPickerKeys(QLineEdit& edit, QAbstractButton& picker) {
    // The shortcuts belong to the edit and, with the widget context, fire only while it has the
    // focus, so the same keys stay free elsewhere. A disabled picker ignores click().
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_F4), QKeySequence(Qt::ALT | Qt::Key_Down)}) {
        auto* shortcut = new QShortcut(keys, &edit, &picker, &QAbstractButton::click);
        shortcut->setContext(Qt::WidgetShortcut);
    }
}
