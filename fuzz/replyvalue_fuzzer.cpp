// The reply value reader and its integer conversions against a plainly written second reading
// of the same rules (filter, pattern, then strtod) and a plain rounding.

#include "replyvalue.h"

#include <QByteArray>
#include <QString>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

[[noreturn]] void fail(const char *what, const std::string &text, double got, double expected)
{
    std::fprintf(stderr, "%s: text of %zu bytes gave %.17g, expected %.17g\n", what, text.size(),
        got, expected);
    std::abort();
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

double referenceValue(const std::string &text)
{
    std::string kept;
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n')
            kept.push_back(c);
    }
    std::string number;
    size_t i = 0;
    if (i < kept.size() && (kept[i] == '+' || kept[i] == '-'))
        number.push_back(kept[i++]);
    bool point = false;
    size_t digits = 0;
    for (; i < kept.size(); ++i) {
        if (isDigit(kept[i])) {
            ++digits;
        } else if (kept[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
        number.push_back(kept[i]);
    }
    if (digits == 0)
        return 0.0;
    if (i < kept.size() && std::strchr("EeDd", kept[i]) && kept[i] != '\0') {
        size_t j = i + 1;
        std::string exponent = "e";
        if (j < kept.size() && (kept[j] == '+' || kept[j] == '-'))
            exponent.push_back(kept[j++]);
        if (j < kept.size() && isDigit(kept[j])) {
            while (j < kept.size() && isDigit(kept[j]))
                exponent.push_back(kept[j++]);
            number += exponent;
        }
    }
    return std::strtod(number.c_str(), nullptr);
}

template <typename Int> Int referenceRound(double value)
{
    constexpr long double low = std::numeric_limits<Int>::min();
    constexpr long double high = std::numeric_limits<Int>::max();
    if (std::isnan(value))
        return 0;
    if (value <= double(low))
        return std::numeric_limits<Int>::min();
    if (value >= double(high))
        return std::numeric_limits<Int>::max();
    const long double v = value;
    const long double below = std::floor(v);
    const long double fraction = v - below; // exact in the wider type
    long long rounded = static_cast<long long>(below);
    if (fraction > 0.5L || (fraction == 0.5L && (rounded & 1) != 0))
        ++rounded;
    if (rounded < static_cast<long long>(low))
        rounded = static_cast<long long>(low);
    if (rounded > static_cast<long long>(high))
        rounded = static_cast<long long>(high);
    return Int(rounded);
}

void checkConversions(const std::string &text, double value)
{
    const qint16 int16 = toInt16(value);
    const qint32 int32 = toInt32(value);
    if (int16 != referenceRound<qint16>(value))
        fail("toInt16", text, int16, referenceRound<qint16>(value));
    if (int32 != referenceRound<qint32>(value))
        fail("toInt32", text, int32, referenceRound<qint32>(value));
    // A value already inside the 16-bit range rounds the same way at either width.
    if (std::fabs(value) < 32767.0 && int16 != int32)
        fail("toInt16 and toInt32 disagree", text, int16, int32);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const QByteArray bytes(text.data(), qsizetype(text.size()));
    const double value = replyValue(QByteArrayView(bytes));
    if (std::isnan(value))
        fail("NaN", text, value, 0.0);

    const double expected = referenceValue(text);
    // A result below the normal range may read as 0: such a reply means 0 to every caller.
    const bool underflow = expected != 0.0 && std::fabs(expected) < DBL_MIN && value == 0.0;
    if (value != expected && !underflow)
        fail("replyValue", text, value, expected);

    // The entry form of the reader: a Latin-1 text reads exactly as its bytes do...
    const double fromText = replyValue(QString::fromLatin1(bytes));
    if (std::memcmp(&fromText, &value, sizeof value) != 0)
        fail("replyValue of the Latin-1 text", text, fromText, value);
    // ...and a character beyond Latin-1 ends a number like a letter.
    const QString unicode = QString::fromUtf8(bytes);
    QByteArray mapped;
    for (const QChar c : unicode)
        mapped.append(c.unicode() <= 0xff ? char(c.unicode()) : '?');
    const double fromUnicode = replyValue(unicode);
    const double fromMapped = replyValue(QByteArrayView(mapped));
    if (std::memcmp(&fromUnicode, &fromMapped, sizeof fromUnicode) != 0)
        fail("replyValue of the Unicode text", text, fromUnicode, fromMapped);

    checkConversions(text, value);
    // The conversions on every double, not only those a text reads as.
    if (size >= sizeof(double)) {
        double raw = 0.0;
        std::memcpy(&raw, data, sizeof raw);
        checkConversions(text, raw);
    }
    return 0;
}
