/*
 * Turns a schedule into readable text and sorts its controls into kinds. A plan's description
 * starts with one line for the controller's script, then gives one line per step, joining the text
 * of the step's anchor to the text of its action. Both the object names and the kind tests lean on
 * the declaration order of the Control enumerators, so reordering that enum changes results here.
 */
#include "schedule.h"

namespace Schedule {

QString objectName(Control control)
{
    switch (control) {
    case Control::Axis0:
    case Control::Axis1:
    case Control::Axis2:
    case Control::Axis3:
    case Control::Axis4:
    case Control::Axis5:
        // The suffix is the distance from the first of the group, so Axis3 gives optAxis_3; the
        // group must stay contiguous and in order.
        return QStringLiteral("optAxis_%1").arg(int(control) - int(Control::Axis0));
    case Control::Style0:
    case Control::Style1:
    case Control::Style2:
        return QStringLiteral("optMoveStyle_%1").arg(int(control) - int(Control::Style0));
    case Control::Move0:
        return QStringLiteral("btnMove_0");
    case Control::Move1:
        return QStringLiteral("btnMove_1");
    case Control::Stop:
        return QStringLiteral("btnStop");
    case Control::Close:
        return QStringLiteral("btnClose");
    case Control::SetPosition:
        return QStringLiteral("btnSetPosition");
    case Control::LSpeed:
        return QStringLiteral("txtLSpeed");
    case Control::Rate:
        return QStringLiteral("txtRate");
    case Control::Speed:
        return QStringLiteral("txtSpeed");
    case Control::StepAmount:
        return QStringLiteral("txtStep");
    case Control::Count:
        // Count names no widget, so it falls through to the empty string.
        break;
    }
    return {};
}

bool isEntry(Control control)
{
    // A range test: a control declared between LSpeed and StepAmount would count as an entry too.
    return control >= Control::LSpeed && control <= Control::StepAmount;
}

bool isMoveButton(Control control)
{
    return control == Control::Move0 || control == Control::Move1;
}

namespace {

QString anchorText(const Anchor &anchor)
{
    switch (anchor.kind) {
    case Anchor::Kind::Idle:
        return QStringLiteral("idle");
    case Anchor::Kind::Pause:
        return QStringLiteral("pause of refresh %1").arg(anchor.n);
    case Anchor::Kind::Reply:
        return QStringLiteral("reply to line %1 awaited").arg(anchor.n);
    }
    return {};
}

QString actionText(const Action &action)
{
    // value() gives an empty string for an index outside 0 to 2, where indexing would be out of
    // bounds.
    const QString button = QStringList { "left", "right", "middle" }.value(action.mouseButton);
    const QString name = objectName(action.control);
    switch (action.kind) {
    case Action::Kind::Click:
        return QStringLiteral("click %1 (%2)").arg(name, button);
    case Action::Kind::DoubleClick:
        return QStringLiteral("double click %1").arg(name);
    case Action::Kind::Press:
        return QStringLiteral("press %1 (%2)").arg(name, button);
    case Action::Kind::Release:
        return QStringLiteral("release %1 (%2)%3")
            .arg(name, button, action.offButton ? QStringLiteral(" off the button") : QString());
    case Action::Kind::Type:
        return QStringLiteral("type End \"%1\"").arg(action.text);
    case Action::Kind::Escape:
        return QStringLiteral("Esc");
    case Action::Kind::CloseBox:
        return QStringLiteral("close box");
    case Action::Kind::Preset:
        // The list follows the order of DialogEnd, whose value is the index: Cancel is 1 and picks
        // the second text.
        return QStringLiteral("preset dialog: \"%1\" then %2")
            .arg(action.text,
                QStringList { "OK", "Cancel", "its close box" }.value(int(action.dialogEnd)));
    }
    return {};
}

} // namespace

QString describe(const Plan &plan)
{
    // The optional parts bring their own leading comma, so they vanish when unset. With a
    // silentPoll of 3 and fast polls in one piece, the line ends "polls fast, poll 3 silent".
    const Controller &c = plan.controller;
    QString text
        = QStringLiteral("controller: moving for %1 polls after a move, %2 after a stop; "
                         "polls %3%4%5\n")
              .arg(c.movePolls)
              .arg(c.runDownPolls)
              .arg(c.slowPolls ? QStringLiteral("slow") : QStringLiteral("fast"))
              .arg(c.silentPoll ? QStringLiteral(", poll %1 silent").arg(c.silentPoll) : QString())
              .arg(c.pieces ? QStringLiteral(", replies in two pieces") : QString());
    // Both texts go in through one arg() call, so a "%1" typed by the operator is kept as it is
    // and not taken for a placeholder.
    for (const Step &step : plan.steps)
        text += QStringLiteral("  at %1: %2\n")
                    .arg(anchorText(step.anchor), actionText(step.action));
    return text;
}

} // namespace Schedule
