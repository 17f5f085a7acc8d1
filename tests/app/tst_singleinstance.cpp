#include "app/singleinstance.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <cstring>
#include <memory>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int bound = 20000;

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void secondStartRaisesTheFirstWindow();
    void closedWindowLetsTheNextStartOpenItsOwn();
    void leftoverOfAKilledRunIsTakenOver();
    void defaultName_data();
    void defaultName();

private:
    QString m_name;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSingleInstance::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_name = m_dir->filePath(QStringLiteral("window"));
}

// The first start keeps its window; a second one raises it and is told to end.
void TestSingleInstance::secondStartRaisesTheFirstWindow()
{
    QWidget window;
    SingleInstance first(m_name);
    QVERIFY(first.claim());
    first.attach(&window);
    QVERIFY(first.isListening());
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    QVERIFY(!window.isVisible());

    // A second start in a thread of its own, as a second process would run.
    bool secondGoesOn = true;
    std::unique_ptr<QThread> second(QThread::create([this, &secondGoesOn] {
        SingleInstance other(m_name);
        secondGoesOn = other.claim();
    }));
    second->start();
    QVERIFY(raised.wait(bound));
    QVERIFY(second->wait(bound));
    QVERIFY(!secondGoesOn);
    // The first window came to the front (here: it was shown).
    QVERIFY(window.isVisible());
    QVERIFY(first.isListening());
}

void TestSingleInstance::closedWindowLetsTheNextStartOpenItsOwn()
{
    QWidget window;
    window.show();
    SingleInstance first(m_name);
    QVERIFY(first.claim());
    first.attach(&window);
    window.close();
    QVERIFY(!first.isListening());
    SingleInstance next(m_name);
    QVERIFY(next.claim());
    QVERIFY(next.isListening());
}

// A socket left by a run that was killed answers nobody: the next start takes its place.
void TestSingleInstance::leftoverOfAKilledRunIsTakenOver()
{
    // A socket bound and left behind, as a killed run leaves its file.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(m_name);
    QVERIFY(size_t(path.size()) < sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
    QVERIFY(QFileInfo::exists(m_name));
    SingleInstance next(m_name);
    QVERIFY(next.claim());
    QVERIFY(next.isListening());
}

void TestSingleInstance::defaultName_data()
{
    QTest::addColumn<bool>("runtimeUsable");
    QTest::newRow("runtime folder") << true;
    QTest::newRow("no runtime folder") << false;
}

// In the user's runtime folder when it can be used; else a bare name (the temporary
// folder), never a folder made for it.
void TestSingleInstance::defaultName()
{
    QFETCH(bool, runtimeUsable);
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    const QString missing = m_dir->filePath(QStringLiteral("not-there"));
    qputenv("XDG_RUNTIME_DIR", runtimeUsable ? m_dir->path().toLocal8Bit() : missing.toLocal8Bit());
    const QString name = SingleInstance::defaultName();
    qputenv("XDG_RUNTIME_DIR", saved);
    QVERIFY(name.contains(QStringLiteral("vantoro-fw-upgrade-window-")));
    if (runtimeUsable)
        QCOMPARE(QFileInfo(name).absolutePath(), m_dir->path());
    else
        QVERIFY(!name.contains(QLatin1Char('/')));
    QVERIFY(!QFileInfo::exists(missing));
}

QTEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
