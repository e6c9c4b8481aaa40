/*
 * Reads the simulator's settings from text and checks them. kKeys lists the option names, and
 * findKey() searches it for isKnown() and isFlag(); set() matches the names again to validate and
 * store a value. parse() splits a comma-separated text into items for set(). check() has to come
 * after all of them, because the axis count may follow options that name an axis. A failure gives
 * false, with a message if error is not null.
 */
#include "controlleroptions.h"

#include <QStringList>

#include <limits>

namespace {

// Ten minutes, the upper bound for both the reply delay and the piece gap.
constexpr qint64 kMaxMilliseconds = 600000;

// A null second field marks a flag, and isFlag() relies on that. A key added here also needs a
// branch in set(), which otherwise refuses it as unknown.
constexpr ControllerOptionKey kKeys[] = {
    { "axes", "N", "axis count reported by CONTA? (default 4)" },
    { "idn", "TEXT", "reply to *IDN? (default KORVEN,QT740,SIM,1.00)" },
    { "delay", "MS", "every reply starts MS milliseconds after its line" },
    { "silent", nullptr, "never reply" },
    { "pieces", nullptr, "send each reply one character at a time" },
    { "piece-gap", "MS", "time between the pieces (default 5)" },
    { "crlf", nullptr, "end replies with CR LF instead of CR" },
    { "no-stage", "AXIS", "no stage attached to AXIS" },
    { "cw-limit", "AXIS:POS", "CW limit sensor of AXIS at stage position POS" },
    { "ccw-limit", "AXIS:POS", "CCW limit sensor of AXIS at stage position POS" },
    { "soft-cw", "AXIS:POS", "CW soft limit of AXIS at counter value POS" },
    { "soft-ccw", "AXIS:POS", "CCW soft limit of AXIS at counter value POS" },
    { "start", "AXIS:POS", "AXIS starts at position POS" },
    { "transcript", "FILE", "record every line received and reply sent in FILE" },
};

const ControllerOptionKey *findKey(const QString &key)
{
    for (const ControllerOptionKey &entry : kKeys) {
        if (key == QLatin1String(entry.key))
            return &entry;
    }
    return nullptr;
}

bool parseInteger(const QString &text, qint64 low, qint64 high, qint64 *value)
{
    bool ok = false;
    // Blanks around the number are accepted. Text that is no number, or one too large for qint64,
    // clears ok; value is then left alone.
    const qint64 parsed = text.trimmed().toLongLong(&ok);
    if (!ok || parsed < low || parsed > high)
        return false;
    *value = parsed;
    return true;
}

// "AXIS:POS" with AXIS in 1..kMaxAxes.
bool parseAxisPosition(const QString &text, qint64 low, qint64 high, int *axis, qint64 *position)
{
    // "2:-500" gives axis 2 and position -500. A second colon would land in the position text and
    // fail there as no integer.
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    qint64 number = 0;
    if (colon < 0 || !parseInteger(text.left(colon), 1, ControllerOptions::kMaxAxes, &number)
        || !parseInteger(text.mid(colon + 1), low, high, position)) {
        return false;
    }
    *axis = int(number);
    return true;
}

} // namespace

const AxisOptions &ControllerOptions::axisOptions(int axis) const
{
    // Static, so the reference returned for an axis out of range stays valid; it carries the
    // default options.
    static const AxisOptions none;
    return axis >= 1 && axis <= kMaxAxes ? this->axis[size_t(axis - 1)] : none;
}

std::span<const ControllerOptionKey> ControllerOptions::keys()
{
    return kKeys;
}

bool ControllerOptions::isKnown(const QString &key)
{
    return findKey(key) != nullptr;
}

bool ControllerOptions::isFlag(const QString &key)
{
    const ControllerOptionKey *entry = findKey(key);
    // An unknown key is not a flag either; parse() therefore asks isKnown() first to give the
    // right message.
    return entry && !entry->valueName;
}

bool ControllerOptions::check(QString *error) const
{
    // Options for axis 6 with an axis count of 4 are refused here. set() cannot tell, as a later
    // "axes" may still raise the count.
    if (highestAxisSet <= axes)
        return true;
    if (error) {
        *error
            = QStringLiteral("axis %1 is beyond the axis count %2").arg(highestAxisSet).arg(axes);
    }
    return false;
}

bool ControllerOptions::set(const QString &key, const QString &value, QString *error)
{
    // Gives false in every case, so a branch can report and leave in one statement. Values are
    // checked before they are stored, which leaves a refused option as it was.
    const auto refuse = [&](const QString &what) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(key, what);
        return false;
    };
    qint64 number = 0;
    int axisNumber = 0;
    // The flags ignore value; parse() refuses one given to them before it calls set().
    if (key == QLatin1String("silent")) {
        silent = true;
    } else if (key == QLatin1String("pieces")) {
        pieces = true;
    } else if (key == QLatin1String("crlf")) {
        crlf = true;
    } else if (key == QLatin1String("axes")) {
        if (!parseInteger(value, 0, kMaxAxes, &number))
            return refuse(QStringLiteral("expected an axis count 0 to %1").arg(kMaxAxes));
        axes = int(number);
    } else if (key == QLatin1String("idn")) {
        if (value.contains(QLatin1Char('\r')))
            return refuse(QStringLiteral("the identity cannot contain a CR"));
        // Sent as the UTF-8 it was given in. A byte that was no UTF-8 became U+FFFD on the way
        // here and cannot be sent as it was given: refused rather than changed.
        if (value.contains(QChar::ReplacementCharacter))
            return refuse(QStringLiteral("the identity must be UTF-8 text"));
        identity = value.toUtf8();
    } else if (key == QLatin1String("delay") || key == QLatin1String("piece-gap")) {
        if (!parseInteger(value, 0, kMaxMilliseconds, &number))
            return refuse(QStringLiteral("expected milliseconds 0 to %1").arg(kMaxMilliseconds));
        (key == QLatin1String("delay") ? replyDelay : pieceGap) = std::chrono::milliseconds(number);
    } else if (key == QLatin1String("transcript")) {
        if (value.isEmpty())
            return refuse(QStringLiteral("expected a file name"));
        transcriptPath = value;
    } else if (key == QLatin1String("no-stage")) {
        if (!parseInteger(value, 1, kMaxAxes, &number))
            return refuse(QStringLiteral("expected an axis 1 to %1").arg(kMaxAxes));
        axis[size_t(number - 1)].noStage = true;
        // Remembered for check(), which compares it with the final axis count.
        highestAxisSet = qMax(highestAxisSet, int(number));
    } else if (key == QLatin1String("cw-limit") || key == QLatin1String("ccw-limit")) {
        // Stage positions: far beyond any counter value, but far from overflowing either.
        constexpr qint64 bound = qint64(1) << 40;
        // The bound is 1099511627776 either way, so differences between a limit and a 32-bit
        // counter value stay well within qint64.
        if (!parseAxisPosition(value, -bound, bound, &axisNumber, &number))
            return refuse(QStringLiteral("expected AXIS:POSITION"));
        AxisOptions &target = axis[size_t(axisNumber - 1)];
        highestAxisSet = qMax(highestAxisSet, axisNumber);
        (key == QLatin1String("cw-limit") ? target.cwLimit : target.ccwLimit) = number;
    } else if (key == QLatin1String("soft-cw") || key == QLatin1String("soft-ccw")
        || key == QLatin1String("start")) {
        // These values are held in 32 bits, so the range is enforced here and the casts below lose
        // nothing.
        if (!parseAxisPosition(value, std::numeric_limits<qint32>::min(),
                std::numeric_limits<qint32>::max(), &axisNumber, &number)) {
            return refuse(QStringLiteral("expected AXIS:POSITION (32-bit)"));
        }
        AxisOptions &target = axis[size_t(axisNumber - 1)];
        highestAxisSet = qMax(highestAxisSet, axisNumber);
        if (key == QLatin1String("start"))
            target.startPosition = qint32(number);
        else
            (key == QLatin1String("soft-cw") ? target.softCwLimit : target.softCcwLimit)
                = qint32(number);
    } else {
        return refuse(QStringLiteral("unknown option"));
    }
    return true;
}

// "axes=2,silent,start=1:500" sets three options from left to right. It stops at the first
// failure, and options set before that stay set.
bool ControllerOptions::parse(const QString &text, QString *error)
{
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype end = text.indexOf(QLatin1Char(','), from);
        // The last item has no comma after it and runs to the end of the text.
        if (end < 0)
            end = text.size();
        QString item = text.mid(from, end - from);
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        const QString key = (equals < 0 ? item : item.left(equals)).trimmed();
        // The identity takes all the remaining text, untrimmed, so it must be the last option:
        // "idn=A,axes=2" gives the identity "A,axes=2" and leaves the count alone. Without "=" it
        // goes on to the check below and is refused for lack of a value.
        if (key == QLatin1String("idn") && equals >= 0) {
            // The identity has commas of its own.
            return set(key, text.mid(from + equals + 1), error) && check(error);
        }
        // Empty items, as from a doubled or trailing comma, are skipped.
        if (!key.isEmpty()) {
            if (!isKnown(key)) {
                if (error)
                    *error = QStringLiteral("%1: unknown option").arg(key);
                return false;
            }
            // Catches both mismatches: a flag written with "=" and an option with a value written
            // without it.
            if (isFlag(key) != (equals < 0)) {
                if (error) {
                    *error = isFlag(key) ? QStringLiteral("%1: takes no value").arg(key)
                                         : QStringLiteral("%1: needs a value").arg(key);
                }
                return false;
            }
            // Only the first "=" separates, so "transcript=a=b" names the file "a=b".
            if (!set(key, equals < 0 ? QString() : item.mid(equals + 1), error))
                return false;
        }
        // Steps over the comma; after the last item this lies past the end and the loop stops.
        from = end + 1;
    }
    return check(error);
}
