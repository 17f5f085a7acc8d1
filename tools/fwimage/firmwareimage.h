#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// Builds firmware images that look like the family's real ones: a vector table at the
// start, an FW info block further on, and deterministic code-like content after it.
// The build uses it for the carried demo image; tests use it for variants.
namespace fwimage {

using DetailList = QList<QPair<QByteArray, QByteArray>>;

struct FirmwareImageSpec
{
    int size = 625900;
    int infoOffset = 428;              // position of the begin marker
    quint32 productWord = 0xFFFFFF8Cu; // code 140, further bytes unprogrammed
    QByteArray name = "R20 main firmware";
    QByteArray revision = "2.14.0";
    DetailList details = defaultDetails();
    quint32 seed = 0x5EEDu; // content after the info block

    static DetailList defaultDetails();
};

// The 32-byte text field: the text, a zero byte, zero padding. Longer texts are cut
// to 32 bytes with no terminator, as a malformed block would hold them.
QByteArray textField(const QByteArray &text);

// Begin marker, product word, name, revision, the pairs, end marker.
QByteArray fwInfoBlock(quint32 productWord, const QByteArray &name, const QByteArray &revision,
                       const DetailList &details);

// A whole image; an info block that does not fit is cut at the image's end.
QByteArray firmwareImage(const FirmwareImageSpec &spec);

// An OTP block of 512 bytes, all 0xFF but for one record at recordOffset (if >= 0).
QByteArray otpBlock(int recordOffset, quint32 productWord, const QByteArray &data8 = QByteArray(8, '\0'));

} // namespace fwimage
