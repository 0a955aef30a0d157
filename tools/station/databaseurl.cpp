#include "databaseurl.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {

const QString kSqlitePrefix = QStringLiteral("sqlite:");
const QString kPostgresScheme = QStringLiteral("postgresql");
const QString kPostgresForm = QStringLiteral("postgresql://USER[:PASS]@HOST[:PORT]/DB");

DatabaseUrlOutcome refused(const QString &reason)
{
    DatabaseUrlOutcome out;
    out.error = reason;
    return out;
}

DatabaseUrlOutcome parsePostgres(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    // Only the URL's shape is named: the text itself may hold a password.
    if (!url.isValid())
        return refused(QStringLiteral("the database URL is not a valid URL; the form is %1")
                           .arg(kPostgresForm));
    DatabaseUrlOutcome out;
    out.url.engine = DatabaseEngine::Postgresql;
    out.url.user = url.userName(QUrl::FullyDecoded);
    out.url.password = url.password(QUrl::FullyDecoded);
    out.url.host = url.host(QUrl::FullyDecoded);
    out.url.port = url.port(5432);
    out.url.database = url.path(QUrl::FullyDecoded).mid(1);
    QString missing;
    if (out.url.user.isEmpty())
        missing = QStringLiteral("a user name");
    else if (out.url.host.isEmpty())
        missing = QStringLiteral("a host");
    else if (out.url.database.isEmpty() || out.url.database.contains(QLatin1Char('/')))
        missing = QStringLiteral("one database name");
    else if (url.hasQuery() || url.hasFragment())
        missing = QStringLiteral("nothing after the database name");
    if (!missing.isEmpty())
        return refused(QStringLiteral("the database URL %1 needs %2; the form is %3")
                           .arg(out.url.displayText(), missing, kPostgresForm));
    return out;
}

} // namespace

QString DatabaseUrl::displayText() const
{
    if (engine == DatabaseEngine::Sqlite)
        return kSqlitePrefix + path;
    QUrl url;
    url.setScheme(kPostgresScheme);
    url.setUserName(user);
    url.setHost(host);
    url.setPort(port);
    url.setPath(QLatin1Char('/') + database);
    return url.toString();
}

QString DatabaseUrl::withoutSecret(const QString &text) const
{
    if (password.isEmpty())
        return text;
    QString out = text;
    return out.replace(password, QStringLiteral("***"));
}

DatabaseUrlOutcome parseDatabaseUrl(const QString &text)
{
    if (text.startsWith(kSqlitePrefix)) {
        DatabaseUrlOutcome out;
        out.url.path = text.mid(kSqlitePrefix.size());
        if (out.url.path.isEmpty())
            out.error = QStringLiteral("the database URL sqlite: needs a file path, "
                                       "as in sqlite:ktr450-results.sqlite");
        return out;
    }
    if (text.startsWith(kPostgresScheme + QStringLiteral("://")))
        return parsePostgres(text);
    return refused(QStringLiteral("the database URL must start with sqlite: or postgresql:// "
                                  "(sqlite:PATH or %1)")
                       .arg(kPostgresForm));
}

QString passwordInUrlWarning(const DatabaseUrl &url)
{
    if (url.password.isEmpty())
        return QString();
    return QStringLiteral("warning: the password in --db is visible to other users of this "
                          "machine (ps); give it in PGPASSWORD or ~/.pgpass instead");
}

QString sqlitePathProblem(const DatabaseUrl &url)
{
    if (url.engine != DatabaseEngine::Sqlite)
        return QString();
    const QFileInfo file(url.path);
    const QFileInfo folder(file.absolutePath());
    if (!folder.isDir())
        return QStringLiteral("cannot keep the results database %1: the folder %2 does not exist")
            .arg(url.path, QDir::toNativeSeparators(folder.filePath()));
    if (file.exists() ? !file.isFile() || !file.isWritable() : !folder.isWritable())
        return QStringLiteral("cannot keep the results database %1: %2 cannot be written")
            .arg(url.path, file.exists() ? url.path : QDir::toNativeSeparators(folder.filePath()));
    return QString();
}
