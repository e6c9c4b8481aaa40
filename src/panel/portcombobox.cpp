/*
 * Rewrites every entry's tooltip just before the list drops down, from one reading of the port
 * map.
 */
#include "portcombobox.h"

#include "portmap.h"
#include "portreport.h"

PortComboBox::PortComboBox(QWidget *parent)
    : QComboBox(parent)
{ }

void PortComboBox::refreshToolTips()
{
    const QList<PortMap::Entry> entries = PortMap::entries();
    for (int i = 0; i < count(); ++i) {
        const int port = itemData(i).toInt();
        // COM1 reads index 0; an index out of range gives a default entry.
        setItemData(i, PortReport::toolTip(port, entries.value(port - 1)), Qt::ToolTipRole);
    }
}

void PortComboBox::showPopup()
{
    refreshToolTips();
    QComboBox::showPopup();
}
