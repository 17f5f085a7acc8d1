#pragma once

#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <QtGlobal>

#include <memory>

class LogWindowDialog;
class QMainWindow;

// The program's one log window: receives every diagnostic message through sendMessage and
// hands it to its dialog, which lives in the GUI thread. Messages written in other threads
// are carried over as queued calls holding copies of the message and its source location.
class LogWindow : public QObject
{
    Q_OBJECT

public:
    explicit LogWindow(QObject *parent = nullptr);
    ~LogWindow() override;

    LogWindowDialog *dialog() const;

    // Where the dialog is shown, covering none of the main window where the screen has
    // room: beside it (right, else left, level with its top), else below it; else in the
    // largest free strip around it, shrunk to that strip when the strip is at least
    // minimumFree; else above it, moved down into the screen over the main window's top (its
    // button and status line, at its bottom, stay in sight). Always inside the screen's
    // available area (shrunk to it if need be). Frame rectangles.
    static QRect placement(const QRect &mainWindow, const QSize &dialogSize, const QRect &available);
    // The smallest strip beside the main window worth shrinking the dialog into.
    static constexpr int minimumFree = 200;
    // The dialog's size on its first showing: 600 x 400 design pixels at the given dpi.
    static QSize sizeForDpi(double logicalDpi);

signals:
    void sendMessage(QtMsgType type, const QMessageLogContext &context, const QString &msg);

public slots:
    void outputMessage(QtMsgType type, const QMessageLogContext &context, const QString &msg);
    // Hides a visible dialog; otherwise shows it next to the main window's right edge.
    void toggle_visibility(QMainWindow *mainWindow);

private:
    void deliverMessage(QtMsgType type, const QMessageLogContext &context, const QString &msg);

    std::unique_ptr<LogWindowDialog> m_dialog;
    bool m_shownBefore = false;
};
