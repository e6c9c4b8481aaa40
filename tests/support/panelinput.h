#pragma once

#include <QAbstractItemView>
#include <QComboBox>
#include <QPushButton>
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

// Which axis buttons are enabled, bit i for optAxis_i.
inline int enabledAxes(const QWidget &window)
{
    int mask = 0;
    for (int i = 0; i < 6; ++i) {
        auto *button = window.findChild<QPushButton *>(QStringLiteral("optAxis_%1").arg(i));
        if (button && button->isEnabled())
            mask |= 1 << i;
    }
    return mask;
}
