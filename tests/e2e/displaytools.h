#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

class VirtualDisplay;

// The X tools run against the virtual display: pointer and keys through the XTEST extension
// (xdotool), window lookups, and pictures of the screen (ImageMagick's import).
class DisplayTools
{
public:
    explicit DisplayTools(const VirtualDisplay &display)
        : m_display(display)
    { }

    // Window ids whose title matches the pattern, mapped ones only when asked.
    QStringList windowsNamed(const QString &pattern, bool mappedOnly) const;
    QStringList mappedWindowsOfClass(const QString &pattern) const;
    QRect geometry(const QString &window) const;
    // The states the window asks its window manager for (_NET_WM_STATE), by atom name.
    QStringList windowStates(const QString &window) const;
    // Destroys the window as another client of the display can (XDestroyWindow); the program
    // it belongs to keeps its connection.
    void destroyWindow(const QString &window) const;

    // Returns once the server has the pointer there.
    void moveTo(QPoint point) const;
    void click(int button) const;
    void press(int button) const;
    void release(int button) const;
    // Key names as xdotool knows them, e.g. "ctrl+a", "Return".
    void key(const QString &keys) const;
    void type(const QString &text) const;

    // A picture of this area of the screen, the whole screen when it is empty.
    bool capture(const QRect &area, const QString &path) const;

private:
    QString xdotool(const QStringList &arguments) const;

    const VirtualDisplay &m_display;
};
