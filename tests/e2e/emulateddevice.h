#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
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
    bool seed(const QByteArray &otp512, const QByteArray &flash, const QString &serial = QStringLiteral("3574364C3034"))
    {
        return write(QStringLiteral("otp.bin"), otp512) && write(QStringLiteral("flash.bin"), flash)
            && write(QStringLiteral("serial"), serial.toLatin1());
    }

    // The second bootloader of the knob "devices" keeps its own folder.
    bool seedSecond(const QByteArray &otp512, const QByteArray &flash)
    {
        return QDir(path()).mkpath(QStringLiteral("second")) && write(QStringLiteral("second/otp.bin"), otp512)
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

    // Several bootloaders on one bus (knob "devices"), numbered from 1 like their ports:
    // bootloader 1 is the folder itself (the members above), 2 keeps its state in "second/",
    // k >= 3 in "dev<k>/". Each has its own serial, flash, identity block, knobs and
    // presence; bootloader k sits at dfu-util path "1-k" until it comes back elsewhere
    // (knob "return_path").
    bool setDeviceCount(int count) { return write(QStringLiteral("devices"), QByteArray::number(count)); }

    static QString deviceFolder(int index)
    {
        if (index <= 1)
            return QString();
        return index == 2 ? QStringLiteral("second") : QStringLiteral("dev%1").arg(index);
    }

    // The serial a bootloader shows when its folder names none: 3574364C3034 for the first,
    // counting up in hexadecimal.
    static QString defaultSerial(int index)
    {
        return QStringLiteral("%1").arg(0x3574364C3033LL + index, 12, 16, QLatin1Char('0')).toUpper();
    }

    QString deviceFilePath(int index, const QString &name) const { return filePath(deviceName(index, name)); }

    bool seedDevice(int index, const QByteArray &otp512, const QByteArray &flash, const QString &serial)
    {
        return QDir(path()).mkpath(index <= 1 ? QStringLiteral(".") : deviceFolder(index))
            && write(deviceName(index, QStringLiteral("otp.bin")), otp512)
            && write(deviceName(index, QStringLiteral("flash.bin")), flash)
            && write(deviceName(index, QStringLiteral("serial")), serial.toLatin1());
    }
    bool seedDevice(int index, const QByteArray &otp512, const QByteArray &flash)
    {
        return seedDevice(index, otp512, flash, defaultSerial(index));
    }

    bool setDeviceKnob(int index, const QString &name, const QByteArray &value)
    {
        return QDir(path()).mkpath(index <= 1 ? QStringLiteral(".") : deviceFolder(index))
            && write(deviceName(index, name), value);
    }
    bool removeDeviceKnob(int index, const QString &name) { return QFile::remove(deviceFilePath(index, name)); }
    bool hasDeviceKnob(int index, const QString &name) const { return QFile::exists(deviceFilePath(index, name)); }
    bool setDeviceAttached(int index, bool attached)
    {
        return setDeviceKnob(index, QStringLiteral("attached"), attached ? "1" : "0");
    }

    QByteArray flashOf(int index) const { return read(deviceName(index, QStringLiteral("flash.bin"))); }
    QByteArray otpOf(int index) const { return read(deviceName(index, QStringLiteral("otp.bin"))); }
    QString serialOf(int index) const
    {
        const QString serial = QString::fromLatin1(read(deviceName(index, QStringLiteral("serial"))).trimmed());
        return serial.isEmpty() ? defaultSerial(index) : serial;
    }
    int deviceNumberOf(int index) const { return read(deviceName(index, QStringLiteral("devnum"))).trimmed().toInt(); }
    // Where dfu-util finds the bootloader (its -p argument, its path="..." in lists).
    QString devicePath(int index) const
    {
        const QString moved = QString::fromLatin1(read(deviceName(index, QStringLiteral("usb_path"))).trimmed());
        return moved.isEmpty() ? QStringLiteral("1-%1").arg(index) : moved;
    }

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

#ifdef EMUDFU_LIBRARY
    // env with the emulated device preloaded into every dfu-util started with it: no knobs
    // from the environment, and without a state folder (empty) the library's default one. A
    // sanitized program accepts the library loaded before its runtime.
    static QProcessEnvironment preloaded(QProcessEnvironment env, const QString &stateFolder)
    {
        for (const QString &key : env.keys()) {
            if (key.startsWith(QLatin1String("EMUDFU_")))
                env.remove(key);
        }
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(EMUDFU_LIBRARY));
        if (!stateFolder.isEmpty())
            env.insert(QStringLiteral("EMUDFU_STATE_DIR"), stateFolder);
        if (env.contains(QStringLiteral("ASAN_OPTIONS")))
            env.insert(QStringLiteral("ASAN_OPTIONS"),
                       env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
        return env;
    }

    // Every dfu-util this process starts from now on talks to this device; the device locks
    // and the session's runtime folder (where the one window of a session is found) go into
    // its folder, so that tests running at the same time never meet.
    void preloadIntoToolRuns() const
    {
        for (const QString &key : QProcessEnvironment::systemEnvironment().keys()) {
            if (key.startsWith(QLatin1String("EMUDFU_")))
                qunsetenv(key.toLatin1().constData());
        }
        qputenv("LD_PRELOAD", QByteArrayLiteral(EMUDFU_LIBRARY));
        qputenv("EMUDFU_STATE_DIR", QFile::encodeName(path()));
        qputenv("VANTORO_FW_UPGRADE_LOCK_DIR", QFile::encodeName(path() + QStringLiteral("/locks")));
        const QString runtime = path() + QStringLiteral("/runtime");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }
#endif

private:
    static QString deviceName(int index, const QString &name)
    {
        return index <= 1 ? name : deviceFolder(index) + QLatin1Char('/') + name;
    }

    QTemporaryDir m_dir;
};
