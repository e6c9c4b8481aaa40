#include "boxbackground.h"

#include <QApplication>
#include <QComboBox>
#include <QPalette>
#include <QWidget>

void setBoxBackground(QWidget *box, BoxBackground background)
{
    const QPalette system = QApplication::palette(box);
    const QColor colour = background == BoxBackground::ButtonFace
        ? system.color(QPalette::Active, QPalette::Button)
        : system.color(QPalette::Active, QPalette::Base);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Base, colour);
    // A closed drop-down list is drawn like a button by most styles.
    if (qobject_cast<QComboBox *>(box))
        palette.setColor(QPalette::Button, colour);
    box->setPalette(palette);
}
