/*
 * Turns what is known of a device, an upgrade or a transfer into the words on the screen. A text
 * starts as a template fetched by its label from the settings, and arg() puts the values in,
 * escaped at that moment. verdictLine() supplies the first line for an ended upgrade; the
 * functions for an attached, unplugged, stopped or missing device pair it with their own second
 * line through twoLines(). Nothing is kept between calls, so their order does not matter.
 */
#include "statustexts.h"

#include "gui/guisettings.h"
#include "info/deviceinfo.h"
#include "info/productinfo.h"

#include <QTextDocumentFragment>

namespace {

// The template itself is not escaped here, so markup in a label reaches the status line as markup.
// Values have to be escaped before they are put in.
QString text(const GuiSettings &settings, const char *id)
{
    return settings.labelText(QString::fromLatin1(id));
}

// What a device sends is text, never markup: it meets the status line's rich text escaped.
QString asText(const QString &fromDevice)
{
    return fromDevice.toHtmlEscaped();
}

// The result is already escaped: it goes straight into arg(). Passing it through asText() again
// would show an ampersand in a name as its entity.
QString modelName(const DeviceInfo &device)
{
    return asText(device.otp.product.model_name());
}

// What is happening, then what to do: two labels, one line each.
QString twoLines(const QString &first, const QString &second)
{
    return first + QStringLiteral("<br>") + second;
}

// Shared by deviceStatusText(), for a blank identity block, and otherProductStatusText(), for an
// unknown product code, so both cases read the same.
QString unsupportedText(const GuiSettings &settings)
{
    return text(settings, "status_unsupported").arg(asText(supportContact(settings)));
}

// The status line's second line during an upgrade.
QString upgradeAdvice(const GuiSettings &settings, AskedTo asked)
{
    // There is no default branch, so a compiler that checks enum switches can point here when a
    // value is added to AskedTo.
    switch (asked) {
    case AskedTo::stop:
        return text(settings, "status_finishingStop");
    case AskedTo::end:
        return text(settings, "status_finishingWrite");
    case AskedTo::nothing:
        break;
    }
    return text(settings, "status_doNotDisconnect");
}

QString tryAgainText(const GuiSettings &settings)
{
    return text(settings, "status_tryAgain").arg(asText(supportContact(settings)));
}

// One line naming how an upgrade or check ended; empty for an ending without a verdict.
QString verdictLine(const GuiSettings &settings, UpgradeEnding ending, const DeviceInfo &device,
                    const UpgradeVersions &versions)
{
    // device is read for "differs" alone; the other endings take their names from versions, which
    // is why callers may pass an empty DeviceInfo for them. Only notWritten has no line, and
    // stoppedStatusText() relies on getting an empty string for it.
    switch (ending) {
    case UpgradeEnding::upgraded:
        // The same version written over itself is no upgrade: it says so.
        if (versions.from == versions.to)
            return text(settings, "status_rewritten").arg(asText(versions.model), asText(versions.to));
        // An unknown starting revision also ends up here: from then holds the settings' "unknown"
        // words, which do not equal a revision such as 1.2, so the text tells of an upgrade and
        // not of a rewrite.
        return text(settings, "status_upgraded")
            .arg(asText(versions.model), asText(versions.from), asText(versions.to));
    case UpgradeEnding::upToDate:
        return text(settings, "status_upToDate");
    case UpgradeEnding::checkFailed:
        return text(settings, "status_verifyFailed").arg(asText(versions.model));
    case UpgradeEnding::differs:
        // The device judged, or once it is gone, the one the upgrade was for.
        return text(settings, "status_differs")
            .arg(device.valid ? modelName(device) : asText(versions.model), asText(versions.to));
    case UpgradeEnding::writeFailed:
        return text(settings, "status_writeFailed").arg(asText(versions.model));
    case UpgradeEnding::noAnswer:
        return text(settings, "status_noAnswer").arg(asText(versions.model));
    case UpgradeEnding::notBack:
        return text(settings, "status_notBack").arg(asText(versions.model));
    case UpgradeEnding::checkNotDone:
        return text(settings, "status_writtenNotChecked").arg(asText(versions.model), asText(versions.to));
    case UpgradeEnding::notWritten:
        break;
    }
    return QString();
}

} // namespace

// Returned unescaped; the texts in this file pass it through asText() when they put it into a
// line.
QString supportContact(const GuiSettings &settings)
{
    return text(settings, "support_contact");
}

// before has to be the device as it was read ahead of the write. Read afterwards, it would give
// the new revision as from, and verdictLine() would report a rewrite instead of an upgrade.
UpgradeVersions upgradeVersions(const GuiSettings &settings, const DeviceInfo &before, const QString &carriedRevision)
{
    UpgradeVersions versions;
    // Taken plain and not through modelName(): these fields are escaped later, when a text is
    // built, and must not be escaped twice.
    versions.model = before.otp.product.model_name();
    versions.from = before.FW_revision.isEmpty() ? text(settings, "version_unknown") : before.FW_revision;
    versions.to = carriedRevision;
    return versions;
}

QString revisionStatusText(const GuiSettings &settings, const DeviceInfo &device)
{
    const QString model = modelName(device);
    // An empty revision gets a label of its own, so the sentence is not left with a gap where the
    // number belongs.
    if (!device.FW_revision.isEmpty())
        return text(settings, "status_devRev").arg(model, asText(device.FW_revision));
    return text(settings, "status_devRevUnknown").arg(model);
}

// The blank flag counts only while the device information is valid. An invalid one falls through
// to the revision text, whatever its flag says.
QString deviceStatusText(const GuiSettings &settings, const DeviceInfo &device)
{
    if (device.valid && device.otp.blank)
        return unsupportedText(settings);
    return revisionStatusText(settings, device);
}

QString otherProductStatusText(const GuiSettings &settings, const DeviceInfo &device, quint8 desiredType)
{
    // A code outside the catalogue has no product to name, so this test comes before the model
    // name is used.
    if (!product_code_is_known(device.otp.product.type))
        return unsupportedText(settings);
    // Both names go in with one arg() call, so a percent sign and digit in the first name cannot
    // be taken for the marker of the second.
    return text(settings, "status_otherProduct").arg(modelName(device), asText(ProductInfo(desiredType).model_name()));
}

QString noDeviceStatusText(const GuiSettings &settings, NoDeviceReason reason, const UpgradeVersions &versions,
                           const QString &readmePath)
{
    // Reasons that follow a write reuse the verdict lines, so the words stay the same when the
    // device disappears; the others have a text of their own.
    switch (reason) {
    case NoDeviceReason::restarting:
        // The defaults apply here: no seconds left and nothing asked, which gives the label
        // without a countdown and the warning not to disconnect.
        return upgradeStatusText(settings, versions, UpgradeStep::restarting);
    // The upgrade's ending stays on the screen while no device is attached.
    case NoDeviceReason::notBack:
        return twoLines(verdictLine(settings, UpgradeEnding::notBack, DeviceInfo(), versions),
                        text(settings, "status_connectToCheck"));
    // The device is gone: it has to come back before Try again can do anything.
    case NoDeviceReason::writeFailed:
        return twoLines(verdictLine(settings, UpgradeEnding::writeFailed, DeviceInfo(), versions),
                        text(settings, "status_reconnectDevice"));
    case NoDeviceReason::noAnswer:
        return twoLines(verdictLine(settings, UpgradeEnding::noAnswer, DeviceInfo(), versions),
                        text(settings, "status_reconnectDevice"));
    // Whether the device is still there is not known yet: Try again is not offered before.
    case NoDeviceReason::lookingAgain:
        return twoLines(verdictLine(settings, UpgradeEnding::writeFailed, DeviceInfo(), versions),
                        text(settings, "status_lookingAgain"));
    case NoDeviceReason::multipleDevices:
        return text(settings, "status_twoDevices");
    case NoDeviceReason::noAccess:
        // The path is escaped too: a folder name may hold an ampersand or an angle bracket.
        return text(settings, "status_noAccess").arg(asText(readmePath));
    case NoDeviceReason::toolUnavailable:
        return text(settings, "status_toolUnavailable").arg(asText(supportContact(settings)));
    case NoDeviceReason::unreadableDevice:
        return text(settings, "status_readFailed");
    case NoDeviceReason::busy:
        return text(settings, "status_busy");
    case NoDeviceReason::unusableSerial:
        return text(settings, "status_unusableSerial").arg(asText(supportContact(settings)));
    case NoDeviceReason::lockFailed:
        return text(settings, "status_lockFailed").arg(asText(supportContact(settings)));
    case NoDeviceReason::none:
        break;
    }
    return twoLines(text(settings, "status_waiting"), text(settings, "status_noDev"));
}

// Only the model is filled in, which is enough because the noAnswer and writeFailed lines use
// nothing else. An ending that names revisions would show them empty if it were built from here.
QString writeFailedStatusText(const GuiSettings &settings, const QString &model, DownloadFailure reason)
{
    UpgradeVersions versions;
    versions.model = model;
    switch (reason) {
    case DownloadFailure::noAnswer:
        return verdictStatusText(settings, UpgradeEnding::noAnswer, DeviceInfo(), versions);
    case DownloadFailure::toolError:
    case DownloadFailure::imageChanged: // refused before the write; the log says why
        return verdictStatusText(settings, UpgradeEnding::writeFailed, DeviceInfo(), versions);
    case DownloadFailure::cutOff: // the program ends right after: nothing to click
        // The one failure that does not go through verdictStatusText(), whose second line for a
        // failed write would tell the user to try again.
        return twoLines(text(settings, "status_cutOff").arg(asText(model)), text(settings, "status_cutOffAdvice"));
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

QString offerStatusText(const GuiSettings &settings, const DeviceInfo &device, const QString &carriedRevision)
{
    return twoLines(revisionStatusText(settings, device), text(settings, "status_offer").arg(asText(carriedRevision)));
}

QString upgradeStatusText(const GuiSettings &settings, const UpgradeVersions &versions, UpgradeStep step,
                          int secondsLeft, AskedTo asked)
{
    // Zero still counts as an estimate: 0 selects a label with a countdown and shows "0", while -1
    // selects the one without.
    const bool timed = secondsLeft >= 0;
    // Labels ending in "Left" take the seconds as a fourth value after model, from and to. Erasing
    // with 12 seconds left uses status_upgradeErasingLeft and hands it "12"; with -1 it uses
    // status_upgradeErasing and three values.
    const char *id = timed ? "status_upgradeStartingLeft" : "status_upgradeStarting";
    switch (step) {
    case UpgradeStep::starting:
        break;
    case UpgradeStep::erasing:
        id = timed ? "status_upgradeErasingLeft" : "status_upgradeErasing";
        break;
    case UpgradeStep::writing:
        id = timed ? "status_upgradeWritingLeft" : "status_upgradeWriting";
        break;
    case UpgradeStep::restarting:
        id = timed ? "status_restartingLeft" : "status_restarting";
        break;
    case UpgradeStep::checking:
        id = timed ? "status_upgradeCheckingLeft" : "status_upgradeChecking";
        break;
    }
    // One arg() call for all values, so that a %n inside one of them is never replaced.
    const QString model = asText(versions.model);
    const QString from = asText(versions.from);
    const QString to = asText(versions.to);
    const QString line = timed ? text(settings, id).arg(model, from, to, QString::number(secondsLeft))
                               : text(settings, id).arg(model, from, to);
    return twoLines(line, upgradeAdvice(settings, asked));
}

QString stalledStatusText(const GuiSettings &settings, const UpgradeVersions &versions, int quietSeconds,
                          int secondsLeft, AskedTo asked)
{
    // A limit that has already passed gives a negative rest, for example -3, and is shown as 0.
    const QString line =
        text(settings, "status_upgradeStalled")
            .arg(asText(versions.model), QString::number(quietSeconds), QString::number(qMax(0, secondsLeft)));
    return twoLines(line, upgradeAdvice(settings, asked));
}

QString restartingLateStatusText(const GuiSettings &settings, const UpgradeVersions &versions, int secondsLeft,
                                 AskedTo asked)
{
    const QString line = text(settings, "status_restartingLate")
                             .arg(asText(versions.model), asText(versions.from), asText(versions.to),
                                  QString::number(qMax(0, secondsLeft)));
    // Asked to stop or end, the user is told that the program waits; else what to do if the
    // cable came out.
    return twoLines(line,
                    asked == AskedTo::nothing ? text(settings, "status_restartingLateAdvice")
                                              : upgradeAdvice(settings, asked));
}

QString finishingStatusText(const GuiSettings &settings, AskedTo asked)
{
    // "Nothing" is read as "end", because upgradeAdvice() would otherwise answer with the warning
    // not to disconnect, which does not say that the program is waiting.
    return upgradeAdvice(settings, asked == AskedTo::nothing ? AskedTo::end : asked);
}

// The revision goes in without a test for an empty one, unlike in revisionStatusText(), so it has
// to be known when this is called.
QString checkingCurrentStatusText(const GuiSettings &settings, const DeviceInfo &device)
{
    return text(settings, "status_checkingCurrent").arg(modelName(device), asText(device.FW_revision));
}

// The advice here assumes the device is still attached. After an upgrade it says to disconnect,
// where unpluggedVerdictStatusText() speaks of the next device.
QString verdictStatusText(const GuiSettings &settings, UpgradeEnding ending, const DeviceInfo &device,
                          const UpgradeVersions &versions)
{
    // Built before the ending is sorted, so checkNotDone has a line here but still returns empty
    // below; its line is shown by the unplugged, stopped and last-words texts.
    const QString line = verdictLine(settings, ending, device, versions);
    switch (ending) {
    case UpgradeEnding::upgraded:
    case UpgradeEnding::upToDate:
        // The last instruction is text, for whoever cannot see the bar's painted "Done".
        return twoLines(line, text(settings, "status_doneDisconnect"));
    case UpgradeEnding::checkFailed:
    case UpgradeEnding::writeFailed:
        return twoLines(line, tryAgainText(settings));
    case UpgradeEnding::differs:
        return twoLines(line, text(settings, "status_offerRewrite").arg(asText(versions.to)));
    case UpgradeEnding::noAnswer:
        return twoLines(line, text(settings, "status_reconnectTryAgain"));
    case UpgradeEnding::notBack:
        return twoLines(line, text(settings, "status_reconnectToCheck"));
    case UpgradeEnding::checkNotDone: // the check's own text says why and what to do
    case UpgradeEnding::notWritten:
        break;
    }
    return QString();
}

// Unlike verdictStatusText(), this also has a text for checkNotDone; only notWritten gives an
// empty one.
QString unpluggedVerdictStatusText(const GuiSettings &settings, UpgradeEnding ending, const UpgradeVersions &versions)
{
    const QString line = verdictLine(settings, ending, DeviceInfo(), versions);
    switch (ending) {
    case UpgradeEnding::upgraded:
    case UpgradeEnding::upToDate:
        return twoLines(line, text(settings, "status_nextDevice"));
    case UpgradeEnding::checkFailed:
    case UpgradeEnding::writeFailed:
    case UpgradeEnding::noAnswer:
        return twoLines(line, text(settings, "status_reconnectDevice"));
    case UpgradeEnding::notBack:
    case UpgradeEnding::checkNotDone:
        return twoLines(line, text(settings, "status_connectToCheck"));
    case UpgradeEnding::differs:
        return twoLines(line, text(settings, "status_nextDevice"));
    case UpgradeEnding::notWritten:
        break;
    }
    return QString();
}

QString stoppedStatusText(const GuiSettings &settings, std::optional<UpgradeEnding> ending, const DeviceInfo &device,
                          const UpgradeVersions &versions)
{
    const QString line = ending ? verdictLine(settings, *ending, device, versions) : QString();
    // This test also protects the reads of *ending below: without an ending the line is empty, so
    // the function has returned before the optional is opened. Keep it ahead of them.
    if (line.isEmpty())
        return text(settings, "status_stopped");
    // Reconnecting no longer checks anything once the handling has stopped.
    if (*ending == UpgradeEnding::notBack || *ending == UpgradeEnding::checkNotDone)
        return twoLines(line, text(settings, "status_howToCheck"));
    return twoLines(line, text(settings, "status_stoppedNote"));
}

// Gives the same words as stoppedStatusText() does for checkNotDone, so stopping and ending the
// program tell the user the same thing.
QString writtenNotCheckedStatusText(const GuiSettings &settings, const UpgradeVersions &versions)
{
    return twoLines(verdictLine(settings, UpgradeEnding::checkNotDone, DeviceInfo(), versions),
                    text(settings, "status_howToCheck"));
}

QString installButtonText(const GuiSettings &settings, bool enabled, bool retry)
{
    // Being disabled wins over retry: a button that cannot be clicked shows the idle caption even
    // when a retry is due.
    if (!enabled)
        return text(settings, "button_idle");
    return text(settings, retry ? "button_retry" : "8b2");
}

QString statusPlainText(const QString &richText)
{
    // Parsing the text as HTML turns entities back into characters and the line break into a
    // newline, which simplified() makes a single space: the lines "A" and "B" become "A B".
    return QTextDocumentFragment::fromHtml(richText).toPlainText().simplified();
}

QString progressFormat(const GuiSettings &settings, DfuPhase phase)
{
    switch (phase) {
    case DfuPhase::erase:
        return text(settings, "bar_erasing");
    case DfuPhase::download:
        return text(settings, "bar_writing");
    // A read-back shares its words with the fallback after the switch.
    case DfuPhase::upload:
        break;
    }
    return text(settings, "bar_checking");
}

QString barText(const GuiSettings &settings, const char *id)
{
    return text(settings, id);
}

int progressValue(const DfuProgress &progress)
{
    // Bounded first, so that a percentage outside 0 to 100 cannot push a phase out of its half of
    // the bar.
    const int percent = qBound(0, progress.percent, 100);
    switch (progress.phase) {
    case DfuPhase::erase:
        return percent / 2;
    case DfuPhase::download:
        // Erasing ends at 100 / 2 = 50 and writing starts at 50 + 0 = 50, so the bar does not jump
        // where they meet. Integer division drops halves: 25 percent written gives 50 + 12 = 62.
        return 50 + percent / 2;
    case DfuPhase::upload:
        break;
    }
    return percent;
}

QString checkFailedStatusText(const GuiSettings &settings, CheckFailure reason)
{
    // These words go into rich text like the device's values, so they are escaped as well.
    return text(settings, "status_checkFailed").arg(checkFailureWords(reason).toHtmlEscaped());
}
