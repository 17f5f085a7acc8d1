/*
 * Checks how windows that share a folder get numbered places and the screen offsets that go with
 * them. Each WindowPlace takes the lowest free number when it is built and gives it up when
 * destroyed, so the order of construction and destruction decides every number expected here.
 */
#include "app/windowplace.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestWindowPlace : public QObject
{
    Q_OBJECT

private slots:
    void windowsTakeTheFirstFreePlace();
    void unusableFolderKeepsTheUsualPlace();
};

// Two windows (two users') hold two places and open apart; a place let go is taken again.
void TestWindowPlace::windowsTakeTheFirstFreePlace()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    auto first = std::make_unique<WindowPlace>(folder.path());
    WindowPlace second(folder.path());
    QVERIFY(first->isHeld());
    QVERIFY(second.isHeld());
    QCOMPARE(first->number(), 0);
    QCOMPARE(second.number(), 1);
    QCOMPARE(first->offset(1.0), QPoint(0, 0));
    QCOMPARE(second.offset(1.0), QPoint(40, 40));
    // The offset grows with the scale: place 1 is 40 pixels away at 1.0, and 40 * 1.5 = 60 at 1.5.
    QCOMPARE(second.offset(1.5), QPoint(60, 60));

    // Frees place 0 while second still holds 1, so third must fill the gap instead of taking 2.
    first.reset();
    WindowPlace third(folder.path());
    QCOMPARE(third.number(), 0);

    // All places taken: the usual place, held by nobody.
    std::vector<std::unique_ptr<WindowPlace>> more;
    // Places 0 and 1 are held by third and second; the loop takes the rest, up to places - 1.
    for (int i = 2; i < WindowPlace::places; ++i)
        more.push_back(std::make_unique<WindowPlace>(folder.path()));
    QCOMPARE(more.back()->number(), WindowPlace::places - 1);
    WindowPlace overflow(folder.path());
    QVERIFY(!overflow.isHeld());
    QCOMPARE(overflow.offset(1.0), QPoint(0, 0));
}

void TestWindowPlace::unusableFolderKeepsTheUsualPlace()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("not-a-folder"));
    QFile plain(file);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    WindowPlace place(file);
    QVERIFY(!place.isHeld());
    QCOMPARE(place.number(), 0);
}

QTEST_GUILESS_MAIN(TestWindowPlace)
#include "tst_windowplace.moc"
