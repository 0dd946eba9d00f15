#pragma once

// A window designed to the pixel, laid out so that it fits the screen and every text in it is
// drawn whole: scaled down, controls and fonts together, when the screen is too small for it,
// and in a stand-in font when the design's own is not installed.

#include <QFont>
#include <QMargins>
#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QProxyStyle;
class QScreen;
class QWidget;

// Whether text is drawn whole in the control as it stands, in its font and at its size:
// labels, buttons, check boxes and one-line edits.
[[nodiscard]] bool TextFits(const QWidget& control, const QString& text);

// The installed sans families that write Cyrillic, narrowest first for these texts.
[[nodiscard]] QStringList SansFamilies(const QStringList& texts);

// Lays the window out as large as the screen's available area allows with the window's frame
// (at most at its own size), and puts it at its designed place, moved only as far as keeps it
// on the screen: at once, when it is shown, framed or moved, and when its screen changes.
class DesignLayout : public QObject {
public:
    // Takes the design as it stands: area's controls with their geometry and texts, area's
    // minimum size, and window's font and place. An area of a fixed size keeps it; one that
    // may grow takes the window's room beyond the design, its controls where they are. families are the fonts
    // the layout may take, in the order it tries them; empty: the design's own when installed, else the
    // installed sans families. laidOut runs after each new layout.
    DesignLayout(QWidget& window, QWidget& area, QStringList families = {},
                 std::function<void()> laidOut = {});
    ~DesignLayout() override;
    Q_DISABLE_COPY_MOVE(DesignLayout)

    // Lays the design out anew unless neither the screen nor the window's frame has changed.
    void Fit();

    [[nodiscard]] double Scale() const { return scale_; }
    // The design's texts whose controls cut them, by control name.
    [[nodiscard]] QStringList CutTexts() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Control {
        QPointer<QWidget> widget;
        QRect geometry;
        QString text;
        QSize iconSize;
        QPixmap picture;
    };

    void Apply(double scale);
    void Place(double scale, int grid, QPoint origin);
    void TakeFont(double scale);
    [[nodiscard]] QStringList Cut(bool edits) const;

    QWidget& window_;
    QWidget& area_;
    QStringList families_;
    std::function<void()> laidOut_;
    QFont designFont_;
    QPoint designPos_;
    QSize designSize_;
    bool grows_;
    std::vector<Control> controls_;
    QPointer<QProxyStyle> style_;
    double scale_ = 0;
    // What the last fit was made for.
    QScreen* screen_ = nullptr;
    QRect available_;
    QMargins frame_;
    // What the window holds beside the design at its size, and the resolution it was measured at.
    QSize beside_;
    qreal besideDpi_ = 0;
};
