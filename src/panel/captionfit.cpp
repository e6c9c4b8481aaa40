#include "captionfit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>

namespace CaptionFit {

namespace {

// Below this the text would be harder to read than a text that runs a little into the margin.
constexpr int kSmallestPixelSize = 8;

// The width of the part of the box that holds no text: frames, margins, an option button's
// indicator.
int widthBesideText(const QWidget *control)
{
    if (const auto *label = qobject_cast<const QLabel *>(control)) {
        return label->width() - label->contentsRect().width() + 2 * label->margin()
            + qMax(label->indent(), 0);
    }
    const auto *button = qobject_cast<const QAbstractButton *>(control);
    if (!button)
        return 0;
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    QStyle::SubElement contents = QStyle::SE_PushButtonContents;
    if (qobject_cast<const QRadioButton *>(button))
        contents = QStyle::SE_RadioButtonContents;
    else if (const auto *push = qobject_cast<const QPushButton *>(button); push && push->isFlat())
        option.features |= QStyleOptionButton::Flat;
    return button->width() - button->style()->subElementRect(contents, &option, button).width();
}

QString caption(const QWidget *control)
{
    if (const auto *label = qobject_cast<const QLabel *>(control))
        return label->text();
    if (const auto *button = qobject_cast<const QAbstractButton *>(control))
        return button->text();
    return QString();
}

// Where the control's box may end on the right: its container's inner edge, or the left edge
// of the nearest control to its right on its row.
int rightLimit(const QWidget *control)
{
    const QWidget *container = control->parentWidget();
    const QRect box = control->geometry();
    int limit = container->contentsRect().right() + 1;
    for (const QObject *object : container->children()) {
        const auto *other = qobject_cast<const QWidget *>(object);
        if (!other || other == control || other->isWindow())
            continue;
        const QRect place = other->geometry();
        const bool sameRow = place.top() <= box.bottom() && place.bottom() >= box.top();
        if (sameRow && place.left() > box.left())
            limit = qMin(limit, place.left());
    }
    return limit;
}

QFont smaller(QFont font)
{
    if (font.pixelSize() > 0)
        font.setPixelSize(font.pixelSize() - 1);
    else
        font.setPointSizeF(font.pointSizeF() - 0.5);
    return font;
}

bool readable(const QFont &font, const QWidget *control)
{
    return QFontMetrics(font, control).height() >= kSmallestPixelSize;
}

bool fitsHeight(const QWidget *control)
{
    const auto *label = qobject_cast<const QLabel *>(control);
    return !label || label->fontMetrics().height() <= label->contentsRect().height();
}

void fitControl(QWidget *control)
{
    // A font inherited again: a fit made before (another screen, another font) starts over.
    control->setFont(QFont());
    const int room = rightLimit(control) - control->x();
    for (;;) {
        const int needed = neededWidth(control);
        if (needed <= control->width() && fitsHeight(control))
            return;
        if (needed <= room && fitsHeight(control)) {
            control->resize(needed, control->height());
            return;
        }
        const QFont next = smaller(control->font());
        if (!readable(next, control))
            return;
        control->setFont(next);
    }
}

} // namespace

void setOnLines(QWidget *window, std::span<const Line> lines)
{
    for (const Line &line : lines) {
        auto *label = window->findChild<QWidget *>(QLatin1String(line.label));
        const auto *control = window->findChild<QWidget *>(QLatin1String(line.control));
        Q_ASSERT_X(label && control, "CaptionFit::setOnLines", line.label);
        if (!label || !control)
            continue;
        const QRect place = control->geometry();
        label->move(label->x(), place.top() + (place.height() - label->height()) / 2);
    }
}

int neededWidth(const QWidget *control)
{
    const QString text = caption(control);
    if (text.isEmpty())
        return 0;
    return control->fontMetrics().horizontalAdvance(text) + widthBesideText(control);
}

void fit(QWidget *window)
{
    window->ensurePolished();
    const QList<QWidget *> controls = window->findChildren<QWidget *>();
    for (QWidget *control : controls) {
        if (control->isWindow())
            continue;
        if (qobject_cast<QLabel *>(control) || qobject_cast<QAbstractButton *>(control))
            fitControl(control);
    }
}

QStyle *frameStyle()
{
    QStyle *application = QApplication::style();
    // The Windows styles draw the line through the caption; Fusion and most others below it.
    if (application->name().startsWith(QLatin1String("windows"), Qt::CaseInsensitive))
        return application;
    static QPointer<QStyle> style;
    if (!style) {
        style = QStyleFactory::create(QStringLiteral("Windows"));
        if (!style)
            return application;
        style->setParent(qApp);
    }
    return style;
}

} // namespace CaptionFit
