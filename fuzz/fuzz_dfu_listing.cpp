// judgeListing with any tool output, unbound and bound to each listed serial: the judgement
// agrees with the bootloaders the listing shows, and only a usable one with the part's four
// interfaces is ever served.

#include "fuzzcheck.h"

#include "device/discovery.h"

#include <QStringList>

namespace {

// Recounts the matching bootloaders straight from the parsed bus and holds every field of the
// judgement against that count. An empty onlySerial filters nothing, so all bootloaders are
// candidates.
void checkJudgement(const DfuBus &bus, const DfuDeviceList &list, const QString &onlySerial)
{
    QVector<DfuBootloader> candidates;
    for (const DfuBootloader &bootloader : bus.bootloaders) {
        if (onlySerial.isEmpty() || bootloader.serial == onlySerial)
            candidates << bootloader;
    }
    // The error flag is 0 only for a served device, and path is filled exactly then.
    FUZZ_CHECK(list.error == (list.status == one_dfu_device ? 0 : 1));
    FUZZ_CHECK(list.path.isEmpty() == (list.error != 0));
    for (const QString &serial : list.serials)
        FUZZ_CHECK(onlySerial.isEmpty() || serial == onlySerial);
    switch (list.status) {
    case one_dfu_device:
        FUZZ_CHECK(candidates.size() == 1 && candidates.first().usable && candidates.first().interfaces == 4);
        FUZZ_CHECK(list.serials == QStringList{candidates.first().serial});
        FUZZ_CHECK(list.path == candidates.first().path);
        FUZZ_CHECK(!list.serials.first().isEmpty());
        FUZZ_CHECK(list.problem == DfuBusProblem::none);
        break;
    case invalid_dfu_device:
        // A single usable bootloader with, say, 3 or 5 interfaces belongs here; with 4 it is
        // served.
        FUZZ_CHECK(candidates.size() == 1 && candidates.first().usable && candidates.first().interfaces != 4);
        break;
    case multiple_dfu_devices:
        // Bootloaders sharing one serial all stay candidates even when bound to it, and serials
        // keeps an entry for each, duplicates included.
        FUZZ_CHECK(candidates.size() > 1 && list.problem == DfuBusProblem::multipleDevices);
        FUZZ_CHECK(list.serials.size() == candidates.size());
        break;
    case no_dfu_device:
        FUZZ_CHECK(candidates.size() <= 1);
        // A lone candidate must have an unusable serial; devices without access count as the
        // reason only when there is no candidate.
        if (candidates.size() == 1)
            FUZZ_CHECK(!candidates.first().usable && list.problem == DfuBusProblem::unusableSerial);
        else
            FUZZ_CHECK(list.problem == (bus.noAccess.isEmpty() ? DfuBusProblem::none : DfuBusProblem::noAccess));
        break;
    default:
        // A negated string literal is false, so reaching this line fails the check.
        FUZZ_CHECK(!"status outside the enumeration");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Posing as a tool run that started and exited with 0 makes the listing count as done,
    // whatever the output holds.
    DfuResult result;
    result.started = true;
    result.exitCode = 0;
    result.output = fuzzText(data, size);
    const BusListing listing = toBusListing(result);
    FUZZ_CHECK(listing.listed);

    checkJudgement(listing.bus, judgeListing(listing), QString());
    for (const DfuBootloader &bootloader : listing.bus.bootloaders)
        checkJudgement(listing.bus, judgeListing(listing, bootloader.serial), bootloader.serial);
    return 0;
}
