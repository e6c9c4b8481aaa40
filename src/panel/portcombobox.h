#pragma once

#include <QComboBox>

// The port list "COM1" to "COM16": each entry's tooltip says what it opens, read anew each
// time the list opens, so an adapter plugged in meanwhile shows up. The machine's ports are
// not listed before that: listing them costs the start-up several milliseconds.
class PortComboBox final : public QComboBox
{
    Q_OBJECT

public:
    explicit PortComboBox(QWidget *parent = nullptr);

    void refreshToolTips();
    void showPopup() override;
};
