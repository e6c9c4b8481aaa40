// The status and position monitor of the main window.

#include "qt740control.h"

#include "commands.h"
#include "statusbits.h"
#include "texts.h"

#include <QButtonGroup>
#include <QLineEdit>

#include <chrono>
#include <thread>

namespace {

// Every refresh starts with this pause; it also keeps refreshes below five a second.
constexpr std::chrono::milliseconds kRefreshPause { 200 };

} // namespace

void QT740Control::optAxisClick(int index)
{
    iAxis = qint16(index + 1);
    RefreshDisplay();
}

// Holds the window thread from start to end: nothing else is written between a query of the
// refresh and its reply.
void QT740Control::RefreshDisplay()
{
    std::this_thread::sleep_for(kRefreshPause);
    ShowStatus();
    txtPosition->setText(QString::number(GetPosition()));
}

void QT740Control::ShowStatus()
{
    QByteArray reply;
    // Sends one status query and collects its reply; shows the error text when either fails.
    const auto query = [&](int registerNumber) {
        if (!SendCommand(Commands::statusQuery(iAxis, registerNumber))) {
            txtStatus->setText(Texts::sendError);
            return false;
        }
        if (!ReceiveReply(&reply)) {
            txtStatus->setText(Texts::receiveError);
            return false;
        }
        return true;
    };

    if (!query(3))
        return;
    if ((Replies::sb3(reply) & StatusBits::kSb3Selectable) == 0) {
        txtStatus->setText(Texts::axisNotSelectable);
        return;
    }
    if (!query(1))
        return;
    const qint16 sb1 = Replies::sb1(reply);
    if (sb1 & StatusBits::kSb1Moving) {
        txtStatus->setText(Texts::moving);
        return;
    }
    if (sb1 & StatusBits::kSb1OriginDetected) {
        txtStatus->setText(Texts::originDetected);
        return;
    }
    if ((sb1 & StatusBits::kSb1AnyLimit) == 0) {
        txtStatus->setText(Texts::stopped);
        return;
    }
    if (!query(2))
        return;
    const qint16 sb2 = Replies::sb2(reply);
    if ((sb2 & StatusBits::kSb2NoStage) == StatusBits::kSb2NoStage)
        txtStatus->setText(Texts::stageNotConnected);
    else if (sb2 & StatusBits::kSb2CwLimit)
        txtStatus->setText(Texts::cwLimit);
    else if (sb2 & StatusBits::kSb2CcwLimit)
        txtStatus->setText(Texts::ccwLimit);
    else if (sb2 & StatusBits::kSb2CwSoftLimit)
        txtStatus->setText(Texts::cwSoftLimit);
    else if (sb2 & StatusBits::kSb2CcwSoftLimit)
        txtStatus->setText(Texts::ccwSoftLimit);
}

qint32 QT740Control::GetPosition()
{
    SendCommand(Commands::positionQuery(iAxis));
    QByteArray reply;
    if (!ReceiveReply(&reply))
        return 0;
    return Replies::position(reply);
}
