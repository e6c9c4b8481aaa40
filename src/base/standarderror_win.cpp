#include "standarderror.h"

#include <QByteArray>

#include <cstdio>

// A Windows console or pipe is written as the C runtime writes it.
namespace StandardError {

void open() { }

void writeLine(QByteArrayView line)
{
    QByteArray bytes;
    bytes.reserve(line.size() + 1);
    bytes.append(line).append('\n');
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void finish() { }

} // namespace StandardError
