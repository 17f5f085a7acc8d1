/*
 * Checks the platform helpers: which OS the build reports, how an OS value prints through qDebug,
 * and where the README is looked for. The tables pass OS values as parameters, so results for
 * other systems are tested on whichever one runs the tests. Printed text is read back through
 * MessageCapture, which sees the finished message as a handler would get it.
 */
#include "base/docpaths.h"
#include "base/platform.h"
#include "support/messagecapture.h"

#include <QtTest>

// QtTest stores table cells as QVariant, so OS must be a known metatype before addColumn<OS> and
// QFETCH can use it.
Q_DECLARE_METATYPE(OS)

class TestPlatform : public QObject
{
    Q_OBJECT

private slots:
    void currentPlatform()
    {
#if defined(Q_OS_WIN)
        QCOMPARE(currentOS(), OS::windows);
#elif defined(Q_OS_MACOS)
        QCOMPARE(currentOS(), OS::macOS);
#elif defined(Q_OS_LINUX)
        QCOMPARE(currentOS(), OS::Linux);
#else
        QCOMPARE(currentOS(), OS::unknown);
#endif
    }

    void windowsOnly_data()
    {
        QTest::addColumn<OS>("os");
        QTest::addColumn<bool>("windows");
        QTest::newRow("Linux") << OS::Linux << false;
        QTest::newRow("macOS") << OS::macOS << false;
        QTest::newRow("windows") << OS::windows << true;
        QTest::newRow("unknown") << OS::unknown << false;
    }

    void windowsOnly()
    {
        QFETCH(OS, os);
        QFETCH(bool, windows);
        QCOMPARE(isWindows(os), windows);
    }

    void debugOutput_data()
    {
        QTest::addColumn<OS>("os");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("expected");

        // A quoted string after the name shows that the stream still quotes.
        QTest::newRow("Linux") << OS::Linux << "default"
                               << "Linux \"next\"";
        QTest::newRow("macOS") << OS::macOS << "default"
                               << "macOS \"next\"";
        QTest::newRow("windows") << OS::windows << "default"
                                 << "windows \"next\"";
        QTest::newRow("unknown") << OS::unknown << "default"
                                 << "unknown \"next\"";
        // 7 matches no enumerator, so no name is printed; the stream still adds its separating
        // space, which is why the expected text begins with one.
        QTest::newRow("outside the enumeration") << static_cast<OS>(7) << "default"
                                                 << " \"next\"";
        QTest::newRow("unquoted stream stays unquoted") << OS::windows << "noquote"
                                                        << "windows next";
        QTest::newRow("unspaced stream") << OS::Linux << "nospace"
                                         << "Linux\"next\"";
    }

    void debugOutput()
    {
        QFETCH(OS, os);
        QFETCH(QString, mode);
        QFETCH(QString, expected);

        MessageCapture capture;
        // The stream's mode is set before the OS value is written, so printing the value must
        // neither turn quoting or spacing back on nor turn them off for what follows.
        if (mode == QLatin1String("noquote"))
            qDebug().noquote() << os << QStringLiteral("next");
        else if (mode == QLatin1String("nospace"))
            qDebug().nospace() << os << QStringLiteral("next");
        else
            qDebug() << os << QStringLiteral("next");
        QCOMPARE(capture.messages(), QStringList{expected});
    }

    void debugOutputInStartupLine()
    {
        // Plain char literals are printed without quotes, unlike the QString in the table above,
        // so the whole line reads as one sentence.
        MessageCapture capture;
        qInfo() << "Compiled for platform (OS):" << OS::windows << "with 'DEBUG'"
                << "not defined";
        QCOMPARE(capture.messages(), QStringList{"Compiled for platform (OS): windows with 'DEBUG' not defined"});
    }

    // The help texts name the README where the package put it: beside an installed or
    // unpacked program its own copy, else the package's path.
    void readmeIsNamedByItsInstalledPath()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString bin = root.filePath(QStringLiteral("usr/bin"));
        QVERIFY(QDir().mkpath(bin));
        const QString packaged = QStringLiteral("/usr/share/doc/vantoro-fw-upgrade/README.md");
        // The doc folder does not exist yet, so the lookup beside the program fails and the
        // package's path is the answer.
        QCOMPARE(readmePath(bin), packaged);
        // An empty program folder gives the same answer.
        QCOMPARE(readmePath(QString()), packaged);

        const QString doc = root.filePath(QStringLiteral("usr/share/doc/vantoro-fw-upgrade"));
        QVERIFY(QDir().mkpath(doc));
        QFile readme(doc + QStringLiteral("/README.md"));
        QVERIFY(readme.open(QIODevice::WriteOnly));
        readme.close();
        // With the program in usr/bin, its own copy lies in usr/share/doc under the same root. The
        // expected path is cleaned, so the result must not contain a step such as "bin/..".
        QCOMPARE(readmePath(bin), QDir::cleanPath(doc + QStringLiteral("/README.md")));
    }
};

// Unlike QTEST_GUILESS_MAIN, this creates a GUI-capable application object before the tests run.
QTEST_MAIN(TestPlatform)
#include "tst_platform.moc"
