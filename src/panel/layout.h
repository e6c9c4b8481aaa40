#pragma once

#include <QStringList>
#include <QtGlobal>

#include <span>

class QFont;
class QPoint;
class QRect;
class QWidget;

// Places and sizes of the main window's controls, in twips (1/1440 inch), and the conversion to
// logical pixels at 15 twips a pixel.
namespace Layout {

inline constexpr int kTwipsPerPixel = 15;
inline constexpr int kClientWidth = 6750;
inline constexpr int kClientHeight = 3840;
// Where the window's client area first comes up on the screen.
inline constexpr int kClientLeft = 3060;
inline constexpr int kClientTop = 6570;

constexpr int pixels(int twips)
{
    return (twips * 2 + kTwipsPerPixel) / (2 * kTwipsPerPixel);
}

// The place moved, as little as it takes, into the area; a place wider or taller than the area
// keeps its left or top edge on the area's, so that its title and top-left controls stay in
// reach.
QRect keptInside(const QRect &place, const QRect &area);

// Moves a window that is not shown yet to its stored place, or onto the free area of the screen
// at that place (the primary screen when the place lies on none) where the stored place would
// put any part of it off the screen: a small screen, a large scale factor. The place counts the
// window's frame as far as the window system knows it before the window is shown.
void placeOnScreen(QWidget *window, QPoint stored);

// The panel's font: a Japanese interface face of 11 pixels, near the 9 points of a 96 dpi
// screen that the controls' places were drawn for.
QFont panelFont();

// The place of one control, in twips, relative to the client area or the frame that holds it.
struct Place
{
    const char *name;
    int left;
    int top;
    int width;
    int height;
};

// Gives each child of the window named in the table its place, then fits the captions to the
// font in use (captionfit.h); gives the names no child carries (none, unless a name is
// misspelt: a debug build stops there).
QStringList placeControls(QWidget *window, std::span<const Place> places);

// The same with the main window's table, its labels set on the lines of their controls.
QStringList placeControls(QWidget *window);

// Sets the keyboard order of the window's controls from the tab index table.
void setTabOrder(QWidget *window);

} // namespace Layout
