#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// The local history's schema: version n of the database is what the first n migrations
// make. SQLite keeps the version in PRAGMA user_version; a database made by an older
// program is brought up to date step by step, one made by a newer one is left alone.
constexpr int historySchemaVersion = 2;

// The statements that take a database from version n to n + 1, at index n.
QVector<QStringList> historyMigrations();

// The PostgreSQL table that a line's stations ship their rows to (made when missing).
extern const char historyServerTable[]; // "fw_upgrade_attempts"
QString historyServerTableSql();
// One row into it, with positional placeholders in the order of historyColumns(); a row
// already there (the same record id) is left as it is.
QString historyServerInsertSql();
