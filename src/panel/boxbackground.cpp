#include "boxbackground.h"

#include <QApplication>
#include <QComboBox>
#include <QPalette>
#include <QPixmapCache>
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
    const qint64 before = box->palette().cacheKey();
    box->setPalette(palette);
    // The style keeps pictures of the box keyed by its palette, and a new look is a new palette:
    // the pictures of the old one are never drawn again, yet Qt keeps them up to its 10 MiB
    // limit. The few this window draws are made again in a moment.
    if (box->palette().cacheKey() != before)
        QPixmapCache::clear();
}
