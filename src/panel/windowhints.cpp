/*
 * Turns a window's destruction from outside into an ordinary QWidget::close().
 */
#include "windowhints.h"

#include <QWidget>

namespace WindowHints {

void closeWhenDestroyed(QWidget *window)
{
    watchDestruction(window, [window] { window->close(); });
}

} // namespace WindowHints
