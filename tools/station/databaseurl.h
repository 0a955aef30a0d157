// Where results go: "sqlite:PATH" or
// "postgresql://USER[:PASS]@HOST[:PORT]/DB". The password, when the URL has
// one, is kept for the connection only; every message shows displayText().
#pragma once

#include <QString>

enum class DatabaseEngine { Sqlite, Postgresql };

struct DatabaseUrl {
    DatabaseEngine engine = DatabaseEngine::Sqlite;
    QString path; // SQLite file
    QString user;
    QString password; // empty: libpq's PGPASSWORD or ~/.pgpass apply
    QString host;
    int port = 5432;
    QString database;

    // The URL without its password, for messages and progress lines.
    QString displayText() const;
    // `text` with the password (if any) masked, for driver messages that
    // might echo it.
    QString withoutSecret(const QString &text) const;
};

struct DatabaseUrlOutcome {
    DatabaseUrl url;
    QString error; // never holds the password
    bool ok() const { return error.isEmpty(); }
};

inline const char *kDefaultDatabaseUrl = "sqlite:ktr450-results.sqlite";

DatabaseUrlOutcome parseDatabaseUrl(const QString &text);

// The warning for a password given inside the URL: other users of the
// machine see a program's arguments (ps). Empty when the URL holds none.
QString passwordInUrlWarning(const DatabaseUrl &url);

// Why an SQLite results file cannot be kept at its path: its folder is
// missing or cannot be written, or the file itself cannot be written. Empty
// for a PostgreSQL URL and for a path that can be used. The spool is for a
// server out of reach, not for a path that can never work.
QString sqlitePathProblem(const DatabaseUrl &url);
