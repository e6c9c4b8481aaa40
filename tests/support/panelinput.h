#pragma once

#include <QAbstractItemView>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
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

// Pastes text over an entry's whole text from the clipboard, as the operator does with Ctrl+V.
inline void pasteInto(QLineEdit *entry, const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
    entry->setFocus();
    QTest::keyClick(entry, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(entry, Qt::Key_V, Qt::ControlModifier);
}

// Takes ten keys (End, then nine Backspaces) on an entry, checks that each one took effect, and
// gives how long they took in all, in ms: a window that must lay out an endless text for every
// key takes seconds for them.
inline qint64 typeTenKeys(QLineEdit *entry)
{
    QElapsedTimer clock;
    clock.start();
    const qsizetype length = entry->text().size();
    QTest::keyClick(entry, Qt::Key_End);
    for (int i = 0; i < 9; ++i)
        QTest::keyClick(entry, Qt::Key_Backspace);
    const qint64 took = clock.elapsed();
    if (entry->text().size() != length - 9)
        qWarning("the keys did not reach the entry");
    return entry->text().size() == length - 9 ? took : -1;
}
