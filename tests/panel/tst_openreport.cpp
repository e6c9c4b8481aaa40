#include "holdingprocess.h"
#include "messagerecorder.h"
#include "ptypeer.h"
#include "qt740control.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

namespace {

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

// The child that holds a device the way another serial program does: open with flock(), until
// its input closes.
int holdWithFlock(const char *device)
{
    const int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return 2;
    return holdUntilInputCloses();
}

// A lock file as the terminal programs write it: the holder's process id in ten columns.
QString writeLockFile(const QString &device, qint64 pid)
{
    QString name = device.mid(5); // below /dev/
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString path = QStringLiteral("/run/lock/LCK..") + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(QByteArray::number(pid).rightJustified(10, ' ') + '\n');
    return path;
}

} // namespace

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
    void heldWithALockFile();
    void heldWithFlock();
    void permissionDenied_data();
    void permissionDenied();
    void staleLockFileIsNoHolder();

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
        QFile::remove(m_lockFile);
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
    QCOMPARE(boxes, QStringList { QStringLiteral("COM1がありません") });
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

void TestOpenReport::heldWithALockFile()
{
    HoldingProcess holder;
    QVERIFY(holder.start({ QStringLiteral("--live") }));
    m_lockFile = writeLockFile(m_peer->slavePath(), holder.pid());
    QVERIFY(!m_lockFile.isEmpty());
    expectReport(m_peer->devicePath(),
        QStringLiteral("COM1: %1 は他のプログラム（PID %2）が使用中です")
            .arg(m_peer->devicePath())
            .arg(holder.pid()));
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

// A lock file whose process has ended holds nothing: the panel connects.
void TestOpenReport::staleLockFileIsNoHolder()
{
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    QVERIFY(ended > 0);
    QCOMPARE(::waitpid(ended, nullptr, 0), ended);
    m_lockFile = writeLockFile(m_peer->slavePath(), ended);
    QVERIFY(!m_lockFile.isEmpty());
    QStringList boxes;
    QStringList errors;
    runChild(m_peer->devicePath(), &boxes, &errors);
    QCOMPARE(boxes, QStringList());
    QCOMPARE(errors.filter(QStringLiteral("COM1")), QStringList());
    QVERIFY(m_peer->lines().startsWith(QByteArray("*IDN?")));
}

int main(int argc, char *argv[])
{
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
