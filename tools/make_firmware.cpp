// Writes a demo firmware image (or a variant of it) for the build and for tests.
#include "fwimage/firmwareimage.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addPositionalArgument("output", "File to write.");
    const QCommandLineOption revision("revision", "Revision text.", "text");
    const QCommandLineOption name("name", "Image name text.", "text");
    const QCommandLineOption product("product-word", "32-bit product word (0x... or decimal).", "word");
    const QCommandLineOption size("size", "Image size in bytes.", "bytes");
    const QCommandLineOption header("header-only", "Write only the first 2048 bytes.");
    const QCommandLineOption otp("otp-block", "Write a 512-byte OTP block with a record for the product word instead.");
    parser.addOptions({revision, name, product, size, header, otp});
    parser.process(app);
    // Help and unknown options end the program inside process(); showHelp exits too, so exactly
    // one output path remains below.
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);

    fwimage::FirmwareImageSpec spec;
    bool ok = true;
    if (parser.isSet(revision))
        spec.revision = parser.value(revision).toLatin1();
    if (parser.isSet(name))
        spec.name = parser.value(name).toLatin1();
    // Base 0 takes the base from the prefix: 0x8C and 140 give the same word.
    if (parser.isSet(product))
        spec.productWord = parser.value(product).toUInt(&ok, 0);
    // The flag is shared, so a size is parsed only after a good product word; otherwise a valid
    // size would hide the earlier failure.
    if (ok && parser.isSet(size))
        spec.size = parser.value(size).toInt(&ok);
    if (!ok) {
        QTextStream(stderr) << "make_firmware: bad number\n";
        return 2;
    }

    QByteArray bytes = parser.isSet(otp) ? fwimage::otpBlock(0, spec.productWord) : fwimage::firmwareImage(spec);
    // With the default layout the info block ends at byte 760, well within the cut; an OTP block
    // is shorter and stays whole.
    if (parser.isSet(header))
        bytes = bytes.left(2048);

    QFile out(parser.positionalArguments().first());
    // A short write counts as failure too; exit code 1 tells file trouble from the 2 of bad
    // arguments.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) {
        QTextStream(stderr) << "make_firmware: cannot write " << out.fileName() << "\n";
        return 1;
    }
    return 0;
}
