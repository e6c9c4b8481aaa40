#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <chrono>
#include <cstdio>

// One entry of a line record, shared by the virtual controller's transcript and the panel's
// line trace: "SECONDS MARKER TEXT" and a line feed, SECONDS on the monotonic clock with six
// decimals. Bytes outside printable ASCII are written as \xHH and a backslash as \\, so that
// every entry stays on one line.
inline QByteArray lineEntry(std::chrono::nanoseconds at, char marker, QByteArrayView text)
{
    const long long micros = std::chrono::duration_cast<std::chrono::microseconds>(at).count();
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%lld.%06lld %c ", micros / 1000000,
        (micros % 1000000 + 1000000) % 1000000, marker);
    QByteArray result(stamp);
    result.reserve(result.size() + text.size() + 1);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            result.append("\\\\");
        } else if (byte < 0x20 || byte > 0x7e) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned(byte));
            result.append(escaped);
        } else {
            result.append(c);
        }
    }
    result.append('\n');
    return result;
}
