#pragma once

#include <QDialog>

class QKeyEvent;
class QLineEdit;
class QPushButton;

// The position entry dialog: one whole number typed and confirmed, checked with the main
// window's entry check (numbercheck.h). Its opener reads OK and the entry after the dialog has
// been hidden.
class dlgSetPosition : public QDialog
{
    Q_OBJECT

public:
    // The main window, which the dialog is centred on.
    explicit dlgSetPosition(QWidget *owner);
    ~dlgSetPosition() override;

    // True once an admitted entry was confirmed with OKButton.
    bool OK = false;

    // The refusal message of a typed value, as OK would give it; empty when it is admitted.
    static QString valueRefusal(const QString &text);

    // The entry's text as the dialog was left.
    QString newPositionText() const;

protected:
    // Neither button is the default or the cancel button: Enter and Esc do nothing.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildControls();
    void placeOnOwner();
    void Load();
    void OKButtonClick();
    void CancelButtonClick();

    QWidget *m_owner = nullptr;
    QPushButton *OKButton = nullptr;
    QPushButton *CancelButton = nullptr;
    QLineEdit *txtNewPosition = nullptr;
};
