// Ending the program while the firmware is being written: the write is never cut unless
// the user accepts it.
#include "support/fakedfutool.h"
#include "support/messagecapture.h"
#include "support/signalrecorder.h"

#include "app/quitguard.h"
#include "base/workfiles.h"
#include "flow/sm_b.h"
#include "gui/guisettings.h"
#include "gui/mainwindow.h"
#include "gui/screenreactions.h"
#include "worker/sm_a.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {
const quint32 product140 = 0xFFFFFF8Cu;
const int bound = 30000;
const QString serial = QStringLiteral("3574364C3034");
} // namespace

class TestQuitGuard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void closeWithoutWriteCloses();
    void closeDuringWriteWaitsForIt();
    void secondCloseAsksAndKeepWaitingKeepsTheWrite();
    void endAnywayCutsTheWrite();
    void closeDuringUpgradeWaitsForItsVerdict();
    void closeAgainAfterTheWriteEndsUnchecked();
    void endAnywayAfterTheWriteEndsAtOnce();

private:
    // A worker that has started writing; the fake device holds the write until released.
    void startHeldWrite();
    QAbstractButton *button(QMessageBox *box, const QString &text);

    std::unique_ptr<FakeDfuTool> tool;
    std::unique_ptr<SM_A> worker;
    std::unique_ptr<SM_B> flow; // started only by the tests of an upgrade
    std::unique_ptr<MainWindow> window;
    QuitGuard *guard = nullptr;
    WorkingDirectory workDir;
    GuiConfig guiSettings;
};

void TestQuitGuard::initTestCase()
{
    QVERIFY(workDir.create());
    QVERIFY(extractResources(workDir, {firmware_bin}, true));
    guiSettings.settings = GuiSettings::fromFile(QStringLiteral(":resources/settings_GUI.json"));
    guiSettings.productType = 140;
    guiSettings.fwRevision = QStringLiteral("2.14.0");
}

void TestQuitGuard::init()
{
    tool = std::make_unique<FakeDfuTool>();
    window.reset(MainWindow::create(&guiSettings, nullptr, false));
    worker = std::make_unique<SM_A>(tool->tool, workFilePath(workDir.path(), firmwareBinName), workDir.path());
    worker->noDevicePollMs = 20;
    worker->connectedPollMs = 20;
    flow = std::make_unique<SM_B>(worker.get(), guiSettings.productType, guiSettings.fwRevision);
    // The screen's words as start-up wires them.
    auto *screen = new ScreenReactions(window.get(), nullptr, nullptr, guiSettings.settings, {}); // owned by the window
    guard = new QuitGuard(
        worker.get(), window.get(), [screen] { screen->showFinishingWrite(); }, flow.get()); // owned by the window
    window->show();
}

void TestQuitGuard::cleanup()
{
    tool->setFlag("hold_download", false);
    tool->setFlag("hold_upload", false);
    if (worker) {
        worker->requestStop();
        QVERIFY(worker->wait(bound));
    }
    window.reset();
    flow.reset();
    worker.reset();
    tool.reset();
}

void TestQuitGuard::startHeldWrite()
{
    tool->attach(serial, product140, "2.13.1");
    tool->setFlag("hold_download", true);
    SignalRecorder recorder(worker.get());
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("DevConn"), 1, bound);
    worker->setRequest(WorkerRequest::download, serial);
    QTRY_VERIFY_WITH_TIMEOUT(worker->isWriting(), bound);
}

QAbstractButton *TestQuitGuard::button(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *candidate : box->buttons()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

void TestQuitGuard::closeWithoutWriteCloses()
{
    QVERIFY(window->close());
    QVERIFY(!window->isVisible());
    QVERIFY(!guard->isWaitingForWrite());
}

void TestQuitGuard::closeDuringWriteWaitsForIt()
{
    startHeldWrite();
    MessageCapture log;
    QVERIFY(!window->close());
    QVERIFY(window->isVisible());
    QVERIFY(guard->isWaitingForWrite());
    QCOMPARE(window->statusLabel->text(), guiSettings.settings.labelText(QStringLiteral("status_finishingWrite")));

    // The device completes the write: the window closes by itself, the image is in place.
    tool->setFlag("hold_download", false);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), bound);
    QVERIFY(!worker->isWriting());
    QFile image(workFilePath(workDir.path(), firmwareBinName));
    QVERIFY(image.open(QIODevice::ReadOnly));
    QCOMPARE(tool->flash(), image.readAll());
    QCOMPARE(log.count(QStringLiteral("Ended")), 0);
    QCOMPARE(log.count(QStringLiteral("Firmware write complete: ending")), 1);
}

void TestQuitGuard::secondCloseAsksAndKeepWaitingKeepsTheWrite()
{
    startHeldWrite();
    QVERIFY(!window->close());
    QVERIFY(!guard->confirmation());
    QVERIFY(!window->close());
    QPointer<QMessageBox> box = guard->confirmation();
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QVERIFY(box->text().contains(QStringLiteral("write is cut off")));
    // Keep waiting is the safe default.
    QCOMPARE(static_cast<QAbstractButton *>(box->defaultButton()), button(box, QStringLiteral("Keep waiting")));
    QTest::mouseClick(button(box, QStringLiteral("Keep waiting")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(box.isNull() || !box->isVisible(), bound);
    QVERIFY(worker->isWriting());
    QVERIFY(window->isVisible());

    tool->setFlag("hold_download", false);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), bound);
    QFile image(workFilePath(workDir.path(), firmwareBinName));
    QVERIFY(image.open(QIODevice::ReadOnly));
    QCOMPARE(tool->flash(), image.readAll());
}

void TestQuitGuard::endAnywayCutsTheWrite()
{
    startHeldWrite();
    const QByteArray before = tool->flash();
    QVERIFY(!window->close());
    QVERIFY(!window->close());
    QMessageBox *box = guard->confirmation();
    QVERIFY(box);
    MessageCapture log;
    QSignalSpy failures(worker.get(), &SM_A::sig_FwDownloadFailed);
    QTest::mouseClick(button(box, QStringLiteral("End anyway")), Qt::LeftButton);
    // The tool is ended at once; the window closes as after any write.
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), bound);
    QVERIFY(!worker->isWriting());
    QCOMPARE(tool->flash(), before);
    // Told as the user's choice, never as a device that stopped answering.
    QCOMPARE(failures.count(), 1);
    QCOMPARE(failures.at(0).at(0).value<DownloadFailure>(), DownloadFailure::cutOff);
    QCOMPARE(log.count(QStringLiteral("The user chose to cut the firmware write")), 1);
    QCOMPARE(log.count(QStringLiteral("the program ended it")), 1);
    QCOMPARE(log.count(QStringLiteral("Firmware write cut off: ending")), 1);
    QCOMPARE(log.count(QStringLiteral("Firmware write complete")), 0);
    // A cut write is no success: the program's status says so.
    QCOMPARE(guard->exitCode(), 1);
}

// With the flow, closing during an upgrade waits for the write, the device's restart and
// its check: the program ends on the upgrade's verdict, not on a firmware left unchecked.
void TestQuitGuard::closeDuringUpgradeWaitsForItsVerdict()
{
    tool->attach(serial, product140, "2.13.1");
    tool->setFlag("hold_download", true);
    connect(
        flow.get(), &QStateMachine::started, flow.get(), [this] { worker->start(); }, Qt::DirectConnection);
    flow->start();
    QTRY_VERIFY_WITH_TIMEOUT(flow->B2->active(), bound);
    QSignalSpy verdicts(flow.get(), &SM_B::sig_Verdict);
    bool openWhenWritten = false;
    connect(flow.get(), &SM_B::sig_Written, this, [this, &openWhenWritten] { openWhenWritten = window->isVisible(); });
    flow->do_download();
    QTRY_VERIFY_WITH_TIMEOUT(worker->isWriting(), bound);

    QVERIFY(!window->close());
    QVERIFY(guard->isWaitingForWrite());
    tool->setFlag("hold_download", false);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), bound);
    QVERIFY(openWhenWritten);
    QCOMPARE(verdicts.count(), 1);
    QCOMPARE(verdicts.first().first().value<UpgradeEnding>(), UpgradeEnding::upgraded);
    QVERIFY(flow->B6->active());
}

// Asked again once the firmware is written (the device restarting or being checked):
// nothing is left to cut, so the program ends at once, without a question.
void TestQuitGuard::closeAgainAfterTheWriteEndsUnchecked()
{
    tool->attach(serial, product140, "2.13.1");
    SignalRecorder recorder(worker.get());
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("DevConn"), 1, bound);
    worker->requestStop();
    QVERIFY(worker->wait(bound));
    flow->start();
    QTRY_VERIFY_WITH_TIMEOUT(flow->B1->active(), bound);
    emit worker->sig_DevConn();
    QTRY_VERIFY_WITH_TIMEOUT(flow->B2->active(), bound);
    flow->do_download();
    emit worker->sig_FwDownloaded(); // written; the device restarts
    QVERIFY(flow->writtenNotChecked());

    QVERIFY(!window->close());
    QVERIFY(window->isVisible());
    MessageCapture log;
    window->close();
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), bound);
    QVERIFY(!guard->confirmation());
    QCOMPARE(log.count("ending before the check"), 1);
}

// The question is open when the write ends: it now tells of the restart and the check, and
// "End anyway" ends at once, after the last words were shown for a moment.
void TestQuitGuard::endAnywayAfterTheWriteEndsAtOnce()
{
    tool->attach(serial, product140, "2.13.1");
    tool->setFlag("hold_download", true);
    tool->setFlag("hold_upload", true);
    connect(
        flow.get(), &QStateMachine::started, flow.get(), [this] { worker->start(); }, Qt::DirectConnection);
    flow->start();
    QTRY_VERIFY_WITH_TIMEOUT(flow->B2->active(), bound);
    int lastWordsSaid = 0;
    guard->setLastWords([&lastWordsSaid] { ++lastWordsSaid; });
    guard->lastWordsMs = 300;
    flow->do_download();
    QTRY_VERIFY_WITH_TIMEOUT(worker->isWriting(), bound);
    QVERIFY(!window->close());
    QVERIFY(!window->close());
    QPointer<QMessageBox> box = guard->confirmation();
    QVERIFY(box);
    QVERIFY(box->text().contains(QStringLiteral("still being written")));

    // The write ends while the question is open: it follows the upgrade.
    tool->setFlag("hold_download", false);
    QTRY_VERIFY_WITH_TIMEOUT(box && box->text().contains(QStringLiteral("The firmware is written")), bound);
    QVERIFY(!box->text().contains(QStringLiteral("still being written")));
    QVERIFY(flow->upgradeRunning());

    MessageCapture log;
    QTest::mouseClick(button(box, QStringLiteral("End anyway")), Qt::LeftButton);
    QCOMPARE(log.count(QStringLiteral("The user chose to end before the check")), 1);
    QCOMPARE(lastWordsSaid, 1);
    // The last words stay a moment, then the window closes: before any verdict.
    QVERIFY(window->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), bound);
    QVERIFY(flow->upgradeRunning());
    QCOMPARE(guard->exitCode(), 0);
}

QTEST_MAIN(TestQuitGuard)
#include "tst_quitguard.moc"
