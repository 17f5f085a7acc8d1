/*
 * Numbers connection names from one atomic counter, so threads never share one, and drops its own
 * QSqlDatabase handle before removing a connection, as Qt requires.
 */
#include "sqlconnection.h"

#include <QAtomicInt>
#include <QSqlDatabase>

namespace {

QAtomicInt connectionCounter;

} // namespace

QString newSqlConnectionName(const QString &prefix)
{
    return QStringLiteral("%1-%2").arg(prefix).arg(connectionCounter.fetchAndAddRelaxed(1));
}

void closeSqlConnection(const QString &name)
{
    if (!QSqlDatabase::contains(name))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}
