/*
 * Checks the working folder and the files put into it: making and marking the folder, extracting
 * the carried firmware and tool, repairing the tool, and clearing folders left by earlier runs.
 * Most tests share the global tempDir, which initTestCase creates before any other test runs;
 * tests that use it remove the files they leave there, so the next one starts fresh. Tests that
 * need a damaged or foreign folder build their own QTemporaryDir. For the case where no folder can
 * be made, the program starts itself again as a child with a special argument.
 */
#include "base/workfiles.h"
#include "support/messagecapture.h"

#include <QtTest>

#include <cstdio>
#include <sys/stat.h>

namespace {

// The working folder these tests make, as start-up makes the program's.
WorkingDirectory tempDir;

// Passed to a second run of this same program; main compares it with the first argument.
const char extractWithoutTempDir[] = "--extract-without-temp-dir";

// Reads a file carried inside the program. A missing resource gives empty bytes, the same as an
// empty file, so a caller that must tell them apart has to check for emptiness as well.
QByteArray resourceBytes(const QString &name)
{
    QFile file(QStringLiteral(":resources/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Gives the whole content, or empty bytes when the file cannot be opened; a missing file and an
// empty one look alike here.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Creates the file or replaces its content, and counts a short write as failure. The QFile closes
// on return, so the data can be read by path right afterwards.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Child mode: the system temp folder is unusable, so tempDir could not be made.
int extractWithoutTempDirMain()
{
    // The failure is not fatal: the calls below must cope with a folder that was never made and
    // report false.
    const bool created = tempDir.create();
    // Results go to standard output in a fixed form that extractionWithoutTempDir compares word
    // for word; log messages go to standard error and are checked apart.
    std::printf("created=%d ", created ? 1 : 0);
    const bool strict = extractResources(tempDir, {firmware_dfu, firmware_bin, dfu_util_exe}, true);
    const bool nonStrict = extractResources(tempDir, {firmware_bin}, false);
    std::printf("valid=%d strict=%d nonstrict=%d\n", tempDir.isValid() ? 1 : 0, strict ? 1 : 0, nonStrict ? 1 : 0);
    return 0;
}
} // namespace

class TestWorkDir : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Building the global object makes no folder; only create() does. QtTest runs initTestCase
        // first and skips the other tests if it fails, so they can rely on a valid tempDir.
        QVERIFY(!tempDir.isValid());
        QCOMPARE(tempDir.path(), QString());
        QVERIFY(tempDir.create());
    }

    void workingDirectory()
    {
        QVERIFY(tempDir.isValid());
        const QFileInfo info(tempDir.path());
        QVERIFY(info.isDir());
        // In Qt's permission bits 0x0070 stands for the group and 0x0007 for others. None may be
        // set, so only the owner can look into the folder.
        QCOMPARE(info.permissions() & 0x0077, QFile::Permissions());
        // Marked as this process's own, so that a later start can tell it from a leftover.
        QCOMPARE(fileBytes(tempDir.path() + QLatin1Char('/') + WorkingDirectory::ownerFileName),
                 QByteArray::number(QCoreApplication::applicationPid()));
        // The name is a fixed prefix and exactly six characters; removeStale depends on the same
        // pattern to recognise such folders.
        QVERIFY2(QRegularExpression(QStringLiteral("^upgrade_[^/]{6}$")).match(info.fileName()).hasMatch(),
                 qPrintable(info.fileName()));
        // Both sides are resolved first, because the system temp folder may itself be reached
        // through a symbolic link.
        QCOMPARE(QFileInfo(info.absolutePath()).canonicalFilePath(), QFileInfo(QDir::tempPath()).canonicalFilePath());
    }

    void creationFails_data()
    {
        QTest::addColumn<QString>("root");
        QTest::newRow("missing folder") << QStringLiteral("/nonexistent-folder-of-the-test/tmp");
        // /dev/null is a device and not a folder, so nothing can be made beneath it, whatever
        // rights the user has.
        QTest::newRow("unnamed folder") << QStringLiteral("/dev/null/cannot-exist");
    }

    // A folder that cannot be made is an error, never a folder somewhere else.
    void creationFails()
    {
        QFETCH(QString, root);
        WorkingDirectory directory;
        QVERIFY(!directory.create(root));
        QVERIFY(!directory.isValid());
        QCOMPARE(directory.path(), QString());
        QVERIFY(!directory.errorString().isEmpty());
    }

    void namesAndPaths()
    {
        // The six comparisons below name six different keys, so together with this count they
        // cover the whole table.
        QCOMPARE(fileNames.size(), 6);
        QCOMPARE(fileNames.value(dfu_util_exe), dfuUtilExeName);
        QCOMPARE(fileNames.value(firmware_dfu), QStringLiteral("firmware.dfu"));
        QCOMPARE(fileNames.value(firmware_bin), QStringLiteral("firmware.bin"));
        QCOMPARE(fileNames.value(uploaded_FW_bin), QStringLiteral("uploaded_FW.bin"));
        QCOMPARE(fileNames.value(uploaded_FW_info_bin), QStringLiteral("uploaded_FW_info.bin"));
        QCOMPARE(fileNames.value(uploaded_OTP_bin), QStringLiteral("uploaded_OTP.bin"));
#ifdef Q_OS_WIN
        QCOMPARE(dfuUtilExeName, QStringLiteral("dfu-util.exe"));
#else
        QCOMPARE(dfuUtilExeName, QStringLiteral("dfu-util"));
#endif
        QCOMPARE(toolPath(tempDir.path()), tempDir.path() + QStringLiteral("/") + dfuUtilExeName);
        QCOMPARE(workFilePath(tempDir.path(), firmwareBinName), tempDir.path() + QStringLiteral("/firmware.bin"));
        // The tool is carried under the same name that toolPath(tempDir.path()) uses.
        QVERIFY(QFile::exists(QStringLiteral(":resources/") + dfuUtilExeName));
    }

    void extraction_data()
    {
        QTest::addColumn<bool>("alreadyThere");
        QTest::addColumn<bool>("strict");
        QTest::addColumn<bool>("expected");

        QTest::newRow("fresh, strict") << false << true << true;
        QTest::newRow("fresh, non-strict") << false << false << true;
        QTest::newRow("existing file, strict") << true << true << false;
        QTest::newRow("existing file, non-strict") << true << false << true;
    }

    void extraction()
    {
        QFETCH(bool, alreadyThere);
        QFETCH(bool, strict);
        QFETCH(bool, expected);

        const QString firmwarePath = workFilePath(tempDir.path(), firmwareBinName);
        const QString toolFile = workFilePath(tempDir.path(), dfuUtilExeName);
        // Removes what an earlier row or test may have left, so that alreadyThere alone decides
        // whether the firmware file exists.
        removeFile(firmwarePath);
        removeFile(toolFile);
        const QByteArray oldContent("older firmware left behind");
        if (alreadyThere)
            QVERIFY(writeFile(firmwarePath, oldContent));

        MessageCapture capture;
        // An existing file counts as failure only when strict is set. In the row "existing file,
        // strict" the result is false although the tool, second in the list, is still extracted.
        QCOMPARE(extractResources(tempDir, {firmware_bin, dfu_util_exe}, strict), expected);

        // Never overwritten; the next file is still copied.
        QCOMPARE(fileBytes(firmwarePath), alreadyThere ? oldContent : resourceBytes(firmwareBinName));
        QCOMPARE(fileBytes(toolFile), resourceBytes(dfuUtilExeName));
        // fileBytes and resourceBytes both give empty bytes on failure, so without this check two
        // failed reads would compare as equal.
        QVERIFY(!fileBytes(toolFile).isEmpty());

        if (alreadyThere) {
            QVERIFY(capture.contains(QtInfoMsg, QStringLiteral("Failed to extract  \"firmware.bin\"")));
        } else {
            QVERIFY(capture.contains(QtDebugMsg, QStringLiteral("Extracted  \"firmware.bin\"")));
        }
        QVERIFY(capture.contains(QtDebugMsg, QStringLiteral("Extracted  \"%1\"").arg(dfuUtilExeName)));
        // One message for each of the two files, and no others.
        QCOMPARE(capture.entries().size(), 2);

        removeFile(firmwarePath);
        removeFile(toolFile);
    }

    void extractionWithoutTempDir()
    {
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        // A plain file as the system temp folder: no directory can be made in it, not even
        // by root.
        const QString notAFolder = scratch.path() + QStringLiteral("/not-a-folder");
        QVERIFY(writeFile(notAFolder, "x"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // On Unix, Qt takes the temp folder from TMPDIR, so the child's QDir::tempPath() names a
        // plain file.
        env.insert(QStringLiteral("TMPDIR"), notAFolder);
        QProcess child;
        child.setProcessEnvironment(env);
        // The child is this very executable; the argument makes main take the child branch instead
        // of running the tests.
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(extractWithoutTempDir)});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);

        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(),
                 QStringLiteral("created=0 valid=0 strict=0 nonstrict=0"));
        const QString errors = QString::fromUtf8(child.readAllStandardError());
        // The child makes one create call and two extractions, and the error must appear exactly
        // twice among them.
        QCOMPARE(errors.count(QStringLiteral("Failed to create temporary directory: \"")), 2);
        QVERIFY(!errors.contains(QStringLiteral("Extracted")));
        // The file that took the folder's place must not have been replaced by a real folder.
        QVERIFY(QFileInfo(notAFolder).isFile());
    }

    void restoreCarriedTool_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("deleted") << "deleted";
        QTest::newRow("not executable") << "not executable";
        QTest::newRow("replaced by other content") << "replaced";
    }

    // A tool deleted or broken while the program runs is put back from the program itself.
    void restoreCarriedTool()
    {
        QFETCH(QString, damage);
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString path = scratch.path() + QLatin1Char('/') + dfuUtilExeName;
        // Sets up the damage: right bytes without execute permission, or foreign bytes. For
        // "deleted" neither branch applies and the path simply does not exist.
        if (damage == QLatin1String("not executable"))
            QVERIFY(writeFile(path, resourceBytes(dfuUtilExeName)));
        else if (damage == QLatin1String("replaced"))
            QVERIFY(writeFile(path, "#!/bin/sh\necho foreign\n"));

        MessageCapture capture;
        // The leading :: is needed because this test method has the same name and would hide the
        // function under test.
        QVERIFY(::restoreCarriedTool(path));
        QCOMPARE(fileBytes(path), resourceBytes(dfuUtilExeName));
        // 0x0100, 0x0010 and 0x0001 are the execute bits for user, group and others; all three
        // must be set.
        QCOMPARE(int(QFile::permissions(path)) & 0x0111, 0x0111);
    }

    void removeStale_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("owner"); // "dead", "alive", "none" or "garbage"
        QTest::addColumn<QString>("kind");  // "folder", "link" or "file"
        QTest::addColumn<bool>("removed");

        QTest::newRow("left by a run that is gone") << "upgrade_Ab3xYz"
                                                    << "dead"
                                                    << "folder" << true;
        QTest::newRow("in use by a running program") << "upgrade_Ab3xYz"
                                                     << "alive"
                                                     << "folder" << false;
        QTest::newRow("this program's own") << "upgrade_Ab3xYz"
                                            << "self"
                                            << "folder" << false;
        QTest::newRow("not marked: someone else's") << "upgrade_Ab3xYz"
                                                    << "none"
                                                    << "folder" << false;
        QTest::newRow("unreadable mark") << "upgrade_Ab3xYz"
                                         << "garbage"
                                         << "folder" << false;
        // Seven characters follow the underscore instead of six, so the name does not fit the
        // pattern even though the mark names a dead process.
        QTest::newRow("other name") << "upgrade_Ab3xYz9"
                                    << "dead"
                                    << "folder" << false;
        QTest::newRow("link to a marked folder") << "upgrade_Ab3xYz"
                                                 << "dead"
                                                 << "link" << false;
        // Opening a FIFO to read would wait for a writer forever: it is never opened.
        QTest::newRow("FIFO as the mark") << "upgrade_Ab3xYz"
                                          << "fifo"
                                          << "folder" << false;
    }

    // Folders that killed runs left behind are removed at the next start, and nothing else.
    void removeStale()
    {
        QFETCH(QString, name);
        QFETCH(QString, owner);
        QFETCH(QString, kind);
        QFETCH(bool, removed);

        QTemporaryDir root;
        QVERIFY(root.isValid());
        QTemporaryDir target;
        QVERIFY(target.isValid());
        // For a link, the work files and the mark lie in target, outside root, and root holds just
        // the link. Following it would delete a folder elsewhere.
        const QString folder = kind == QLatin1String("link") ? target.path() : root.filePath(name);
        if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(target.path(), root.filePath(name)));
        else
            QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(folder + QStringLiteral("/firmware.bin"), "work file"));

        QByteArray mark;
        if (owner == QLatin1String("dead")) {
            // A process that has ended: its id is free.
            QProcess gone;
            // The shell prints its own process id and ends. Once waitForFinished has returned the
            // process is gone, so the id belongs to no running program unless the system hands it
            // out again.
            gone.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo $$")});
            QVERIFY(gone.waitForFinished(30000));
            mark = gone.readAllStandardOutput().trimmed();
            // Guards the set-up: empty or unreadable output converts to 0 and would not stand for
            // a dead process.
            QVERIFY(mark.toLongLong() > 1);
        } else if (owner == QLatin1String("alive")) {
            // Process 1 runs for as long as the system does, so this mark names a living owner
            // that is not this program.
            mark = "1";
        } else if (owner == QLatin1String("self")) {
            mark = QByteArray::number(QCoreApplication::applicationPid());
        } else if (owner == QLatin1String("garbage")) {
            mark = "not a number";
        }
        const QString markPath = folder + QLatin1Char('/') + WorkingDirectory::ownerFileName;
        // writeFile is not used for the FIFO, since opening one to write can block until there is
        // a reader.
        if (owner == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(markPath).constData(), 0600), 0);
        else if (owner != QLatin1String("none"))
            QVERIFY(writeFile(markPath, mark));

        MessageCapture capture;
        // The return value counts removed folders. Root holds one entry, so it is 1 or 0 and must
        // agree with both the disk and the log.
        QCOMPARE(WorkingDirectory::removeStale(root.path()), removed ? 1 : 0);
        QCOMPARE(QFileInfo::exists(folder), !removed);
        QCOMPARE(capture.count(QStringLiteral("Removed the working folder of an earlier run")), removed ? 1 : 0);
        // The target's content must survive, not merely the folder itself.
        if (kind == QLatin1String("link"))
            QVERIFY(QFileInfo::exists(target.path() + QStringLiteral("/firmware.bin")));
    }

    void makeExecutableOnMissingFile()
    {
        const QString path = workFilePath(tempDir.path(), QStringLiteral("no-such-tool"));
        MessageCapture capture;
        QVERIFY(!makeExecutable(path));
        QCOMPARE(capture.entries().size(), 1);
        QCOMPARE(capture.entries().first().type, QtWarningMsg);
        QCOMPARE(capture.entries().first().text,
                 QStringLiteral("Failed to mark file (doesn't exist) as executable: \"%1\"").arg(path));
        // Marking a missing path must not create a file there.
        QVERIFY(!QFileInfo::exists(path));
    }

    void makeExecutableAddsExecuteBits()
    {
        const QString path = workFilePath(tempDir.path(), QStringLiteral("tool-to-mark"));
        QVERIFY(writeFile(path, "#!/bin/sh\n"));
        // Starts from read and write for the owner alone, so execute bits found later can only
        // come from makeExecutable.
        QVERIFY(QFile::setPermissions(
            path, QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        MessageCapture capture;
        QVERIFY(makeExecutable(path));
        QCOMPARE(capture.messages(),
                 QStringList{QStringLiteral("Changing file permissions to make it executable: \"%1\"").arg(path)});
        const QFileDevice::Permissions permissions = QFile::permissions(path);
        QCOMPARE(int(permissions) & 0x0111, 0x0111);
        // The execute bits are added to the old permissions; reading must still be allowed.
        QVERIFY(permissions & QFileDevice::ReadUser);
        removeFile(path);
    }

    void readText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");

        // Line ends come back exactly as stored: "\r\n" is not turned into "\n".
        QTest::newRow("plain text") << QByteArray("{\r\n  \"a\": 1\r\n}\n") << QStringLiteral("{\r\n  \"a\": 1\r\n}\n");
        // The size is given because QByteArray would otherwise stop at the NUL itself and the row
        // would test nothing. All 7 bytes reach the file, and reading returns the 3 before the
        // NUL.
        QTest::newRow("stops at NUL") << QByteArray("abc\0def", 7) << QStringLiteral("abc");
        QTest::newRow("NUL first") << QByteArray("\0abc", 4) << QString();
        // Split before the "e", which is a hex digit and would otherwise become part of the escape
        // \x9f.
        QTest::newRow("UTF-8") << QByteArray("Gr\xc3\xbc\xc3\x9f"
                                             "e")
                               << QString::fromUtf8("Grüße");
        QTest::newRow("empty file") << QByteArray() << QString();
    }

    void readText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        const QString path = workFilePath(tempDir.path(), QStringLiteral("text.txt"));
        removeFile(path);
        QVERIFY(writeFile(path, bytes));
        QCOMPARE(readTextFile(path), expected);
        removeFile(path);
    }

    void readTextMissingFileThrows()
    {
        const QString path = workFilePath(tempDir.path(), QStringLiteral("no-such-file.json"));
        QString reason;
        try {
            readTextFile(path);
            // Reached only if readTextFile returned normally; it ends the test as failed.
            QFAIL("no exception");
        } catch (const QString &e) {
            // The exception is a plain QString, so a handler for std::exception would not catch
            // it.
            reason = e;
        }
        QCOMPARE(reason, QStringLiteral("Couldn't open file: %1").arg(path));
    }

    void removeFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("existsAfter");

        QTest::newRow("regular file") << "file" << false;
        // A directory is left alone; only the other kinds are removed.
        QTest::newRow("directory") << "directory" << true;
        QTest::newRow("missing path") << "missing" << false;
        QTest::newRow("link to a file") << "link" << false;
        QTest::newRow("dangling link") << "dangling" << false;
        QTest::newRow("FIFO") << "fifo" << false;
    }

    void removeFiles()
    {
        QFETCH(QString, kind);
        QFETCH(bool, existsAfter);
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString path = scratch.path() + QStringLiteral("/target");
        if (kind == QLatin1String("file"))
            QVERIFY(writeFile(path, "x"));
        else if (kind == QLatin1String("directory"))
            QVERIFY(QDir(scratch.path()).mkdir(QStringLiteral("target")));
        const QString linked = scratch.path() + QStringLiteral("/linked");
        if (kind == QLatin1String("link") || kind == QLatin1String("dangling")) {
            // The link's target is written for "link" only; for "dangling" the link is made all
            // the same and points to nothing.
            if (kind == QLatin1String("link"))
                QVERIFY(writeFile(linked, "kept"));
            QVERIFY(QFile::link(linked, path));
        } else if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }

        removeFile(path);
        // exists() follows links and says false for a dangling one, so isSymLink() is asked too;
        // otherwise a link left behind would pass as removed.
        QCOMPARE(QFileInfo::exists(path) || QFileInfo(path).isSymLink(), existsAfter);
        if (kind == QLatin1String("directory"))
            QVERIFY(QFileInfo(path).isDir());
        // What a link pointed to is never touched.
        if (kind == QLatin1String("link"))
            QCOMPARE(fileBytes(linked), QByteArray("kept"));
    }

    void removeCharacter_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QChar>("character");
        QTest::addColumn<QString>("expected");

        QTest::newRow("carriage returns") << "dfu-util 0.9\r\n\r\nCopyright\r\n"
                                          << QChar('\r') << "dfu-util 0.9\n\nCopyright\n";
        // Both "a" are dropped and the capitals stay: "aAbaA" becomes "AbA".
        QTest::newRow("case-sensitive") << "aAbaA" << QChar('a') << "AbA";
        QTest::newRow("absent") << "abc" << QChar('x') << "abc";
        QTest::newRow("only that character") << "\r\r" << QChar('\r') << "";
        QTest::newRow("empty") << "" << QChar('\r') << "";
    }

    void removeCharacter()
    {
        QFETCH(QString, input);
        QFETCH(QChar, character);
        QFETCH(QString, expected);
        QString s = input;
        // removeChar changes the string it is given and returns the result as well; this line
        // checks the returned text and the next one the changed argument.
        QCOMPARE(removeChar(s, character), expected);
        QCOMPARE(s, expected);
    }
};

// Written by hand instead of using a QTEST macro, because the child mode has to be recognised
// before QtTest reads the arguments and rejects one it does not know.
int main(int argc, char **argv)
{
    // argc is checked first, so argv[1] is read only when it exists. The child returns here
    // without creating an application object.
    if (argc > 1 && qstrcmp(argv[1], extractWithoutTempDir) == 0)
        return extractWithoutTempDirMain();
    // Must exist before the tests run: extractionWithoutTempDir asks it for the path of this
    // executable.
    QApplication app(argc, argv);
    TestWorkDir test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_workfiles.moc"
