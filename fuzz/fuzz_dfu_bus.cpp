// parseDfuBus with any tool output and error output: bounded, every bootloader taken from
// supported lines with a port the tool could have made, a usable serial hexadecimal and
// quoted in the output as the line's last field, one entry per port and bus address.

#include "fuzzcheck.h"

#include "device/discovery.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first three line feeds in a row split the input into standard output and standard error.
    const QString text = fuzzText(data, size);
    const int split = text.indexOf(QLatin1String("\n\n\n"));
    const QString output = split >= 0 ? text.left(split) : text;
    const QString errorOutput = split >= 0 ? text.mid(split + 3) : QString();
    const DfuBus bus = parseDfuBus(output, errorOutput);

    int supportedLines = 0;
    for (const QString &line : output.split(QLatin1Char('\n')))
        supportedLines += line.startsWith(supportedStart) ? 1 : 0;

    FUZZ_CHECK(bus.bootloaders.size() <= maxListedBootloaders);
    FUZZ_CHECK(!bus.truncated || bus.bootloaders.size() == maxListedBootloaders);
    FUZZ_CHECK(bus.noAccess.size() <= maxListedBootloaders);
    for (const int devnum : bus.noAccess)
        FUZZ_CHECK(devnum >= 0 && devnum <= 999);

    static const QRegularExpression port(QStringLiteral("^[0-9][0-9.-]{0,31}$"));
    QSet<QString> places;
    int interfaces = 0;
    for (const DfuBootloader &bootloader : bus.bootloaders) {
        FUZZ_CHECK(bootloader.interfaces >= 1);
        interfaces += bootloader.interfaces;
        FUZZ_CHECK(port.match(bootloader.path).hasMatch());
        FUZZ_CHECK(bootloader.devnum >= 0 && bootloader.devnum <= 999);
        FUZZ_CHECK(bootloader.serial.size() <= maxListedSerialLength);
        const QString place = bootloader.path + QLatin1Char('|') + QString::number(bootloader.devnum);
        FUZZ_CHECK(!places.contains(place));
        places.insert(place);
        if (bootloader.usable) {
            FUZZ_CHECK(!bootloader.serial.isEmpty());
            FUZZ_CHECK(std::all_of(bootloader.serial.begin(), bootloader.serial.end(), isHexDigit));
            FUZZ_CHECK(output.contains(QStringLiteral(", serial=\"") + bootloader.serial + QLatin1Char('"')));
        }
        FUZZ_CHECK(bus.countOf(bootloader.serial) >= 1);
        FUZZ_CHECK(!pathOfSerial(bus, bootloader.serial).isEmpty());
    }
    // Each counted interface is a supported line (lines beyond the bound are not counted).
    FUZZ_CHECK(interfaces <= supportedLines);
    return 0;
}
