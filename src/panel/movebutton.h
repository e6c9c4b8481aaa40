#pragma once

#include <QPushButton>

// A move button: it acts on the real mouse press and release of any mouse button, and has no
// click action and no keyboard activation of its own.
class MoveButton : public QPushButton
{
    Q_OBJECT

public:
    MoveButton(int index, QWidget *parent);

    int index() const { return m_index; }
    // True between a press and the release (or whatever ends the hold instead).
    bool isHeld() const { return m_held; }

signals:
    void mouseDown(int index);
    void mouseUp(int index);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    const int m_index;
    bool m_held = false;
};
