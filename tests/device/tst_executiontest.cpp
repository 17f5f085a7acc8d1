// The start-up check that the carried tool runs and is the expected release.
#include "devicetestsupport.h"

#include "device/executiontest.h"

#include <QTemporaryDir>
#include <QtTest>

// Lets QtTest keep OS values in a data column and fetch them again.
Q_DECLARE_METATYPE(OS)

namespace {

QString bannerOf(const QString &release, const QString &years)
{
    return QStringLiteral("dfu-util %1\n\n"
                          "Copyright 2005-2009 Weston Schmidt, Harald Welte and OpenMoko Inc.\n"
                          "Copyright %2 Tormod Volden and Stefan Schmidt\n"
                          "This program is Free Software and has ABSOLUTELY NO WARRANTY\n"
                          "Please report bugs to http://sourceforge.net/p/dfu-util/tickets/\n\n")
        .arg(release, years);
}

// How the logging facility quotes a text.
QString quoted(QString text)
{
    // Backslashes must be doubled first. Done last, this step would also double those added for
    // the other characters, and a line feed would end up as \\n instead of \n.
    text.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    text.replace(QLatin1String("\""), QLatin1String("\\\""));
    text.replace(QLatin1String("\n"), QLatin1String("\\n"));
    text.replace(QLatin1String("\r"), QLatin1String("\\r"));
    return '"' + text + '"';
}

} // namespace

// banner() pins the two expected texts, and execution() runs the check against a fake tool. Its
// rows show that the logged status follows the exit code, while the result also needs the right
// output.
class TestExecutionTest : public QObject
{
    Q_OBJECT

private slots:
    void banner();
    void execution_data();
    void execution();
};

void TestExecutionTest::banner()
{
    QCOMPARE(dfuUtil09Banner.size(), 261);
    QCOMPARE(dfuUtil09Banner.count('\n'), 7);
    QCOMPARE(dfuUtil09Banner, bannerOf("0.9", "2010-2016"));
    // One more than the other banner, because "0.11" is one character longer than "0.9" and the
    // year ranges are equally long.
    QCOMPARE(dfuUtil011Banner.size(), 262);
    QCOMPARE(dfuUtil011Banner.count('\n'), 7);
    QCOMPARE(dfuUtil011Banner, bannerOf("0.11", "2010-2021"));
    // Each build expects the release it carries.
#ifdef Q_OS_WIN
    QCOMPARE(expectedDfuUtilBanner, dfuUtil09Banner);
#else
    QCOMPARE(expectedDfuUtilBanner, dfuUtil011Banner);
#endif
}

void TestExecutionTest::execution_data()
{
    QTest::addColumn<QByteArray>("printed"); // "<no tool>": nothing to start
    QTest::addColumn<int>("code");
    QTest::addColumn<OS>("host");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("logged");

    const QByteArray expected = expectedDfuUtilBanner.toUtf8();
    QByteArray crlf = expected;
    crlf.replace("\n", "\r\n");
    // The release the other build carries is a foreign tool here.
    const QString other = expectedDfuUtilBanner == dfuUtil011Banner ? dfuUtil09Banner : dfuUtil011Banner;
    const QString ok = QStringLiteral("Result of execution test: status was ok and output: ");
    const QString bad = QStringLiteral("Result of execution test: status was bad and output: ");

    QTest::newRow("expected banner") << expected << 0 << OS::Linux << true << ok + "\"as expected\"";
    // The host is an argument, so the Windows rule can be tested on a build for another system.
    QTest::newRow("windows line ends on windows") << crlf << 0 << OS::windows << true << ok + "\"as expected\"";
    // The exit code is 0, so the status is ok. The carriage returns alone make the result false,
    // and the output is logged in full.
    QTest::newRow("windows line ends elsewhere")
        << crlf << 0 << OS::Linux << false << ok + quoted(QString::fromUtf8(crlf));
    QTest::newRow("other release") << other.toUtf8() << 0 << OS::Linux << false << ok + quoted(other);
    QTest::newRow("exit code 1 with the expected banner")
        << expected << 1 << OS::Linux << false << bad + "\"as expected\"";
    QTest::newRow("empty output") << QByteArray() << 0 << OS::Linux << false << ok + "\"\"";
    // The code column has no effect here, since no tool is written that could return it.
    QTest::newRow("tool missing") << QByteArray("<no tool>") << 0 << OS::Linux << false << bad + "\"\"";
}

void TestExecutionTest::execution()
{
    QFETCH(QByteArray, printed);
    QFETCH(int, code);
    QFETCH(OS, host);
    QFETCH(bool, result);
    QFETCH(QString, logged);

    DfuUtil tool;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (printed != "<no tool>") {
        QVERIFY(writeBytes(dir.filePath("banner"), printed));
        // The banner goes through a file and cat, so its line ends reach the check unchanged.
        QVERIFY(writeFakeTool(dir.filePath("dfu-util"),
                              "cat " + shellQuoted(dir.filePath("banner")) + "\nexit " + QByteArray::number(code)));
    }
    tool.setToolDirectory(dir.path());

    MessageCapture log;
    QCOMPARE(testDfuUtilExecution(tool, host), result);
    // Comparing the whole list also catches a second report.
    const QStringList reports = log.containing("Result of execution test");
    QCOMPARE(reports, QStringList{logged});
}

// The main function needs no GUI. The moc include after it is required because the Q_OBJECT class
// is defined in this source file.
QTEST_GUILESS_MAIN(TestExecutionTest)
#include "tst_executiontest.moc"
