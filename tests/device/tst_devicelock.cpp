#include "device/devicelock.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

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
};

void TestDeviceLock::secondHolderFindsItBusy()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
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
        QVERIFY(held.tryLock());
    }
    QVERIFY(waiting.tryLock());
}

// Another program holding the lock: flock(1) on the same file (-o: only flock itself holds
// it); true once it says it holds it. Its child waits on its input, so it ends with the
// QProcess that feeds it, not minutes later.
static bool holdWithFlock(QProcess &holder, const QString &path)
{
    holder.start(QStringLiteral("flock"),
                 {QStringLiteral("-n"), QStringLiteral("-o"), path, QStringLiteral("sh"), QStringLiteral("-c"),
                  QStringLiteral("echo held; exec cat >/dev/null")});
    return holder.waitForReadyRead(20000) && holder.readAllStandardOutput() == QByteArray("held\n");
}

void TestDeviceLock::otherProcessHoldsIt()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = DeviceLock::lockFilePath(folder.path(), QStringLiteral("AB12"));
    QProcess holder;
    QVERIFY(holdWithFlock(holder, path));

    DeviceLock lock(QStringLiteral("AB12"), folder.path());
    QVERIFY(!lock.tryLock());
    QVERIFY(lock.isBusy());
    holder.kill();
    QVERIFY(holder.waitForFinished(20000));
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
    QVERIFY(lock.tryLock());
}

void TestDeviceLock::serialCannotNameAnotherPath_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("hexadecimal") << "3574364C3034"
                                 << "device-3574364C3034.lock";
    QTest::newRow("slashes and dots") << "../../x"
                                      << "device-_002e_002e_002f_002e_002e_002fx.lock";
    QTest::newRow("empty") << ""
                           << "device-.lock";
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
    QVERIFY(QFile::link(target, DeviceLock::lockFilePath(folder.path(), QStringLiteral("EF56"))));
    DeviceLock lock(QStringLiteral("EF56"), folder.path());
    QVERIFY(!lock.tryLock());
    QVERIFY(!lock.isBusy());
    QVERIFY(!lock.errorString().isEmpty());
    QVERIFY(!QFile::exists(target));
}

QTEST_GUILESS_MAIN(TestDeviceLock)
#include "tst_devicelock.moc"
