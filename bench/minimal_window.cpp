// The baseline of the start-up benchmark: the least a Qt Widgets program does to show a
// window of the upgrade tool's size, titled the same way (after construction). Its one
// message tells the benchmark when the application object was ready.
#include <QApplication>
#include <QDebug>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    qInfo("Application object made");
    QWidget window;
    window.setFixedSize(665, 517);
    window.setWindowTitle(QStringLiteral("Vantoro Firmware Upgrade Tool"));
    window.show();
    return app.exec();
}
