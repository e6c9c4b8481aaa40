#pragma once

#include <QPushButton>

// A move button: it acts on the real mouse press and release of any mouse button, and has no
// click action and no keyboard activation of its own. A hold that can no longer end with its
// release (the button is disabled or hidden, its window is deactivated or blocked by a modal
// window, or the release went to another widget) ends at once with holdLost instead.
class MoveButton : public QPushButton
{
    Q_OBJECT

public:
    MoveButton(int index, QWidget *parent);
    ~MoveButton() override;

    int index() const { return m_index; }
    // True between a press and the release (or whatever ends the hold instead).
    bool isHeld() const { return m_held; }
    // Ends a hold that will see no release, as holdLost; nothing happens when nothing is held.
    void cancelHold();

signals:
    void mouseDown(int index);
    void mouseUp(int index);
    // The hold ended without a release; emitted once per hold, never together with mouseUp.
    void holdLost(int index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    void beginHold();
    bool endHold();

    const int m_index;
    bool m_held = false;
};
