#include "replyvalue.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace {

bool ignored(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

bool digit(char c)
{
    return c >= '0' && c <= '9';
}

// The characters of a text with the ignored ones taken out, as a cursor.
class Reader
{
public:
    explicit Reader(QByteArrayView text)
        : m_text(text)
    {
        skip();
    }
    bool atEnd() const { return m_pos >= m_text.size(); }
    char peek() const { return atEnd() ? '\0' : m_text.at(m_pos); }
    void next()
    {
        ++m_pos;
        skip();
    }

private:
    void skip()
    {
        while (m_pos < m_text.size() && ignored(m_text.at(m_pos)))
            ++m_pos;
    }
    QByteArrayView m_text;
    qsizetype m_pos = 0;
};

template <typename Int> Int roundClamped(double value)
{
    if (std::isnan(value))
        return 0;
    const double rounded = std::nearbyint(value); // the default rounding mode: halves to even
    constexpr double low = double(std::numeric_limits<Int>::min());
    constexpr double high = double(std::numeric_limits<Int>::max());
    if (rounded <= low)
        return std::numeric_limits<Int>::min();
    if (rounded >= high)
        return std::numeric_limits<Int>::max();
    return Int(rounded);
}

} // namespace

double replyValue(QByteArrayView text)
{
    Reader reader(text);
    bool negative = false;
    if (reader.peek() == '+' || reader.peek() == '-') {
        negative = reader.peek() == '-';
        reader.next();
    }
    std::string mantissa;
    bool point = false;
    int digits = 0;
    // Where the first significant digit stands, for out-of-range readings: the count of
    // significant digits before the point, or minus the zeros between the point and it.
    long long integerDigits = 0;
    long long fractionZeros = 0;
    bool significant = false;
    for (;;) {
        const char c = reader.peek();
        if (digit(c)) {
            mantissa.push_back(c);
            ++digits;
            if (c != '0')
                significant = true;
            if (!point && significant)
                ++integerDigits;
            else if (point && !significant)
                ++fractionZeros;
        } else if (c == '.' && !point) {
            mantissa.push_back(c);
            point = true;
        } else {
            break;
        }
        reader.next();
    }
    if (digits == 0)
        return 0.0;

    long long exponent = 0;
    const char e = reader.peek();
    if (e == 'E' || e == 'e' || e == 'D' || e == 'd') {
        // The exponent belongs to the number only when digits follow it.
        Reader look = reader;
        look.next();
        bool exponentNegative = false;
        if (look.peek() == '+' || look.peek() == '-') {
            exponentNegative = look.peek() == '-';
            look.next();
        }
        if (digit(look.peek())) {
            while (digit(look.peek())) {
                if (exponent < 100000)
                    exponent = exponent * 10 + (look.peek() - '0');
                look.next();
            }
            if (exponentNegative)
                exponent = -exponent;
        }
    }

    std::string number = mantissa;
    if (exponent != 0) {
        number += 'e';
        number += std::to_string(exponent);
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(
        number.data(), number.data() + number.size(), value, std::chars_format::general);
    Q_UNUSED(end);
    if (error == std::errc::result_out_of_range) {
        // A reading too large for a double is infinite, one too small is 0; "0.000...1E5" with
        // hundreds of zeros is tiny although its exponent is positive.
        const long long magnitude
            = integerDigits > 0 ? integerDigits + exponent : exponent - fractionZeros;
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (error != std::errc()) {
        value = 0.0;
    }
    return negative ? -value : value;
}

double replyValue(const QString &text)
{
    // Characters outside Latin-1 become '?', which ends a number like any other letter.
    const QByteArray bytes = text.toLatin1();
    return replyValue(QByteArrayView(bytes));
}

qint16 toInt16(double value)
{
    return roundClamped<qint16>(value);
}

qint32 toInt32(double value)
{
    return roundClamped<qint32>(value);
}

bool isAdmittedEntry(const QString &text, qint32 lLow, qint32 lHigh)
{
    // Every 32-bit bound is exact as a double, so a reading of any length compares exactly.
    const double reading = replyValue(text);
    const bool lowHolds = reading >= double(lLow);
    const bool highHolds = reading <= double(lHigh);
    const bool noPoint = !text.contains(QLatin1Char('.'));
    const bool numberForm = isWholeNumberForm(text);
    return lowHolds && highHolds && noPoint && numberForm;
}

bool isWholeNumberForm(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char(' '))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char(' '))
        --end;
    if (begin < end && (text.at(begin) == QLatin1Char('+') || text.at(begin) == QLatin1Char('-')))
        ++begin;
    if (begin == end)
        return false;
    for (qsizetype i = begin; i < end; ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}
