#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// The local history's schema: version n of the database is what the first n migrations
// make. SQLite keeps the version in PRAGMA user_version; a database made by an older
// program is brought up to date step by step, one made by a newer one is left alone.
constexpr int historySchemaVersion = 3;

// The statements that take a database from version n to n + 1, at index n.
QVector<QStringList> historyMigrations();

// The PostgreSQL table that a line's stations ship their rows to (made when missing).
extern const char historyServerTable[]; // "fw_upgrade_attempts"
// Where the server keeps the version of the table and its views (one row).
extern const char historyServerSchemaTable[]; // "fw_upgrade_schema"
// The server's schema: 1 the table as the first shipping program made it (it has no
// version table), 2 the columns of history schema 3, the indexes and the views.
constexpr int historyServerSchemaVersion = 2;
// The statements that take the server from version n to n + 1, at index n (index 0 makes
// the table from nothing). Each step ends by recording its version.
QVector<QStringList> historyServerMigrations();
// The views the server has from version 2 on, with stable names and columns (README).
QStringList historyServerViews();

QString historyServerTableSql();
// One row into it, with positional placeholders in the order of historyColumns(); a row
// already there (the same record id) is left as it is.
QString historyServerInsertSql();
