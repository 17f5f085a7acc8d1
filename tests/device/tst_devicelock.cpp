/*
 * Checks a lock per device serial that is backed by a file in a shared folder. The tests that take
 * locks work in temporary folders of their own and let several holders compete: objects in one
 * process, or a flock(1) process that is later killed. A refused tryLock() has two outcomes kept
 * apart throughout: busy, when another holder has the lock, and an error text, when the file or
 * its folder cannot be used. The remaining tests cover how a serial becomes a file name, the modes
 * of what is created, and the separation of simulated devices from real ones.
 */
#include "device/devicelock.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// While it lives, the calling thread is held to the files' modes as any user is: root's
// overrides of them are lowered (and restored at its end). Does nothing for another user.
class FileModesApply
{
public:
    // Capabilities belong to a thread, so the object must be created and destroyed in the thread
    // that calls tryLock(). Only the effective set is lowered; the permitted set keeps the bits,
    // which is what lets the destructor raise them again.
    FileModesApply()
    {
        if (::geteuid() != 0)
            return;
        // Version 3 of the interface passes 64 capability bits as two 32-bit structures, hence the
        // arrays of two.
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        // The three capabilities are numbers 1, 2 and 3, so all fall in word 0 and the masks clear
        // bits 0x2, 0x4 and 0x8.
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            lowered[capability / 32].effective &= ~(1u << (capability % 32));
        m_lowered = ::syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~FileModesApply()
    {
        if (m_lowered)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    // False only for root whose overrides are still in force; a test relying on file modes would
    // then prove nothing.
    bool ok() const { return ::geteuid() != 0 || m_lowered; }

private:
    __user_cap_header_struct m_header = {};
    __user_cap_data_struct m_saved[2] = {};
    bool m_lowered = false;
};

mode_t modeOf(const QString &path)
{
    struct stat info = {};
    // lstat() looks at a link itself, not its target. The mask keeps the sticky bit beside the
    // permissions, and a missing path gives 0, which matches none of the modes expected here.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

class TestDeviceLock : public QObject
{
    Q_OBJECT

private slots:
    void secondHolderFindsItBusy();
    void releasedOnUnlockAndDestruction();
    void otherProcessHoldsIt();
    void killedHolderReleasesIt();
    void serialCannotNameAnotherPath_data();
    void serialCannotNameAnotherPath();
    void linkAtTheLockNameIsNotFollowed();
    void cannotBeTakenIsNotBusy_data();
    void cannotBeTakenIsNotBusy();
    void madeForEveryUser();
    void simulatedDevicesLockApart();
};

void TestDeviceLock::secondHolderFindsItBusy()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Both objects live in this process, so the lock must tell holders apart within one process,
    // not only between processes.
    DeviceLock first(QStringLiteral("3574364C3034"), folder.path());
    DeviceLock second(QStringLiteral("3574364C3034"), folder.path());
    DeviceLock other(QStringLiteral("3574364C3035"), folder.path());
    QVERIFY(first.tryLock());
    QVERIFY(first.isLocked());
    QVERIFY(!second.tryLock());
    QVERIFY(second.isBusy());
    QVERIFY(!second.isLocked());
    QVERIFY(other.tryLock()); // another device is another lock
}

void TestDeviceLock::releasedOnUnlockAndDestruction()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    DeviceLock waiting(QStringLiteral("AB12"), folder.path());
    {
        DeviceLock held(QStringLiteral("AB12"), folder.path());
        QVERIFY(held.tryLock());
        QVERIFY(!waiting.tryLock());
        held.unlock();
        QVERIFY(waiting.tryLock());
        waiting.unlock();
        // Taken again so that the end of the block, not unlock(), is what releases it for the
        // check that follows.
        QVERIFY(held.tryLock());
    }
    QVERIFY(waiting.tryLock());
}

// Another program holding the lock: flock(1) on the same file (-o: only flock itself holds
// it); true once it says it holds it. Its child waits on its input, so it ends with the
// QProcess that feeds it, not minutes later.
static bool holdWithFlock(QProcess &holder, const QString &path)
{
    // With -n a lock already taken makes flock fail at once instead of waiting, and the shell
    // prints "held" only after flock has the lock. The exec leaves cat in the shell's place,
    // reading the pipe from this process.
    holder.start(QStringLiteral("flock"),
                 {QStringLiteral("-n"), QStringLiteral("-o"), path, QStringLiteral("sh"), QStringLiteral("-c"),
                  QStringLiteral("echo held; exec cat >/dev/null")});
    return holder.waitForReadyRead(20000) && holder.readAllStandardOutput() == QByteArray("held\n");
}

void TestDeviceLock::otherProcessHoldsIt()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // flock creates the file when it is missing, so DeviceLock meets a file here that it did not
    // make itself.
    const QString path = DeviceLock::lockFilePath(folder.path(), QStringLiteral("AB12"));
    QProcess holder;
    QVERIFY(holdWithFlock(holder, path));

    DeviceLock lock(QStringLiteral("AB12"), folder.path());
    QVERIFY(!lock.tryLock());
    QVERIFY(lock.isBusy());
    holder.kill();
    QVERIFY(holder.waitForFinished(20000));
    // The macro evaluates its expression repeatedly and may call tryLock() again after it
    // succeeded, so this also relies on a held lock answering true to its own holder.
    QTRY_VERIFY_WITH_TIMEOUT(lock.tryLock(), 20000);
}

void TestDeviceLock::killedHolderReleasesIt()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = DeviceLock::lockFilePath(folder.path(), QStringLiteral("CD34"));
    QProcess holder;
    QVERIFY(holdWithFlock(holder, path));
    DeviceLock lock(QStringLiteral("CD34"), folder.path());
    QVERIFY(!lock.tryLock());
    ::kill(pid_t(holder.processId()), SIGKILL);
    QVERIFY(holder.waitForFinished(20000));
    // One try is enough: the holder has been reaped, so the kernel has closed its descriptors, and
    // because of -o the surviving child never shared the lock.
    QVERIFY(lock.tryLock());
}

void TestDeviceLock::serialCannotNameAnotherPath_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("hexadecimal") << "3574364C3034"
                                 << "vantoro-fw-upgrade-device-3574364C3034.lock";
    // A character that could steer the path becomes an underscore and four hexadecimal digits: '.'
    // is 0x2e and gives _002e, '/' is 0x2f and gives _002f. No separator is left, so the name
    // stays inside the folder.
    QTest::newRow("slashes and dots") << "../../x"
                                      << "vantoro-fw-upgrade-device-_002e_002e_002f_002e_002e_002fx.lock";
    QTest::newRow("empty") << ""
                           << "vantoro-fw-upgrade-device-.lock";
}

void TestDeviceLock::serialCannotNameAnotherPath()
{
    QFETCH(QString, serial);
    QFETCH(QString, fileName);
    QCOMPARE(DeviceLock::lockFilePath(QStringLiteral("/run/x"), serial), QStringLiteral("/run/x/") + fileName);
}

void TestDeviceLock::linkAtTheLockNameIsNotFollowed()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString target = folder.filePath(QStringLiteral("elsewhere"));
    // The link dangles on purpose: opening it for creation while following it would make the
    // target, which the last check would notice.
    QVERIFY(QFile::link(target, DeviceLock::lockFilePath(folder.path(), QStringLiteral("EF56"))));
    DeviceLock lock(QStringLiteral("EF56"), folder.path());
    QVERIFY(!lock.tryLock());
    QVERIFY(!lock.isBusy());
    QVERIFY(!lock.errorString().isEmpty());
    QVERIFY(!QFile::exists(target));
}

void TestDeviceLock::cannotBeTakenIsNotBusy_data()
{
    QTest::addColumn<QString>("setUp");
    QTest::addColumn<QString>("named"); // what the error names: the folder or the file
    QTest::newRow("read-only folder") << "read-only"
                                      << "folder";
    QTest::newRow("another user's 0600 lock file") << "foreign"
                                                   << "file";
    QTest::newRow("a link in the folder's place") << "link"
                                                  << "folder";
    QTest::newRow("a file in the folder's place") << "file"
                                                  << "folder";
    QTest::newRow("open to all, not sticky") << "not-sticky"
                                             << "folder";
}

// A lock that cannot be taken for any reason but another holder says what is wrong, and
// where; it is never reported busy.
void TestDeviceLock::cannotBeTakenIsNotBusy()
{
    QFETCH(QString, setUp);
    QFETCH(QString, named);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString folder = scratch.filePath(QStringLiteral("locks"));
    const QString file = DeviceLock::lockFilePath(folder, QStringLiteral("AB12"));
    if (setUp == QLatin1String("read-only")) {
        QVERIFY(QDir().mkdir(folder));
        // Sticky but writable by nobody, its owner included, so the lock file cannot be created.
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 01555), 0);
    } else if (setUp == QLatin1String("foreign")) {
        if (::geteuid() != 0)
            QSKIP("a lock file of another user can only be made by root");
        QVERIFY(QDir().mkdir(folder));
        // The folder itself is as it should be, so only the file's owner and mode can cause the
        // refusal.
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 01777), 0);
        QFile lockFile(file);
        QVERIFY(lockFile.open(QIODevice::WriteOnly));
        lockFile.close();
        QCOMPARE(::chown(QFile::encodeName(file).constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0600), 0);
    } else if (setUp == QLatin1String("link")) {
        QVERIFY(QDir().mkdir(scratch.filePath(QStringLiteral("elsewhere"))));
        // The link leads to a real, usable folder, so the refusal must come from the link itself.
        // The check at the end confirms that no lock file was made behind it.
        QVERIFY(QFile::link(scratch.filePath(QStringLiteral("elsewhere")), folder));
    } else if (setUp == QLatin1String("file")) {
        QFile plain(folder);
        QVERIFY(plain.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkdir(folder));
        // Without the sticky bit any user could remove or rename another's lock file, and two
        // programs could then hold locks on different files of the same name. chmod() sets the
        // mode exactly, whatever the umask.
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    }

    DeviceLock lock(QStringLiteral("AB12"), folder);
    bool taken = false;
    {
        // Root would otherwise pass the read-only and 0600 cases. The block covers tryLock()
        // alone, so the overrides are back before the scratch folder is cleaned up.
        const FileModesApply modes;
        if (!modes.ok())
            QSKIP("root's overrides of file modes cannot be lowered here");
        taken = lock.tryLock();
    }
    QVERIFY(!taken);
    QVERIFY(!lock.isBusy());
    QVERIFY(!lock.isLocked());
    const QString where = named == QLatin1String("folder") ? folder : file;
    QVERIFY2(lock.errorString().contains(where), qPrintable(lock.errorString()));
    QVERIFY(!QFileInfo::exists(scratch.filePath(QStringLiteral("elsewhere/vantoro-fw-upgrade-device-AB12.lock"))));
}

// The folder and its files are made for every user of the machine, whatever the umask of
// the program that made them: the folder sticky and open to all, each lock file 0666. One
// of ours left closed to others is opened up again.
void TestDeviceLock::madeForEveryUser()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString folder = scratch.filePath(QStringLiteral("locks"));
    // With this umask a plain mkdir of 0777 would end as 0700 and a new 0666 file as 0600, so the
    // open modes expected below must be set explicitly.
    const mode_t umask = ::umask(077);
    DeviceLock first(QStringLiteral("AB12"), folder);
    const bool taken = first.tryLock();
    // Stands for a leftover file: QFile creates it under the tight umask, giving 0600. It needs
    // the folder that first.tryLock() has just made.
    QFile closed(DeviceLock::lockFilePath(folder, QStringLiteral("CD34")));
    const bool made = closed.open(QIODevice::WriteOnly);
    closed.close();
    ::umask(umask);
    // The checks wait until the umask is restored, because a failing one returns at once and would
    // leave 077 in force for the tests that follow.
    QVERIFY2(taken, qPrintable(first.errorString()));
    QVERIFY(made);
    QCOMPARE(modeOf(folder), mode_t(01777));
    QCOMPARE(modeOf(first.path()), mode_t(0666));
    // Confirms the starting point: taking the lock for AB12 has not touched the other device's
    // file, so the change to 0666 below is the work of second.tryLock().
    QCOMPARE(modeOf(closed.fileName()), mode_t(0600));
    DeviceLock second(QStringLiteral("CD34"), folder);
    QVERIFY(second.tryLock());
    QCOMPARE(modeOf(closed.fileName()), mode_t(0666));
}

// A simulated device never blocks a real one with the same serial, nor the other way round.
void TestDeviceLock::simulatedDevicesLockApart()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    DeviceLock real(QStringLiteral("3574364C3034"), folder.path());
    DeviceLock simulated(QStringLiteral("3574364C3034"), folder.path(), DeviceLock::Kind::simulated);
    DeviceLock simulatedToo(QStringLiteral("3574364C3034"), folder.path(), DeviceLock::Kind::simulated);
    QVERIFY(real.tryLock());
    QVERIFY(simulated.tryLock());
    // Simulated devices still exclude each other; only the kind, which leads to a different file,
    // sets them apart from the real one.
    QVERIFY(!simulatedToo.tryLock());
    QVERIFY(simulatedToo.isBusy());
    QVERIFY(real.path() != simulated.path());
}

QTEST_GUILESS_MAIN(TestDeviceLock)
#include "tst_devicelock.moc"
