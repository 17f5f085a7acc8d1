#include "logwindowdialog.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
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

} // namespace

LogWindowDialog::LogWindowDialog(QWidget *parent)
    : QDialog(parent)
    , m_fileChooser(nativeFileChooser)
{
    auto *vLayout = new QVBoxLayout(this);
    textBrowser = new QTextBrowser(this);
    vLayout->addWidget(textBrowser);

    auto *hLayout = new QHBoxLayout;
    hLayout->setContentsMargins(0, 0, 0, 0);
    vLayout->addLayout(hLayout);
    hLayout->addStretch(10);

    clearButton = new QPushButton(QStringLiteral("clear"), this);
    hLayout->addWidget(clearButton);
    connect(clearButton, &QPushButton::clicked, textBrowser, &QTextBrowser::clear);

    saveButton = new QPushButton(QStringLiteral("save output"), this);
    hLayout->addWidget(saveButton);
    connect(saveButton, &QPushButton::clicked, this, &LogWindowDialog::save);

    hideButton = new QPushButton(QStringLiteral("hide log"), this);
    hLayout->addWidget(hideButton);
    connect(
        hideButton, &QPushButton::clicked, this, [this] { hide(); }, Qt::DirectConnection);

    resize(600, 400);
}

void LogWindowDialog::setFileChooser(FileChooser chooser)
{
    m_fileChooser = chooser ? std::move(chooser) : FileChooser(nativeFileChooser);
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
        return tr("%1").arg(msg);
    }
    return QString();
}

QByteArray LogWindowDialog::stderrLine(QtMsgType type, const QByteArray &localMsg, const char *file, unsigned line,
                                       const char *function)
{
    const char *format = nullptr;
    switch (type) {
    case QtDebugMsg:
        format = "Debug: %s (%s:%u, %s)\n";
        break;
    case QtWarningMsg:
        format = "Warning: %s (%s:%u, %s)\n";
        break;
    case QtCriticalMsg:
        format = "Critical: %s (%s:%u, %s)\n";
        break;
    case QtFatalMsg:
        format = "Fatal: %s (%s:%u, %s)\n";
        break;
    case QtInfoMsg:
        format = "Info: %s (%s:%u, %s)\n";
        break;
    }
    if (!format)
        return QByteArray();

    // printf's rendering of a null %s is undefined behaviour; spell it out ourselves.
    const char *fileText = file ? file : "(null)";
    const char *functionText = function ? function : "(null)";
    const char *msgText = localMsg.constData();
    const int size = std::snprintf(nullptr, 0, format, msgText, fileText, line, functionText);
    if (size <= 0)
        return QByteArray();
    QByteArray out(size, '\0');
    std::snprintf(out.data(), std::size_t(size) + 1, format, msgText, fileText, line, functionText);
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
    const QString line = viewLine(type, msg);
    if (line.isNull())
        return;
    appendParagraph(line);
    writeStderrLine(type, msg, context.file, unsigned(context.line), context.function);
    if (type == QtFatalMsg)
        std::abort();
}

// Inserted as plain text: a message that happens to look like markup (tool output, file
// contents) must appear exactly as written, both in the view and in the saved file.
void LogWindowDialog::appendParagraph(const QString &line)
{
    QScrollBar *bar = textBrowser->verticalScrollBar();
    const bool atBottom = bar->value() >= bar->maximum();

    QTextDocument *document = textBrowser->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    if (!document->isEmpty())
        cursor.insertBlock();
    cursor.insertText(line);

    if (atBottom)
        bar->setValue(bar->maximum());
}

void LogWindowDialog::save()
{
    const QString defaultPath = QStringLiteral("%1/logfile.txt").arg(QDir::homePath());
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
    out << textBrowser->toPlainText();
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
