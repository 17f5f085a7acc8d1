#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QDialog>
#include <QPair>
#include <QString>
#include <QTime>
#include <QVector>
#include <QtGlobal>

#include <functional>

class QCloseEvent;
class QKeyEvent;
class QPushButton;
class QTextDocument;
class QTextBrowser;

// The window of the log: a read-only view of every delivered message, each line with the
// time it was written, and buttons to clear it, save it to a text file (headed by what
// support needs to know, the date before the first line and wherever it changes) and hide
// the window. It never keeps the program running once the main window is closed. The log
// is kept while the window is hidden but shown in its view only while it is visible, so a
// hidden window tells assistive technology nothing. Lives in the GUI thread only.
class LogWindowDialog : public QDialog
{
    Q_OBJECT

public:
    // Asks the user for the file to save to; an empty result means the choice was cancelled.
    using FileChooser = std::function<QString(QWidget *parent, const QString &caption, const QString &defaultPath,
                                              const QString &filter)>;

    explicit LogWindowDialog(QWidget *parent = nullptr);

    // Replaces the native save dialog (tests); an empty chooser restores the native one.
    void setFileChooser(FileChooser chooser);
    // The lines a saved file starts with (program, firmware, tool, device), asked for at
    // each save; none by default.
    void setSaveHeader(std::function<QString()> header);
    // The serial the default file name carries, asked for at each save; none by default.
    void setSerialSource(std::function<QString()> serial);

    // The log as kept, shown or not.
    QTextDocument *log() const { return m_log; }
    QString text() const;
    // The text a saved file holds after its header: every line, with a "Date:" line before
    // the first one and wherever the date changes.
    QString savedText() const;

    // The name a save proposes: the program, the date and time, and the device's serial
    // (only its letters, digits, dashes and underscores; "no-device" when there is none).
    static QString defaultFileName(const QDateTime &when, const QString &serial);

    // A message as the view shows it: the time it was written, then its line.
    static QString stampedLine(const QTime &time, const QString &line);

    // The line shown in the view for a message of this type; null for an unknown type.
    static QString viewLine(QtMsgType type, const QString &msg);
    // The printf-formatted standard-error line; empty for an unknown type. The source
    // location follows the message only when the message has one; within it an absent file
    // or function is written as "(null)".
    static QByteArray stderrLine(QtMsgType type, const QByteArray &localMsg, const char *file, unsigned line,
                                 const char *function);
    // Writes the standard-error line of one message and flushes it.
    static void writeStderrLine(QtMsgType type, const QString &msg, const char *file, unsigned line,
                                const char *function);

    QTextBrowser *textBrowser;
    QPushButton *clearButton;
    QPushButton *saveButton;
    QPushButton *hideButton;

public slots:
    void outputMessage(QtMsgType type, const QMessageLogContext &context, const QString &msg);
    // The same for a message written at `time` (in another thread, delivered later).
    void outputMessageAt(const QTime &time, QtMsgType type, const QMessageLogContext &context, const QString &msg);
    void save();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void appendParagraph(const QString &line);
    void clearLog();

    FileChooser m_fileChooser;
    std::function<QString()> m_saveHeader;
    std::function<QString()> m_serial;
    QTextDocument *m_log;         // owned by the dialog
    QTextDocument *m_placeholder; // the view's empty document while the window is hidden
    // The first line of each date: its block number and the date.
    QVector<QPair<int, QDate>> m_dates;
};
