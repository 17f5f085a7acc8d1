#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QtGlobal>

#include <functional>

class QCloseEvent;
class QKeyEvent;
class QPushButton;
class QTextBrowser;

// The window of the log: a read-only view of every delivered message and buttons to clear
// it, save it to a text file and hide the window. Lives in the GUI thread only.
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

    // The line shown in the view for a message of this type; null for an unknown type.
    static QString viewLine(QtMsgType type, const QString &msg);
    // The printf-formatted standard-error line; empty for an unknown type. An absent file or
    // function is written as "(null)".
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
    void save();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void appendParagraph(const QString &line);

    FileChooser m_fileChooser;
};
