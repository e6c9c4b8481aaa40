#pragma once

#include <QString>

// Every text the operator sees, in one place.
namespace Texts {

inline const QString windowTitle = QStringLiteral("QT740ｺﾝﾄﾛｰﾗ・ｻﾝﾌﾟﾙﾌﾟﾛｸﾞﾗﾑ");

// Connection messages; the port number is written in plain decimal digits.
inline const QString identityNotWritten = QStringLiteral("送信に失敗しました");
inline QString noController(int port)
{
    return QStringLiteral("コントローラがCOM%1に接続されていません。").arg(port);
}
inline QString wrongDevice(int port)
{
    return QStringLiteral("COM%1にQT740/QT750コントローラ以外の機器が接続されています").arg(port);
}
inline QString portMissing(int port)
{
    return QStringLiteral("COM%1がありません").arg(port);
}

// Entry refusals.
inline const QString badStartSpeed = QStringLiteral("初速度が不正です");
inline const QString badRate = QStringLiteral("加減速レートが不正です");
inline const QString badDriveSpeed = QStringLiteral("駆動速度が不正です");
inline const QString badStep = QStringLiteral("移動量が不正です");
inline const QString badNewPosition = QStringLiteral("値の範囲を超えています。");

// Status field.
inline const QString sendError = QStringLiteral("送信エラー発生");
inline const QString receiveError = QStringLiteral("受信エラー発生");
inline const QString axisNotSelectable = QStringLiteral("軸選択不可能");
inline const QString moving = QStringLiteral("動作中");
inline const QString originDetected = QStringLiteral("原点検出");
inline const QString stopped = QStringLiteral("停止");
inline const QString stageNotConnected = QStringLiteral("ステージ未接続");
inline const QString cwLimit = QStringLiteral("ＣＷリミット検出");
inline const QString ccwLimit = QStringLiteral("ＣＣＷリミット検出");
inline const QString cwSoftLimit = QStringLiteral("CWソフトリミット検出");
inline const QString ccwSoftLimit = QStringLiteral("CCWソフトリミット検出");

// Captions.
inline const QString axisNames[6] = { QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z"),
    QStringLiteral("U"), QStringLiteral("V"), QStringLiteral("W") };
inline const QString close = QStringLiteral("閉じる");
inline const QString frameSpeed = QStringLiteral("駆動速度設定");
inline const QString startSpeedLabel = QStringLiteral("初速度(L)：");
inline const QString rateLabel = QStringLiteral("加減速ﾚｰﾄ(R)：");
inline const QString driveSpeedLabel = QStringLiteral("駆動速度（F)：");
inline const QString pps = QStringLiteral("pps");
inline const QString msec = QStringLiteral("msec");
inline const QString frameLine = QStringLiteral("通信設定");
inline const QString portLabel = QStringLiteral("通信ポート：");
inline const QString positionLabel = QStringLiteral("ポジション：");
inline const QString setPosition = QStringLiteral("ﾎﾟｼﾞｼｮﾝ設定");
inline const QString statusLabel = QStringLiteral("ステータス：");
inline const QString frameMethod = QStringLiteral("駆動方法設定");
inline const QString continuousMove = QStringLiteral("連続移動");
inline const QString stepMove = QStringLiteral("ｽﾃｯﾌﾟ移動");
inline const QString originReturn = QStringLiteral("原点復帰");
inline const QString pulses = QStringLiteral("ﾊﾟﾙｽ");
inline const QString stop = QStringLiteral("停止");
inline const QString plusInitial = QStringLiteral(">>>");
inline const QString minusInitial = QStringLiteral("<<<");
inline const QString plusMove = QStringLiteral("移動（＋）＞");
inline const QString minusMove = QStringLiteral("＜（－）移動");
inline const QString originStart = QStringLiteral("原点復帰開始");

// Accessible names and descriptions, for screen readers: the entries without a label of their
// own, and what the move buttons do besides their caption.
inline const QString stepAmountName = QStringLiteral("ｽﾃｯﾌﾟ移動（ﾊﾟﾙｽ）");
inline const QString newPositionName = QStringLiteral("ポジション入力");
// In origin-return style both buttons start the same origin return.
inline const QString plusDescription
    = QStringLiteral("現在の軸を＋（CW）方向へ移動します（原点復帰では原点復帰を開始します）");
inline const QString minusDescription
    = QStringLiteral("現在の軸を－（CCW）方向へ移動します（原点復帰では原点復帰を開始します）");

// Position preset dialog.
inline const QString presetTitle = QStringLiteral("ポジション入力");
// Also the message boxes' button.
inline const QString ok = QStringLiteral("OK");
inline const QString cancel = QStringLiteral("ｷｬﾝｾﾙ");

} // namespace Texts
