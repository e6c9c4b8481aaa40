#pragma once

#include <QDBusConnection>
#include <QList>
#include <QRect>
#include <QString>

#include <utility>

// One element of a program's accessibility tree, as the desktop's assistive technologies see it.
struct AccessibleNode
{
    QString path;
    QString role; // the role's name: "push button", "text", "alert message", "dialog", ...
    QString name;
    QRect extents; // on the screen
    quint64 states = 0;
    int parent = -1; // index in the snapshot, -1 for the application itself

    bool isEnabled() const;
    bool isShowing() const;
    bool isChecked() const;
    bool isFocused() const;
};

// A client of the accessibility bus of one display: it finds the panel's application and reads
// the texts, places and states of its windows and controls.
class AccessibilityBus
{
public:
    // Connects to the accessibility bus that the session bus at this address announces.
    bool connectTo(const QString &sessionBusAddress, QString *error);

    // The bus name of the application run by this process, or empty while it has not
    // registered yet.
    QString findApplication(qint64 processId) const;

    // Every element of the application, depth first from the application itself. The lists of
    // drop-down controls are left out.
    QList<AccessibleNode> snapshot(const QString &application) const;

    // The text of an element that holds one (a text box), or a null string when it holds none.
    QString text(const QString &application, const QString &path) const;
    AccessibleNode node(const QString &application, const QString &path) const;
    // Single reads, one round trip each: a window that is busy answers between its handlers.
    quint64 states(const QString &application, const QString &path) const;
    QString name(const QString &application, const QString &path) const;
    QString description(const QString &application, const QString &path) const;
    // The first selected range of a text element, as start and end offsets.
    std::pair<int, int> selection(const QString &application, const QString &path) const;

private:
    QDBusConnection m_bus { QString() };
};
