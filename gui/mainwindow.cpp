/*
 * Builds the main window from the settings and runs its Install button. Layout goes through static
 * functions that turn design pixels into screen pixels with one scale, taken from the screen's dpi
 * at construction; label fonts use a separate factor. create() is the full path: bare window,
 * button, labels, progress bar, announcer, geometry, circles. After that, changes to downloadMode
 * are followed by downloadModeChanged, whose slot updates the button, while key presses toggle the
 * mode, click the button or emit finished().
 */
#include "gui/mainwindow.h"

#include "gui/announcer.h"
#include "gui/circle.h"
#include "gui/installbutton.h"
#include "gui/progressbar.h"
#include "info/productinfo.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <cmath>
#include <optional>

namespace {

double logicalDpiOverride = 0;
double physicalDpiOverride = 0;
// Empty until a label first needs the factor; overrideScreenDpi() empties it again.
std::optional<double> keptFontFactor;

const QString whiteLabelStyle =
    QStringLiteral("QLabel { background-color : rgba(0,0,0,0%); color : rgba(175,175,175,100%); }");
const QString blackLabelStyle = QStringLiteral("QLabel { background-color : rgba(0,0,0,0%); color : black; }");

double screenLogicalDpi()
{
    if (logicalDpiOverride > 0)
        return logicalDpiOverride;
    return QApplication::desktop()->logicalDpiX();
}

double screenPhysicalDpi()
{
    if (physicalDpiOverride > 0)
        return physicalDpiOverride;
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a primary screen, 96 dpi keeps the font factor above zero.
    return screen ? screen->physicalDotsPerInch() : 96.0;
}

} // namespace

double MainWindow::scaleForDpi(OS os, double logicalDpi)
{
    // At 144 logical dpi the scale is 1.5, except on macOS, where design pixels are used as they
    // are.
    return os == OS::macOS ? 1.0 : logicalDpi / 96.0;
}

double MainWindow::fontFactorFor(OS os, double physicalDpi)
{
    const double factor = physicalDpi / 110.0;
    // At 110 physical dpi the factor is 1.0, or 1.3 on Windows, so a label of design size 10 gets
    // 10 or 13 pixels.
    return os == OS::windows ? factor * 1.3 : factor;
}

QSize MainWindow::fixedWindowSize(double scale)
{
    return QSize(int(designWidth * scale), int(designHeight * scale));
}

QRect MainWindow::centringRect(double scale, const QRect &screenGeometry)
{
    const QSize size(qRound(designWidth * scale), qRound(designHeight * scale));
    return QStyle::alignedRect(Qt::LeftToRight, Qt::AlignHCenter | Qt::AlignTop, size, screenGeometry);
}

QPoint MainWindow::topOffset(double scale)
{
    return QPoint(qRound(0 * scale), qRound(designTopOffset * scale));
}

QRect MainWindow::windowPlacement(double scale, const QRect &screenGeometry)
{
    // With scale 1.0 on a 1920 x 1080 screen at the origin, the centred corner is (628,0) and the
    // window ends at (628,50), 665 x 517 in size.
    return QRect(centringRect(scale, screenGeometry).topLeft() + topOffset(scale), fixedWindowSize(scale));
}

QRect MainWindow::buttonGeometry(double scale)
{
    const QRect d = designButtonRect();
    // Scale 1.5 turns x 207 into 310.5 and y 417 into 625.5, so the result is (310,625) with size
    // 375 x 60.
    return QRect(int(d.x() * scale), int(d.y() * scale), int(d.width() * scale), int(d.height() * scale));
}

QPoint MainWindow::labelPosition(double scale, int x, int y)
{
    return QPoint(qRound(x * scale), qRound(y * scale));
}

int MainWindow::revisionLabelWidth(double scale)
{
    return int(designRevisionWidth * scale);
}

int MainWindow::labelPixelSize(int size, double fontFactor)
{
    return int(size * fontFactor);
}

void MainWindow::overrideScreenDpi(double logicalDpi, double physicalDpi)
{
    logicalDpiOverride = logicalDpi;
    physicalDpiOverride = physicalDpi;
    keptFontFactor.reset();
}

double MainWindow::fontFactor()
{
    if (!keptFontFactor)
        keptFontFactor = fontFactorFor(currentOS(), screenPhysicalDpi());
    return *keptFontFactor;
}

MainWindow::MainWindow(GuiConfig *config, QWidget *parent)
    : QMainWindow(parent)
    , config(config)
{
    setCentralWidget(new QWidget(this));
    setStyleSheet(QStringLiteral("QMainWindow { border-image:url(\"://resources/background.jpg\") "
                                 "0 0 0 0 stretch stretch; }"));
    scale = scaleForDpi(currentOS(), screenLogicalDpi());
    // Button and progress bar are still null here, so this call places only the window; create()
    // calls it again once they exist.
    applyGeometry();

    downloadMode = false;
    emit downloadModeChanged(); // nothing is connected yet
    connect(this, &MainWindow::downloadModeChanged, this, &MainWindow::updateDownloadMode);
}

void MainWindow::applyGeometry()
{
    // The default screen is the primary one.
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect screenGeometry = screen ? screen->geometry() : QRect();
    setFixedSize(fixedWindowSize(scale));
    // The fixed size caps the rounded centring rectangle (997 x 775 inside 998 x 776 at
    // 144 dpi); the offset moves whatever position the platform settled on.
    setGeometry(centringRect(scale, screenGeometry));
    // setGeometry() has just put the window back at the top, so the second call doesn't add the
    // offset to an already moved window.
    move(pos() + topOffset(scale));
    if (installButton)
        installButton->setGeometry(buttonGeometry(scale));
    if (progressBar) {
        progressBar->setGeometry(buttonGeometry(scale));
        progressBar->hide();
    }
}

MainWindow *MainWindow::create(GuiConfig *config, QWidget *parent, bool simulator)
{
    // Checked before any widget is built. labelText() returns the same empty string for a missing
    // id and for an empty text, so both end the program.
    if (config->settings.labelText(QStringLiteral("status_noDev")).isEmpty())
        qFatal("No message with id '%s' found, aborting", "status_noDev");

    auto *window = new MainWindow(config, parent);

    window->installButton = new InstallButton(window);
    window->installButton->setFlat(false);
    window->installButton->setEnabled(true);
    window->installButton->setMinimumHeight(30);
    window->installButton->setObjectName(QStringLiteral("GUI_8"));
    connect(window->installButton, &QPushButton::clicked, window->installButton, [] { qInfo() << "Install clicked"; });

    // Needs the button to exist already, because the "8b2" entry is written straight into its
    // caption.
    window->createLabels(simulator);
    // downloadMode is still false, so this greys the button that was enabled above.
    window->updateDownloadMode();

    window->progressBar = new ProgressBar(window);
    window->announcer = new Announcer(window);
    // Puts the button and the bar on the same rectangle and hides the bar, so the button is what
    // shows at the start.
    window->applyGeometry();

    const QList<GuiCircle> circles = config->settings.circles;
    // The loop works on copies, so the shared config keeps its design pixels. Centres are rounded
    // while radius and pen are truncated: at scale 1.5 a radius of 25 becomes 37.
    for (GuiCircle c : circles) {
        c.x = qRound(window->scale * c.x);
        c.y = qRound(window->scale * c.y);
        c.radius = int(window->scale * c.radius);
        c.pen_width = int(window->scale * c.pen_width);
        (new Circle(c, window))->show();
    }
    return window;
}

void MainWindow::createLabels(bool simulator)
{
    // The window is visible from here on, and Qt doesn't show children added to a visible parent
    // by itself; hence the explicit show() on each label and circle.
    show();
    for (const GuiLabel &entry : qAsConst(config->settings.labels)) {
        // Of the entries marked no-create, "8b2" supplies the button's caption and "sim_mode" gets
        // a label in simulator mode; the others are skipped here.
        if (!entry.create) {
            if (entry.id == QLatin1String("8b2")) {
                installButton->setText(entry.text);
                continue;
            }
            if (!(entry.id == QLatin1String("sim_mode") && simulator))
                continue;
        }
        if (entry.text.isEmpty())
            continue;

        auto *label = new QLabel(entry.text, this);
        if (entry.id == QLatin1String("2"))
            label->setText(entry.text.arg(ProductInfo(config->productType).full_name()));
        if (entry.id == QLatin1String("4"))
            label->setText(entry.text.arg(config->fwRevision));

        if (entry.id == QLatin1String("2") || entry.id == QLatin1String("3"))
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        const bool revisionLabel = entry.id == QLatin1String("4") || entry.id == QLatin1String("4_hdr");
        if (revisionLabel)
            label->setAlignment(Qt::AlignRight | Qt::AlignTop);

        if (entry.id == QLatin1String("status_noDev"))
            statusLabel = label;

        if (!entry.font.isEmpty())
            label->setFont(QFont(entry.font, -1, -1, false));
        if (entry.size > 0) {
            QFont font = label->font();
            // A pixel size replaces the font's point size, so the text no longer follows the
            // logical dpi, only fontFactor().
            font.setPixelSize(labelPixelSize(entry.size, fontFactor()));
            label->setFont(font);
        }

        // Measured as one line of the whole text, markup included, one line height per
        // line feed: generous for rich text, which renders narrower.
        const QFontMetrics metrics(label->font());
        int width = metrics.horizontalAdvance(label->text());
        const int height = (label->text().count(QLatin1Char('\n')) + 1) * metrics.height();
        // A shared fixed width lets the right-aligned texts of both revision labels end at the
        // same edge when their x is equal.
        if (revisionLabel)
            width = revisionLabelWidth(scale);
        label->resize(width, height);

        label->setStyleSheet(entry.white ? whiteLabelStyle : blackLabelStyle);
        // Otherwise the label stays at the window's top left corner, where Qt puts a new child.
        if (entry.x > 0 && entry.y > 0)
            label->move(labelPosition(scale, entry.x, entry.y));
        // A label measured past the window's bottom would centre its lines partly outside
        // it: the status line's two lines lost their last one. It ends at the window's edge.
        const int roomBelow = this->height() - label->y();
        // In a window 517 high, a label at y 500 with height 40 is cut to 17. One that starts
        // below the edge is left alone, since its room would be zero or negative.
        if (roomBelow > 0 && label->height() > roomBelow)
            label->resize(label->width(), roomBelow);
        label->show();
    }
}

void MainWindow::enableDownload()
{
    // Both flags are set before the signal, so connected slots see the new state.
    downloadOffered = true;
    downloadMode = true;
    emit downloadModeChanged();
}

void MainWindow::disableDownload()
{
    downloadOffered = false;
    downloadMode = false;
    emit downloadModeChanged();
}

void MainWindow::toggleDownload()
{
    // downloadOffered stays as it is, so a second press of A can switch the button back on.
    downloadMode = !downloadMode;
    emit downloadModeChanged();
}

void MainWindow::updateDownloadMode()
{
    // The constructor connects this slot before create() makes the button, so the pointer can be
    // null.
    if (installButton) {
        installButton->setEnabled(downloadMode);
        // Enter and Space press it at once; the focus ring shows where they act.
        if (downloadMode)
            installButton->setFocus(Qt::OtherFocusReason);
    }
    qInfo() << (downloadMode ? "Install can be clicked" : "Install is greyed: nothing to click");
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_A:
        // Never enables the button for a device that will not be written.
        if (downloadOffered) {
            toggleDownload();
            // Sent after toggleDownload() has emitted its own signal, so the button already
            // matches the value passed. Only the key sends it; enableDownload() and
            // disableDownload() don't.
            emit installSwitched(downloadMode);
        } else
            qInfo() << "A pressed: no upgrade is offered, nothing to toggle";
        break;
    // These keys do nothing while the button is disabled or hidden, or while the progress bar is
    // visible in its place.
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // A focused button takes Space itself; this covers Enter, and Space without focus.
        if (installButton && installButton->isEnabled() && installButton->isVisible()
            && !(progressBar && progressBar->isVisible()))
            installButton->click();
        break;
    case Qt::Key_Q:
    case Qt::Key_Escape:
        // Only announces the wish to quit; the window doesn't close itself here.
        emit finished();
        break;
    default:
        break; // ignored, not passed on
    }
}
