/*
 * Checks that the GUI settings are read correctly from the JSON file in the program's resources
 * and from small JSON texts written in the tests. GuiSettings::fromFile and fromJson return a
 * value object, and its fields, its lookups by id and its text forms are compared with exact
 * expected values. The parsing rows rest on toString(), whose own format is pinned by separate
 * tests on hand-built objects, so a change to that format shows up in both places. Apart from the
 * list of captured warnings, the tests share no changing state and can run alone.
 */
#include "gui/guisettings.h"

#include <QResource>
#include <QtTest>

namespace {

// A Qt message handler is a plain function with no user data, so its results have to live outside
// the test object. The list is never emptied by the handler; a test must clear it before
// installing captureWarnings.
QStringList capturedWarnings;

// Keeps warnings only. Messages of other types are dropped while this handler is installed, so it
// should stay installed no longer than the calls under test.
void captureWarnings(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type == QtWarningMsg)
        capturedWarnings << msg;
}

// Builds the text by concatenation and not with arg(), so placeholders such as %1 inside the inner
// text reach the expected value unchanged. Calls can be nested, the inner span being finished
// first.
QString span(const QString &style, const QString &inner)
{
    return QStringLiteral("<span style=\"") + style + QStringLiteral("\">") + inner + QStringLiteral("</span>");
}

// The texts are compared character by character, so a CR LF pair and a lone line feed are
// different results. Expected values below mix both on purpose.
const QString rawBreak = QStringLiteral("\r\n");

} // namespace

// QtTest runs the private slots in the order of declaration. A slot whose name ends in _data is
// not a test: it fills the table for the slot of the same name, which then runs once per row. A
// new test must be declared here to be run.
class TestGuiSettings : public QObject
{
    Q_OBJECT

private slots:
    void shippedFileIsCompressedResource();
    void shippedFile_data();
    void shippedFile();
    void shippedFileLookups();
    void missingFileThrows();
    void parsing_data();
    void parsing();
    void duplicateIdsFindFirst();
    void unknownIdWarnsOncePerCall();
    void labelTextForms_data();
    void labelTextForms();
    void circleTextForms_data();
    void circleTextForms();
    void settingsTextForm();
    void debugStreamOutput();
    void valueSemantics();
    void configStartsEmpty();
};

// Looks at the resource as it is stored, which no test through GuiSettings can do, because reading
// a resource as a file unpacks it unseen. The build decides how the data is packed, so a changed
// resource compiler option can fail this test while the texts still load correctly.
void TestGuiSettings::shippedFileIsCompressedResource()
{
    const QResource res(QStringLiteral(":resources/settings_GUI.json"));
    QVERIFY(res.isValid());
    QCOMPARE(res.compressionAlgorithm(), QResource::ZlibCompression);
}

// Each row describes one label by its position in the file, so the order of the labels is tested
// as well as their content. A label moved or inserted in the middle shifts the index of those
// behind it and fails their rows too.
void TestGuiSettings::shippedFile_data()
{
    // The column types must match the QFETCH types in shippedFile() exactly. Plain character
    // literals may be streamed into a QString column, since QtTest converts them.
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<bool>("create");
    QTest::addColumn<QString>("text");

    // Style of the status texts: black, 9 points. It must match the file to the character,
    // including the space after the semicolon.
    const QString grey = QStringLiteral("color:#000000; font-size:9pt");
    // The nesting gives an outer 18pt span holding a CR LF, the bold white title, a line feed with
    // a break tag, another CR LF, the bold %1 and a last CR LF. The placeholder is compared as
    // literal text, because loading does not fill it in.
    QTest::newRow("2") << 0 << "2" << 32 << 28 << true
                       << span("font-size:18pt",
                               rawBreak + span("color:#FFFFFF; font-weight:bold;", "Firmware upgrade") + "\n<br>"
                                   + rawBreak + span("font-weight:bold", "%1") + rawBreak);
    QTest::newRow("4") << 1 << "4" << 400 << 28 << true
                       << span("font-size:16pt", rawBreak + "Firmware version:\n<br>" + rawBreak + "%1");
    QTest::newRow("5") << 2 << "5" << 32 << 270 << true << "Follow the steps below\nto upgrade your product.";
    QTest::newRow("7a") << 3 << "7a" << 32 << 320 << true << "1. Turn off the device.";
    QTest::newRow("7b") << 4 << "7b" << 32 << 350 << true << "2. Remove the battery.";
    QTest::newRow("9") << 5 << "9" << 32 << 380 << true << "3. Connect USB cable.";
    // A position of -1,-1 is what a label has when the file gives none, as the parsing rows show.
    // The false is different: an absent create key means true, so these labels must switch it off
    // in the file.
    QTest::newRow("8b2") << 6 << "8b2" << -1 << -1 << false << "Click here to start upgrade.";
    QTest::newRow("status_noDev")
        << 7 << "status_noDev" << 32 << 473 << true
        << span(grey, rawBreak + "Note: If there is no connection, press and hold left knob while\nconnecting cable.");
    QTest::newRow("status_devConn") << 8 << "status_devConn" << -1 << -1 << false
                                    << span(grey, rawBreak + "Connected to %1.");
    QTest::newRow("status_devRev") << 9 << "status_devRev" << -1 << -1 << false
                                   << span(grey, rawBreak + "Connected to %1 with firmware version %2");
    QTest::newRow("status_devRevUnknown") << 10 << "status_devRevUnknown" << -1 << -1 << false
                                          << span(grey, rawBreak + "Connected to %1 with unknown firmware version.");
    // The status texts that tell what is happening and what to do; line breaks are <br>.
    const struct
    {
        const char *id;
        const char *text;
    } statusTexts[] = {
        {"status_restarting", "Upgrading the %1 from %2 to %3: written; the device restarts..."},
        {"status_notBack", "The firmware is written, but the %1 has not come back to be checked."},
        {"status_verifyFailed", "Upgrade failed: the firmware in the %1 does not match."},
        {"status_writeFailed", "The upgrade of the %1 did not complete: its firmware is incomplete."},
        {"status_noAnswer", "The %1 stopped answering during the upgrade: its firmware is incomplete."},
        {"status_otherProduct",
         "Connected to %1. This firmware is for the %2:<br>\nnothing will be written to this device."},
        {"status_unsupported",
         "The connected device cannot be identified and cannot be upgraded<br>\nwith this tool. Please contact "
         "support: %1."},
        {"status_twoDevices",
         "More than one device is connected in upgrade mode.<br>\nDisconnect all of them but one."},
        {"status_noAccess",
         "A device was found, but this user may not open it (access rights). Reconnect it after the fix<br>\nin %1, "
         "\"Reaching the device on Linux\"."},
        {"status_toolUnavailable",
         "The program cannot run its device tool (dfu-util).<br>\nClose the program and start it again; if this "
         "persists, contact support: %1."},
        {"status_readFailed",
         "The connected device could not be read.<br>\nDisconnect the USB cable and connect it again."},
        {"status_busy",
         "A device was found, but another program has it in hand (another window, perhaps another user's).<br>\n"
         "Nothing is done to it here; it is taken up here as soon as that program lets it go."},
        {"status_lockFailed",
         "A device was found, but the program cannot reserve it for itself: its lock file cannot be used.<br>\nNothing "
         "is done to it; the log names the file. Please contact support: %1."},
        {"status_unusableSerial",
         "A bootloader was found, but its USB serial number cannot be used to address it.<br>\nThis device cannot be "
         "upgraded by this tool. Please contact support: %1."},
        {"status_checkFailed",
         "The firmware is written but could not be checked: %1.<br>\nDisconnect the USB cable and connect it again "
         "to check it; nothing is written again."},
        {"status_finishingWrite",
         "Asked to end: the program waits until this upgrade is checked. Do not disconnect the cable."},
        {"status_stopped",
         "Device handling is stopped: devices are left alone.<br>\nPress Q or Escape to start it "
         "again, or close the window to end the program."},
    };
    // The rows above are numbered by hand from 0 to 10, so counting goes on at 11. The 17 entries
    // of the table take 11 to 27, and the rows after it continue with the same counter.
    int index = 11;
    // The table must keep the order of the file, since the index comes only from counting. Each
    // text is given without its wrapper; the span and the leading CR LF are added here, so a label
    // styled differently needs a row of its own.
    for (const auto &status : statusTexts) {
        QTest::newRow(status.id) << index++ << status.id << -1 << -1 << false
                                 << span(grey, rawBreak + QString::fromUtf8(status.text));
    }
    // These have a position and still are not marked for creation, so position and create flag are
    // independent of each other. They take the indexes 28 to 30.
    QTest::newRow("app_name") << index++ << "app_name" << 480 << 387 << false << "";
    QTest::newRow("sim_mode") << index++ << "sim_mode" << 480 << 407 << false << "Simulator mode";
    QTest::newRow("debug_mode") << index++ << "debug_mode" << 480 << 427 << false << "Debug mode";
    // Under the carried version: what that version is.
    QTest::newRow("4_hdr") << index++ << "4_hdr" << 400 << 90 << true
                           << span("font-size:9pt", rawBreak + "the version this program installs");
    // The upgrade from the click to its verdict, and the help texts: one line each, joined
    // by the program as what happens and what to do.
    const struct
    {
        const char *id;
        const char *text;
    } momentTexts[] = {
        {"status_waiting", "Waiting for a device in upgrade mode: follow the steps above."},
        {"status_offer", "Install upgrades it to firmware version %1."},
        {"status_offerRewrite", "Install writes firmware version %1 to it."},
        {"status_upgradeStarting", "Upgrading the %1 from %2 to %3: starting..."},
        {"status_upgradeErasing", "Upgrading the %1 from %2 to %3: erasing the old firmware..."},
        {"status_upgradeWriting", "Upgrading the %1 from %2 to %3: writing..."},
        {"status_upgradeWritingLeft", "Upgrading the %1 from %2 to %3: writing, about %4 s left..."},
        {"status_upgradeChecking", "Upgrading the %1 from %2 to %3: checking the written firmware..."},
        {"status_upgradeStalled", "The %1 is not answering: no progress for %2 s; the program waits %3 s more."},
        {"status_doNotDisconnect", "<b>Do not disconnect the cable or close the program.</b>"},
        {"status_checkingCurrent",
         "The %1 has firmware version %2, the one this program carries: checking it...<br>\nNothing is written to "
         "the device."},
        {"status_upgraded", "Upgraded the %1 from %2 to %3 and checked."},
        {"status_upToDate", "Already up to date: checked, nothing was written."},
        {"status_differs", "The firmware in the %1 differs from version %2 that this program carries."},
        {"status_tryAgain", "Click Try again. If it fails again, save the log (Ctrl-L) and send it to %1."},
        {"status_reconnectTryAgain", "Disconnect the USB cable, connect it again, then click Try again."},
        {"status_reconnectToCheck", "Disconnect the USB cable and connect it again to finish the check."},
        {"status_writtenNotChecked", "Firmware %2 is written to the %1 but not checked."},
        {"status_howToCheck", "To check it, start the program again with the device connected."},
        {"status_stoppedNote", "Device handling is stopped: press Q or Escape to start it again."},
        {"status_rewritten", "Firmware %2 written to the %1 and checked."},
        {"status_doneDisconnect",
         "<b>Done:</b> disconnect the USB cable and put the battery back; then you can connect the next device."},
        {"status_nextDevice", "Put the battery back; then you can connect the next device."},
        {"status_reconnectDevice", "Connect the device again in upgrade mode (steps above), then click Try again."},
        {"status_connectToCheck", "Connect the device again to finish the check; nothing is written again."},
        {"status_cutOff", "The write to the %1 was cut off: its firmware is incomplete."},
        {"status_cutOffAdvice", "Start the program again with the device connected and install the firmware again."},
        {"status_installOff",
         "Install is switched off with the A key: nothing will be written.<br>\nPress A to switch "
         "it on again."},
        {"status_upgradeStartingLeft", "Upgrading the %1 from %2 to %3: starting, about %4 s left..."},
        {"status_upgradeErasingLeft", "Upgrading the %1 from %2 to %3: erasing the old firmware, about %4 s left..."},
        {"status_restartingLeft", "Upgrading the %1 from %2 to %3: written; the device restarts, about %4 s left..."},
        {"status_upgradeCheckingLeft",
         "Upgrading the %1 from %2 to %3: checking the written firmware, about %4 s left..."},
    };
    // Starts at index 32 and wraps the texts as the first table does. Placeholder numbers are part
    // of the comparison: in "Firmware %2 written to the %1" the second value comes first, and
    // swapping the two numbers in the file would fail the row.
    for (const auto &status : momentTexts) {
        QTest::newRow(status.id) << index++ << status.id << -1 << -1 << false
                                 << span(grey, rawBreak + QString::fromUtf8(status.text));
    }
    // Plain texts: the support contact, the button's captions, the accessible descriptions.
    const struct
    {
        const char *id;
        const char *text;
    } plainTexts[] = {
        {"support_contact", "firmware@vantoro.com"},
        {"version_unknown", "an unknown version"},
        {"button_idle", "Install"},
        {"button_retry", "Try again"},
        {"a11y_statusLine", "Status: what the program sees and what to do"},
        {"a11y_progressBar", "Progress of the firmware write or check"},
        {"a11y_installButton", "Writes firmware %1 to the connected device"},
    };
    // These are expected with neither span nor leading line break, so markup added to one of them
    // in the file fails its row.
    for (const auto &plain : plainTexts)
        QTest::newRow(plain.id) << index++ << plain.id << -1 << -1 << false << QString::fromUtf8(plain.text);
}

void TestGuiSettings::shippedFile()
{
    QFETCH(int, index);
    QFETCH(QString, id);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(bool, create);
    QFETCH(QString, text);

    // The file is loaded anew for each row, so no row depends on another.
    const GuiSettings s = GuiSettings::fromFile(QStringLiteral(":resources/settings_GUI.json"));
    QVERIFY(s.valid);
    // Checked in each row, so a label added to or removed from the file fails the whole table
    // until this number is adjusted. QCOMPARE leaves the function when it fails, so the access by
    // index below is reached only with the expected number of labels.
    QCOMPARE(s.labels.size(), 81);
    QVERIFY(s.circles.isEmpty());

    const GuiLabel &l = s.labels.at(index);
    QCOMPARE(l.id, id);
    QCOMPARE(l.x, x);
    QCOMPARE(l.y, y);
    QCOMPARE(l.create, create);
    QCOMPARE(l.text, text);
    // Same for all rows, hence no columns: size, font and white keep the values of a label that
    // does not set them. Font sizes and colours of these labels come from the spans in their text.
    QCOMPARE(l.size, -1);
    QCOMPARE(l.font, QString());
    QCOMPARE(l.white, true);
}

void TestGuiSettings::shippedFileLookups()
{
    // Goes through the lookups by id, where shippedFile() goes by index. The CR LF checks make
    // sure that a lookup hands out the text with its raw line breaks intact.
    const GuiSettings s = GuiSettings::fromFile(QStringLiteral(":resources/settings_GUI.json"));
    // A template that never gets a widget is still found.
    QVERIFY(s.labelText(QStringLiteral("status_devConn")).endsWith(QStringLiteral("\r\nConnected to %1.</span>")));
    QVERIFY(s.labelText(QStringLiteral("status_noDev")).contains(QStringLiteral("\r\n")));
    QCOMPARE(s.findLabel(QStringLiteral("sim_mode"))->create, false);
}

void TestGuiSettings::missingFileThrows()
{
    // Only the path is composed here; nothing is created. The missing directory makes opening
    // fail, and the test relies on no directory of that name existing in the temporary directory.
    const QString path = QDir::temp().filePath(QStringLiteral("no-such-dir-gui/settings.json"));
    try {
        GuiSettings::fromFile(path);
        // QFAIL records the failure and returns; it does not throw, so the handler below cannot
        // swallow it.
        QFAIL("no exception");
    } catch (const QString &e) {
        // The exception is a plain QString holding the whole message with the path as it was
        // passed in. Code calling fromFile must catch that type; a handler for std::exception
        // would not see it.
        QCOMPARE(e, QStringLiteral("Couldn't open file: %1").arg(path));
    }
}

// Each row's settings are checked through their text form, which shows every field.
void TestGuiSettings::parsing_data()
{
    // The text form names only deviations from the defaults: empty braces mean that both white and
    // create are true. Circles are printed before labels, one line each, whatever their order in
    // the JSON.
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("expected");

    const QString head = QStringLiteral("GUI settings:\n");
    const QString defaultLabel = QStringLiteral("\tLabel '': (-1,-1) {} font='':-1: ''\n");

    // Broken JSON is not reported as an error: like an array document or an empty object, it gives
    // settings without entries, and parsing() still expects them to be valid.
    QTest::newRow("not JSON") << "{ labels: [" << head;
    QTest::newRow("array document") << "[ { \"id\": \"a\" } ]" << head;
    QTest::newRow("empty object") << "{}" << head;
    QTest::newRow("labels not an array") << "{ \"labels\": { \"id\": \"a\" }, \"circles\": 3 }" << head;
    QTest::newRow("unknown keys ignored") << "{ \"other\": 1, \"labels\": [ { \"id\": \"a\", \"colour\": \"red\" } ] }"
                                          << head + "\tLabel 'a': (-1,-1) {} font='':-1: ''\n";
    // Elements of the wrong type are not skipped. The three label elements give three default
    // labels and the single circle element a default circle, so the number of entries equals the
    // length of the array.
    QTest::newRow("non-object elements") << "{ \"labels\": [ 3, \"x\", null ], \"circles\": [ true ] }"
                                         << head + "\tCircle '': (0,0), r=0, w=0, color=#ff000000\n" + defaultLabel
            + defaultLabel + defaultLabel;
    QTest::newRow("all label keys")
        << "{ \"labels\": [ { \"id\": \"t\", \"position\": { \"x\": 5, \"y\": 6 }, \"size\": 12,"
           " \"font\": \"Serif\", \"create\": true, \"white\": false, \"text\": \"hi\" } ] }"
        << head + "\tLabel 't': (5,6) {not-white} font='Serif':12: 'hi'\n";
    // Each coordinate falls back by itself: x becomes 40 while the absent y stays -1.
    QTest::newRow("position with x only") << "{ \"labels\": [ { \"id\": \"p\", \"position\": { \"x\": 40 } } ] }"
                                          << head + "\tLabel 'p': (40,-1) {} font='':-1: ''\n";
    QTest::newRow("position not an object") << "{ \"labels\": [ { \"id\": \"p\", \"position\": 7 } ] }"
                                            << head + "\tLabel 'p': (-1,-1) {} font='':-1: ''\n";
    // A key that is present with the wrong type does not fall back to the default true. The string
    // "no" and the number 1 both read as false, so even white set to 1 gives not-white.
    QTest::newRow("create as string") << "{ \"labels\": [ { \"id\": \"c\", \"create\": \"no\", \"white\": 1 } ] }"
                                      << head + "\tLabel 'c': (-1,-1) {not-white no-create} font='':-1: ''\n";
    // Absent and wrongly typed numbers differ: an absent size is -1, but "big" gives 0. Likewise x
    // given as the string "1" becomes 0 and is not converted, while the proper y of 2 is kept.
    // Wrongly typed texts become empty.
    QTest::newRow("wrong types give 0 and empty")
        << "{ \"labels\": [ { \"id\": 5, \"size\": \"big\", \"font\": 3, \"text\": false,"
           " \"position\": { \"x\": \"1\", \"y\": 2 } } ] }"
        << head + "\tLabel '': (0,2) {} font='':0: ''\n";
    // The doubled backslashes leave JSON escapes in the input, and the expected text holds the
    // characters they stand for. QStringLiteral keeps the accented letter independent of the
    // compiler's narrow character set.
    QTest::newRow("JSON escapes") << "{ \"labels\": [ { \"id\": \"e\", \"text\": \"a\\nb\\\"c\\u00e9\\t\" } ] }"
                                  << head + QStringLiteral("\tLabel 'e': (-1,-1) {} font='':-1: 'a\nb\"c\u00e9\t'\n");
    // Here the C++ escapes put real control characters inside the JSON string. Strict JSON forbids
    // that, but they must come through as they are: CR LF, a lone CR and a lone LF are neither
    // rejected nor unified.
    QTest::newRow("raw line breaks kept") << "{ \"labels\": [ { \"id\": \"r\", \"text\": \"one\r\ntwo\rthree\n\" } ] }"
                                          << head + "\tLabel 'r': (-1,-1) {} font='':-1: 'one\r\ntwo\rthree\n'\n";
    // The colour is printed with alpha first, so #102030 without alpha becomes the opaque
    // #ff102030.
    QTest::newRow("full circle") << "{ \"circles\": [ { \"name\": \"c1\", \"center\": { \"x\": 100, \"y\": 50 },"
                                    " \"radius\": 20, \"pen_width\": 4, \"color\": \"#102030\" } ] }"
                                 << head + "\tCircle 'c1': (100,50), r=20, w=4, color=#ff102030\n";
    // An absent center gives 0,0, unlike a label's -1,-1. The expected colour is taken from a
    // default QColor, which is what a circle without a colour holds.
    QTest::newRow("circle without color and center")
        << "{ \"circles\": [ { \"name\": \"c2\", \"radius\": 7 } ] }"
        << head + "\tCircle 'c2': (0,0), r=7, w=0, color=" + QColor().name(QColor::HexArgb) + "\n";
    // With eight digits the first two are alpha, so 80 is kept in front. An unknown name prints as
    // #ff000000, just like opaque black, so the text form cannot tell an invalid colour from a
    // black one.
    QTest::newRow("circle colour by name, eight digits, nonsense")
        << "{ \"circles\": [ { \"color\": \"red\" }, { \"color\": \"#80112233\" },"
           " { \"color\": \"nonsense\" } ] }"
        << head
            + "\tCircle '': (0,0), r=0, w=0, color=#ffff0000\n"
              "\tCircle '': (0,0), r=0, w=0, color=#80112233\n"
              "\tCircle '': (0,0), r=0, w=0, color=#ff000000\n";
    // The labels stay in the order b, a: nothing is sorted by id, which the index-based rows for
    // the shipped file rely on.
    QTest::newRow("circles before labels, file order kept")
        << "{ \"labels\": [ { \"id\": \"b\" }, { \"id\": \"a\" } ], \"circles\": [ { \"name\": \"z\" } ] }"
        << head
            + "\tCircle 'z': (0,0), r=0, w=0, color=#ff000000\n"
              "\tLabel 'b': (-1,-1) {} font='':-1: ''\n"
              "\tLabel 'a': (-1,-1) {} font='':-1: ''\n";
}

void TestGuiSettings::parsing()
{
    QFETCH(QString, json);
    QFETCH(QString, expected);
    const GuiSettings s = GuiSettings::fromJson(json);
    // Expected for broken input too, so the flag tells that settings were loaded, not that the
    // JSON was well formed.
    QVERIFY(s.valid);
    QCOMPARE(s.toString(), expected);
}

void TestGuiSettings::duplicateIdsFindFirst()
{
    // Three entries are kept, duplicates included. The second "d" differs in text and size, so
    // finding "first" with size -1 shows that the first match wins and that nothing of the later
    // one is merged in. The "D" between them shows that ids are case-sensitive.
    const GuiSettings s = GuiSettings::fromJson(
        QStringLiteral("{ \"labels\": [ { \"id\": \"d\", \"text\": \"first\" }, { \"id\": \"D\", \"text\": \"upper\" },"
                       " { \"id\": \"d\", \"text\": \"second\", \"size\": 3 } ] }"));
    QCOMPARE(s.labels.size(), 3);
    const std::optional<GuiLabel> l = s.findLabel(QStringLiteral("d"));
    QVERIFY(l.has_value());
    QCOMPARE(l->text, QStringLiteral("first"));
    QCOMPARE(l->size, -1);
    QCOMPARE(s.labelText(QStringLiteral("d")), QStringLiteral("first"));
    QCOMPARE(s.labelText(QStringLiteral("D")), QStringLiteral("upper"));
}

void TestGuiSettings::unknownIdWarnsOncePerCall()
{
    const GuiSettings s =
        GuiSettings::fromJson(QStringLiteral("{ \"labels\": [ { \"id\": \"a\", \"text\": \"x\" } ] }"));
    capturedWarnings.clear();
    // The previous handler is kept so it can be put back; QtTest uses one of its own for its log.
    const QtMessageHandler old = qInstallMessageHandler(captureWarnings);
    const QString t1 = s.labelText(QStringLiteral("zz"));
    // Differs from the existing id only in case and must count as unknown.
    const QString t2 = s.labelText(QStringLiteral("A"));
    const bool found = s.findLabel(QStringLiteral("zz")).has_value();
    // Restored before the first check, because a failing QCOMPARE returns at once and would leave
    // the capturing handler in place for the tests that follow.
    qInstallMessageHandler(old);

    QCOMPARE(t1, QString());
    QCOMPARE(t2, QString());
    QVERIFY(!found);
    // Three calls, three warnings in call order. Both labelText and findLabel warn about an
    // unknown id, and labelText must not add a second message to that of a lookup it makes. The
    // repeated "zz" shows that warnings are not held back for an id already reported.
    QCOMPARE(capturedWarnings,
             QStringList({QStringLiteral("No matching label with id \"zz\" found"),
                          QStringLiteral("No matching label with id \"A\" found"),
                          QStringLiteral("No matching label with id \"zz\" found")}));
}

void TestGuiSettings::labelTextForms_data()
{
    QTest::addColumn<bool>("create");
    QTest::addColumn<bool>("white");
    QTest::addColumn<QString>("expected");

    // Covers the four combinations of the two flags. Only a false flag is named, and not-white
    // comes before no-create when both are.
    QTest::newRow("defaults") << true << true << "Label 'i': (3,4) {} font='F':9: 'a %1 %2'";
    QTest::newRow("no-create") << false << true << "Label 'i': (3,4) {no-create} font='F':9: 'a %1 %2'";
    QTest::newRow("not-white") << true << false << "Label 'i': (3,4) {not-white} font='F':9: 'a %1 %2'";
    QTest::newRow("both") << false << false << "Label 'i': (3,4) {not-white no-create} font='F':9: 'a %1 %2'";
}

void TestGuiSettings::labelTextForms()
{
    QFETCH(bool, create);
    QFETCH(bool, white);
    QFETCH(QString, expected);

    GuiLabel l;
    l.id = QStringLiteral("i");
    l.x = 3;
    l.y = 4;
    l.size = 9;
    l.font = QStringLiteral("F");
    l.text = QStringLiteral("a %1 %2"); // placeholders in values must stay as they are
    l.create = create;
    l.white = white;
    QCOMPARE(l.toString(), expected);
}

void TestGuiSettings::circleTextForms_data()
{
    QTest::addColumn<QString>("color");
    QTest::addColumn<QString>("expected");

    QTest::newRow("opaque") << "#0a0b0c"
                            << "Circle '%1': (-5,6), r=7, w=2, color=#ff0a0b0c";
    QTest::newRow("with alpha") << "#7f0a0b0c"
                                << "Circle '%1': (-5,6), r=7, w=2, color=#7f0a0b0c";
    QTest::newRow("svg name") << "lime"
                              << "Circle '%1': (-5,6), r=7, w=2, color=#ff00ff00";
}

void TestGuiSettings::circleTextForms()
{
    QFETCH(QString, color);
    QFETCH(QString, expected);

    GuiCircle c;
    // A name that looks like a placeholder exposes a text form built with chained arg() calls: the
    // call for x would replace the %1 inside the name and print '-5' as the name.
    c.name = QStringLiteral("%1");
    c.x = -5;
    c.y = 6;
    c.radius = 7;
    c.pen_width = 2;
    c.color.setNamedColor(color);
    QCOMPARE(c.toString(), expected);
}

void TestGuiSettings::settingsTextForm()
{
    // The valid flag alone decides: default settings print as invalid, and so do settings with a
    // label in them until the flag is set. Code that fills settings by hand must set it to see the
    // entries.
    QCOMPARE(GuiSettings().toString(), QStringLiteral("GUI settings:\n\tInvalid\n"));

    GuiSettings s;
    s.labels << GuiLabel();
    QCOMPARE(s.toString(), QStringLiteral("GUI settings:\n\tInvalid\n"));
    s.valid = true;
    QCOMPARE(s.toString(), QStringLiteral("GUI settings:\n\tLabel '': (-1,-1) {} font='':-1: ''\n"));
}

void TestGuiSettings::debugStreamOutput()
{
    GuiLabel l;
    l.id = QStringLiteral("q");
    l.text = QStringLiteral("say \"hi\"");
    GuiCircle c;
    c.name = QStringLiteral("n");
    GuiSettings s;
    s.valid = true;
    s.labels << l;

    QString out;
    // The QDebug object is temporary, so its output is complete in the string when the statement
    // ends. The settings are written without quotes, which keeps their line breaks readable, and
    // QDebug adds the trailing space.
    QDebug(&out) << s;
    QCOMPARE(out, s.toString() + QLatin1Char(' '));

    out.clear();
    QDebug(&out) << l;
    // A single label is written as a quoted string, so quotes inside its text are escaped with a
    // backslash.
    QCOMPARE(out, QStringLiteral("\"Label 'q': (-1,-1) {} font='':-1: 'say \\\"hi\\\"'\" "));

    out.clear();
    QDebug(&out) << c;
    QCOMPARE(out, QStringLiteral("\"Circle 'n': (0,0), r=0, w=0, color=#ff000000\" "));

    // Quoting is per item: a stream set to noquote still quotes a label, and the
    // settings' noquote does not stick.
    out.clear();
    QDebug(&out).noquote() << l << s << QStringLiteral("x");
    QVERIFY(out.startsWith(QStringLiteral("\"Label 'q'")));
    // The settings end in a line feed, then come the separating space, the x and its own space.
    // The x without quotes shows that the quoting of the label did not change the stream's own
    // noquote setting.
    QVERIFY(out.endsWith(QStringLiteral("\n x ")));
}

void TestGuiSettings::valueSemantics()
{
    // The empty circle object still counts as an entry, so there is one circle to lose. Changes to
    // the copy must not reach the original, and assigning back must replace both lists, including
    // the emptied one.
    GuiSettings a = GuiSettings::fromJson(QStringLiteral("{ \"labels\": [ { \"id\": \"a\" } ], \"circles\": [ {} ] }"));
    GuiSettings b = a;
    b.labels[0].id = QStringLiteral("b");
    b.circles.clear();
    QCOMPARE(a.labels.at(0).id, QStringLiteral("a"));
    QCOMPARE(a.circles.size(), 1);
    a = b;
    QCOMPARE(a.labels.at(0).id, QStringLiteral("b"));
    QVERIFY(a.circles.isEmpty());
}

void TestGuiSettings::configStartsEmpty()
{
    // A const object without an initializer compiles only if its class has default member
    // initializers or its own default constructor, so this line also guards against plain fields
    // left unset.
    const GuiConfig guiSettings;
    QVERIFY(!guiSettings.settings.valid);
    QVERIFY(guiSettings.settings.labels.isEmpty());
    QVERIFY(guiSettings.settings.circles.isEmpty());
    // QCOMPARE wants both sides to have the same type, hence the cast of 0.
    QCOMPARE(guiSettings.productType, quint8(0));
    QVERIFY(guiSettings.fwRevision.isEmpty());
}

// Runs the tests with a QCoreApplication, so no display is needed; QColor is a plain value type
// and works without a GUI application. The moc output is included after it because the class with
// Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestGuiSettings)
#include "tst_guisettings.moc"
