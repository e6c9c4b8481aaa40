#pragma once

#include "accessibilitybus.h"
#include "displaytools.h"
#include "simtranscript.h"

#include <QHash>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>

class VirtualDisplay;

// One run of the real panel program on the virtual display, attached to the virtual controller
// (or to a port alone), driven with real pointer and key events of the X server and read back
// through its accessibility tree and the controller's transcript.
class PanelDriver
{
public:
    PanelDriver(const VirtualDisplay &display, const AccessibilityBus &accessibility);
    ~PanelDriver();
    PanelDriver(const PanelDriver &) = delete;
    PanelDriver &operator=(const PanelDriver &) = delete;

    // Starts the panel under the virtual controller with these options, the transcript on.
    bool startWithController(const QStringList &controllerOptions);
    // Maps another COM number to a device for the next start (COM1 is the controller's).
    void mapPort(int number, const QString &device);
    // Sets a variable of the panel's environment for the next start (QT_SCALE_FACTOR, ...).
    void setEnvironment(const QString &name, const QString &value);
    // Starts the panel alone, COM1 mapped to this device.
    bool startWithPort(const QString &device);
    // For the next start of the panel alone: run by this program and arguments, which end by
    // running the panel in the same process (nohup, a shell's exec), its path added last.
    void setLauncher(const QStringList &launcher);
    // For the next start: the panel's standard error is this descriptor (the test keeps its
    // own), instead of the test's.
    void setStandardError(int descriptor);
    // Starts the panel alone on its in-process virtual controller ("sim:OPTIONS" for COM1),
    // the transcript on.
    bool startWithVirtualPort(const QString &options);
    // Takes the case's screenshot, reports the transcript when the case failed, and ends the
    // programs: with the close button when the window takes the click, otherwise by a signal.
    // True when the program ended by itself with status 0.
    bool finish();
    // Waits for the program to end by itself; its exit status, or nothing after the timeout.
    std::optional<int> waitForExit(int timeoutMs);
    // The signal that ended the panel started alone, once it has ended; 0 when none did.
    int endingSignal() const;

    SimTranscript transcript() const { return m_transcript; }
    // The panel program's process id, 0 while it does not run.
    qint64 processId() { return panelProcessId(); }
    // The panel's bus name on the accessibility bus, for reading elements of its dialogs.
    QString applicationName() { return application(); }
    // The X server's map state of the main window; false while it has no window yet.
    bool isWindowMapped() const;
    bool waitForWindow(int timeoutMs = 10000);
    // Where the X server has the main window's client area.
    QRect windowGeometry() const;
    // The states the main window asks its window manager for (_NET_WM_STATE).
    QStringList windowStates() const;

    // The window of the panel's application with this role ("alert message", "dialog"), shown.
    std::optional<AccessibleNode> shownWindow(const QString &role) const;
    // The text of the message box being shown, or nothing when none is shown.
    std::optional<QString> messageBoxText() const;
    // Clicks the OK button of the message box being shown.
    bool answerMessageBox();
    // An element of a shown window of this role, by its role and its name (any name when
    // empty), in tree order.
    std::optional<AccessibleNode> elementOf(
        const QString &windowRole, const QString &role, const QString &name = {}) const;

    // The position preset dialog: opened with btnSetPosition and waited for.
    std::optional<AccessibleNode> openPresetDialog(int timeoutMs = 10000);
    // Types the dialog's new position over its entry; true once the entry reads it back.
    bool typeNewPosition(const QString &text, int timeoutMs = 10000);
    // Clicks the dialog's button of this caption; false when it has none.
    bool clickDialogButton(const QString &caption);

    // Main window controls by object name.
    QString text(const QString &control);
    bool isEnabled(const QString &control);
    bool isChecked(const QString &control);
    bool isFocused(const QString &control);
    std::pair<int, int> selection(const QString &control);
    // A point of the accessibility bus (in logical pixels) on the screen, at the main window's
    // scale (QT_SCALE_FACTOR, a high-resolution screen) once the window has been looked at.
    QPoint onScreen(QPoint point);

    // The caption of a button, the shown entry of a drop-down list; the name an entry is
    // announced by.
    QString name(const QString &control);
    QString description(const QString &control);
    QPoint centre(const QString &control);

    // Real X events, through the XTEST extension.
    void click(const QString &control, int button = 1);
    void clickAt(QPoint point, int button = 1);
    void press(const QString &control, int button = 1);
    void moveTo(QPoint point);
    void release(int button = 1);
    void key(const QString &keys);
    // Replaces the text of a text box by typing.
    void typeInto(const QString &control, const QString &text);
    void typeAt(QPoint point, const QString &text);

    // A picture of the panel's windows on the screen, in the artifact folder as
    // "<case>[-<moment>].png"; its path. Every case ends with one.
    QString screenshot(const QString &moment = {}) const;

    // The controls' places in the window, from the window's own layout.
    static const QHash<QString, QRect> &controlPlaces();
    static void setArtifactDir(const QString &dir);

private:
    bool startProcess(const QString &program, const QStringList &arguments,
        const QProcessEnvironment &environment);
    qint64 panelProcessId();
    QString application();
    QString mainWindowId() const;
    QPoint windowOrigin();
    // A control's place in the window as the accessibility bus gives it: in the window's
    // logical pixels, on the screen.
    QRect accessibleExtents(const QRect &place);
    // The accessibility path of a main window control, found once by its place.
    QString control(const QString &name);
    void findControls();
    AccessibleNode controlStates(const QString &name);

    const VirtualDisplay &m_display;
    const AccessibilityBus &m_accessibility;
    DisplayTools m_tools;
    QProcess m_process;
    bool m_underController = false;
    QProcessEnvironment m_ports; // QT740_COM<n> and other variables for the next start
    QStringList m_launcher; // for the next start
    int m_standardError = -1; // for the next start
    qint64 m_panelPid = 0;
    QString m_application;
    std::optional<QPoint> m_origin;
    qreal m_scale = 1; // device pixels to the window's logical pixels, found with the origin
    QHash<QString, QString> m_paths; // control name -> accessible path
    SimTranscript m_transcript;
};
