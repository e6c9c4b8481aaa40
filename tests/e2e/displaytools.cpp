/*
 * Drives and inspects the virtual display by starting a command-line tool for each request and
 * waiting for it to end. Most methods go through xdotool(), while windowStates() and capture() run
 * their own programs in the same display environment. The object keeps no pointer or key state:
 * that lives in the X server, so moveTo() has to come before click() or press(). Tools that hang
 * or cannot start are logged, and the caller gets an empty or false result.
 */
#include "displaytools.h"

#include "virtualdisplay.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QProcess>
#include <QTest>

namespace {

// Limits one run of a tool, and also the time moveTo() keeps polling.
constexpr int kToolTimeoutMs = 10000;

} // namespace

QString DisplayTools::xdotool(const QStringList &arguments) const
{
    QProcess tool;
    tool.setProcessEnvironment(m_display.environment());
    tool.start(QStringLiteral("xdotool"), arguments);
    // This is false as well when the program could not be started. The exit status is not looked
    // at: a search without a match simply gives no output.
    if (!tool.waitForFinished(kToolTimeoutMs)) {
        qWarning("xdotool %s did not finish", qPrintable(arguments.join(QLatin1Char(' '))));
        // Killed and waited for, so that the QProcess is not destroyed with its program still
        // running.
        tool.kill();
        tool.waitForFinished();
        return {};
    }
    return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
}

QStringList DisplayTools::windowsNamed(const QString &pattern, bool mappedOnly) const
{
    QStringList arguments { QStringLiteral("search") };
    if (mappedOnly)
        arguments << QStringLiteral("--onlyvisible");
    arguments << QStringLiteral("--name") << pattern;
    // Skipping empty parts makes empty output an empty list, not a list with one empty window id.
    return xdotool(arguments).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList DisplayTools::mappedWindowsOfClass(const QString &pattern) const
{
    return xdotool({ QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                       QStringLiteral("--classname"), pattern })
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QRect DisplayTools::geometry(const QString &window) const
{
    QHash<QString, int> values;
    const QString shell
        = xdotool({ QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window });
    // Each line has the form NAME=number: X=100, Y=50, WIDTH=640 and HEIGHT=480 give QRect(100,
    // 50, 640, 480). After a failed lookup the missing keys read as 0, which makes a null
    // rectangle that a union of rectangles ignores.
    for (const QString &line : shell.split(QLatin1Char('\n')))
        values.insert(
            line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1).toInt());
    return QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
        values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")));
}

QStringList DisplayTools::windowStates(const QString &window) const
{
    QProcess xprop;
    xprop.setProcessEnvironment(m_display.environment());
    xprop.start(QStringLiteral("xprop"),
        { QStringLiteral("-id"), window, QStringLiteral("-notype"),
            QStringLiteral("_NET_WM_STATE") });
    if (!xprop.waitForFinished(kToolTimeoutMs)) {
        qWarning("xprop did not finish");
        xprop.kill();
        xprop.waitForFinished();
        return {};
    }
    // "_NET_WM_STATE = _NET_WM_STATE_SKIP_TASKBAR, ...", or "_NET_WM_STATE:  not found."
    const QString line = QString::fromLocal8Bit(xprop.readAllStandardOutput()).trimmed();
    // A property that is there but empty also ends here, as trimming takes the blank after its
    // equals sign.
    if (!line.contains(QLatin1String(" = ")))
        return {};
    return line.section(QLatin1String(" = "), 1).split(QLatin1String(", "), Qt::SkipEmptyParts);
}

void DisplayTools::destroyWindow(const QString &window) const
{
    xdotool({ QStringLiteral("windowclose"), window });
}

void DisplayTools::moveTo(QPoint point) const
{
    // xdotool's own --sync waits for a motion that never comes when the pointer is there
    // already; the server's pointer position tells when the move has been made.
    const QString x = QString::number(point.x());
    const QString y = QString::number(point.y());
    xdotool({ QStringLiteral("mousemove"), x, y });
    // The blank at the end matters: without it a wait for y:5 would be satisfied by y:50.
    const QString expected = QStringLiteral("x:%1 y:%2 ").arg(x, y);
    QDeadlineTimer deadline(kToolTimeoutMs);
    while (!xdotool({ QStringLiteral("getmouselocation") }).startsWith(expected)) {
        // Gives up with a warning alone, so a click that follows lands wherever the pointer is.
        if (deadline.hasExpired()) {
            qWarning("the pointer did not move to %s,%s", qPrintable(x), qPrintable(y));
            return;
        }
        // qWait() keeps this process's own events running between the polls.
        QTest::qWait(10);
    }
}

void DisplayTools::click(int button) const
{
    xdotool({ QStringLiteral("click"), QString::number(button) });
}

// The button stays down in the X server after xdotool has ended, until release() is called for it.
void DisplayTools::press(int button) const
{
    xdotool({ QStringLiteral("mousedown"), QString::number(button) });
}

void DisplayTools::release(int button) const
{
    xdotool({ QStringLiteral("mouseup"), QString::number(button) });
}

void DisplayTools::key(const QString &keys) const
{
    xdotool({ QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("20"), keys });
}

void DisplayTools::type(const QString &text) const
{
    // The double dash ends xdotool's options, so that a text such as -5 is typed and not read as
    // an option.
    xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
        QStringLiteral("--"), text });
}

bool DisplayTools::capture(const QRect &area, const QString &path) const
{
    QStringList arguments { QStringLiteral("-window"), QStringLiteral("root") };
    // An area at 10,20 of 300 by 200 pixels becomes 300x200+10+20; without -crop the whole root
    // window is taken.
    if (!area.isEmpty())
        arguments << QStringLiteral("-crop")
                  << QStringLiteral("%1x%2+%3+%4")
                         .arg(area.width())
                         .arg(area.height())
                         .arg(area.x())
                         .arg(area.y());
    arguments << path;
    QProcess import;
    import.setProcessEnvironment(m_display.environment());
    import.start(QStringLiteral("import"), arguments);
    // Here the exit status counts too, since a picture that was not written has to be reported.
    if (!import.waitForFinished(kToolTimeoutMs) || import.exitCode() != 0) {
        qWarning("no picture %s: %s", qPrintable(path), import.readAllStandardError().constData());
        return false;
    }
    return true;
}
