#pragma once

#include <QStringList>
#include <QtGlobal>

#include <span>

class QFont;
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

// The font the controls' sizes were drawn for: a Japanese face at 9 points on a 96 dpi screen.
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

// Gives each child of the window named in the table its place; gives the names no child
// carries (none, unless a name is misspelt: a debug build stops there).
QStringList placeControls(QWidget *window, std::span<const Place> places);

// The same with the main window's table.
QStringList placeControls(QWidget *window);

// Sets the keyboard order of the window's controls from the tab index table.
void setTabOrder(QWidget *window);

} // namespace Layout
