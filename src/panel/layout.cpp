#include "layout.h"

#include "captionfit.h"

#include <QFont>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace Layout {

namespace {

// Places relative to the client area, or to the frame that holds the control.
constexpr Place kPlaces[] = {
    { "optAxis_0", 240, 120, 495, 375 },
    { "optAxis_1", 720, 120, 495, 375 },
    { "optAxis_2", 1200, 120, 495, 375 },
    { "optAxis_3", 1680, 120, 495, 375 },
    { "optAxis_4", 2160, 120, 495, 375 },
    { "optAxis_5", 2640, 120, 495, 375 },
    { "btnClose", 5280, 120, 1335, 375 },
    { "Frame2", 120, 600, 3000, 1575 },
    { "Label4", 120, 360, 855, 255 },
    { "txtLSpeed", 1320, 360, 1095, 270 },
    { "Label8", 2520, 360, 255, 255 },
    { "Label5", 120, 720, 1215, 255 },
    { "txtRate", 1320, 720, 1095, 270 },
    { "Label2", 2520, 720, 390, 255 },
    { "Label6", 120, 1080, 1095, 255 },
    { "txtSpeed", 1320, 1080, 1095, 270 },
    { "Label9", 2520, 1080, 255, 255 },
    { "Frame1", 3240, 600, 2415, 615 },
    { "Label1", 120, 240, 975, 255 },
    { "cmbPort", 1080, 240, 1095, 300 },
    { "Label11", 3240, 1920, 975, 255 },
    { "txtPosition", 4200, 1800, 1095, 375 },
    { "btnSetPosition", 5400, 1800, 1215, 375 },
    { "Label12", 3240, 2520, 975, 255 },
    { "txtStatus", 4200, 2400, 2415, 375 },
    { "Frame3", 120, 2280, 2895, 1455 },
    { "optMoveStyle_0", 120, 240, 1095, 255 },
    { "optMoveStyle_1", 120, 600, 1215, 255 },
    { "txtStep", 1320, 600, 975, 270 },
    { "Label10", 2355, 720, 495, 255 },
    { "optMoveStyle_2", 120, 960, 1215, 255 },
    { "cmbOrg", 1320, 960, 1455, 300 },
    { "btnMove_1", 3120, 2880, 1215, 855 },
    { "btnStop", 4320, 2880, 1095, 855 },
    { "btnMove_0", 5400, 2880, 1215, 855 },
};

// Each label beside an entry, a field or a list shares that control's line.
constexpr CaptionFit::Line kLines[] = {
    { "Label4", "txtLSpeed" },
    { "Label8", "txtLSpeed" },
    { "Label5", "txtRate" },
    { "Label2", "txtRate" },
    { "Label6", "txtSpeed" },
    { "Label9", "txtSpeed" },
    { "Label1", "cmbPort" },
    { "Label11", "txtPosition" },
    { "Label12", "txtStatus" },
    { "Label10", "txtStep" },
};

// The controls that take the focus, in ascending tab index.
constexpr const char *kTabOrder[] = {
    "btnMove_1",
    "btnStop",
    "btnMove_0",
    "btnSetPosition",
    "btnClose",
    "optMoveStyle_0",
    "optMoveStyle_1",
    "optMoveStyle_2",
    "txtStep",
    "txtLSpeed",
    "txtRate",
    "txtSpeed",
    "cmbOrg",
    "txtPosition",
    "txtStatus",
    "optAxis_0",
    "optAxis_1",
    "optAxis_2",
    "optAxis_3",
    "optAxis_4",
    "optAxis_5",
    "cmbPort",
};

} // namespace

QRect keptInside(const QRect &place, const QRect &area)
{
    QRect kept = place;
    kept.moveLeft(qMax(area.left(), qMin(place.left(), area.right() + 1 - place.width())));
    kept.moveTop(qMax(area.top(), qMin(place.top(), area.bottom() + 1 - place.height())));
    return kept;
}

void placeOnScreen(QWidget *window, QPoint stored)
{
    // The window system's window exists from here on, so that a frame it already knows of
    // counts; a frame drawn later by a window manager is that manager's to keep on the screen.
    window->winId();
    const QMargins frame
        = window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
    // A window's position is that of its frame.
    const QRect place(stored, window->size().grownBy(frame));
    QScreen *screen = QGuiApplication::screenAt(place.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    window->move(screen ? keptInside(place, screen->availableGeometry()).topLeft() : stored);
}

QFont panelFont()
{
    QFont font;
    // The system's Japanese interface fonts on Windows (from Windows 10 on, then older ones),
    // the Japanese font the Linux package recommends; the first one present draws.
#ifdef Q_OS_WIN
    font.setFamilies({ QStringLiteral("Yu Gothic UI"), QStringLiteral("Meiryo UI"),
        QStringLiteral("MS UI Gothic"), QStringLiteral("Noto Sans CJK JP") });
#else
    font.setFamilies({ QStringLiteral("Noto Sans CJK JP") });
#endif
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

namespace {

QStringList place(QWidget *window, std::span<const Place> places)
{
    QStringList missing;
    for (const Place &place : places) {
        QWidget *control = window->findChild<QWidget *>(QLatin1String(place.name));
        if (!control) {
            missing.append(QLatin1String(place.name));
            continue;
        }
        control->setGeometry(
            pixels(place.left), pixels(place.top), pixels(place.width), pixels(place.height));
    }
    // A misspelt name would leave its control unplaced, at the top left of its parent.
    Q_ASSERT_X(missing.isEmpty(), "Layout::placeControls",
        qPrintable(QLatin1String("no control named ") + missing.join(QLatin1String(", "))));
    return missing;
}

} // namespace

QStringList placeControls(QWidget *window)
{
    const QStringList missing = place(window, kPlaces);
    CaptionFit::setOnLines(window, kLines);
    CaptionFit::fit(window);
    return missing;
}

QStringList placeControls(QWidget *window, std::span<const Place> places)
{
    const QStringList missing = place(window, places);
    CaptionFit::fit(window);
    return missing;
}

void setTabOrder(QWidget *window)
{
    QWidget *previous = nullptr;
    for (const char *name : kTabOrder) {
        QWidget *control = window->findChild<QWidget *>(QLatin1String(name));
        if (!control)
            continue;
        if (previous)
            QWidget::setTabOrder(previous, control);
        previous = control;
    }
}

} // namespace Layout
