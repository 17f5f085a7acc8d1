#include "statustexts.h"

#include "gui/guisettings.h"
#include "info/deviceinfo.h"
#include "info/productinfo.h"

#include <QTextDocumentFragment>

namespace {

QString text(const GuiSettings &settings, const char *id)
{
    return settings.labelText(QString::fromLatin1(id));
}

// What a device sends is text, never markup: it meets the status line's rich text escaped.
QString asText(const QString &fromDevice)
{
    return fromDevice.toHtmlEscaped();
}

QString modelName(const DeviceInfo &device)
{
    return asText(device.otp.product.model_name());
}

} // namespace

QString revisionStatusText(const GuiSettings &settings, const DeviceInfo &device)
{
    const QString model = modelName(device);
    if (!device.FW_revision.isEmpty())
        return text(settings, "status_devRev").arg(model, asText(device.FW_revision));
    return text(settings, "status_devRevUnknown").arg(model);
}

QString deviceStatusText(const GuiSettings &settings, const DeviceInfo &device)
{
    if (device.valid && device.otp.blank)
        return text(settings, "status_unsupported");
    return revisionStatusText(settings, device);
}

QString otherProductStatusText(const GuiSettings &settings, const DeviceInfo &device, quint8 desiredType)
{
    if (!product_code_is_known(device.otp.product.type))
        return text(settings, "status_unsupported");
    return text(settings, "status_otherProduct").arg(modelName(device), asText(ProductInfo(desiredType).model_name()));
}

QString noDeviceStatusText(const GuiSettings &settings, NoDeviceReason reason)
{
    switch (reason) {
    case NoDeviceReason::restarting:
        return text(settings, "status_restarting");
    case NoDeviceReason::notBack:
        return text(settings, "status_notBack");
    case NoDeviceReason::multipleDevices:
        return text(settings, "status_twoDevices");
    case NoDeviceReason::noAccess:
        return text(settings, "status_noAccess");
    case NoDeviceReason::toolUnavailable:
        return text(settings, "status_toolUnavailable");
    case NoDeviceReason::unreadableDevice:
        return text(settings, "status_readFailed");
    case NoDeviceReason::busy:
        return text(settings, "status_busy");
    case NoDeviceReason::unusableSerial:
        return text(settings, "status_unusableSerial");
    case NoDeviceReason::none:
        break;
    }
    return text(settings, "status_noDev");
}

QString writeFailedStatusText(const GuiSettings &settings, const DeviceInfo &device, DownloadFailure reason)
{
    switch (reason) {
    case DownloadFailure::noAnswer:
        return text(settings, "status_noAnswer");
    case DownloadFailure::toolError:
        return text(settings, "status_writeFailed").arg(modelName(device));
    case DownloadFailure::deviceAbsent:
    case DownloadFailure::identityChanged:
        break; // nothing was written: the device's own judgement follows
    }
    return QString();
}

QString connectedStatusText(const GuiSettings &settings, const DeviceInfo &device)
{
    return text(settings, "status_devConn").arg(modelName(device));
}

QString verifyFailedStatusText(const GuiSettings &settings, const DeviceInfo &device)
{
    return text(settings, "status_verifyFailed").arg(modelName(device));
}

QString statusPlainText(const QString &richText)
{
    return QTextDocumentFragment::fromHtml(richText).toPlainText().simplified();
}

QString progressFormat(DfuPhase phase)
{
    switch (phase) {
    case DfuPhase::erase:
        return QStringLiteral("Upgrading firmware %p% (erasing)");
    case DfuPhase::download:
        return QStringLiteral("Upgrading firmware %p% (writing)");
    case DfuPhase::upload:
        break;
    }
    return QStringLiteral("Uploading & verifying %p%");
}

int progressValue(const DfuProgress &progress)
{
    const int percent = qBound(0, progress.percent, 100);
    switch (progress.phase) {
    case DfuPhase::erase:
        return percent / 2;
    case DfuPhase::download:
        return 50 + percent / 2;
    case DfuPhase::upload:
        break;
    }
    return percent;
}

QString checkFailedStatusText(const GuiSettings &settings, CheckFailure reason)
{
    const char *why = "checkFailed_readFailed";
    switch (reason) {
    case CheckFailure::noRoom:
        why = "checkFailed_noRoom";
        break;
    case CheckFailure::timedOut:
        why = "checkFailed_timedOut";
        break;
    case CheckFailure::fileInTheWay:
        why = "checkFailed_fileInTheWay";
        break;
    case CheckFailure::incomplete:
        why = "checkFailed_incomplete";
        break;
    case CheckFailure::readFailed:
        break;
    }
    return text(settings, "status_checkFailed").arg(text(settings, why).toHtmlEscaped());
}
