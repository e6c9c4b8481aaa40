#include "exitstop.h"
#include "holdingprocess.h"
#include "lockpath.h"
#include "messageoutput.h"
#include "messagerecorder.h"
#include "ptypeer.h"
#include "qt740control.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

// The second line of the box: the line on standard error without the port it starts with.
QString boxReason(const QString &line)
{
    return line.mid(line.indexOf(QStringLiteral(": ")) + 2);
}

// The child of every case: the panel on COM1 as mapped, its message boxes written to standard
// output one a line, its standard error left as the program leaves it.
int runPanel()
{
    int argc = 1;
    char name[] = "tst_openreport";
    char *argv[] = { name, nullptr };
    QApplication app(argc, argv);
    MessageRecorder messages;
    {
        QT740Control window;
        for (const QString &text : messages.texts)
            std::printf("%s\n", text.toUtf8().constData());
    }
    return 0;
}

// The child of the stalled standard error cases, set up as the program's main() sets itself
// up: the panel on COM1, its boxes on standard output, then "up" once the window shows. With
// jog, the button + of the first axis is held from then on. Each byte on standard input: "r"
// releases the button, "q" (or the input's end) ends the program.
int runStalledPanel(bool jog)
{
    MessageOutput::install();
    int argc = 1;
    char name[] = "tst_openreport";
    char *argv[] = { name, nullptr };
    QApplication app(argc, argv);
    ExitStop::install();
    MessageRecorder messages;
    QT740Control window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 5;
    for (const QString &text : messages.texts)
        std::printf("%s\n", text.toUtf8().constData());
    std::printf("up\n");
    std::fflush(stdout);
    auto *plus = window.findChild<QPushButton *>(QStringLiteral("btnMove_0"));
    if (jog)
        QTest::mousePress(plus, Qt::LeftButton);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&app, plus] {
        char command = 0;
        if (::read(STDIN_FILENO, &command, 1) == 1 && command == 'r')
            QTest::mouseRelease(plus, Qt::LeftButton);
        else
            app.quit();
    });
    const int status = QApplication::exec();
    MessageOutput::finish();
    return status;
}

// The child that holds a device the way another serial program does: open with flock(), until
// its input closes.
int holdWithFlock(const char *device)
{
    const int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return 2;
    return holdUntilInputCloses();
}

bool writeFile(const QByteArray &path, const QByteArray &text)
{
    QFile file(QFile::decodeName(path));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// A lock as the terminal programs write it: the holder's process id in ten columns.
QByteArray terminalLock(qint64 pid)
{
    return QByteArray::number(pid).rightJustified(10, ' ') + '\n';
}

// What each case puts at the lock name; livePid is a process of this test's program that runs
// from before the lock was made to the end of the case.
using MakeLock = bool (*)(const QByteArray &path, qint64 livePid);

bool makeFifo(const QByteArray &path, qint64)
{
    return ::mkfifo(path.constData(), 0666) == 0;
}

bool makeLinkToNull(const QByteArray &path, qint64)
{
    return ::symlink("/dev/null", path.constData()) == 0;
}

bool makeDanglingLink(const QByteArray &path, qint64)
{
    return ::symlink("/run/lock/LCK..qt740-nothing-here", path.constData()) == 0;
}

bool makeSparseFile(const QByteArray &path, off_t size)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool made = fd >= 0 && ::ftruncate(fd, size) == 0;
    if (fd >= 0)
        ::close(fd);
    return made;
}

bool makeGigabyteFile(const QByteArray &path, qint64)
{
    return makeSparseFile(path, off_t(1) << 30);
}

bool makeEightGigabyteFile(const QByteArray &path, qint64)
{
    return makeSparseFile(path, off_t(8) << 30);
}

bool makeGarbage(const QByteArray &path, qint64)
{
    return writeFile(path, "no process here\n");
}

bool makeEmptyFile(const QByteArray &path, qint64)
{
    return writeFile(path, QByteArray());
}

// The live process holds the lock it wrote after its start, as another program would.
bool makeLiveLock(const QByteArray &path, qint64 livePid)
{
    return writeFile(path, terminalLock(livePid));
}

// As the terminal programs that add their name and user after the number.
bool makeLiveLockWithItsName(const QByteArray &path, qint64 livePid)
{
    return writeFile(path, terminalLock(livePid).chopped(1) + " tst_openreport root\n");
}

// Written an hour before the live process started: an earlier holder's, whose process id the
// system has given again.
bool makeLockOlderThanItsProcess(const QByteArray &path, qint64 livePid)
{
    if (!writeFile(path, terminalLock(livePid)))
        return false;
    timespec times[2] {};
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, path.constData(), times, 0) == 0;
}

// In Qt's format, naming a program the live process is not.
bool makeLockOfAnotherProgram(const QByteArray &path, qint64 livePid)
{
    return writeFile(path, QByteArray::number(livePid) + "\nminicom\nhost\n");
}

bool makeLockOfEndedProcess(const QByteArray &path, qint64)
{
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    return ended > 0 && ::waitpid(ended, nullptr, 0) == ended
        && writeFile(path, terminalLock(ended));
}

} // namespace

Q_DECLARE_METATYPE(MakeLock)

// A port that does not open keeps its message box text; one line on standard error says why.
class TestOpenReport : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void missingDevice_data();
    void missingDevice();
    void regularFile();
    void heldWithFlock();
    void permissionDenied_data();
    void permissionDenied();
    void lockFile_data();
    void lockFile();
    void staleLockThatMayNotBeRemoved();
    void ownTerminalWithoutControllingOne();
    void stalledStandardError_data();
    void stalledStandardError();

private:
    // Runs the panel in a child with COM1 mapped to value; gives its message boxes and the
    // lines it wrote to standard error.
    void runChild(
        const QString &value, QStringList *boxes, QStringList *errors, bool unprivileged = false);
    void expectReport(const QString &value, const QString &line, bool unprivileged = false);

    std::unique_ptr<ControllerPeer> m_peer;
    QString m_lockFile;
};

void TestOpenReport::init()
{
    m_peer = std::make_unique<ControllerPeer>();
    QVERIFY(m_peer->isValid());
}

void TestOpenReport::cleanup()
{
    if (!m_lockFile.isEmpty())
        ::unlink(QFile::encodeName(m_lockFile).constData());
    m_lockFile.clear();
    m_peer.reset();
}

void TestOpenReport::runChild(
    const QString &value, QStringList *boxes, QStringList *errors, bool unprivileged)
{
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({ QStringLiteral("--panel") });
    // The build tree may sit in a folder only its owner may enter (a fresh temporary one): the
    // unprivileged child runs a copy of this program from a folder everyone may enter.
    QTemporaryDir reachable;
    if (unprivileged) {
        const QFileDevice::Permissions everyone = QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::ExeOther;
        const QString copy = reachable.filePath(QStringLiteral("tst_openreport"));
        QVERIFY(reachable.isValid());
        QVERIFY(QFile::setPermissions(reachable.path(), everyone));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        QVERIFY(QFile::setPermissions(copy, everyone));
        child.setProgram(copy);
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT740_COM1"), value);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("QT740_TRACE"));
    child.setProcessEnvironment(environment);
    if (unprivileged) {
        const passwd *nobody = ::getpwnam("nobody");
        QVERIFY(nobody);
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        child.setChildProcessModifier([uid, gid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(3);
        });
        child.setWorkingDirectory(QStringLiteral("/"));
    }
    child.start();
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    *boxes = QString::fromUtf8(child.readAllStandardOutput())
                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    *errors = QString::fromUtf8(child.readAllStandardError())
                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestOpenReport::expectReport(const QString &value, const QString &line, bool unprivileged)
{
    QStringList boxes;
    QStringList errors;
    runChild(value, &boxes, &errors, unprivileged);
    if (QTest::currentTestFailed())
        return;
    // The box's second line is the reason of the line on standard error.
    QCOMPARE(boxes, (QStringList { QStringLiteral("COM1がありません"), boxReason(line) }));
    // Only the panel's own line names COM1; the platform may add warnings of its own.
    const QStringList ours = errors.filter(QStringLiteral("COM1"));
    QCOMPARE(ours, QStringList { line });
}

void TestOpenReport::missingDevice_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("a path") << QStringLiteral("/dev/ttyQT740missing");
    QTest::newRow("a qt: value") << QStringLiteral("qt:/dev/ttyQT740missing");
}

void TestOpenReport::missingDevice()
{
    QFETCH(QString, value);
    expectReport(value, QStringLiteral("COM1: /dev/ttyQT740missing というデバイスはありません"));
}

void TestOpenReport::regularFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("notaport"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    expectReport(path, QStringLiteral("COM1: %1 はシリアルデバイスではありません").arg(path));
}

void TestOpenReport::heldWithFlock()
{
    HoldingProcess holder;
    QVERIFY(holder.start({ QStringLiteral("--flock"), m_peer->slavePath() }));
    expectReport(m_peer->devicePath(),
        QStringLiteral("COM1: %1 は他のプログラム（PID %2）が使用中です")
            .arg(m_peer->devicePath())
            .arg(holder.pid()));
}

void TestOpenReport::permissionDenied_data()
{
    QTest::addColumn<QString>("groupName");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("line");
    QTest::newRow("a group the user lacks: the command that adds the user")
        << QStringLiteral("dialout") << 0660
        << QStringLiteral("COM1: %1 を開く権限がありません（ユーザー nobody はデバイスのグループ "
                          "dialout に属していません）。修正: sudo usermod -aG dialout nobody "
                          "を実行し、ログインし直してください");
    QTest::newRow("a group without access: a rule that gives it")
        << QStringLiteral("dialout") << 0600
        << QStringLiteral("COM1: %1 を開く権限がありません（デバイスのグループ dialout "
                          "にも読み書きの権限がありません）。修正: udev ルールでグループ dialout "
                          "に読み書きを許可してください");
    // Never the user into root's group, nor root's group given access by a rule.
    const QString rootGroup
        = QStringLiteral("COM1: %1 を開く権限がありません（デバイスのグループは root です）。"
                         "修正: udev ルールでデバイスをグループ dialout（またはユーザーのグループ）"
                         "に渡してください（GROUP=\"dialout\", MODE=\"0660\"）");
    QTest::newRow("the group root with access: a rule that gives the device to dialout")
        << QStringLiteral("root") << 0660 << rootGroup;
    QTest::newRow("the group root without access: a rule that gives the device to dialout")
        << QStringLiteral("root") << 0600 << rootGroup;
}

// The device is not open to the user: the line names the device's group and the fix.
void TestOpenReport::permissionDenied()
{
    QFETCH(QString, groupName);
    QFETCH(int, mode);
    QFETCH(QString, line);
    if (::geteuid() != 0)
        QSKIP("needs root to run the panel as another user");
    const passwd *nobody = ::getpwnam("nobody");
    const group *owner = ::getgrnam(groupName.toLocal8Bit().constData());
    if (!nobody || !owner)
        QSKIP("no user nobody or no such group on this machine");
    const QByteArray slave = QFile::encodeName(m_peer->slavePath());
    QCOMPARE(::chown(slave.constData(), 0, owner->gr_gid), 0);
    QCOMPARE(::chmod(slave.constData(), mode_t(mode)), 0);
    expectReport(m_peer->slavePath(), line.arg(m_peer->slavePath()), true);
}

void TestOpenReport::lockFile_data()
{
    QTest::addColumn<MakeLock>("make");
    // The line for COM1, %1 the device, %2 the lock file, %3 the live process id; empty when
    // the lock is stale and the port opens.
    QTest::addColumn<QString>("line");
    const QString fix = QStringLiteral("。修正: 中身を確かめて削除してください");
    QTest::newRow("a FIFO: refused at once")
        << &makeFifo
        << QStringLiteral("COM1: %1 のロックファイル %2 は通常のファイルではなくFIFOです") + fix;
    QTest::newRow("a link to /dev/null: not followed")
        << &makeLinkToNull
        << QStringLiteral("COM1: %1 のロックファイル %2 は通常のファイルではなく"
                          "シンボリックリンクです")
            + fix;
    QTest::newRow("a dangling link: stale") << &makeDanglingLink << QString();
    QTest::newRow("a sparse file of 1 GB: not read")
        << &makeGigabyteFile
        << QStringLiteral("COM1: %1 のロックファイル %2 は大きすぎます（1073741824 バイト）") + fix;
    QTest::newRow("a sparse file of 8 GB: not read")
        << &makeEightGigabyteFile
        << QStringLiteral("COM1: %1 のロックファイル %2 は大きすぎます（8589934592 バイト）") + fix;
    const QString noProcess
        = QStringLiteral("COM1: %1 のロックファイル %2 にはプロセス番号が書かれていません") + fix;
    QTest::newRow("garbage text") << &makeGarbage << noProcess;
    QTest::newRow("an empty file") << &makeEmptyFile << noProcess;
    const QString held = QStringLiteral("COM1: %1 は他のプログラム（PID %3）が使用中です");
    QTest::newRow("a live process that predates the lock: held") << &makeLiveLock << held;
    QTest::newRow("a live process of the name the lock records: held")
        << &makeLiveLockWithItsName << held;
    QTest::newRow("a live process started after the lock: stale")
        << &makeLockOlderThanItsProcess << QString();
    QTest::newRow("a live process of another program than the lock records: stale")
        << &makeLockOfAnotherProgram << QString();
    QTest::newRow("a process that has ended: stale") << &makeLockOfEndedProcess << QString();
}

// Whatever lies at the lock name, the panel comes up at once: a stale lock gives the port way,
// a live one of another program refuses it with its process id, anything else is refused with
// a reason of its own and left where it is.
void TestOpenReport::lockFile()
{
    QFETCH(MakeLock, make);
    QFETCH(QString, line);
    HoldingProcess live;
    QVERIFY(live.start({ QStringLiteral("--live") }));
    m_lockFile = lockPathOf(m_peer->slavePath());
    const QByteArray path = QFile::encodeName(m_lockFile);
    ::unlink(path.constData());
    QVERIFY(make(path, live.pid()));
    struct stat made
    {
    };
    QCOMPARE(::lstat(path.constData(), &made), 0);

    QStringList boxes;
    QStringList errors;
    runChild(m_peer->devicePath(), &boxes, &errors);
    if (QTest::currentTestFailed())
        return;
    struct stat after
    {
    };
    if (line.isEmpty()) {
        QCOMPARE(boxes, QStringList());
        QCOMPARE(errors.filter(QStringLiteral("COM1")), QStringList());
        QVERIFY(m_peer->lines().startsWith(QByteArray("*IDN?")));
        // The stale lock went before the port opened; the panel's own went with its close.
        QCOMPARE(::lstat(path.constData(), &after), -1);
        return;
    }
    line.replace(QStringLiteral("%1"), m_peer->devicePath())
        .replace(QStringLiteral("%2"), m_lockFile)
        .replace(QStringLiteral("%3"), QString::number(live.pid()));
    QCOMPARE(boxes, (QStringList { QStringLiteral("COM1がありません"), boxReason(line) }));
    QCOMPARE(errors.filter(QStringLiteral("COM1")), QStringList { line });
    QVERIFY(!m_peer->lines().contains(QByteArray("*IDN?")));
    QCOMPARE(::lstat(path.constData(), &after), 0);
    QCOMPARE(after.st_ino, made.st_ino);
}

// A stale lock of another user in the sticky lock directory may not be removed: the line says
// whose it was and why it stays, instead of Qt's English text.
void TestOpenReport::staleLockThatMayNotBeRemoved()
{
    if (::geteuid() != 0)
        QSKIP("needs root to run the panel as another user");
    if (!::getpwnam("nobody"))
        QSKIP("no user nobody on this machine");
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    QVERIFY(ended > 0);
    QCOMPARE(::waitpid(ended, nullptr, 0), ended);
    m_lockFile = lockPathOf(m_peer->slavePath());
    QVERIFY(writeFile(QFile::encodeName(m_lockFile), terminalLock(ended)));
    const QByteArray slave = QFile::encodeName(m_peer->slavePath());
    QCOMPARE(::chmod(slave.constData(), 0666), 0);
    expectReport(m_peer->slavePath(),
        QStringLiteral("COM1: %1 のロックファイル %2 は残っているだけの古いもの（PID %3 "
                       "のプロセスは終了しています）ですが、削除できません（%4）。修正: sudo rm "
                       "%2 を実行してください")
            .arg(m_peer->slavePath(), m_lockFile, QString::number(ended),
                QString::fromLocal8Bit(std::strerror(EPERM))),
        true);
    QVERIFY(QFile::exists(m_lockFile));
}

// Started by setsid from a terminal, the panel has that terminal on its standard input, output
// and error but no controlling terminal; named as COM1 it is still refused, nothing but the
// panel's own lines reaches the terminal and its settings stay as they were.
void TestOpenReport::ownTerminalWithoutControllingOne()
{
    const QByteArray slave = QFile::encodeName(m_peer->slavePath());
    const int probe = ::open(slave.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(probe >= 0);
    termios before {};
    QCOMPARE(::tcgetattr(probe, &before), 0);
    before.c_lflag |= ICANON | ECHO | ISIG;
    QCOMPARE(::tcsetattr(probe, TCSANOW, &before), 0);
    QCOMPARE(::tcgetattr(probe, &before), 0);

    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({ QStringLiteral("--panel") });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT740_COM1"), m_peer->slavePath());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("QT740_TRACE"));
    child.setProcessEnvironment(environment);
    child.setChildProcessModifier([slave] {
        if (::setsid() < 0)
            ::_exit(3);
        const int terminal = ::open(slave.constData(), O_RDWR | O_NOCTTY);
        if (terminal < 0 || ::dup2(terminal, STDIN_FILENO) < 0
            || ::dup2(terminal, STDOUT_FILENO) < 0 || ::dup2(terminal, STDERR_FILENO) < 0)
            ::_exit(4);
        ::close(terminal);
    });
    child.start();
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);

    const QByteArray line
        = QStringLiteral("COM1: %1 はこのプログラム自身の端末で、シリアルデバイスではありません")
              .arg(m_peer->slavePath())
              .toUtf8();
    QTRY_VERIFY(m_peer->received().contains(line));
    QVERIFY(!m_peer->received().contains("*IDN?"));
    termios after {};
    QCOMPARE(::tcgetattr(probe, &after), 0);
    ::close(probe);
    QCOMPARE(after.c_lflag, before.c_lflag);
    QCOMPARE(after.c_iflag, before.c_iflag);
    QCOMPARE(after.c_oflag, before.c_oflag);
    QCOMPARE(after.c_cflag, before.c_cflag);
}

void TestOpenReport::stalledStandardError_data()
{
    QTest::addColumn<QString>("port"); // COM1; empty: the controller peer
    QTest::addColumn<bool>("jog");
    QTest::addColumn<bool>("runtimeFolder"); // given: Qt has nothing to warn about at the start
    QTest::addColumn<QString>("boxes"); // before the window shows
    QTest::addColumn<QString>("word"); // the line's own word
    QTest::addColumn<QString>("line"); // a pattern; TRACE stands for the trace file
    QTest::newRow("an open failure's line: the window still comes up")
        << QStringLiteral("/dev/ttyQT740missing") << false << true
        << QStringLiteral("COM1がありません\n/dev/ttyQT740missing というデバイスはありません\n")
        << QStringLiteral("COM1")
        << QStringLiteral("COM1: /dev/ttyQT740missing というデバイスはありません");
    QTest::newRow("the trace's failure line during a jog: the release still stops")
        << QString() << true << true << QString() << QStringLiteral("QT740_TRACE")
        << QStringLiteral("QT740_TRACE: TRACE に書き込めません（.+）。トレースを終えて続けます");
    QTest::newRow("Qt's own warning: the window still comes up")
        << QString() << false << false << QString() << QStringLiteral("XDG_RUNTIME_DIR")
        << QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to .+");
}

// Standard error on a terminal whose output is stopped (Ctrl+S) holds nothing up: the window
// comes up, a jog whose trace reader has gone (as after "| head") is stopped on its release.
// Once the output goes on, the line has arrived whole or is counted as dropped.
void TestOpenReport::stalledStandardError()
{
    QFETCH(QString, port);
    QFETCH(bool, jog);
    QFETCH(bool, runtimeFolder);
    QFETCH(QString, boxes);
    QFETCH(QString, word);
    QFETCH(QString, line);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(terminal >= 0);
    QCOMPARE(::tcflow(terminal, TCOOFF), 0);

    QTemporaryDir dir;
    const QString tracePath = dir.filePath(QStringLiteral("trace"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT740_COM1"), port.isEmpty() ? m_peer->devicePath() : port);
    environment.remove(QStringLiteral("QT740_TRACE"));
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    if (runtimeFolder)
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path()); // the owner's alone
    int reader = -1;
    if (jog) {
        QCOMPARE(::mkfifo(QFile::encodeName(tracePath).constData(), 0600), 0);
        reader
            = ::open(QFile::encodeName(tracePath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        environment.insert(QStringLiteral("QT740_TRACE"), tracePath);
    }
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({ QStringLiteral("--stalled"), jog ? QStringLiteral("jog") : QString() });
    child.setProcessEnvironment(environment);
    child.setChildProcessModifier([terminal] {
        if (::dup2(terminal, STDERR_FILENO) < 0)
            ::_exit(4);
    });
    child.start();
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += child.readAllStandardOutput()).endsWith("up\n"), 30000);
    QCOMPARE(QString::fromUtf8(output), boxes + QStringLiteral("up\n"));
    if (jog) {
        QTRY_VERIFY(m_peer->received().contains(":GO CWJ"));
        ::close(reader);
        // Two lines more: the trace has been written to since its reader went.
        m_peer->clear();
        QVERIFY(m_peer->waitForLines(2, 10s));
        child.write("r");
        QTRY_VERIFY(m_peer->lines().contains("Stop 0"));
    }

    QCOMPARE(::tcflow(terminal, TCOON), 0);
    child.write("q");
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    ::close(terminal);
    QByteArray written;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(master, buffer, sizeof buffer)) > 0)
        written.append(buffer, qsizetype(got));
    ::close(master);
    const QStringList lines = QString::fromUtf8(written)
                                  .remove(QLatin1Char('\r'))
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Never a part of the line: whole, or counted.
    line.replace(QStringLiteral("TRACE"), QRegularExpression::escape(tracePath));
    const QRegularExpression whole(QStringLiteral("^%1$").arg(line));
    const QRegularExpression counted(QStringLiteral("^\\((\\d+) lines? dropped\\)$"));
    int arrived = 0;
    int dropped = 0;
    for (const QString &each : lines) {
        if (each.contains(word)) {
            QVERIFY2(whole.match(each).hasMatch(), qPrintable(each));
            ++arrived;
        } else if (const QRegularExpressionMatch match = counted.match(each); match.hasMatch()) {
            dropped += match.captured(1).toInt();
        }
    }
    QVERIFY2(arrived == 1 || (arrived == 0 && dropped >= 1), written.constData());
}

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--stalled") == 0)
        return runStalledPanel(qstrcmp(argv[2], "jog") == 0);
    if (argc == 2 && qstrcmp(argv[1], "--panel") == 0)
        return runPanel();
    if (argc == 3 && qstrcmp(argv[1], "--flock") == 0)
        return holdWithFlock(argv[2]);
    if (argc == 2 && qstrcmp(argv[1], "--live") == 0)
        return holdUntilInputCloses();
    QApplication app(argc, argv);
    TestOpenReport test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_openreport.moc"
