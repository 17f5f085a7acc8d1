#pragma once

#include "info/productinfo.h"

#include <QByteArray>
#include <QDebug>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>

// The FW info block near the start of a firmware image: begin marker 12 47 23 01, product
// word, name and revision (32-byte text fields), key/value detail pairs, end marker
// 13 47 23 01. Both markers lie within the first 1952 bytes.
struct FW_Info
{
    using DetailList = QList<QPair<QString, QString>>;

    ProductInfo product;
    QString name;
    QString revision; // compared for equality with the desired revision
    DetailList details;
    bool valid = false;

    // Never fails: malformed data yields the default record, reading nothing outside `data`.
    static FW_Info fromBytes(const QByteArray &data);
    // A file that cannot be opened yields the default record, silently.
    static FW_Info fromFile(const QString &path);

    QString toString() const;
};

// Writes the text form unquoted; the stream's settings are kept.
QDebug operator<<(QDebug dbg, const FW_Info &info);

Q_DECLARE_METATYPE(FW_Info)
