#include "dlgsetposition.h"

#include "layout.h"
#include "messagebox.h"
#include "numbercheck.h"
#include "replyvalue.h"
#include "texts.h"
#include "windowhints.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace {

// The range of a position the controller's counter is preset to.
constexpr qint32 kLowestPosition = -99999999;
constexpr qint32 kHighestPosition = 99999999;

// The dialog's client area, in twips.
constexpr int kClientWidth = 2910;
constexpr int kClientHeight = 1215;

// Places relative to the client area, in twips, in tab order.
constexpr Layout::Place kPlaces[] = {
    { "OKButton", 120, 720, 1215, 375 },
    { "CancelButton", 1560, 720, 1215, 375 },
    { "txtNewPosition", 840, 240, 1335, 375 },
};

QPushButton *makeButton(QWidget *parent, const char *name, const QString &caption)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    // A dialog's push buttons would otherwise become the default button when they take the
    // focus, and Enter would click them.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

} // namespace

dlgSetPosition::dlgSetPosition(QWidget *owner)
    : QDialog(owner,
        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_owner(owner)
{
    setWindowTitle(Texts::presetTitle);
    setFont(Layout::panelFont());
    setModal(true);
    buildControls();
    setFixedSize(Layout::pixels(kClientWidth), Layout::pixels(kClientHeight));
    placeOnOwner();
    WindowHints::skipTaskbar(this);
    WindowHints::closeWhenDestroyed(this);
    Load();
}

dlgSetPosition::~dlgSetPosition() = default;

// Centred on the main window, and kept inside the screen's free area so that it can always be
// reached. The client areas are centred on each other: the frame's size is known only once the
// window system has drawn it, and guessing it would put the dialog off centre.
void dlgSetPosition::placeOnOwner()
{
    QRect place(QPoint(), size());
    place.moveCenter(m_owner->geometry().center());
    if (const QScreen *screen = m_owner->screen())
        place = Layout::keptInside(place, screen->availableGeometry());
    setGeometry(place);
}

QString dlgSetPosition::newPositionText() const
{
    return txtNewPosition->text();
}

QString dlgSetPosition::valueRefusal(const QString &text)
{
    return isAdmittedEntry(text, kLowestPosition, kHighestPosition) ? QString()
                                                                    : Texts::badNewPosition;
}

void dlgSetPosition::buildControls()
{
    OKButton = makeButton(this, "OKButton", Texts::ok);
    CancelButton = makeButton(this, "CancelButton", Texts::cancel);
    txtNewPosition = new QLineEdit(this);
    txtNewPosition->setObjectName(QStringLiteral("txtNewPosition"));
    txtNewPosition->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The dialog has no label: its entry is announced by the dialog's caption.
    txtNewPosition->setAccessibleName(Texts::newPositionName);

    Layout::placeControls(this, kPlaces);
    QWidget::setTabOrder(OKButton, CancelButton);
    QWidget::setTabOrder(CancelButton, txtNewPosition);

    connect(OKButton, &QPushButton::clicked, this, &dlgSetPosition::OKButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &dlgSetPosition::CancelButtonClick);
}

void dlgSetPosition::Load()
{
    OK = false;
    txtNewPosition->setText(QStringLiteral("0"));
    OKButton->setFocus(Qt::OtherFocusReason);
}

void dlgSetPosition::OKButtonClick()
{
    if (checkEntry(txtNewPosition, kLowestPosition, kHighestPosition)) {
        OK = true;
        hide();
        return;
    }
    // The entry keeps the focus with its whole text selected, ready to be typed over.
    MessageBox::show(this, Texts::badNewPosition);
}

void dlgSetPosition::CancelButtonClick()
{
    hide();
}

void dlgSetPosition::keyPressEvent(QKeyEvent *event)
{
    // QDialog would reject on Esc and click a default button on Enter.
    if (event->matches(QKeySequence::Cancel) || event->key() == Qt::Key_Return
        || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
