#include "ctlcommands.h"
#include "historyformat.h"
#include "resultsstore.h"

#include <QFileInfo>

namespace {

// The records of a results database, filtered, as text lines, CSV or JSON.
int runHistory(Session &session, const HistoryOptions &options)
{
    Output &out = session.out;
    const DatabaseUrlOutcome url = parseDatabaseUrl(options.databaseUrl);
    if (!url.ok()) {
        out.error(url.error);
        return kExitUsage;
    }
    const QString warning = passwordInUrlWarning(url.url);
    if (!warning.isEmpty())
        out.error(warning);
    // Listing must not leave an empty database behind a mistyped path.
    if (url.url.engine == DatabaseEngine::Sqlite && !QFileInfo::exists(url.url.path)) {
        out.error(QStringLiteral("no results database at %1").arg(url.url.path));
        return kExitFile;
    }
    const StoreOptions storeOptions;
    ResultsStore store(url.url, storeOptions);
    const HistoryOutcome history = store.history(options.filter);
    if (!history.ok()) {
        out.error(history.error);
        return kExitFile;
    }
    const HistoryFormat format =
        options.csv ? HistoryFormat::Csv : (out.json() ? HistoryFormat::Json : HistoryFormat::Text);
    out.raw(formatHistory(history.records, format).toUtf8());
    if (store.isSpooling())
        out.error(QStringLiteral("%1 record(s) still wait in the spool %2 and are not listed")
                      .arg(store.spooledCount())
                      .arg(storeOptions.spoolPath));
    return kExitSuccess;
}

// The format, once the whole line (with --json, an option of the line) is
// read; empty when the choice is consistent. Every command's check of the
// line has this signature; commission's changes the line.
// cppcheck-suppress constParameterCallback
QString settleFormat(Invocation &inv)
{
    if (inv.optionsOf<HistoryOptions>().csv && inv.json)
        return QStringLiteral("--csv and --json exclude each other: give one");
    return QString();
}

} // namespace

void addHistoryCommand(CLI::App &root, Invocation &inv)
{
    CLI::App *sub = cli::addCommand(
        root, inv, "history",
        "history [--db URL] [--serial S] [--since DATE] [--result pass|fail] [--csv | --json]\n"
        "  list the commissioning records, oldest first: one line a run (UTC time,\n"
        "  PASS or FAIL, serial number, port, station, operator, seconds, reason),\n"
        "  or CSV with a header, or a JSON array. URL is sqlite:PATH (default\n"
        "  sqlite:ktr450-results.sqlite) or postgresql://USER[:PASS]@HOST[:PORT]/DB;\n"
        "  without PASS, PGPASSWORD or ~/.pgpass apply. No port is needed.\n"
        "  ktr450ctl history --serial 2309-0451 --result fail\n"
        "                                                     2026-03-01T08:00:00.000Z  FAIL  "
        "2309-0451  ...\n"
        "  ktr450ctl history --since 2026-03-01 --csv > runs.csv");
    const auto options = std::make_shared<HistoryOptions>();
    cli::addDatabase(*sub, options->databaseUrl);
    HistoryFilter &filter = options->filter;
    cli::addValue(*sub, "--serial", "S", "only this serial number (any case)", filter.serialNumber,
                  cli::checkSerialFilter);
    cli::addValue(*sub, "--since", "DATE", "from this UTC date or time on", filter.since,
                  [](const QString &text) {
                      const std::optional<QDateTime> since = parseSince(text);
                      Checked<QDateTime> out{since.value_or(QDateTime()), QString()};
                      if (!since)
                          out.error = QStringLiteral("--since %1 is not a date (2026-03-01) or a "
                                                     "UTC time (2026-03-01T08:30:00Z)")
                                          .arg(text);
                      return out;
                  });
    cli::addValue(*sub, "--result", "pass|fail", "only passes or only failures", filter.result,
                  [](const QString &text) {
                      const std::optional<RunVerdict> result = resultFromText(text);
                      Checked<RunVerdict> out{result.value_or(RunVerdict::Fail), QString()};
                      if (!result)
                          out.error = QStringLiteral("--result is pass or fail, not %1").arg(text);
                      return out;
                  });
    sub->add_flag("--csv", options->csv, "print CSV with a header line");
    cli::onChosen(*sub, inv, options, runHistory, settleFormat);
}
