#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QString>
#include <QTemporaryDir>

// The state folder of the emulated DfuSe bootloader (libemudfu, see tests/emudev/README.md):
// the files every dfu-util run reads and writes, as one powered device keeps them. Knobs are
// written as files so that the test can change them while the program runs.
class EmulatedDevice
{
public:
    EmulatedDevice() = default;
    EmulatedDevice(const EmulatedDevice &) = delete;
    EmulatedDevice &operator=(const EmulatedDevice &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }

    // A device as it leaves the factory: identity block, flash content, serial. The flash
    // file is padded with erased bytes by the library on its next use.
    bool seed(const QByteArray &otp512, const QByteArray &flash,
              const QString &serial = QStringLiteral("3574364C3034"))
    {
        return write(QStringLiteral("otp.bin"), otp512) && write(QStringLiteral("flash.bin"), flash)
            && write(QStringLiteral("serial"), serial.toLatin1());
    }

    // The second bootloader of the knob "devices" keeps its own folder.
    bool seedSecond(const QByteArray &otp512, const QByteArray &flash)
    {
        return QDir(path()).mkpath(QStringLiteral("second"))
            && write(QStringLiteral("second/otp.bin"), otp512)
            && write(QStringLiteral("second/flash.bin"), flash);
    }

    bool setKnob(const QString &name, const QByteArray &value) { return write(name, value); }
    bool removeKnob(const QString &name) { return QFile::remove(filePath(name)); }
    bool hasKnob(const QString &name) const { return QFile::exists(filePath(name)); }

    // Pulls or plugs the cable.
    bool setAttached(bool attached) { return write(QStringLiteral("attached"), attached ? "1" : "0"); }

    QByteArray flash() const { return read(QStringLiteral("flash.bin")); }
    QByteArray secondFlash() const { return read(QStringLiteral("second/flash.bin")); }
    // The bus address; it grows each time the device enumerates again.
    int deviceNumber() const { return read(QStringLiteral("devnum")).trimmed().toInt(); }
    // How many times a tool run has enumerated the bus.
    int enumerations() const { return read(QStringLiteral("enumerations")).trimmed().toInt(); }

    QString filePath(const QString &name) const { return m_dir.filePath(name); }

    bool write(const QString &name, const QByteArray &content)
    {
        // Replaced in one step (write aside, rename over), so that a dfu-util run of the
        // program never reads half a file or finds none.
        QSaveFile file(filePath(name));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        if (file.write(content) != content.size())
            return false;
        return file.commit();
    }

    QByteArray read(const QString &name) const
    {
        QFile file(filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
};
