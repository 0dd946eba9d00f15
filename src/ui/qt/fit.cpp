#include "fit.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// The smallest step a font is shrunk by, and the size below which no text is readable anyway.
constexpr double fontStep = 0.1;
constexpr double smallestFont = 2;
// What a one-line edit keeps each side of its text inside the frame.
constexpr int editMargin = 2;

// Fusion's frames, margins, check marks and scroll bars are so many pixels whatever the
// control's size; scaled with the controls they keep their share of a smaller window.
class ScaledStyle : public QProxyStyle {
public:
    void SetScale(double scale) { scale_ = scale; }

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        const int size = QProxyStyle::pixelMetric(metric, option, widget);
        switch (metric) {
        case PM_ButtonMargin:
        case PM_DefaultFrameWidth:
        case PM_IndicatorWidth:
        case PM_IndicatorHeight:
        case PM_CheckBoxLabelSpacing:
        case PM_FocusFrameHMargin:
        case PM_FocusFrameVMargin:
        case PM_MenuBarHMargin:
        case PM_MenuBarVMargin:
        case PM_MenuBarItemSpacing:
        case PM_MenuBarPanelWidth:
        case PM_ScrollBarExtent:
        case PM_ScrollBarSliderMin:
            return size > 0 ? std::max(1, static_cast<int>(std::lround(size * scale_))) : size;
        default:
            return size;
        }
    }

private:
    double scale_ = 1;
};

// The step, in the window's pixels, at which a pixel of the window begins on a whole pixel of
// the screen. A scroll area's frame line that begins between two (at 1.5 screen pixels per
// pixel, on every odd pixel) is painted over by its viewport.
int PixelGrid(qreal ratio) {
    for (int step = 1; step <= 4; ++step) {
        const double device = step * ratio;
        if (std::abs(device - std::round(device)) < 1e-6) {
            return step;
        }
    }
    return 1;
}

// The rectangle's edges scaled, not its size, so that controls that touch in the design still
// touch; its first and last pixels on the grid, counted from origin.
QRect Scaled(const QRect& rect, double scale, int grid = 1, QPoint origin = {}) {
    const auto at = [&](double coordinate, int from) {
        return static_cast<int>(std::lround((from + coordinate * scale) / grid)) * grid - from;
    };
    const int left = at(rect.x(), origin.x());
    const int top = at(rect.y(), origin.y());
    const double last = 1 - 1 / scale; // the last pixel's place, scaled back
    return {left, top, at(rect.x() + rect.width() - 1 + last, origin.x()) + 1 - left,
            at(rect.y() + rect.height() - 1 + last, origin.y()) + 1 - top};
}

bool Fits(const QFontMetricsF& metrics, const QString& text, const QRectF& room, double extraWidth = 0) {
    return metrics.horizontalAdvance(text) + extraWidth <= room.width() && metrics.height() <= room.height();
}

bool IsSans(const QString& family) {
    // Fontconfig knows its sans families by name too: most say so, a few well-known ones do not.
    static const QStringList knownSans = {"Arial",  "Arimo",  "Carlito", "Cantarell", "Helvetica",
                                          "Roboto", "Tahoma", "Ubuntu",  "Verdana"};
    const QStringList words = family.split(u' ', Qt::SkipEmptyParts);
    const bool saysSans =
        words.contains("Sans", Qt::CaseInsensitive) && !words.contains("Mono", Qt::CaseInsensitive);
    return saysSans || std::any_of(knownSans.begin(), knownSans.end(), [&](const QString& known) {
               return family.compare(known, Qt::CaseInsensitive) == 0 ||
                      family.startsWith(known + " ", Qt::CaseInsensitive);
           });
}

} // namespace

bool TextFits(const QWidget& control, const QString& text) {
    if (text.isEmpty()) {
        return true;
    }
    const QFontMetricsF metrics(control.font());
    const QStyle* style = control.style();
    if (const auto* label = qobject_cast<const QLabel*>(&control)) {
        const int margin = label->margin();
        return Fits(metrics, text, label->contentsRect().adjusted(margin, margin, -margin, -margin));
    }
    if (const auto* box = qobject_cast<const QCheckBox*>(&control)) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = text;
        return Fits(metrics, text, style->subElementRect(QStyle::SE_CheckBoxContents, &option, box));
    }
    if (const auto* tool = qobject_cast<const QToolButton*>(&control)) {
        const int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, tool);
        return Fits(metrics, text, tool->rect().adjusted(frame, frame, -frame, -frame));
    }
    if (const auto* button = qobject_cast<const QPushButton*>(&control)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = text;
        option.icon = button->icon();
        option.iconSize = button->iconSize();
        // The picture stands left of the text with a gap of 4, as the style draws it.
        const double picture = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
        return Fits(metrics, text, style->subElementRect(QStyle::SE_PushButtonContents, &option, button),
                    picture);
    }
    if (const auto* edit = qobject_cast<const QLineEdit*>(&control)) {
        QStyleOptionFrame option;
        option.initFrom(edit);
        option.lineWidth =
            edit->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
        const QRect contents = style->subElementRect(QStyle::SE_LineEditContents, &option, edit)
                                   .marginsRemoved(edit->textMargins());
        // A pixel for the cursor after the text.
        return Fits(metrics, text, contents.adjusted(editMargin, 0, -editMargin, 0), 1);
    }
    return true;
}

QStringList SansFamilies(const QStringList& texts) {
    std::multimap<double, QString> byWidth;
    for (const QString& family : QFontDatabase::families()) {
        if (QFontDatabase::isPrivateFamily(family) || QFontDatabase::isFixedPitch(family) ||
            !IsSans(family) || !QFontDatabase::writingSystems(family).contains(QFontDatabase::Cyrillic)) {
            continue;
        }
        QFont font(family);
        font.setPointSizeF(10);
        const QFontMetricsF metrics(font);
        double width = 0;
        for (const QString& text : texts) {
            width += metrics.horizontalAdvance(text);
        }
        byWidth.emplace(width, family);
    }
    QStringList families;
    for (const auto& [width, family] : byWidth) {
        families << family;
    }
    return families;
}

DesignLayout::DesignLayout(QWidget& window, QWidget& area, QStringList families,
                           std::function<void()> laidOut)
    : window_(window), area_(area), families_(std::move(families)), laidOut_(std::move(laidOut)),
      designFont_(window.font()), designPos_(window.pos()), designSize_(area.minimumSize()),
      grows_(area.maximumSize() != area.minimumSize()) {
    QStringList texts;
    for (QWidget* widget : area.findChildren<QWidget*>()) {
        Control control{widget, widget->geometry(), {}, {}, {}};
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            control.text = label->text();
            control.picture = label->pixmap();
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            control.text = button->text();
            control.iconSize = button->icon().isNull() ? QSize() : button->iconSize();
        } else if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
            control.text = edit->text();
        } else if (widget->parentWidget() != &area) {
            continue; // the inner parts of a composite control follow it
        }
        texts << control.text;
        controls_.push_back(std::move(control));
    }
    if (families_.isEmpty()) {
        if (QFontDatabase::hasFamily(designFont_.family())) {
            families_ << designFont_.family();
        } else {
            families_ = SansFamilies(texts);
        }
    }
    if (families_.isEmpty()) {
        families_ << QApplication::font().family(); // whatever the system has
    }
    Fit();
    window.installEventFilter(this);
}

DesignLayout::~DesignLayout() {
    window_.removeEventFilter(this);
}

bool DesignLayout::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
        // The frame is known once the system has the window.
        QMetaObject::invokeMethod(this, &DesignLayout::Fit, Qt::QueuedConnection);
        break;
    case QEvent::Move:
    case QEvent::ScreenChangeInternal:
        Fit();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

QStringList DesignLayout::CutTexts() const {
    return Cut(true);
}

QStringList DesignLayout::Cut(bool edits) const {
    QStringList cut;
    for (const Control& control : controls_) {
        if (control.widget && (edits || qobject_cast<const QLineEdit*>(control.widget) == nullptr) &&
            !TextFits(*control.widget, control.text)) {
            cut << control.widget->objectName();
        }
    }
    return cut;
}

void DesignLayout::Fit() {
    QScreen* screen = window_.screen();
    const QRect available = screen->availableGeometry();
    QMargins frame = window_.windowHandle() != nullptr ? window_.windowHandle()->frameMargins() : QMargins();
    if (frame.isNull()) {
        // Not framed yet: room for a title bar is kept all the same.
        frame = QMargins(0, window_.style()->pixelMetric(QStyle::PM_TitleBarHeight), 0, 0);
    }
    if (scale_ > 0 && screen == screen_ && available == available_ && frame == frame_) {
        return;
    }
    // What the window holds beside the design, such as a menu bar, at the design's size; it
    // only shrinks with it. Measured once for each screen: every new layout lays the lists out
    // anew, a million rows and all.
    const double before = scale_;
    const qreal dpi = screen->logicalDotsPerInch() * screen->devicePixelRatio();
    if (scale_ == 0 || screen != screen_ || dpi != besideDpi_) {
        Apply(1);
        beside_ = QSize(0, 0);
        if (QLayout* layout = window_.layout()) {
            layout->activate();
            beside_ = layout->minimumSize() - area_.minimumSize();
        }
        besideDpi_ = dpi;
    }
    screen_ = screen;
    available_ = available;
    frame_ = frame;

    const QSize room = available.size().shrunkBy(frame) - beside_;
    const double scale = std::min({1.0, static_cast<double>(room.width()) / designSize_.width(),
                                   static_cast<double>(room.height()) / designSize_.height()});
    if (scale != scale_) {
        Apply(scale);
    }
    if (QLayout* layout = window_.layout()) {
        layout->activate();
    }
    // A maximised window keeps the place and size the system gave it; otherwise it stands at
    // the designed place, unless it would then stand out past the screen's edge.
    if ((window_.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) == 0) {
        if (scale != before && grows_) {
            window_.resize(window_.minimumSize());
        }
        const QSize outer = window_.size().grownBy(frame);
        const auto place = [](int designed, int first, int length, int room) {
            return std::max(first, std::min(designed, first + room - length));
        };
        window_.move(place(designPos_.x(), available.x(), outer.width(), available.width()),
                     place(designPos_.y(), available.y(), outer.height(), available.height()));
    }
    if (laidOut_) {
        laidOut_();
    }
}

void DesignLayout::Apply(double scale) {
    const bool rescaled = scale != scale_;
    scale_ = scale;
    if (scale < 1 && !style_) {
        style_ = new ScaledStyle;
        style_->setParent(&window_); // goes with the window's own children
    }
    if (style_) {
        static_cast<ScaledStyle*>(style_.data())->SetScale(scale);
    }
    QStyle* style = scale < 1 ? style_.data() : nullptr;
    // A new style, or new metrics of the same one, lays a list view out anew, row by row: only
    // then is it set.
    const auto restyle = [style, rescaled](QWidget* widget) {
        const QStyle* own = widget->testAttribute(Qt::WA_SetStyle) ? widget->style() : nullptr;
        if (own != style || (style != nullptr && rescaled)) {
            widget->setStyle(style);
        }
    };
    restyle(&window_);
    for (QWidget* widget : window_.findChildren<QWidget*>()) {
        restyle(widget);
    }

    const QSize size = Scaled(QRect(QPoint(), designSize_), scale).size();
    area_.setMinimumSize(size);
    if (!grows_) {
        area_.setMaximumSize(size);
    }
    // The design's corners fall on the screen's pixels counted from the window's, and so
    // shift with the menu bar, which itself follows the font: placed until it stays put.
    const int grid = scale < 1 ? PixelGrid(window_.devicePixelRatioF()) : 1;
    QPoint origin(-1, -1);
    for (int pass = 0; pass < 3; ++pass) {
        if (QLayout* layout = window_.layout()) {
            layout->activate();
        }
        const QPoint placed = area_.mapTo(&window_, QPoint());
        if (placed == origin) {
            break;
        }
        origin = placed;
        Place(scale, grid, origin);
        TakeFont(scale);
    }
}

void DesignLayout::Place(double scale, int grid, QPoint origin) {
    for (const Control& control : controls_) {
        if (!control.widget) {
            continue;
        }
        // Only a scroll area has a child (its viewport) that can paint over its frame.
        const bool framed = qobject_cast<const QAbstractScrollArea*>(control.widget) != nullptr;
        control.widget->setGeometry(Scaled(control.geometry, scale, framed ? grid : 1, origin));
        if (control.iconSize.isValid()) {
            static_cast<QAbstractButton*>(control.widget.data())->setIconSize(control.iconSize * scale);
        }
        if (!control.picture.isNull()) {
            auto* label = static_cast<QLabel*>(control.widget.data());
            if (scale < 1) {
                // Drawn at the screen's own resolution, so that a smaller picture stays sharp.
                const qreal ratio = window_.devicePixelRatioF();
                QPixmap picture =
                    control.picture.scaled(control.picture.deviceIndependentSize().toSize() * (scale * ratio),
                                           Qt::KeepAspectRatio, Qt::SmoothTransformation);
                picture.setDevicePixelRatio(ratio);
                label->setPixmap(picture);
            } else {
                label->setPixmap(control.picture);
            }
        }
        if (auto* edit = qobject_cast<QLineEdit*>(control.widget)) {
            // The edit keeps a margin of its own inside the frame, which the style does not
            // size; it shrinks with the edit as the frame does.
            const int margin = static_cast<int>(std::lround(editMargin * (1 - scale)));
            edit->setTextMargins(-margin, 0, -margin, 0);
        }
    }
}

void DesignLayout::TakeFont(double scale) {
    // The first family at which every text fits at the scaled size; failing that, the first
    // family as large as lets every text fit.
    const auto take = [this](const QString& family, double size) {
        QFont font = designFont_;
        font.setFamilies({family});
        font.setPointSizeF(size);
        window_.setFont(font);
        // A control with a style sheet no longer follows its window's font.
        for (const Control& control : controls_) {
            if (control.widget) {
                control.widget->setFont(font);
            }
        }
        return Cut(false).isEmpty();
    };
    const double size = designFont_.pointSizeF() * scale;
    if (std::none_of(families_.begin(), families_.end(),
                     [&](const QString& family) { return take(family, size); })) {
        for (double smaller = size - fontStep; smaller >= smallestFont && !take(families_.front(), smaller);
             smaller -= fontStep) {
        }
    }
    // An edit's own margins do not shrink with it: one whose design text is then cut takes a
    // smaller font of its own rather than shrinking every text in the window.
    for (const Control& control : controls_) {
        auto* edit = qobject_cast<QLineEdit*>(control.widget);
        QFont font = window_.font();
        for (double smaller = font.pointSizeF() - fontStep;
             edit != nullptr && !TextFits(*edit, control.text) && smaller >= smallestFont;
             smaller -= fontStep) {
            font.setPointSizeF(smaller);
            edit->setFont(font);
        }
    }
}
