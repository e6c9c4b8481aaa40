/*
 * Sorts the machine's serial ports into a fixed order and hands them out as numbered entries, with
 * environment values taking precedence. assign() splits the ports into built-in ones and adapters,
 * sorts each group by its own comparison and joins them; both comparisons rest on nameKey(). The
 * single lookup in deviceFor() tries the environment first and builds the full list only when that
 * gives nothing.
 */
#include "portmap.h"

#include <QFileInfo>
#include <QtGlobal>

#include <algorithm>

namespace {

QString overrideFor(int portNumber)
{
    // An empty QT740_COM<n>= counts as unset.
    const QByteArray variable = "QT740_COM" + QByteArray::number(portNumber);
    return qEnvironmentVariable(variable.constData());
}

// ttyS12 -> ("ttyS", 12); a name without a number has the number -1.
struct NameKey
{
    QString family;
    long long number = -1;
};

NameKey nameKey(const QString &device)
{
    const QString name = QFileInfo(device).fileName();
    qsizetype digits = name.size();
    while (digits > 0 && name.at(digits - 1).isDigit())
        --digits;
    NameKey key;
    key.family = name.left(digits);
    // Numbers compare as numbers, so ttyS2 comes before ttyS10. Eighteen digits always fit a long
    // long, so a longer run is cut instead of overflowing, which would give 0.
    if (digits < name.size())
        key.number = name.mid(digits).left(18).toLongLong();
    return key;
}

bool isAdapter(const PortMap::SystemPort &port)
{
    // A stable name alone makes a port an adapter, whatever its device is called.
    const QString family = nameKey(port.device).family;
    return !port.stableName.isEmpty() || family == QLatin1String("ttyUSB")
        || family == QLatin1String("ttyACM");
}

// Built-in UARTs: ttyS first, as COM1 and on were on the PCs the panel comes from.
bool builtInBefore(const PortMap::SystemPort &a, const PortMap::SystemPort &b)
{
    const NameKey x = nameKey(a.device);
    const NameKey y = nameKey(b.device);
    const bool xS = x.family == QLatin1String("ttyS");
    const bool yS = y.family == QLatin1String("ttyS");
    if (xS != yS)
        return xS;
    if (x.family != y.family)
        return x.family < y.family;
    if (x.number != y.number)
        return x.number < y.number;
    // The full path settles what is left, such as equal names in different directories, so the
    // order does not depend on the listing.
    return a.device < b.device;
}

bool adapterBefore(const PortMap::SystemPort &a, const PortMap::SystemPort &b)
{
    const bool xNamed = !a.stableName.isEmpty();
    const bool yNamed = !b.stableName.isEmpty();
    if (xNamed != yNamed)
        return xNamed;
    if (xNamed && a.stableName != b.stableName)
        return a.stableName < b.stableName;
    const NameKey x = nameKey(a.device);
    const NameKey y = nameKey(b.device);
    if (x.family != y.family)
        return x.family < y.family;
    if (x.number != y.number)
        return x.number < y.number;
    return a.device < b.device;
}

} // namespace

namespace PortMap {

QList<QString> overrides()
{
    QList<QString> values;
    for (int n = 1; n <= kPortCount; ++n)
        values.append(overrideFor(n));
    return values;
}

QList<Entry> assign(const QList<SystemPort> &present, const QList<QString> &overrides)
{
    QList<SystemPort> builtIn;
    QList<SystemPort> adapters;
    for (const SystemPort &port : present)
        (isAdapter(port) ? adapters : builtIn).append(port);
    std::stable_sort(builtIn.begin(), builtIn.end(), builtInBefore);
    std::stable_sort(adapters.begin(), adapters.end(), adapterBefore);
    const QList<SystemPort> ordered = builtIn + adapters;

    QList<Entry> entries;
    // Position i is used up even when an override fills it, so the other ports keep their numbers.
    // With ttyS0 and ttyS1 present and only the first override set, COM1 opens the override, COM2
    // still opens ttyS1, and ttyS0 gets no number. Ports beyond the size of overrides are left
    // out.
    for (qsizetype i = 0; i < overrides.size(); ++i) {
        Entry entry;
        if (!overrides.at(i).isEmpty()) {
            entry.value = overrides.at(i);
            entry.fromEnvironment = true;
        } else if (i < ordered.size()) {
            const SystemPort &port = ordered.at(i);
            entry.value = port.stableName.isEmpty() ? port.device : port.stableName;
            entry.device = port.device;
            entry.description = port.description;
            entry.manufacturer = port.manufacturer;
        }
        entries.append(entry);
    }
    return entries;
}

QString deviceFor(int portNumber)
{
    // Looked up before the range check, so a number outside 1 to kPortCount still resolves when
    // its variable is set.
    const QString value = overrideFor(portNumber);
    if (!value.isEmpty())
        return value;
    if (portNumber < 1 || portNumber > kPortCount)
        return QString();
    return entries().value(portNumber - 1).value;
}

} // namespace PortMap
