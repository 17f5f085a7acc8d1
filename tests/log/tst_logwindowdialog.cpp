/*
 * Drives the log dialog through its own widgets and checks what comes out: the text of the view,
 * the lines on standard error and the saved file. Most tests feed it with post(), which fixes the
 * time of each message so that whole texts can be compared. FakeChooser answers the question for a
 * file name and MessageBoxWatcher dismisses the warning box, as both would otherwise wait for a
 * user. Both are reached through pointers to themselves, so they must be alive during each save
 * they serve. Every test builds its own dialog.
 */
#include "log/logwindowdialog.h"
#include "stderrcapture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// A saved log's lines: the date once before the first one.
QByteArray dated(const QByteArray &lines)
{
    // Qt::ISODate gives the form 2026-03-04, plain ASCII, so Latin-1 loses nothing.
    return "Date: " + QDate::currentDate().toString(Qt::ISODate).toLatin1() + '\n' + lines;
}

// Answers the next modal message box (the save warning) and remembers what it showed.
class MessageBoxWatcher : public QObject
{
public:
    // Polls from construction on. A modal box runs its own event loop inside save(), and the
    // timer's slot is what can act there while the test itself is blocked.
    MessageBoxWatcher()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // No modal widget is open, or it is not a message box: look again at the next tick.
            if (!box)
                return;
            ++shown;
            // Everything is copied before the box is dismissed, because it may be gone by the time
            // the test compares.
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->standardButtons();
            parent = box->parentWidget();
            // Ends the box's event loop as its OK button would, so that save() can go on.
            box->done(QMessageBox::Ok);
        });
        m_timer.start(10);
    }

    // Stays 0 when no box came up, which is how a test shows that a save was silent.
    int shown = 0;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QWidget *parent = nullptr;

private:
    QTimer m_timer;
};

// Chooser standing in for the native save dialog.
struct FakeChooser
{
    // Read at each call, not when chooser() is made, so a test can change it between two saves.
    QString answer;
    int calls = 0;
    QWidget *parent = nullptr;
    QString caption;
    QString defaultPath;
    QString filter;

    // The returned function holds a pointer to this object: do not move or destroy the object
    // while the dialog may still call it.
    LogWindowDialog::FileChooser chooser()
    {
        return [this](QWidget *p, const QString &c, const QString &d, const QString &f) {
            ++calls;
            parent = p;
            caption = c;
            defaultPath = d;
            filter = f;
            return answer;
        };
    }
};

// Returns the whole content, or a marker text if the file cannot be opened.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    // Without the marker a missing file would equal an expected empty one, as in the "empty view"
    // row of saveWritesView.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

// Messages posted by the tests are written at this time.
const QTime written(12, 34, 56, 789);
// Must spell the time above in the form the view uses: twelve characters and a space.
const QString at = QStringLiteral("12:34:56.789 ");

// Adds one message with the fixed time. The capture keeps the dialog's copy of it on standard
// error out of the test's output, and ends with the call.
void post(LogWindowDialog &dialog, QtMsgType type, const QString &msg)
{
    StderrCapture quiet;
    dialog.outputMessageAt(written, type, QMessageLogContext(), msg);
}

} // namespace

class TestLogWindowDialog : public QObject
{
    Q_OBJECT

private slots:
    void construction();
    void messageLines_data();
    void messageLines();
    void messagesAreSeparateParagraphs();
    void markupIsShownAsWritten();
    void escapeIsIgnored();
    void closeAndHideButtonHide();
    void clearButtonEmptiesView();
    void saveAsksWithDefaults();
    void defaultFileName_data();
    void defaultFileName();
    void saveWritesView_data();
    void saveWritesView();
    void saveAfterClearKeepsOnlyLaterMessages();
    void cancelledChoiceWritesNothing();
    void unwritableFileWarnsAndKeepsView();
    void unwritableFileNameIsShownAsText();
    void savedFileIsHeaded();
    void viewUsesFixedWidthFont();
    void closingTheMainWindowEndsTheProgram();
};

// Pins the look and the structure: the view on top, below it a row with the buttons pushed to the
// right.
void TestLogWindowDialog::construction()
{
    LogWindowDialog dialog(nullptr);
    QVERIFY(!dialog.isVisible());
    QVERIFY(!dialog.isModal());
    QVERIFY(dialog.windowTitle().isEmpty());
    QCOMPARE(dialog.size(), QSize(600, 400));
    QCOMPARE(dialog.metaObject()->className(), "LogWindowDialog");
    QVERIFY(dialog.textBrowser->isReadOnly());
    QVERIFY(dialog.text().isEmpty());

    auto *vLayout = qobject_cast<QVBoxLayout *>(dialog.layout());
    // The casts give null for another kind of layout; the check stops the test before the pointer
    // is used.
    QVERIFY(vLayout);
    QCOMPARE(vLayout->count(), 2);
    QCOMPARE(vLayout->itemAt(0)->widget(), dialog.textBrowser);
    auto *hLayout = qobject_cast<QHBoxLayout *>(vLayout->itemAt(1)->layout());
    QVERIFY(hLayout);
    QCOMPARE(hLayout->contentsMargins(), QMargins(0, 0, 0, 0));
    QCOMPARE(hLayout->count(), 4);
    QVERIFY(hLayout->itemAt(0)->spacerItem());
    // Only the spacer's stretch is checked: it takes the free width, so the buttons stay at the
    // right edge.
    QCOMPARE(hLayout->stretch(0), 10);
    QCOMPARE(hLayout->itemAt(1)->widget(), dialog.clearButton);
    QCOMPARE(hLayout->itemAt(2)->widget(), dialog.saveButton);
    QCOMPARE(hLayout->itemAt(3)->widget(), dialog.hideButton);
    QCOMPARE(dialog.clearButton->text(), QStringLiteral("clear"));
    QCOMPARE(dialog.saveButton->text(), QStringLiteral("save output"));
    QCOMPARE(dialog.hideButton->text(), QStringLiteral("hide log"));
    // The casts give the list one element type. Being children, the widgets are deleted with the
    // dialog.
    for (QWidget *child : {static_cast<QWidget *>(dialog.textBrowser), static_cast<QWidget *>(dialog.clearButton),
                           static_cast<QWidget *>(dialog.saveButton), static_cast<QWidget *>(dialog.hideButton)})
        QCOMPARE(child->parentWidget(), &dialog);
}

// Two outputs of one message: the view has no prefix for info and writes CRITICAL in capitals,
// while standard error names each type and adds the source location if there is one. A null view
// means that nothing may be shown.
void TestLogWindowDialog::messageLines_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("msg");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("line");
    QTest::addColumn<QByteArray>("function");
    QTest::addColumn<QString>("view");
    QTest::addColumn<QByteArray>("err");

    // The program's own messages carry no location (null file and function, line 0): their
    // lines end with the message, no empty "((null):0, (null))".
    const QByteArray none;
    QTest::newRow("debug") << int(QtDebugMsg) << "reading OTP" << none << 0 << none << "Debug: reading OTP"
                           << QByteArray("Debug: reading OTP\n");
    QTest::newRow("warning") << int(QtWarningMsg) << "tool failed" << none << 0 << none << "Warning: tool failed"
                             << QByteArray("Warning: tool failed\n");
    QTest::newRow("critical") << int(QtCriticalMsg) << "bad" << none << 0 << none << "CRITICAL: bad"
                              << QByteArray("Critical: bad\n");
    QTest::newRow("info") << int(QtInfoMsg) << "\"Started\" 2" << none << 0 << none << "\"Started\" 2"
                          << QByteArray("Info: \"Started\" 2\n");
    // The location goes to standard error only; the view's line stays "Debug: x".
    QTest::newRow("debug with location") << int(QtDebugMsg) << "x" << QByteArray("main.cpp") << 42
                                         << QByteArray("int main()") << "Debug: x"
                                         << QByteArray("Debug: x (main.cpp:42, int main())\n");
    // A file name alone is enough for the location; the missing function is written as (null).
    QTest::newRow("info with file only") << int(QtInfoMsg) << "y" << QByteArray("a.cpp") << 7 << none << "y"
                                         << QByteArray("Info: y (a.cpp:7, (null))\n");
    // Fails if the text is ever used as a format: printf would consume %s, and QString::arg would
    // replace %1.
    QTest::newRow("percent signs pass through") << int(QtWarningMsg) << "100% %s %1" << none << 0 << none
                                                << "Warning: 100% %s %1" << QByteArray("Warning: 100% %s %1\n");
    // Escapes keep the row independent of the source file's encoding. The expected bytes use the
    // same local conversion, so the row does not assume UTF-8.
    const QString umlaut = QStringLiteral("Gr\u00fc\u00dfe");
    QTest::newRow("local 8-bit") << int(QtDebugMsg) << umlaut << none << 0 << none << QStringLiteral("Debug: ") + umlaut
                                 << QByteArray("Debug: " + umlaut.toLocal8Bit() + "\n");
    // 9 is no value of QtMsgType: neither output may get a line.
    QTest::newRow("unknown type") << 9 << "ignored" << none << 0 << none << QString() << QByteArray();
}

void TestLogWindowDialog::messageLines()
{
    QFETCH(int, type);
    QFETCH(QString, msg);
    QFETCH(QByteArray, file);
    QFETCH(int, line);
    QFETCH(QByteArray, function);
    QFETCH(QString, view);
    QFETCH(QByteArray, err);

    LogWindowDialog dialog(nullptr);
    // constData() of a null array points to an empty string, so null is passed on explicitly. The
    // context stores only the pointers; both arrays must live until the call is over.
    const QMessageLogContext context(file.isNull() ? nullptr : file.constData(), line,
                                     function.isNull() ? nullptr : function.constData(), "default");
    StderrCapture capture;
    // The clock is read on both sides of the call, as outputMessage takes the time itself.
    const QTime before = QTime::currentTime();
    dialog.outputMessage(QtMsgType(type), context, msg);
    const QTime after = QTime::currentTime();
    // Hides the constant of the same name: here it is the captured error output. take() also puts
    // standard error back before the checks.
    const QByteArray written = capture.take();

    // The view's line starts with the time it was written.
    const QString shown = dialog.text();
    if (view.isNull()) {
        QVERIFY(shown.isEmpty());
    } else {
        // "12:34:56.789" is 12 characters long, so mid(12) below starts with the separating space.
        const QTime stamp = QTime::fromString(shown.left(12), QStringLiteral("HH:mm:ss.zzz"));
        QVERIFY2(stamp.isValid(), qPrintable(shown));
        // Between the two readings of the clock, also across midnight.
        const bool within = before <= after ? before <= stamp && stamp <= after : stamp >= before || stamp <= after;
        // Example across midnight: with readings of 23:59:59.999 and 00:00:00.002, a stamp of
        // 00:00:00.001 passes and one of 12:00 fails.
        QVERIFY2(within, qPrintable(shown));
        QCOMPARE(shown.mid(12), QLatin1Char(' ') + view);
    }
    QCOMPARE(written, err);
    // viewLine gives the same text without the time.
    QCOMPARE(LogWindowDialog::viewLine(QtMsgType(type), msg), view);
}

void TestLogWindowDialog::messagesAreSeparateParagraphs()
{
    LogWindowDialog dialog(nullptr);
    post(dialog, QtDebugMsg, "one");
    post(dialog, QtInfoMsg, "two");
    post(dialog, QtWarningMsg, "three");
    // One block for each message; text() joins them with line breaks and adds none at the end.
    QCOMPARE(dialog.log()->blockCount(), 3);
    QCOMPARE(dialog.text(), at + "Debug: one\n" + at + "two\n" + at + "Warning: three");
}

// Passes only if the text goes in as plain text. Read as HTML, the tags would vanish, &amp; would
// become & and <br> a line break. Info and debug are both tried, as one has a prefix and the other
// none.
void TestLogWindowDialog::markupIsShownAsWritten()
{
    LogWindowDialog dialog(nullptr);
    const QString msg = QStringLiteral("<b>bold</b> &amp; <br> name=\"@OTP <x>\"");
    post(dialog, QtInfoMsg, msg);
    post(dialog, QtDebugMsg, msg);
    QCOMPARE(dialog.text(), at + msg + QStringLiteral("\n") + at + QStringLiteral("Debug: ") + msg);
}

// QDialog by default answers Escape with reject(), which would hide the log. The key is tried in
// three ways.
void TestLogWindowDialog::escapeIsIgnored()
{
    LogWindowDialog dialog(nullptr);
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // Sent by hand, because keyClick does not show whether the event was accepted.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &escape);
    QVERIFY(!escape.isAccepted());
    QTest::keyClick(&dialog, Qt::Key_Escape);
    // A key press that a widget does not accept goes on to its parent, so Escape typed in the view
    // can reach the dialog as well.
    QTest::keyClick(dialog.textBrowser, Qt::Key_Escape);

    QVERIFY(dialog.isVisible());
    QCOMPARE(rejected.count(), 0);
}

// Closing and the button merely hide the dialog, so it can be shown again with its text.
void TestLogWindowDialog::closeAndHideButtonHide()
{
    LogWindowDialog dialog(nullptr);
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    QSignalSpy finished(&dialog, &QDialog::finished);

    dialog.show();
    QVERIFY(dialog.close());
    QVERIFY(!dialog.isVisible());

    dialog.show();
    QVERIFY(dialog.isVisible());
    dialog.hideButton->click();
    QVERIFY(!dialog.isVisible());

    // By default QDialog turns a close into reject(), which emits both signals; neither way of
    // hiding may do so.
    QCOMPARE(rejected.count(), 0);
    QCOMPARE(finished.count(), 0);
}

// Uses two messages, so removing just one line would not pass.
void TestLogWindowDialog::clearButtonEmptiesView()
{
    LogWindowDialog dialog(nullptr);
    post(dialog, QtDebugMsg, "a");
    post(dialog, QtDebugMsg, "b");
    QVERIFY(!dialog.text().isEmpty());
    dialog.clearButton->click();
    QVERIFY(dialog.text().isEmpty());
}

// The fake's answer stays empty, so both clicks ask for a name but write nothing into the home
// folder.
void TestLogWindowDialog::saveAsksWithDefaults()
{
    LogWindowDialog dialog(nullptr);
    FakeChooser fake;
    dialog.setFileChooser(fake.chooser());
    dialog.saveButton->click();

    QCOMPARE(fake.calls, 1);
    QCOMPARE(fake.parent, &dialog);
    QCOMPARE(fake.caption, QStringLiteral("Save Log Output"));
    // The program, the date and time, and the serial (none seen here).
    const QString name = QFileInfo(fake.defaultPath).fileName();
    QCOMPARE(QFileInfo(fake.defaultPath).absolutePath(), QDir::homePath());
    // The real clock is used here, so only the shape of the name is checked; defaultFileName
    // compares whole names at a given time.
    QVERIFY2(QRegularExpression(QStringLiteral("^vantoro-fw-upgrade-log_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d_"
                                               "no-device\\.txt$"))
                 .match(name)
                 .hasMatch(),
             qPrintable(name));

    // With a device seen, its serial.
    dialog.setSerialSource([] { return QStringLiteral("3574364C3034"); });
    // The serial source was set after the first save and still takes effect: the name is put
    // together anew at each save.
    dialog.saveButton->click();
    QVERIFY2(fake.defaultPath.endsWith(QStringLiteral("_3574364C3034.txt")), qPrintable(fake.defaultPath));
    QCOMPARE(fake.filter, QStringLiteral("Text Files (*.txt);;All Files (*)"));
}

void TestLogWindowDialog::defaultFileName_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("expected");
    QTest::newRow("serial") << "3574364C3034"
                            << "vantoro-fw-upgrade-log_2026-03-04_05-06-07_3574364C3034.txt";
    QTest::newRow("none") << ""
                          << "vantoro-fw-upgrade-log_2026-03-04_05-06-07_no-device.txt";
    // Dots, slashes and the quote are dropped and the letters stay, so the serial cannot lead into
    // another folder.
    QTest::newRow("path and quote left out") << "../a\"b/c"
                                             << "vantoro-fw-upgrade-log_2026-03-04_05-06-07_abc.txt";
    // Nothing is left after dropping, which gives the same name as an empty serial.
    QTest::newRow("nothing usable") << "/../"
                                    << "vantoro-fw-upgrade-log_2026-03-04_05-06-07_no-device.txt";
    // 100 characters are cut to 40.
    QTest::newRow("long, cut") << QString(100, 'A')
                               << "vantoro-fw-upgrade-log_2026-03-04_05-06-07_" + QString(40, 'A') + ".txt";
}

// The name a save proposes is a plain file name, whatever the device's serial holds.
void TestLogWindowDialog::defaultFileName()
{
    QFETCH(QString, serial);
    QFETCH(QString, expected);
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
    QCOMPARE(LogWindowDialog::defaultFileName(when, serial), expected);
}

// The expected bytes leave out the date line, which the test adds. A null "existing" means that
// the file is not there before the save.
void TestLogWindowDialog::saveWritesView_data()
{
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QByteArray>("existing");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray noFile;
    // An empty view gives an empty file, without even the date.
    QTest::newRow("empty view") << QStringList() << noFile << QByteArray("");
    QTest::newRow("empty view over a file") << QStringList() << QByteArray("old content\n") << QByteArray("");
    QTest::newRow("messages") << QStringList{"first", "second", "third"} << noFile
                              << QByteArray("12:34:56.789 Debug: first\n12:34:56.789 Debug: second\n"
                                            "12:34:56.789 Debug: third");
    // The old file is longer than the new text: any part of it left over would show at the end.
    QTest::newRow("messages over a longer file")
        << QStringList{"short"} << QByteArray(200, 'x') << QByteArray("12:34:56.789 Debug: short");
    // The empty message keeps a line of its own, with the space after the colon.
    QTest::newRow("empty message inside")
        << QStringList{"a", "", "b"} << noFile
        << QByteArray("12:34:56.789 Debug: a\n12:34:56.789 Debug: \n12:34:56.789 Debug: b");
}

void TestLogWindowDialog::saveWritesView()
{
    QFETCH(QStringList, messages);
    QFETCH(QByteArray, existing);
    QFETCH(QByteArray, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("saved.txt");
    // The block closes the file, and so flushes it, before the dialog writes to the same path.
    if (!existing.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(existing);
    }

    LogWindowDialog dialog(nullptr);
    for (const QString &msg : messages)
        post(dialog, QtDebugMsg, msg);
    FakeChooser fake;
    fake.answer = path;
    dialog.setFileChooser(fake.chooser());
    dialog.save();

    // The date once, before the first line.
    if (!expected.isEmpty())
        expected.prepend("Date: " + QDate::currentDate().toString(Qt::ISODate).toLatin1() + '\n');
    QCOMPARE(readAll(path), expected);
    // The file is exactly savedText() in the local 8-bit encoding.
    QCOMPARE(readAll(path), dialog.savedText().toLocal8Bit());
}

// A save takes what the view holds now, not all that was ever logged. The date line still comes
// first after a clear.
void TestLogWindowDialog::saveAfterClearKeepsOnlyLaterMessages()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LogWindowDialog dialog(nullptr);
    FakeChooser fake;
    fake.answer = dir.filePath("log.txt");
    dialog.setFileChooser(fake.chooser());

    post(dialog, QtDebugMsg, "before");
    post(dialog, QtWarningMsg, "before too");
    dialog.clearButton->click();
    post(dialog, QtInfoMsg, "after");
    post(dialog, QtCriticalMsg, "later");
    dialog.saveButton->click();

    QCOMPARE(readAll(fake.answer), dated("12:34:56.789 after\n12:34:56.789 CRITICAL: later"));
}

void TestLogWindowDialog::cancelledChoiceWritesNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LogWindowDialog dialog(nullptr);
    post(dialog, QtDebugMsg, "kept");
    FakeChooser fake; // answers with an empty name, as a cancelled dialog does
    dialog.setFileChooser(fake.chooser());
    MessageBoxWatcher boxes;

    // The working folder is moved to an empty one: a file written under a relative name would land
    // there and be found below.
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    dialog.save();
    // Put back before the checks, because a failing one leaves the function at once.
    QVERIFY(QDir::setCurrent(before));

    QCOMPARE(fake.calls, 1);
    QCOMPARE(boxes.shown, 0);
    QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    QCOMPARE(dialog.text(), at + QStringLiteral("Debug: kept"));
}

void TestLogWindowDialog::unwritableFileWarnsAndKeepsView()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The parent folders do not exist, so opening fails whatever rights the user has.
    const QString path = dir.filePath("missing/folder/log.txt");

    LogWindowDialog dialog(nullptr);
    post(dialog, QtDebugMsg, "precious");
    post(dialog, QtInfoMsg, "lines");
    FakeChooser fake;
    fake.answer = path;
    dialog.setFileChooser(fake.chooser());

    // Has to run before save(), which does not return while the box is open.
    MessageBoxWatcher boxes;
    dialog.save();

    QCOMPARE(boxes.shown, 1);
    QCOMPARE(boxes.title, QStringLiteral("Error"));
    // The box shows rich text. The next test covers a path that contains markup itself.
    QCOMPARE(boxes.text,
             QStringLiteral("<nobr>File '%1'<br/>cannot be opened for writing.<br/><br/>"
                            "The log output could <b>not</b> be saved!</nobr>")
                 .arg(path));
    QCOMPARE(boxes.icon, QMessageBox::Warning);
    QCOMPARE(boxes.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(boxes.parent, &dialog);
    QVERIFY(!QFile::exists(path));
    QCOMPARE(dialog.text(), at + QStringLiteral("Debug: precious\n") + at + QStringLiteral("lines"));

    // The text is still there for another try under a usable name.
    fake.answer = dir.filePath("log.txt");
    dialog.save();
    QCOMPARE(readAll(fake.answer), dated("12:34:56.789 Debug: precious\n12:34:56.789 lines"));
    // Still 1: the second save worked and showed no box.
    QCOMPARE(boxes.shown, 1);
}

// A file name is shown as written, never read as markup.
void TestLogWindowDialog::unwritableFileNameIsShownAsText()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The slash in </b> splits this into further folders. None exists, so the open fails and the
    // name appears in the box.
    const QString path = dir.filePath("<b>missing</b> & <img src=x>/log.txt");

    LogWindowDialog dialog(nullptr);
    FakeChooser fake;
    fake.answer = path;
    dialog.setFileChooser(fake.chooser());

    MessageBoxWatcher boxes;
    dialog.save();
    QCOMPARE(boxes.shown, 1);
    QVERIFY2(boxes.text.contains(QStringLiteral("File '%1'<br/>").arg(path.toHtmlEscaped())), qPrintable(boxes.text));
    // The escaped name was found above; these two make sure that it does not appear raw as well.
    QVERIFY(!boxes.text.contains(QLatin1String("<img")));
    QVERIFY(!boxes.text.contains(QLatin1String("<b>missing")));
}

// A saved log starts with what support needs (the program gives the lines), then the view.
void TestLogWindowDialog::savedFileIsHeaded()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LogWindowDialog dialog(nullptr);
    int asked = 0;
    // The counter goes into the header text, so the file shows which call produced it.
    dialog.setSaveHeader([&asked] {
        ++asked;
        return QStringLiteral("Vantoro Firmware Upgrade Tool 1.0\nDevice serial: %1\n----").arg(asked);
    });
    post(dialog, QtInfoMsg, "Status: Done");
    FakeChooser fake;
    fake.answer = dir.filePath("log.txt");
    dialog.setFileChooser(fake.chooser());
    dialog.save();
    // The header comes without a final line break and the dialog adds one. Then follow the date
    // line and the view.
    QCOMPARE(readAll(fake.answer),
             QByteArray("Vantoro Firmware Upgrade Tool 1.0\nDevice serial: 1\n----\n")
                 + dated("12:34:56.789 Status: Done"));
    // Asked at each save: the header tells what is true then.
    dialog.save();
    QVERIFY(readAll(fake.answer).startsWith("Vantoro Firmware Upgrade Tool 1.0\nDevice serial: 2\n"));
    // The header goes to the file only; the view is unchanged by two saves.
    QCOMPARE(dialog.text(), at + QStringLiteral("Status: Done"));
}

// "0x08000000" stays as written: no proportional font's contextual "x" ligature.
void TestLogWindowDialog::viewUsesFixedWidthFont()
{
    LogWindowDialog dialog(nullptr);
    const QFontMetrics metrics(dialog.textBrowser->font());
    // The narrowest and widest letters take equal room only in a fixed-width font.
    QCOMPARE(metrics.horizontalAdvance(QStringLiteral("iiii")), metrics.horizontalAdvance(QStringLiteral("MMMM")));
    // Replacing the x by a 0 must not change the width, as it could where "0x0" is drawn in a
    // special form.
    QCOMPARE(metrics.horizontalAdvance(QStringLiteral("0x08000000")),
             metrics.horizontalAdvance(QStringLiteral("0008000000")));
}

// The log never keeps the program running: closing the main window ends it.
void TestLogWindowDialog::closingTheMainWindowEndsTheProgram()
{
    // Has no parent, so Qt would by default count it as a window that keeps the program running.
    LogWindowDialog dialog(nullptr);
    QWidget mainWindow;
    mainWindow.show();
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    // The event loop of the program: it ends when the main window closes.
    bool logShown = false;
    // Fires once exec() runs. Closing the window earlier would ask a loop to quit that has not
    // started.
    QTimer::singleShot(0, &mainWindow, [&mainWindow, &dialog, &logShown] {
        // Noted before the close and checked after the loop: if the log were already hidden, the
        // test would prove nothing.
        logShown = dialog.isVisible();
        mainWindow.close();
    });
    QTimer guard;
    guard.setSingleShot(true);
    // If the log did keep the program running, exec() would not return. This ends it after 30
    // seconds with 99, which fails the comparison with 0.
    connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    guard.start(30000);
    QCOMPARE(QApplication::exec(), 0);
    guard.stop();
    QCOMPARE(lastClosed.count(), 1);
    QVERIFY(logShown);
}

// Creates the QApplication that the widgets and qApp need.
QTEST_MAIN(TestLogWindowDialog)
#include "tst_logwindowdialog.moc"
