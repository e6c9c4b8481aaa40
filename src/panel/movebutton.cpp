#include "movebutton.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>

MoveButton::MoveButton(int index, QWidget *parent)
    : QPushButton(parent)
    , m_index(index)
{
    setAutoDefault(false);
}

MoveButton::~MoveButton()
{
    if (m_held)
        QCoreApplication::instance()->removeEventFilter(this);
}

void MoveButton::beginHold()
{
    m_held = true;
    setDown(true);
    // Watches the whole application while held: a modal window or a popup can take the mouse
    // from this button without telling it.
    QCoreApplication::instance()->installEventFilter(this);
}

bool MoveButton::endHold()
{
    if (!m_held)
        return false;
    m_held = false;
    setDown(false);
    QCoreApplication::instance()->removeEventFilter(this);
    return true;
}

void MoveButton::cancelHold()
{
    if (endHold())
        emit holdLost(m_index);
}

bool MoveButton::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::WindowBlocked:
    case QEvent::WindowDeactivate:
        // A modal window took over, or another window became active: the release will not come.
        if (watched == window())
            cancelHold();
        break;
    case QEvent::MouseButtonRelease:
        // The last mouse button was let go over another widget that had taken the mouse.
        if (watched != this && watched->isWidgetType()
            && static_cast<QMouseEvent *>(event)->buttons() == Qt::NoButton)
            cancelHold();
        break;
    default:
        break;
    }
    return false;
}

void MoveButton::changeEvent(QEvent *event)
{
    QPushButton::changeEvent(event);
    // A disabled button gets no mouse events, so it would never see its release.
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        cancelHold();
}

void MoveButton::hideEvent(QHideEvent *event)
{
    QPushButton::hideEvent(event);
    cancelHold();
}

void MoveButton::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (m_held)
        return; // a second mouse button while one is held belongs to the same hold
    beginHold();
    emit mouseDown(m_index);
}

void MoveButton::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (!m_held || event->buttons() != Qt::NoButton)
        return; // the hold ends with the last mouse button let go
    endHold();
    emit mouseUp(m_index);
}

void MoveButton::mouseMoveEvent(QMouseEvent *event)
{
    event->accept(); // the button stays down wherever the pointer goes
}

void MoveButton::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second press of a double click is a press like any other.
    mousePressEvent(event);
}

namespace {

// The keys that activate a push button. They must not start a move: only the mouse moves the
// stage.
bool isActivationKey(const QKeyEvent *event)
{
    const int key = event->key();
    return key == Qt::Key_Space || key == Qt::Key_Select || key == Qt::Key_Return
        || key == Qt::Key_Enter;
}

} // namespace

void MoveButton::keyPressEvent(QKeyEvent *event)
{
    if (isActivationKey(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MoveButton::keyReleaseEvent(QKeyEvent *event)
{
    if (isActivationKey(event)) {
        event->accept();
        return;
    }
    QWidget::keyReleaseEvent(event);
}
