/*
 * Keeps the log in a text document, shows it in a browser and copies each message to standard
 * error. A message goes from outputMessage to outputMessageAt, which words it for the view,
 * appends it through appendParagraph and then prints it. appendParagraph also notes in m_dates the
 * block number that goes with each new date; savedText uses these to put the dates back between
 * the lines, and save passes that text on to savedLogStory. The block numbers refer to m_log, so
 * the two must change together.
 */
#include "logwindowdialog.h"

#include "log/savedlogstory.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextStream>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>

namespace {

QString nativeFileChooser(QWidget *parent, const QString &caption, const QString &defaultPath, const QString &filter)
{
    return QFileDialog::getSaveFileName(parent, caption, defaultPath, filter, nullptr, QFileDialog::Options());
}

// The system's fixed-width font; where the platform names none (a bare X server, the
// offscreen platform), whatever font the font configuration gives for "monospace".
QFont fixedWidthFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFontMetrics metrics(font);
    // Four narrow and four wide letters are equally long only in a fixed-width font; a difference
    // means the platform answered with a proportional one.
    if (metrics.horizontalAdvance(QStringLiteral("iiii")) != metrics.horizontalAdvance(QStringLiteral("MMMM"))) {
        font.setFamily(QStringLiteral("monospace"));
        font.setStyleHint(QFont::Monospace);
        font.setFixedPitch(true);
    }
    return font;
}

} // namespace

LogWindowDialog::LogWindowDialog(QWidget *parent)
    : QDialog(parent)
    , m_fileChooser(nativeFileChooser)
{
    // Both documents are children of the dialog, not of the browser, so swapping them in and out
    // of the view deletes neither.
    m_log = new QTextDocument(this);
    m_placeholder = new QTextDocument(this);
    auto *vLayout = new QVBoxLayout(this);
    textBrowser = new QTextBrowser(this);
    textBrowser->setDocument(m_placeholder);
    // Tool output and addresses keep their columns and glyphs ("0x08000000", not a
    // typographic multiplication sign) in the system's fixed-width font.
    textBrowser->setFont(fixedWidthFont());
    // m_log is not in the view yet, so it gets the font here directly. Without undo the documents
    // keep no edit history, which would otherwise grow with each appended line.
    for (QTextDocument *document : {m_log, m_placeholder}) {
        document->setDefaultFont(textBrowser->font());
        document->setUndoRedoEnabled(false);
    }
    vLayout->addWidget(textBrowser);

    auto *hLayout = new QHBoxLayout;
    hLayout->setContentsMargins(0, 0, 0, 0);
    vLayout->addLayout(hLayout);
    hLayout->addStretch(10);

    clearButton = new QPushButton(QStringLiteral("clear"), this);
    hLayout->addWidget(clearButton);
    connect(clearButton, &QPushButton::clicked, this, &LogWindowDialog::clearLog);

    saveButton = new QPushButton(QStringLiteral("save output"), this);
    hLayout->addWidget(saveButton);
    connect(saveButton, &QPushButton::clicked, this, &LogWindowDialog::save);

    hideButton = new QPushButton(QStringLiteral("hide log"), this);
    hLayout->addWidget(hideButton);
    connect(
        hideButton, &QPushButton::clicked, this, [this] { hide(); }, Qt::DirectConnection);

    resize(600, 400);
    // Closing the main window ends the program even while the log is shown.
    setAttribute(Qt::WA_QuitOnClose, false);
}

void LogWindowDialog::setFileChooser(FileChooser chooser)
{
    // Calling an empty std::function throws, so m_fileChooser is kept callable and save can use it
    // without a test.
    m_fileChooser = chooser ? std::move(chooser) : FileChooser(nativeFileChooser);
}

void LogWindowDialog::setSaveHeader(std::function<QString()> header)
{
    // May be empty: save tests it before the call.
    m_saveHeader = std::move(header);
}

void LogWindowDialog::setSerialSource(std::function<QString()> serial)
{
    m_serial = std::move(serial);
}

QString LogWindowDialog::text() const
{
    return m_log->toPlainText();
}

QString LogWindowDialog::savedText() const
{
    QStringList lines;
    int mark = 0;
    for (QTextBlock block = m_log->begin(); block.isValid(); block = block.next()) {
        if (mark < m_dates.size() && m_dates.at(mark).first == block.blockNumber()) {
            lines << QStringLiteral("Date: ") + m_dates.at(mark).second.toString(Qt::ISODate);
            ++mark;
        }
        lines << block.text();
    }
    // An empty document still has one block, so the loop has collected one empty line by now; an
    // empty log gives a null string instead.
    if (m_log->isEmpty())
        return QString();
    return lines.join(QLatin1Char('\n'));
}

QString LogWindowDialog::defaultFileName(const QDateTime &when, const QString &serial)
{
    QString safe;
    // Only the first 40 characters are looked at, before any are dropped. The limit of 128 is
    // needed because isLetterOrNumber accepts letters of every script. "AB 12/x" becomes "AB12x":
    // with the slash gone, a serial cannot add a folder to the path.
    for (const QChar c : serial.left(40))
        if ((c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('-') || c == QLatin1Char('_'))
            safe += c;
    if (safe.isEmpty())
        safe = QStringLiteral("no-device");
    // Dashes separate the parts of the time because Windows allows no colon in a file name.
    return QStringLiteral("vantoro-fw-upgrade-log_%1_%2.txt")
        .arg(when.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")), safe);
}

void LogWindowDialog::clearLog()
{
    // Both go together: block numbers left behind would be matched against the new lines, and if
    // the last date kept were today's, appendParagraph would record none for the first new line.
    m_log->clear();
    m_dates.clear();
}

void LogWindowDialog::showEvent(QShowEvent *event)
{
    // The document is attached before scrolling, since the scroll bar's range follows the document
    // in the view; the window then opens at the newest lines.
    textBrowser->setDocument(m_log);
    QScrollBar *bar = textBrowser->verticalScrollBar();
    bar->setValue(bar->maximum());
    QDialog::showEvent(event);
}

void LogWindowDialog::hideEvent(QHideEvent *event)
{
    // Lines added to a document in a view reach assistive technology, even when hidden.
    textBrowser->setDocument(m_placeholder);
    QDialog::hideEvent(event);
}

// The parser in savedLogStory expects exactly this form, such as "09:05:07.030 text": two-digit
// fields, three digits of milliseconds, one space. A line with another stamp would be taken as a
// continuation of the message above it.
QString LogWindowDialog::stampedLine(const QTime &time, const QString &line)
{
    return time.toString(QStringLiteral("HH:mm:ss.zzz")) + QLatin1Char(' ') + line;
}

QString LogWindowDialog::viewLine(QtMsgType type, const QString &msg)
{
    switch (type) {
    case QtDebugMsg:
        return tr("Debug: %1").arg(msg);
    case QtWarningMsg:
        return tr("Warning: %1").arg(msg);
    case QtCriticalMsg:
        return tr("CRITICAL: %1").arg(msg);
    case QtFatalMsg:
        return tr("FATAL: %1").arg(msg);
    case QtInfoMsg:
        // No prefix here, so the message's own first words open the line; savedLogStory recognises
        // lines such as "Status: " by their start.
        return tr("%1").arg(msg);
    }
    return QString();
}

QByteArray LogWindowDialog::stderrLine(QtMsgType type, const QByteArray &localMsg, const char *file, unsigned line,
                                       const char *function)
{
    const char *prefix = nullptr;
    switch (type) {
    case QtDebugMsg:
        prefix = "Debug: ";
        break;
    case QtWarningMsg:
        prefix = "Warning: ";
        break;
    case QtCriticalMsg:
        prefix = "Critical: ";
        break;
    case QtFatalMsg:
        prefix = "Fatal: ";
        break;
    case QtInfoMsg:
        prefix = "Info: ";
        break;
    }
    if (!prefix)
        return QByteArray();
    // The program's own messages carry no location: no empty "((null):0, (null))" after them.
    if (!file && !function && line == 0)
        return prefix + localMsg + '\n';
    // The prefixes contain no percent sign, so they can be part of the format. The message is
    // passed as an argument, so a percent sign in it is printed as it stands.
    const QByteArray format = QByteArray(prefix) + "%s (%s:%u, %s)\n";

    // printf's rendering of a null %s is undefined behaviour; spell it out ourselves.
    const char *fileText = file ? file : "(null)";
    const char *functionText = function ? function : "(null)";
    const char *msgText = localMsg.constData();
    const int size = std::snprintf(nullptr, 0, format.constData(), msgText, fileText, line, functionText);
    if (size <= 0)
        return QByteArray();
    QByteArray out(size, '\0');
    std::snprintf(out.data(), std::size_t(size) + 1, format.constData(), msgText, fileText, line, functionText);
    return out;
}

void LogWindowDialog::writeStderrLine(QtMsgType type, const QString &msg, const char *file, unsigned line,
                                      const char *function)
{
    const QByteArray text = stderrLine(type, msg.toLocal8Bit(), file, line, function);
    if (text.isEmpty())
        return;
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stderr);
    std::fflush(stderr);
}

void LogWindowDialog::outputMessage(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    outputMessageAt(QTime::currentTime(), type, context, msg);
}

void LogWindowDialog::outputMessageAt(const QTime &time, QtMsgType type, const QMessageLogContext &context,
                                      const QString &msg)
{
    const QString line = viewLine(type, msg);
    // Null stands for an unknown message type, which is left out of both the log and standard
    // error.
    if (line.isNull())
        return;
    appendParagraph(stampedLine(time, line));
    writeStderrLine(type, msg, context.file, unsigned(context.line), context.function);
    // Comes last, so that a fatal message has reached the log and standard error before the
    // program ends.
    if (type == QtFatalMsg)
        std::abort();
}

// Inserted as plain text: a message that happens to look like markup (tool output, file
// contents) must appear exactly as written, both in the view and in the saved file.
void LogWindowDialog::appendParagraph(const QString &line)
{
    QScrollBar *bar = textBrowser->verticalScrollBar();
    // Read before the insertion, which raises the maximum. At 480 of 480 the view follows the new
    // line; a reader who has scrolled up to 200 is left there.
    const bool atBottom = bar->value() >= bar->maximum();

    QTextDocument *document = m_log;
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    // An empty document already has a block for the first line; inserting another would leave a
    // blank line at the top.
    if (!document->isEmpty())
        cursor.insertBlock();
    cursor.insertText(line);
    const QDate today = QDate::currentDate();
    // A date is added only when it differs from the last one, so an unchanged day costs one entry
    // however many lines it has.
    if (m_dates.isEmpty() || m_dates.last().second != today)
        m_dates.append(qMakePair(cursor.block().blockNumber(), today));

    if (atBottom)
        bar->setValue(bar->maximum());
}

void LogWindowDialog::save()
{
    // Without a source the serial is empty, and defaultFileName puts "no-device" in its place.
    const QString serial = m_serial ? m_serial() : QString();
    const QString defaultPath = QDir(QDir::homePath()).filePath(defaultFileName(QDateTime::currentDateTime(), serial));
    const QString fileName =
        m_fileChooser(this, tr("Save Log Output"), defaultPath, tr("Text Files (*.txt);;All Files (*)"));
    if (fileName.isEmpty())
        return;

    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        QMessageBox::warning(this, tr("Error"),
                             tr("<nobr>File '%1'<br/>cannot be opened for writing.<br/><br/>"
                                "The log output could <b>not</b> be saved!</nobr>")
                                 .arg(fileName.toHtmlEscaped()), // a name is text, never markup
                             QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }
    QTextStream out(&file);
    if (m_saveHeader)
        out << m_saveHeader() << '\n';
    // Support reads it top-down: each attempt's summary first, then its details.
    out << savedLogStory(savedText());
    // The stream holds text in a buffer of its own; this hands it to the file before the file is
    // closed.
    out.flush();
    file.close();
}

void LogWindowDialog::keyPressEvent(QKeyEvent *event)
{
    // Keeps the dialog's own key handling (Escape closes) out of the way.
    event->ignore();
}

void LogWindowDialog::closeEvent(QCloseEvent *event)
{
    // Closing through the frame only hides the window; no rejection.
    event->accept();
}
