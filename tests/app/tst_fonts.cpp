/*
 * Checks how the brand fonts are loaded and set as the application's default, with the font bundle
 * whole, without its bold face and without any face. The whole-bundle cases run in the test
 * process and read the messages through MessageCapture. The reduced cases need a process whose
 * fonts were never loaded, so the test starts its own executable again with a mode switch, and
 * main sends that run to fontChildMain instead of Qt Test. The child reports on standard output,
 * and its Qt messages arrive separately on standard error.
 */
#include "gui/fonts.h"
#include "support/messagecapture.h"

#include <QFontDatabase>
#include <QResource>
#include <QtTest>

#include <cstdio>

// Unregistering a bundle has to happen outside any namespace.
static bool dropFontBundle()
{
    Q_CLEANUP_RESOURCE(fonts);
    // Proves that the removal took effect: a face that is still reachable ends the child with
    // status 2.
    return !QFile::exists(QStringLiteral(":resources/VantoroSans-Regular.otf"));
}

namespace {
const char withoutFonts[] = "--without-fonts";
const char withoutBoldFont[] = "--without-bold-font";

// Child modes: the embedded font bundle is taken away (and, for the second, replaced by one
// holding only the regular face) before the fonts are set up.

int fontChildMain(int argc, char **argv, bool keepRegular)
{
    QApplication app(argc, argv);
    if (!dropFontBundle())
        return 2;
    if (keepRegular && !QResource::registerResource(QStringLiteral(REGULAR_ONLY_RCC)))
        return 3;
    const QFont before = QApplication::font();
    setupDefaultFont();
    const QFont after = QApplication::font();
    std::printf("unchanged=%d size=%d family=%s\n", before == after ? 1 : 0, after.pointSize(),
                qPrintable(after.family()));
    return 0;
}
} // namespace

class TestFonts : public QObject
{
    Q_OBJECT

    QString runChild(const char *mode, QString *errors)
    {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(mode)});
        // Failure comes back as text in place of the output, such as "child failed: 2", which no
        // caller's comparison accepts. *errors is then left unset.
        if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            return QStringLiteral("child failed: %1").arg(child.exitCode());
        *errors = QString::fromUtf8(child.readAllStandardError());
        return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    }

    // Filled by bothFontsPresent and read by later tests. Qt Test runs the slots in the order of
    // declaration, so that test has to stay first.
    QString m_family;

private slots:
    void bothFontsPresent()
    {
        MessageCapture capture;
        setupDefaultFont();
        m_family = loadBrandFonts();
        QVERIFY(!m_family.isEmpty());
        QVERIFY(QFontDatabase().families().contains(m_family));
        QCOMPARE(capture.entries().size(), 1);
        QCOMPARE(capture.entries().first().type, QtInfoMsg);
        QCOMPARE(capture.entries().first().text, QStringLiteral("Load/set default font: \"%1\"").arg(m_family));
        QCOMPARE(QApplication::font().family(), m_family);
        QCOMPARE(QApplication::font().pointSize(), 11);
        QCOMPARE(QApplication::font().italic(), false);
    }

    void secondCallLoadsNothing()
    {
        // Font slots are reused once freed: if the second call registered a font, the probe
        // would land in another slot.
        const QString probe = QStringLiteral(":resources/VantoroSans-Bold.otf");
        // If the probe gets slot 2 and the second load registered a face, that face would take 2
        // and the next probe would get 3.
        const int freeSlot = QFontDatabase::addApplicationFont(probe);
        QVERIFY(freeSlot >= 0);
        QVERIFY(QFontDatabase::removeApplicationFont(freeSlot));

        MessageCapture capture;
        QCOMPARE(loadBrandFonts(), m_family);
        QVERIFY(capture.entries().isEmpty());

        const int nextSlot = QFontDatabase::addApplicationFont(probe);
        QCOMPARE(nextSlot, freeSlot);
        QFontDatabase::removeApplicationFont(nextSlot);
    }

    void loadFontMissingFile()
    {
        const QString path = QStringLiteral(":resources/NoSuchFont.otf");
        MessageCapture capture;
        QCOMPARE(loadFont(path), QString());
        QCOMPARE(capture.entries().size(), 1);
        QCOMPARE(capture.entries().first().type, QtWarningMsg);
        QCOMPARE(capture.entries().first().text, QStringLiteral("Unable to load font from  \"%1\"").arg(path));
    }

    void regularFontMissing()
    {
        QString errors;
        const QString result = runChild(withoutFonts, &errors);
        // Size and family depend on the machine's own default font, so only the first field is
        // compared.
        QVERIFY2(result.startsWith(QStringLiteral("unchanged=1 ")), qPrintable(result));
        QVERIFY2(errors.contains(QStringLiteral("Unable to load font from  \":resources/VantoroSans-Regular.otf\"")),
                 qPrintable(errors));
        QVERIFY(errors.contains(QStringLiteral("Unable to load/set the Vantoro font as default")));
        QVERIFY(!errors.contains(QStringLiteral("Load/set default font:")));
    }

    void boldFontMissing()
    {
        QString errors;
        // The family name must equal the one found with both faces present, so it may not depend
        // on the bold face.
        QCOMPARE(runChild(withoutBoldFont, &errors), QStringLiteral("unchanged=0 size=11 family=%1").arg(m_family));
        QCOMPARE(errors.count(QStringLiteral("Unable to load font from")), 1);
        QVERIFY2(errors.contains(QStringLiteral("Unable to load font from  \":resources/VantoroSans-Bold.otf\"")),
                 qPrintable(errors));
        QVERIFY(errors.contains(QStringLiteral("Load/set default font: \"%1\"").arg(m_family)));
        QVERIFY(!errors.contains(QStringLiteral("Unable to load/set")));
    }
};

int main(int argc, char **argv)
{
    // Tested before any application object exists, because fontChildMain makes its own and a
    // process may hold only one.
    if (argc > 1 && qstrcmp(argv[1], withoutFonts) == 0)
        return fontChildMain(argc, argv, false);
    if (argc > 1 && qstrcmp(argv[1], withoutBoldFont) == 0)
        return fontChildMain(argc, argv, true);
    QApplication app(argc, argv);
    TestFonts test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fonts.moc"
