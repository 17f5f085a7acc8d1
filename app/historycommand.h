#pragma once

class QCoreApplication;

// `--history`: prints the history (newest first) as lines for a person, JSON Lines or CSV, or
// its summary (--summary) or writes the summary as a page (--html FILE);
// `--ship-history CONNINFO`: ships every row not yet shipped to PostgreSQL once. Returns the
// exit status: 0 done, 1 the history or the server failed, 64 a usage error.
int runHistoryCommand(QCoreApplication &app);
