// What every arm64 test relies on under qemu-user (build-dir/qemu-run): a PID namespace of
// its own, no CAP_NET_RAW, and QProcess that starts and ends children, arm64 ones
// included, without touching any other process.
#include <QProcess>
#include <QtTest>

#include <cerrno>
#include <climits>
#include <csignal>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace {

// The capability set NAME ("CapEff", "CapBnd") of this process, from /proc/self/status.
quint64 capabilities(const char *name)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return ~quint64(0);
    const QByteArray prefix = QByteArray(name) + ':';
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().toULongLong(nullptr, 16);
    return ~quint64(0);
}

const int capNetRaw = 13;

} // namespace

class TstEmulation : public QObject
{
    Q_OBJECT

private slots:
    void ownPidNamespace()
    {
        // The namespace's first process: the machine's init is never a test.
        QCOMPARE(getpid(), pid_t(1));
    }

    void noNetRaw()
    {
        QVERIFY(!(capabilities("CapEff") & (quint64(1) << capNetRaw)));
        QVERIFY(!(capabilities("CapBnd") & (quint64(1) << capNetRaw)));
    }

    void pidfdProbeFails()
    {
        errno = 0;
        const long result = syscall(SYS_waitid, P_PIDFD, INT_MAX, nullptr, WEXITED | WNOHANG,
                                    nullptr);
        QCOMPARE(result, -1L);
        // EBADF is the answer Qt takes for "pidfds work".
        QVERIFY2(errno != EBADF, "Qt's QProcess would take clone(CLONE_PIDFD)");
    }

    // A child of the build machine's, this program itself (arm64, through qemu), and one
    // that cannot start: each ends as it should, and a sibling started before lives on.
    void childProcesses_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("starts");
        QTest::addColumn<QByteArray>("output");
        QTest::newRow("host") << "/bin/echo" << QStringList{"host child"} << true
                              << QByteArray("host child\n");
        QTest::newRow("arm64") << QCoreApplication::applicationFilePath()
                               << QStringList{"-child"} << true
                               << QByteArray("arm64 child -child\n");
        QTest::newRow("missing") << "/nonexistent/program" << QStringList() << false
                                 << QByteArray();
    }

    void childProcesses()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(bool, starts);
        QFETCH(QByteArray, output);
        QProcess sibling;
        sibling.start("/bin/sleep", {"30"});
        QVERIFY(sibling.waitForStarted(10000));
        {
            QProcess child;
            child.start(program, arguments);
            QCOMPARE(child.waitForStarted(10000), starts);
            if (starts) {
                QVERIFY(child.waitForFinished(30000));
                QCOMPARE(child.exitStatus(), QProcess::NormalExit);
                QCOMPARE(child.exitCode(), 0);
                QCOMPARE(child.readAllStandardOutput(), output);
            }
        }
        QTest::qWait(100);
        QCOMPARE(sibling.state(), QProcess::Running);
        QCOMPARE(::kill(pid_t(sibling.processId()), 0), 0);
        sibling.kill();
        QVERIFY(sibling.waitForFinished(10000));
    }
};

int main(int argc, char **argv)
{
    if (argc == 2 && qstrcmp(argv[1], "-child") == 0) {
        std::printf("arm64 child %s\n", argv[1]);
        return 0;
    }
    QCoreApplication app(argc, argv);
    TstEmulation test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_emulation.moc"
