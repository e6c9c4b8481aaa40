#include "movebutton.h"

#include <QKeyEvent>
#include <QMouseEvent>

MoveButton::MoveButton(int index, QWidget *parent) : QPushButton(parent), m_index(index)
{
    setAutoDefault(false);
}

void MoveButton::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (m_held)
        return; // a second mouse button while one is held belongs to the same hold
    m_held = true;
    setDown(true);
    emit mouseDown(m_index);
}

void MoveButton::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (!m_held || event->buttons() != Qt::NoButton)
        return; // the hold ends with the last mouse button let go
    m_held = false;
    setDown(false);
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

void MoveButton::keyPressEvent(QKeyEvent *event)
{
    // Space and Enter must not start a move: only the mouse moves the stage.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Select
        || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MoveButton::keyReleaseEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Select
        || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QWidget::keyReleaseEvent(event);
}
