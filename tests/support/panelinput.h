#pragma once

#include <QAbstractItemView>
#include <QComboBox>
#include <QTest>
#include <QWidget>

// Chooses a port entry as the operator does: open the list, pick the entry, press Enter. This
// also chooses the entry that is already selected, which connects again.
inline void choosePort(QWidget &window, int index)
{
    auto *combo = window.findChild<QComboBox *>(QStringLiteral("cmbPort"));
    QVERIFY(combo);
    combo->showPopup();
    QAbstractItemView *view = combo->view();
    QTRY_VERIFY(view->isVisible());
    view->setCurrentIndex(combo->model()->index(index, 0));
    QTest::keyClick(view, Qt::Key_Return);
    QTRY_VERIFY(!view->isVisible());
}
