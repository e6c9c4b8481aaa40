/*
 * Reads another program's accessibility tree through blocking D-Bus calls. connectTo() comes
 * first: it sets m_bus, which every read goes through. findApplication() then turns a process id
 * into a bus name, and that name with an object path addresses an element in the remaining
 * methods. A read that fails gives an empty, zero or -1 value instead of an error, so a caller
 * can't always tell a failed call from an element with nothing to report.
 */
#include "accessibilitybus.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QUuid>

namespace {

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kComponent = QStringLiteral("org.a11y.atspi.Component");
const QString kText = QStringLiteral("org.a11y.atspi.Text");
// The same path serves twice: under the registry its children are the running applications, under
// an application's bus name it is the root that snapshot() starts from.
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
constexpr int kCallTimeoutMs = 5000;

// State numbers of the accessibility protocol.
constexpr int kStateChecked = 4;
constexpr int kStateEnabled = 8;
constexpr int kStateFocused = 12;
constexpr int kStateShowing = 25;

// Blocks until the reply or the timeout. A failure, an unconnected bus included, comes back as an
// error message, so the reply's type has to be checked before its arguments mean anything.
QDBusMessage call(const QDBusConnection &bus, const QString &service, const QString &path,
    const QString &interface, const QString &method, const QVariantList &args = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(args);
    return bus.call(message, QDBus::Block, kCallTimeoutMs);
}

// An error reply and a reply without arguments both become an invalid QVariant, which the callers'
// conversions turn into empty strings or a failed canConvert().
QVariant firstResult(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst();
}

// The (bus name, object path) pairs of an element's children.
QList<std::pair<QString, QString>> children(
    const QDBusConnection &bus, const QString &service, const QString &path)
{
    QList<std::pair<QString, QString>> result;
    const QVariant value
        = firstResult(call(bus, service, path, kAccessible, QStringLiteral("GetChildren")));
    // Arrays and structures arrive as a QDBusArgument still to be unpacked. The invalid value of a
    // failed call stops here, so such an element counts as one without children.
    if (!value.canConvert<QDBusArgument>())
        return result;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QString childService;
        QDBusObjectPath childPath;
        // The reads must follow the reply's layout exactly, an array of (string, object path)
        // structures; the begin and end calls move the cursor on which atEnd() depends.
        argument.beginStructure();
        argument >> childService >> childPath;
        argument.endStructure();
        result.append({ childService, childPath.path() });
    }
    argument.endArray();
    return result;
}

} // namespace

bool AccessibleNode::isEnabled() const
{
    // The one is widened before the shift because the mask must cover all 64 bits of states. State
    // 8, for example, is tested with 0x100.
    return states & (quint64(1) << kStateEnabled);
}

bool AccessibleNode::isShowing() const
{
    return states & (quint64(1) << kStateShowing);
}

bool AccessibleNode::isChecked() const
{
    return states & (quint64(1) << kStateChecked);
}

bool AccessibleNode::isFocused() const
{
    return states & (quint64(1) << kStateFocused);
}

std::pair<int, int> AccessibilityBus::selection(
    const QString &application, const QString &path) const
{
    // The argument 0 asks for the first selection. An error or a reply with fewer than two values
    // gives -1, -1, which is no valid range.
    const QDBusMessage reply
        = call(m_bus, application, path, kText, QStringLiteral("GetSelection"), { 0 });
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
        return { -1, -1 };
    return { reply.arguments().at(0).toInt(), reply.arguments().at(1).toInt() };
}

bool AccessibilityBus::connectTo(const QString &sessionBusAddress, QString *error)
{
    // connectToBus() hands back an existing connection when the name is already in use; a fresh
    // UUID makes each call open its own.
    const QString sessionName = QStringLiteral("session-") + QUuid::createUuid().toString();
    QDBusConnection session = QDBusConnection::connectToBus(sessionBusAddress, sessionName);
    if (!session.isConnected()) {
        *error = QStringLiteral("no session bus: ") + session.lastError().message();
        return false;
    }
    const QDBusReply<QString> address
        = call(session, QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    // The session bus is needed just for the address. The reply is already held here, so the
    // connection name is given up whether or not the address is valid.
    QDBusConnection::disconnectFromBus(sessionName);
    if (!address.isValid()) {
        *error = QStringLiteral("no accessibility bus (is at-spi2-core installed?): ")
            + address.error().message();
        return false;
    }
    const QString busName = QStringLiteral("accessibility-") + QUuid::createUuid().toString();
    // Replaces the unconnected object the member starts with; reads made before this get error
    // replies and so return empty values.
    m_bus = QDBusConnection::connectToBus(address.value(), busName);
    if (!m_bus.isConnected()) {
        *error
            = QStringLiteral("cannot reach the accessibility bus: ") + m_bus.lastError().message();
        return false;
    }
    return true;
}

QString AccessibilityBus::findApplication(qint64 processId) const
{
    const auto applications = children(m_bus, QStringLiteral("org.a11y.atspi.Registry"), kRootPath);
    for (const auto &[service, path] : applications) {
        // The registry lists bus names, not processes, so the bus daemon is asked which process
        // owns each one.
        const QVariant owner = firstResult(call(m_bus, QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("GetConnectionUnixProcessID"), { service }));
        // An application may leave the bus between the two calls. Without the validity check its
        // failed lookup would read as process 0.
        if (owner.isValid() && owner.toLongLong() == processId)
            return service;
    }
    return {};
}

// Makes four separate calls, so a window that changes meanwhile can give a mixed picture. The
// parent stays -1 here; snapshot() fills it in.
AccessibleNode AccessibilityBus::node(const QString &application, const QString &path) const
{
    AccessibleNode node;
    node.path = path;
    node.role
        = firstResult(call(m_bus, application, path, kAccessible, QStringLiteral("GetRoleName")))
              .toString();
    node.name = name(application, path);
    node.states = states(application, path);

    // Screen coordinates.
    const QVariant extents = firstResult(
        call(m_bus, application, path, kComponent, QStringLiteral("GetExtents"), { uint(0) }));
    // An element that does not answer with extents keeps the null rectangle.
    if (extents.canConvert<QDBusArgument>()) {
        const QDBusArgument argument = extents.value<QDBusArgument>();
        int x = 0, y = 0, width = 0, height = 0;
        argument.beginStructure();
        argument >> x >> y >> width >> height;
        argument.endStructure();
        node.extents = QRect(x, y, width, height);
    }
    return node;
}

namespace {

// Properties.Get wraps its value in a D-Bus variant, hence the two steps of unwrapping. A failed
// call ends as a null string.
QString property(const QDBusConnection &bus, const QString &application, const QString &path,
    const QString &name)
{
    const QVariant value = firstResult(
        call(bus, application, path, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"), { kAccessible, name }));
    return value.value<QDBusVariant>().variant().toString();
}

} // namespace

QString AccessibilityBus::name(const QString &application, const QString &path) const
{
    return property(m_bus, application, path, QStringLiteral("Name"));
}

QString AccessibilityBus::description(const QString &application, const QString &path) const
{
    return property(m_bus, application, path, QStringLiteral("Description"));
}

quint64 AccessibilityBus::states(const QString &application, const QString &path) const
{
    const QVariant states
        = firstResult(call(m_bus, application, path, kAccessible, QStringLiteral("GetState")));
    if (!states.canConvert<QDBusArgument>())
        return 0;
    QList<uint> words;
    states.value<QDBusArgument>() >> words;
    // The first word holds states 0 to 31, the second those from 32 on: words 0x100 and 0x1 give
    // 0x100000100. The cast comes before the shift, since a 32-bit value can't be shifted by 32.
    // Any other number of words counts as no state set.
    return words.size() == 2 ? quint64(words[0]) | (quint64(words[1]) << 32) : 0;
}

// Walks the tree with a list used as a stack. If the root has children A and B, and A has a1 and
// a2, the result is root, A, a1, a2, B with parents -1, 0, 1, 1, 0. A parent thus stands before
// its children, and the root entry is there even when every call fails.
QList<AccessibleNode> AccessibilityBus::snapshot(const QString &application) const
{
    QList<AccessibleNode> nodes;
    // Depth first, children in their order.
    QList<std::pair<QString, int>> pending { { kRootPath, -1 } };
    while (!pending.isEmpty()) {
        const auto [path, parent] = pending.takeFirst();
        AccessibleNode current = node(application, path);
        current.parent = parent;
        nodes.append(current);
        // The combo box itself is already in the list; its children are not queued.
        if (current.role == QLatin1String("combo box"))
            continue;
        // Prepending the children from last to first leaves them in their own order, ahead of the
        // siblings still waiting.
        const int index = int(nodes.size()) - 1;
        const auto below = children(m_bus, application, path);
        for (qsizetype i = below.size() - 1; i >= 0; --i)
            pending.prepend({ below[i].second, index });
    }
    return nodes;
}

QString AccessibilityBus::text(const QString &application, const QString &path) const
{
    // The end offset -1 asks for the text up to its end.
    const QDBusMessage reply
        = call(m_bus, application, path, kText, QStringLiteral("GetText"), { 0, -1 });
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    QString result = reply.arguments().constFirst().toString();
    // A null string is kept for elements without text, so an empty text box must give an empty
    // string that is not null.
    if (result.isNull())
        result = QLatin1String("");
    return result;
}
