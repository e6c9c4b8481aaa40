#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>
#include <chrono>
#include <optional>
#include <span>

// What one axis of the virtual controller is attached to. Hardware limits and the origin
// sensor sit at stage positions, which equal the position counter until a preset moves the
// counter; soft limits are counter values.
struct AxisOptions
{
    std::optional<qint64> cwLimit; // the CW limit sensor is active at or beyond this position
    std::optional<qint64> ccwLimit; // the CCW limit sensor is active at or below this position
    std::optional<qint32> softCwLimit;
    std::optional<qint32> softCcwLimit;
    qint32 startPosition = 0;
    bool noStage = false;
};

// One option of the virtual controller: its key, the name of its value (none for a flag, which
// takes no value) and what it sets, as the help of qt740sim shows it.
struct ControllerOptionKey
{
    const char *key;
    const char *valueName;
    const char *description;
};

// Everything that can be set on the virtual controller and its line. The same keys serve the
// command line of qt740sim ("--KEY VALUE", "--FLAG") and the port map value "sim:KEY=VALUE,FLAG".
struct ControllerOptions
{
    static constexpr int kMaxAxes = 32;

    int axes = 4;
    QByteArray identity = "KORVEN,QT740,SIM,1.00";
    std::array<AxisOptions, kMaxAxes> axis {};

    std::chrono::milliseconds replyDelay { 0 };
    bool silent = false;
    bool pieces = false; // each reply goes out one character at a time
    std::chrono::milliseconds pieceGap { 5 };
    bool crlf = false;
    QString transcriptPath;
    // The highest axis that an option was given for, 0 when none was.
    int highestAxisSet = 0;

    // Every key, in the order the help lists them.
    static std::span<const ControllerOptionKey> keys();
    static bool isKnown(const QString &key);
    // Whether KEY is a flag (takes no value): silent, pieces, crlf.
    static bool isFlag(const QString &key);
    // Applies one option; value is ignored for a flag. Gives false with a reason otherwise.
    bool set(const QString &key, const QString &value, QString *error);
    // Applies a whole option text "KEY=VALUE,FLAG,...", then checks it as check() does. The
    // value of idn takes the rest of the text, commas included, so it must come last.
    bool parse(const QString &text, QString *error);
    // Refuses options given for an axis beyond the axis count: the controller has no such
    // axis, so they would set nothing.
    bool check(QString *error) const;

    // The options of axis 1..kMaxAxes; an axis outside that range has none.
    const AxisOptions &axisOptions(int axis) const;
};
