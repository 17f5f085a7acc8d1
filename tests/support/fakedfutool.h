#pragma once

// A fake dfu-util for tests of the worker and the flow: a small bash script that answers the
// program's command lines from files in a state folder the test controls, so a test can plug
// in, pull out, swap and break a device between two polls without timing tricks.

#include "base/workfiles.h"
#include "device/dfuutil.h"
#include "fwimage/firmwareimage.h"

#include <cstdio>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

class FakeDfuTool
{
public:
    FakeDfuTool()
    {
        const QString script = QStringLiteral(R"SH(#!/bin/bash
S="$FAKE_DFU_STATE"
args=("$@")
has() { local a; for a in "${args[@]}"; do [ "$a" = "$1" ] && return 0; done; return 1; }
val() { local i; for ((i=0; i<${#args[@]}; i++)); do [ "${args[$i]}" = "$1" ] && { echo "${args[$((i+1))]}"; return; }; done; }
echo "$*" >> "$S/calls"
printf 'dfu-util 0.11\n\n'
if has -l; then
  port=1
  for f in serial serial2; do
    serial=$(cat "$S/$f" 2>/dev/null) || continue
    for alt in 3 2 1 0; do
      echo "Found DFU: [0483:df11] ver=2200, devnum=$((5 + port)), cfg=1, intf=0, path=\"1-$port\", alt=$alt, name=\"@x\", serial=\"$serial\""
    done
    port=$((port + 1))
  done
  exit 0
fi
[ -f "$S/serial" ] || { echo "dfu-util: No DFU capable USB device available" >&2; exit 74; }
# -S names the one device to use, as the real tool does.
if has -S && [ "$(val -S)" != "$(cat "$S/serial")" ]; then
  echo "dfu-util: No DFU capable USB device available" >&2; exit 74
fi
if has -U; then
  out=$(val -U); s=$(val -s); alt=$(val -a)
  if [ "$alt" = 2 ]; then
    [ -f "$S/otp_fails" ] && { echo "dfu-util: Error during upload" >&2; exit 74; }
    cp "$S/otp.bin" "$out"; exit 0
  fi
  n=${s#*:}
  # A read-back (more than the header) that cannot be stored: a number of times, or always.
  if [ "$n" -gt 2048 ] && [ -f "$S/readback_no_room" ]; then
    left=$(cat "$S/readback_no_room")
    if [ "$left" = always ] || [ "$left" -gt 0 ]; then
      [ "$left" = always ] || echo $((left - 1)) > "$S/readback_no_room"
      echo "dfu-util: Cannot write to file: No space left on device" >&2; exit 74
    fi
  fi
  # The read-back of a check goes on until the test lets it end.
  if [ "$n" -gt 2048 ]; then while [ -f "$S/hold_upload" ]; do sleep 0.02; done; fi
  head -c "$n" "$S/flash.bin" > "$out"
  [ -f "$S/corrupt" ] && printf '\x00' | dd of="$out" bs=1 seek=1000 conv=notrunc 2>/dev/null
  exit 0
fi
if has -D; then
  printf '\rErase   \t[=============            ]  50%%  1 bytes\rErase   \t[=========================] 100%%  2 bytes\n'
  # A device that stops answering in the middle of the write.
  [ -f "$S/hang_download" ] && exec sleep 600
  # The write goes on until the test lets it end.
  while [ -f "$S/hold_download" ]; do sleep 0.02; done
  # A block that stalls: the tool gives up half-way with part of the image written.
  if [ -f "$S/fail_download" ]; then
    printf '\rDownload\t[============             ]  48%%  1 bytes\n'
    head -c 8192 "$(val -D)" | dd of="$S/flash.bin" conv=notrunc 2>/dev/null
    echo "dfu-util: Error during download" >&2; exit 74
  fi
  cp "$(val -D)" "$S/flash.bin"
  printf '\rDownload\t[=========================] 100%%  2 bytes\nDownload done.\n'
  # dfu-util 0.11 after a complete download with :leave, as the device resets.
  [ -f "$S/error_after_write" ] && { echo "dfu-util: Error during download get_status" >&2; exit 74; }
  exit 0
fi
exit 1
)SH");
        QFile file(dir.path() + QStringLiteral("/") + dfuUtilExeName);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(script.toUtf8());
            file.close();
        }
        file.setPermissions(file.permissions() | QFileDevice::ExeUser | QFileDevice::ExeOwner);
        QDir().mkpath(statePath());
        qputenv("FAKE_DFU_STATE", statePath().toLocal8Bit());
        // Device locks of this test only: tests running at the same time use the same serials.
        qputenv("VANTORO_FW_UPGRADE_LOCK_DIR", QFile::encodeName(dir.path() + QStringLiteral("/locks")));
        tool.setToolDirectory(dir.path());
    }

    // The runner that starts this fake tool; hand it to the worker under test.
    DfuUtil tool;

    QString statePath() const { return dir.path() + QStringLiteral("/state"); }

    // A device of the given product word whose flash starts with an image of the given revision.
    void attach(const QString &serial, quint32 otpProductWord, const QByteArray &revision)
    {
        fwimage::FirmwareImageSpec spec;
        spec.revision = revision;
        attachRaw(serial, fwimage::otpBlock(0, otpProductWord), fwimage::firmwareImage(spec));
    }

    void attachRaw(const QString &serial, const QByteArray &otp, const QByteArray &flash)
    {
        write(QStringLiteral("otp.bin"), otp);
        write(QStringLiteral("flash.bin"), flash);
        write(QStringLiteral("serial"), serial.toLatin1());
    }

    void setSerial(const QString &serial) { write(QStringLiteral("serial"), serial.toLatin1()); }
    void addSecondDevice(const QString &serial) { write(QStringLiteral("serial2"), serial.toLatin1()); }
    void detach() { QFile::remove(statePath() + QStringLiteral("/serial")); }
    void setFlag(const QString &name, bool on)
    {
        if (on)
            write(name, QByteArray());
        else
            QFile::remove(statePath() + QLatin1Char('/') + name);
    }
    QByteArray flash() const { return read(QStringLiteral("flash.bin")); }
    // A state file with content, e.g. "readback_no_room" = "1" or "always".
    void setValue(const QString &name, const QByteArray &value) { write(name, value); }
    int callsWith(const QString &part) const
    {
        int count = 0;
        for (const QString &call : calls())
            count += call.contains(part) ? 1 : 0;
        return count;
    }

    // Command lines the tool was run with, one per line.
    QStringList calls() const
    {
        return QString::fromUtf8(read(QStringLiteral("calls"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    int listCalls() const
    {
        int count = 0;
        for (const QString &call : calls())
            count += call.endsWith(QLatin1String("-l")) ? 1 : 0;
        return count;
    }

private:
    void write(const QString &name, const QByteArray &bytes)
    {
        // Write then rename, so the tool never sees half a file.
        const QString target = statePath() + QLatin1Char('/') + name;
        QFile file(target + QStringLiteral(".tmp"));
        if (file.open(QIODevice::WriteOnly)) {
            file.write(bytes);
            file.close();
        }
        // rename(2) replaces the old file atomically; QFile::rename would not replace it.
        std::rename(QFile::encodeName(target + QStringLiteral(".tmp")).constData(),
                    QFile::encodeName(target).constData());
    }
    QByteArray read(const QString &name) const
    {
        QFile file(statePath() + QLatin1Char('/') + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir;
};
