#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One operator schedule for the panel: input anchored to points of the panel's progress, and the
// controller's script. Both the reference model and the real window are run from one.
namespace Schedule {

// The panel's controls that input can reach, with the window's object names.
enum class Control {
    Axis0,
    Axis1,
    Axis2,
    Axis3,
    Axis4,
    Axis5,
    Style0,
    Style1,
    Style2,
    Move0,
    Move1,
    Stop,
    Close,
    SetPosition,
    LSpeed,
    Rate,
    Speed,
    StepAmount,
    Count
};
QString objectName(Control control);
bool isEntry(Control control);
bool isMoveButton(Control control);

// Where input arrives.
struct Anchor
{
    enum class Kind {
        // Nothing runs, nothing is held and the timer is off.
        Idle,
        // Refresh n (counted from 1) has just begun its pause.
        Pause,
        // While the reply to wire line n (counted from 1) is awaited: the input reaches the
        // window at the panel's next event point.
        Reply
    };
    Kind kind = Kind::Idle;
    int n = 0;
    bool operator==(const Anchor &other) const = default;
};

// What ends the preset dialog once its text is typed.
enum class DialogEnd { Ok, Cancel, CloseBox };

struct Action
{
    enum class Kind {
        Click, // press and release on the control
        DoubleClick,
        Press, // a move button's press, kept down
        Release, // a held move button's release, on it or off it
        Type, // End, then the characters, to whatever has the focus
        Escape,
        CloseBox,
        Preset // a click on the preset button; the dialog gets text and ends
    };
    Kind kind = Kind::Click;
    Control control = Control::Stop;
    // 0 left, 1 right, 2 middle.
    int mouseButton = 0;
    bool offButton = false;
    QString text;
    DialogEnd dialogEnd = DialogEnd::Ok;
};

struct Step
{
    Anchor anchor;
    Action action;
};

// The controller: polls answer "moving" for some polls after a move, and for some after a stop;
// every Motion query answers fast or slow; one of them may go unanswered; replies may come in
// two pieces.
struct Controller
{
    int movePolls = 1;
    int runDownPolls = 1;
    bool slowPolls = false;
    // The n-th Motion query (from 1) gets no reply; 0: none.
    int silentPoll = 0;
    bool pieces = false;
};

struct Plan
{
    Controller controller;
    QList<Step> steps;
};

QString describe(const Plan &plan);

} // namespace Schedule
