#pragma once

#include "base/platform.h"
#include "gui/guisettings.h"

#include <QMainWindow>
#include <QPoint>
#include <QRect>
#include <QSize>

class QKeyEvent;
class QLabel;
class Announcer;
class InstallButton;
class ProgressBar;

// The program's only main window: fixed size, stretched background, the labels of the GUI
// settings at scaled design positions, the Install button with the progress bar on the
// same spot, and the settings' circles. Owns the download mode; A toggles it where an upgrade
// is offered, Enter and Space press the Install button, Q and Escape emit finished().
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Layout in design pixels (96 dpi).
    static constexpr int designWidth = 665;
    static constexpr int designHeight = 517;
    static constexpr int designTopOffset = 50;
    static constexpr QRect designButtonRect() { return QRect(207, 417, 250, 40); }
    static constexpr int designRevisionWidth = 228; // labels "4" and "4_hdr"

    // Builds the whole window (labels, button, progress bar, circles) and shows it.
    // Ends the program with a fatal message when the settings lack the "status_noDev" text.
    // `config` must outlive the window.
    static MainWindow *create(GuiConfig *config, QWidget *parent, bool simulator);

    // Only the bare window with its background and geometry; create() does the rest.
    MainWindow(GuiConfig *config, QWidget *parent);

    // --- Pure layout arithmetic ---
    // Design-to-screen factor: 1.0 on macOS, else logical dpi / 96.
    static double scaleForDpi(OS os, double logicalDpi);
    // Label font-size factor: physical dpi / 110, times 1.3 on Windows.
    static double fontFactorFor(OS os, double physicalDpi);
    // Fixed window size: design size times scale, truncated.
    static QSize fixedWindowSize(double scale);
    // The rounded design-size rectangle, centred horizontally at the screen's top.
    static QRect centringRect(double scale, const QRect &screenGeometry);
    // How far the window is then moved: 50 design pixels down, rounded.
    static QPoint topOffset(double scale);
    // Where the window ends up: the centring rectangle's corner moved by topOffset, with
    // the fixed size.
    static QRect windowPlacement(double scale, const QRect &screenGeometry);
    // Install button and progress bar: design rectangle times scale, each value truncated.
    static QRect buttonGeometry(double scale);
    // A label's design position times scale, rounded half away from zero.
    static QPoint labelPosition(double scale, int x, int y);
    // Width of the revision labels "4" and "4_hdr", truncated.
    static int revisionLabelWidth(double scale);
    // Pixel size of a label font of design size `size`.
    static int labelPixelSize(int size, double fontFactor);

    // Test seam: dots per inch used instead of the screen's (0 = the screen's). Setting it
    // also forgets the kept font factor so that the next label recomputes it.
    static void overrideScreenDpi(double logicalDpi, double physicalDpi);

    // The label font factor of this run, computed once from the primary screen.
    static double fontFactor();

    // Read by the screen reactions and tests; changed only by the window itself.
    GuiConfig *config = nullptr;
    QLabel *statusLabel = nullptr; // label "status_noDev", the status line
    bool downloadMode = false;     // whether the Install button is enabled
    // Whether the flow offers an upgrade: only then does the A key toggle the button.
    bool downloadOffered = false;
    double scale = 1.0; // fixed at construction
    InstallButton *installButton = nullptr;
    ProgressBar *progressBar = nullptr;
    // Takes each verdict as its accessible name: an alert for screen readers, not drawn.
    Announcer *announcer = nullptr;

signals:
    void finished();
    // The A key switched the Install button on or off.
    void installSwitched(bool on);
    void downloadModeChanged();

public slots:
    void enableDownload();
    void disableDownload();
    void toggleDownload();
    void updateDownloadMode();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void applyGeometry();
    void createLabels(bool simulator);
};
