#pragma once

#include <QString>

// Qt names its SQL connections process-wide, and a connection belongs to the thread that
// opened it: each store and shipper keeps one of its own, under a name no other has.

// A name not given before in this process: prefix, a dash and a number.
QString newSqlConnectionName(const QString &prefix);

// Closes the named connection and removes it from Qt's list; nothing when there is none.
// Every handle on it must be gone by then (Qt warns of one still in use).
void closeSqlConnection(const QString &name);
