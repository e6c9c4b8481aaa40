// NumberCheck's decision on an entry's text against a reference that reads whole numbers as
// digit strings, so that no length of text can overflow it.

#include "replyvalue.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool referenceAdmits(const QString &text, qint32 low, qint32 high)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char(' '))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char(' '))
        --end;
    bool negative = false;
    if (begin < end && (text.at(begin) == QLatin1Char('+') || text.at(begin) == QLatin1Char('-'))) {
        negative = text.at(begin) == QLatin1Char('-');
        ++begin;
    }
    if (begin == end)
        return false;
    QByteArray digits;
    for (qsizetype i = begin; i < end; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return false;
        if (!digits.isEmpty() || c != u'0')
            digits.append(char(c));
    }
    if (digits.size() > 10) // beyond every 32-bit bound
        return false;
    long long value = digits.isEmpty() ? 0 : std::strtoll(digits.constData(), nullptr, 10);
    if (negative)
        value = -value;
    return value >= low && value <= high;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 * sizeof(qint32))
        return 0;
    qint32 bounds[2];
    std::memcpy(bounds, data, sizeof bounds);
    // Half of the inputs use the bounds of the panel's own entries, where the interesting
    // texts are; the others any pair.
    static constexpr qint32 kPanelBounds[][2]
        = { { 1, 9999 }, { 1, 999999 }, { 0, 99999999 }, { -99999999, 99999999 } };
    if (bounds[0] & 1) {
        const auto &pick = kPanelBounds[unsigned(bounds[1]) % 4];
        bounds[0] = pick[0];
        bounds[1] = pick[1];
    }
    const QString text = QString::fromUtf8(
        reinterpret_cast<const char *>(data) + sizeof bounds, qsizetype(size - sizeof bounds));
    const bool admitted = isAdmittedEntry(text, bounds[0], bounds[1]);
    if (admitted != referenceAdmits(text, bounds[0], bounds[1])) {
        std::fprintf(stderr, "isAdmittedEntry(\"%s\", %d, %d) gave %d\n", qPrintable(text),
            bounds[0], bounds[1], int(admitted));
        std::abort();
    }
    // Whatever is admitted is a whole number inside the bounds, so its reading converts to a
    // 32-bit value without clamping.
    if (admitted) {
        const double reading = replyValue(text);
        if (reading != double(toInt32(reading)) || toInt32(reading) < bounds[0]
            || toInt32(reading) > bounds[1]) {
            std::fprintf(stderr, "admitted \"%s\" reads as %.17g\n", qPrintable(text), reading);
            std::abort();
        }
    }
    return 0;
}
