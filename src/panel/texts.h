#pragma once

#include <QString>

// Every text the operator sees, in one place.
namespace Texts {

inline const QString windowTitle = QStringLiteral("QT740ｺﾝﾄﾛｰﾗ・ｻﾝﾌﾟﾙﾌﾟﾛｸﾞﾗﾑ");
// After the title while a script is connected to the panel's remote endpoint.
inline const QString remoteTitleSuffix = QStringLiteral(" ［スクリプト操作中］");
// On standard error when the remote endpoint is open: %1 its place.
inline const QString remoteListening = QStringLiteral("リモート操作: %1 で待ち受けています");
// %1 why it could not be opened.
inline const QString remoteNotListening = QStringLiteral("リモート操作を開始できません: %1");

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

// Why a port did not open: one line on standard error, and the second line of the message box
// after portMissing() without its leading openLinePrefix (the first line names the port). %1 is the
// port number, %2 the device (or the port map value); the device and the fix command stay as they
// are.
inline const QString openLinePrefix = QStringLiteral("COM%1: ");
inline const QString openNoPort
    = QStringLiteral("COM%1: このCOM番号に当たるシリアルポートはありません");
inline const QString openMissing = QStringLiteral("COM%1: %2 というデバイスはありません");
// %3 the user, %4 the device's group (%3 the group where there is no user).
inline const QString openNoPermission = QStringLiteral(
    "COM%1: %2 を開く権限がありません（ユーザー %3 はデバイスのグループ %4 に属していません）。"
    "修正: sudo usermod -aG %4 %3 を実行し、ログインし直してください");
inline const QString openNoPermissionUntilLogin = QStringLiteral(
    "COM%1: %2 を開く権限がありません（ユーザー %3 はグループ %4 に登録済みですが、"
    "このログインにはまだ反映されていません）。修正: ログインし直してください");
inline const QString openNoPermissionForGroup
    = QStringLiteral("COM%1: %2 を開く権限がありません（デバイスのグループ %3 "
                     "にも読み書きの権限がありません）。修正: udev ルールでグループ %3 "
                     "に読み書きを許可してください");
// A device of the group root: a rule that gives it to the serial group, never root's group to
// the user.
inline const QString openNoPermissionRootGroup = QStringLiteral(
    "COM%1: %2 を開く権限がありません（デバイスのグループは root です）。修正: udev ルールで"
    "デバイスをグループ dialout（またはユーザーのグループ）に渡してください"
    "（GROUP=\"dialout\", MODE=\"0660\"）");
// %3 the process id.
inline const QString openInUseBy
    = QStringLiteral("COM%1: %2 は他のプログラム（PID %3）が使用中です");
inline const QString openInUse = QStringLiteral("COM%1: %2 は他のプログラムが使用中です");
inline const QString openNotSerial = QStringLiteral("COM%1: %2 はシリアルデバイスではありません");
inline const QString openOwnTerminal
    = QStringLiteral("COM%1: %2 はこのプログラム自身の端末で、シリアルデバイスではありません");
// %3 the system's reason.
inline const QString openRefused = QStringLiteral("COM%1: %2 を開けませんでした（%3）");
inline const QString openValueRefused = QStringLiteral("COM%1: %2 を開けませんでした");
// A file at a lock name of the device that is no lock: %3 the lock file; the fix is the same
// for all of them.
inline const QString openLockNotRegular
    = QStringLiteral("COM%1: %2 のロックファイル %3 は通常のファイルではなく%4です。"
                     "修正: 中身を確かめて削除してください");
inline const QString lockKindFifo = QStringLiteral("FIFO");
inline const QString lockKindDevice = QStringLiteral("デバイスファイル");
inline const QString lockKindSocket = QStringLiteral("ソケット");
inline const QString lockKindDirectory = QStringLiteral("ディレクトリ");
inline const QString lockKindLink = QStringLiteral("シンボリックリンク");
// %4 the size in bytes.
inline const QString openLockTooLarge
    = QStringLiteral("COM%1: %2 のロックファイル %3 は大きすぎます（%4 バイト）。"
                     "修正: 中身を確かめて削除してください");
inline const QString openLockNoProcess
    = QStringLiteral("COM%1: %2 のロックファイル %3 にはプロセス番号が書かれていません。"
                     "修正: 中身を確かめて削除してください");
// %4 the system's reason.
inline const QString openLockUnreadable
    = QStringLiteral("COM%1: %2 のロックファイル %3 を読めません（%4）");
// A lock left by a program that has ended which this user may not remove: %4 why it is stale,
// %5 the system's reason.
inline const QString openStaleLockKept
    = QStringLiteral("COM%1: %2 のロックファイル %3 は残っているだけの古いもの（%4）ですが、"
                     "削除できません（%5）。修正: sudo rm %3 を実行してください");
// %1 the process id.
inline const QString staleLockEnded = QStringLiteral("PID %1 のプロセスは終了しています");
inline const QString staleLockReused = QStringLiteral("PID %1 は今は別のプログラムです");
inline const QString staleLockDanglingLink = QStringLiteral("リンク先がありません");
inline const QString openLockNotTaken
    = QStringLiteral("COM%1: %2 のロックファイルを作れませんでした"
                     "（ロックファイルのディレクトリに書き込めません）");

// A trace file that cannot be written: %1 the file, %2 the system's reason.
inline const QString traceNotOpened
    = QStringLiteral("QT740_TRACE: %1 を開けません（%2）。トレースなしで続けます");
// A trace whose write failed later (its reader gone, a full disk): %1 the file, %2 the reason.
inline const QString traceWriteFailed
    = QStringLiteral("QT740_TRACE: %1 に書き込めません（%2）。トレースを終えて続けます");

// Tooltips of the port list: what each COM number opens right now.
inline const QString portOpensDevice = QStringLiteral("開くデバイス: %1");
inline const QString portCurrentDevice = QStringLiteral("現在のデバイス: %1");
inline const QString portDescription = QStringLiteral("説明: %1");
inline const QString portManufacturer = QStringLiteral("製造元: %1");
inline const QString portFromEnvironment = QStringLiteral("開くもの: %1（環境変数 QT740_COM%2）");
inline const QString portVirtual = QStringLiteral("仮想コントローラ（環境変数 QT740_COM%1=%2）");
inline const QString portNothing = QStringLiteral("このCOM番号にはポートがありません");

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
inline const QString pulsesPerSecond = QStringLiteral("pps");
inline const QString milliseconds = QStringLiteral("msec");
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
