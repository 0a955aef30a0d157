// The command line of ktr450ctl, declared with CLI11: the options that say how
// to reach the sensor, then one small function per command that declares its
// subcommand and fills CtlCommand. Every value goes through the strict readers
// of inputs.h, so a refused value is refused in the window's words.
#include "arguments.h"

#include "databaseurl.h"
#include "historyfilter.h"
#include "noisestatistics.h"

#include <CLI/CLI.hpp>
#include <QRegularExpression>
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>

namespace {

const QString kHelpHint = QStringLiteral("ktr450ctl --help lists the commands and options");
// CLI11 reads "-5" as a value but "-.5" as an unknown short option "-.". A
// NUL in front, which no argument of a process can hold, makes it a value;
// fromCli() takes the NUL away again before the value is read or shown.
const char kValueMark = '\0';

const char *const kCommandsGroup = "Commands (each with an example and what it prints)";

const char *const kDescription =
    "Usage: ktr450ctl [OPTIONS] COMMAND [ARGS]\n"
    "\n"
    "Sends one command to a KTR450 noise sensor on a serial line, waits for the\n"
    "sensor's reply, checks it and prints what it says, in the formats of the\n"
    "configuration window. Options may stand anywhere on the line.";

const char *const kFooter =
    "Addresses are hexadecimal everywhere, as the window shows them (1f or 0x1f\n"
    "is 31). Modbus commands need the sensor in Modbus (its usual state); identity,\n"
    "version --own-protocol and params --own-protocol need it in its own protocol.\n"
    "\n"
    "Writes (address NEW, calibration OFFSET FACTOR, params A B C, identity ID,\n"
    "factory-reset, protocol) refuse values that do not fit their field on the\n"
    "wire, and succeed only when the sensor's echo or confirmation matches what\n"
    "was written.\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  usage error: unknown command or option, missing or unfitting value\n"
    "  2  the port cannot be opened (the serial library's reason is shown), or\n"
    "     fails while in use\n"
    "  3  no reply in time, after every retry\n"
    "  4  bad reply: wrong CRC or checksum, an exception from the sensor, an\n"
    "     unexpected frame, or an echo that does not match the write\n"
    "  5  verify: FAIL, the readings are outside the tolerance or the spread;\n"
    "     commission: a sensor failed\n"
    "  6  a file or database asked for cannot be written or read: verify's\n"
    "     --record, --pdf, --svg or --png (a verdict reached is printed all the\n"
    "     same), history's results database, report's run or certificate, or a\n"
    "     commissioning record neither the database nor the spool would take\n"
    "  commission ends with 1 for a refused profile and, with --once, with 2\n"
    "  when a port cannot be opened.\n"
    "  A watch ends with 0 when every reading succeeded, otherwise with the\n"
    "  status of the last failed reading (2 ends it at once). A verify whose\n"
    "  readings cannot all be taken ends with that reading's status (2, 3 or 4)\n"
    "  and gives no verdict.";

// Options first, then each command: its synopsis on one line and what it does
// indented below it.
class HelpFormatter : public CLI::Formatter
{
  public:
    HelpFormatter() { column_width(18); }

    // The usage line heads the description.
    std::string make_usage(const CLI::App *, std::string) const override { return ""; }

    std::string make_subcommand(const CLI::App *command) const override
    {
        std::string out = "  ";
        for (const char c : command->get_description()) {
            out += c;
            if (c == '\n')
                out += "    ";
        }
        return out + "\n";
    }
};

QString fromCli(const std::string &word)
{
    const bool marked = !word.empty() && word[0] == kValueMark;
    return QString::fromStdString(marked ? word.substr(1) : word);
}

// The value a reader accepted, or CLI11's validation error with its words.
template <typename T> T accepted(const Checked<T> &checked)
{
    if (!checked.ok())
        throw CLI::ValidationError(checked.error.toStdString());
    return checked.value;
}

// An option whose text `read` turns into the value for `target`.
template <typename T, typename Read>
CLI::Option *addValue(CLI::App &app, const std::string &name, const std::string &valueName,
                      const std::string &help, T &target, Read read)
{
    const auto store = [&target, read](const std::string &text) {
        target = accepted(read(fromCli(text)));
    };
    return app.add_option_function<std::string>(name, store, help)->type_name(valueName);
}

// A command; `help` is its synopsis, then what it does and its examples.
CLI::App *addCommand(CLI::App &root, CtlCommand &command, CommandKind kind, const std::string &name,
                     const std::string &help)
{
    CLI::App *sub = root.add_subcommand(name, help)->group(kCommandsGroup);
    sub->set_help_flag(); // -h and --help anywhere show the whole text
    sub->preparse_callback([&command, kind](std::size_t) { command.kind = kind; });
    return sub;
}

// The words after a command's name (none, perhaps), handed to `read` once the
// command line is parsed; `read` throws for a count or a value that does not fit.
void addArguments(CLI::App &sub, const std::function<void(const QStringList &)> &read)
{
    CLI::Option *words = sub.add_option("ARGS")
                             ->expected(CLI::detail::expected_max_vector_size)
                             ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    sub.callback([words, read] {
        QStringList given;
        for (const std::string &word : words->results())
            given << fromCli(word);
        read(given);
    });
}

CLI::ValidationError wrongCount(const char *usage)
{
    return CLI::ValidationError(
        QStringLiteral("wrong number of arguments; usage: ktr450ctl [OPTIONS] %1")
            .arg(QLatin1String(usage))
            .toStdString());
}

void declareReads(CLI::App &root, CtlCommand &command)
{
    addCommand(root, command, CommandKind::Noise, "noise",
               "noise\n"
               "  current noise value in dB\n"
               "  ktr450ctl --port ttyUSB0 noise                     45.6");
    addCommand(root, command, CommandKind::Serial, "serial",
               "serial\n"
               "  serial number\n"
               "  ktr450ctl --port ttyUSB0 serial                    2309-0451");
    CLI::App *version =
        addCommand(root, command, CommandKind::Version, "version",
                   "version [--own-protocol]\n"
                   "  firmware version, over Modbus or in the sensor's own protocol\n"
                   "  ktr450ctl --port ttyUSB0 version                   17-6-11");
    version->add_flag("--own-protocol", command.ownProtocol, "ask in the sensor's own protocol");
    addCommand(root, command, CommandKind::Origin, "origin",
               "origin\n"
               "  raw value and noise value in dB\n"
               "  ktr450ctl --port ttyUSB0 origin                    191 45.6");
}

void declareAddress(CLI::App &root, CtlCommand &command)
{
    CLI::App *sub =
        addCommand(root, command, CommandKind::Address, "address",
                   "address [NEW]\n"
                   "  read the sensor's own slave address, or set it to NEW (1 to f7)\n"
                   "  ktr450ctl --port ttyUSB0 address                   1\n"
                   "  ktr450ctl --port ttyUSB0 address 1f                address set to 1f");
    addArguments(*sub, [&command](const QStringList &args) {
        if (args.size() > 1)
            throw wrongCount("address [NEW]");
        if (args.isEmpty())
            return;
        command.write = true;
        command.newAddress = accepted(checkSlaveAddress(args[0], false));
    });
}

void declareCalibration(CLI::App &root, CtlCommand &command)
{
    CLI::App *sub = addCommand(
        root, command, CommandKind::Calibration, "calibration",
        "calibration [--range R] [OFFSET FACTOR]\n"
        "  read or set offset (-255 to 255) and factor (0 to 255) of calibration\n"
        "  range R (0, 1 or 2; default 0)\n"
        "  ktr450ctl --port ttyUSB0 calibration               -5 100\n"
        "  ktr450ctl --port ttyUSB0 calibration --range 1 -5 100\n"
        "                                                     calibration range 1 set to -5 100");
    addValue(*sub, "--range", "R", "calibration range 0, 1 or 2", command.range,
             checkCalibrationRange);
    addArguments(*sub, [&command](const QStringList &args) {
        if (args.isEmpty())
            return;
        if (args.size() != 2)
            throw wrongCount("calibration [--range 0-2] [OFFSET FACTOR]");
        command.write = true;
        command.offset = accepted(checkCalibrationOffset(args[0]));
        command.factor = accepted(checkCalibrationFactor(args[1]));
    });
}

void declareParams(CLI::App &root, CtlCommand &command)
{
    CLI::App *sub = addCommand(
        root, command, CommandKind::Params, "params",
        "params [--own-protocol] [A B C]\n"
        "  read or set calibration parameters A, B and C: decimal numbers with\n"
        "  at most two decimal places, -21474836.48 to 21474836.47\n"
        "  ktr450ctl --port ttyUSB0 params                    1 0.5 -0.25\n"
        "  ktr450ctl --port ttyUSB0 params 1.5 -1 0           parameters set to 1.5 -1 0");
    sub->add_flag("--own-protocol", command.ownProtocol, "use the sensor's own protocol");
    addArguments(*sub, [&command](const QStringList &args) {
        if (args.isEmpty())
            return;
        if (args.size() != 3)
            throw wrongCount("params [--own-protocol] [A B C]");
        const char names[] = {'A', 'B', 'C'};
        for (int i = 0; i < 3; ++i) {
            const Checked<int32_t> value = checkHundredths(args[i]);
            if (!value.ok())
                throw CLI::ValidationError(QStringLiteral("parameter %1: %2")
                                               .arg(QLatin1Char(names[i]))
                                               .arg(value.error)
                                               .toStdString());
            command.params[size_t(i)] = value.value;
        }
        command.write = true;
    });
}

void declareIdentity(CLI::App &root, CtlCommand &command)
{
    CLI::App *sub = addCommand(
        root, command, CommandKind::Identity, "identity",
        "identity [ID]\n"
        "  read or set the identity in the sensor's own protocol; ID is two\n"
        "  groups of up to four hexadecimal digits\n"
        "  ktr450ctl --port ttyUSB0 identity                  2309-0451\n"
        "  ktr450ctl --port ttyUSB0 identity 12ab-00ff        identity set to 12ab-00ff");
    addArguments(*sub, [&command](const QStringList &args) {
        command.ownProtocol = true; // the identity exists only in the sensor's own protocol
        if (args.size() > 1)
            throw wrongCount("identity [ID]");
        if (args.isEmpty())
            return;
        command.write = true;
        command.identity = accepted(checkIdentity(args[0]));
    });
}

void declareFactoryReset(CLI::App &root, CtlCommand &command)
{
    CLI::App *sub = addCommand(
        root, command, CommandKind::FactoryReset, "factory-reset",
        "factory-reset\n"
        "  restore the sensor's factory settings\n"
        "  ktr450ctl --port ttyUSB0 factory-reset             factory settings restored");
    sub->callback([&command] { command.write = true; });
}

void declareProtocol(CLI::App &root, CtlCommand &command)
{
    CLI::App *sub =
        addCommand(root, command, CommandKind::Protocol, "protocol",
                   "protocol modbus|own\n"
                   "  switch the sensor to Modbus or to its own protocol\n"
                   "  ktr450ctl --port ttyUSB0 protocol own              protocol switched to own");
    addArguments(*sub, [&command](const QStringList &args) {
        if (args.size() != 1)
            throw wrongCount("protocol modbus|own");
        if (args[0] != QLatin1String("modbus") && args[0] != QLatin1String("own"))
            throw CLI::ValidationError(QStringLiteral("unknown protocol '%1': use modbus or own")
                                           .arg(args[0])
                                           .toStdString());
        command.write = true;
        command.toOwnProtocol = args[0] == QLatin1String("own");
    });
}

void declarePorts(CLI::App &root, CtlCommand &command)
{
    addCommand(root, command, CommandKind::Ports, "ports",
               "ports\n"
               "  list the serial ports of this computer (name, then description)\n"
               "  ktr450ctl ports                                    ttyUSB0\tUSB-Serial "
               "Controller");
}

void declareWatch(CLI::App &root, CtlCommand &command)
{
    CLI::App *sub = addCommand(
        root, command, CommandKind::Watch, "watch",
        "watch noise [--interval MS] [--count N]\n"
        "  one timestamped noise reading a line: UTC time and value as CSV, or a\n"
        "  JSON object a line with --json. A reading starts every MS ms (default\n"
        "  1000; 0: one after the other, as fast as the line allows), N times or\n"
        "  until interrupted (Ctrl-C). A failed reading is reported on standard\n"
        "  error and the watch goes on. When it ends, the statistics of its\n"
        "  readings (as for verify) follow on standard error, or with --json as a\n"
        "  last line {\"statistics\":{...}}.\n"
        "  ktr450ctl --port ttyUSB0 watch noise --interval 500 --count 2\n"
        "                                                     2024-05-01T10:00:00.000Z,45.6\n"
        "                                                     2024-05-01T10:00:00.500Z,45.7\n"
        "  ktr450ctl --port ttyUSB0 --json watch noise --count 1\n"
        "                                                     "
        "{\"noise\":45.6,\"time\":\"2024-05-01T10:00:00.000Z\"}");
    addValue(*sub, "--interval", "MS", "time from one reading's start to the next",
             command.intervalMs, [](const QString &text) {
                 return checkDecimalInRange(text, 0, 86400000, QStringLiteral("interval"),
                                            QStringLiteral("give milliseconds from 0 to 86400000"));
             });
    addValue(*sub, "--count", "N", "readings to take", command.count, [](const QString &text) {
        return checkDecimalInRange(text, 1, std::numeric_limits<int>::max(),
                                   QStringLiteral("count"), QStringLiteral("give at least 1"));
    });
    addArguments(*sub, [](const QStringList &args) {
        if (args != QStringList{QStringLiteral("noise")})
            throw wrongCount("watch noise [--interval MS] [--count N]");
    });
}

// A decimal number such as 94 or 94.25, from `low` to `high`; no signs,
// exponents, or words such as "inf".
Checked<double> checkDecimalNumber(const QString &typed, double low, double high,
                                   const QString &what)
{
    // Blanks and line ends around a value are dropped, as every reader of
    // inputs.h does.
    const QString text = typed.trimmed();
    static const QRegularExpression decimal(QStringLiteral("^\\d{1,6}(\\.\\d{1,3})?$"));
    Checked<double> out;
    if (!decimal.match(text).hasMatch()) {
        out.error = QStringLiteral("%1 '%2' is not a decimal number such as 94.0").arg(what, text);
        return out;
    }
    out.value = text.toDouble();
    if (out.value < low || out.value > high)
        out.error = QStringLiteral("%1 %2 is out of range: give %3 to %4")
                        .arg(what, text)
                        .arg(low)
                        .arg(high);
    return out;
}

Checked<QString> checkFileName(const QString &text)
{
    Checked<QString> out;
    if (text.isEmpty())
        out.error = QStringLiteral("a file name is needed");
    out.value = text;
    return out;
}

// `text` broken into lines of at most `width` characters, each indented.
std::string wrapped(const QString &text, int width, const QString &indent)
{
    QStringList lines;
    QString line;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
            lines << indent + line;
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    if (!line.isEmpty())
        lines << indent + line;
    return lines.join(QLatin1Char('\n')).toStdString();
}

void declareVerify(CLI::App &root, CtlCommand &command)
{
    const std::string help =
        "verify --reference DB --tolerance DB [--duration S | --count N]\n"
        "       [--max-spread DB] [--record FILE.csv] [--pdf FILE] [--svg FILE] [--png FILE]\n"
        "  check the sensor against a sound calibrator held on its microphone: read\n"
        "  the noise value as fast as the line allows for S seconds (default 10) or\n"
        "  N readings, then print count, duration, Lmin, Lmax, mean, standard\n"
        "  deviation (n - 1), Leq (energy mean, 10 log10(mean(10^(L/10)))), L10,\n"
        "  L50, L90 and the drift (least-squares slope, dB/min), and PASS or FAIL\n"
        "  (JSON with --json). PASS when |Leq - reference| <= tolerance and, with\n"
        "  --max-spread, L10 - L90 <= DB.\n" +
        wrapped(QString::fromLatin1(kPercentileRule), 72, QStringLiteral("  ")) +
        "\n"
        "  --record keeps every reading (UTC time, level) as CSV, written as it\n"
        "  comes. --pdf writes an A4 certificate in Chinese and English with the\n"
        "  sensor's identity and calibration settings (read first), the figures,\n"
        "  the verdict and a chart; --svg or --png write the chart alone.\n"
        "  ktr450ctl --port ttyUSB0 verify --reference 94 --tolerance 0.5 --pdf c.pdf\n"
        "                                                     count     50\n"
        "                                                     (...)\n"
        "                                                     Leq       94.20 dB\n"
        "                                                     (...)\n"
        "                                                     PASS";
    VerifySettings &settings = command.verify.settings;
    CLI::App *sub = addCommand(root, command, CommandKind::Verify, "verify", help);
    addValue(*sub, "--reference", "DB", "the calibrator's level", settings.reference,
             [](const QString &text) {
                 return checkDecimalNumber(text, 0, 200, QStringLiteral("reference"));
             })
        ->required();
    addValue(*sub, "--tolerance", "DB", "how far Leq may be from the reference", settings.tolerance,
             [](const QString &text) {
                 return checkDecimalNumber(text, 0, 50, QStringLiteral("tolerance"));
             })
        ->required();
    CLI::Option *duration =
        addValue(*sub, "--duration", "S", "seconds to read (default 10)", settings.durationMs,
                 [](const QString &text) {
                     const Checked<double> seconds =
                         checkDecimalNumber(text, 0.1, 86400, QStringLiteral("duration"));
                     return Checked<int>{int(std::lround(seconds.value * 1000)), seconds.error};
                 });
    CLI::Option *count =
        addValue(*sub, "--count", "N", "readings to take instead of a duration", settings.count,
                 [](const QString &text) {
                     return checkDecimalInRange(text, 1, 1000000, QStringLiteral("count"),
                                                QStringLiteral("give 1 to 1000000"));
                 });
    duration->excludes(count);
    CLI::Option *spread =
        addValue(*sub, "--max-spread", "DB", "largest L10 - L90 allowed", settings.maxSpread,
                 [](const QString &text) {
                     return checkDecimalNumber(text, 0, 100, QStringLiteral("max spread"));
                 });
    addValue(*sub, "--record", "FILE.csv", "keep every reading", settings.recordPath,
             checkFileName);
    addValue(*sub, "--pdf", "FILE", "write the certificate", command.verify.pdfPath, checkFileName);
    addValue(*sub, "--svg", "FILE", "write the chart as SVG", command.verify.svgPath,
             checkFileName);
    addValue(*sub, "--png", "FILE", "write the chart as PNG", command.verify.pngPath,
             checkFileName);
    sub->callback([&settings, spread] { settings.hasMaxSpread = spread->count() > 0; });
}

// A history option's text, kept as typed when `problem` is empty; the
// command reads it again when it runs.
Checked<QString> keptIf(const QString &text, const QString &problem)
{
    Checked<QString> out;
    out.value = text;
    out.error = problem;
    return out;
}

void declareHistory(CLI::App &root, CtlCommand &command, Invocation &inv)
{
    CLI::App *sub = addCommand(
        root, command, CommandKind::History, "history",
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
    HistoryRequest &request = inv.history;
    addValue(*sub, "--db", "URL", "results database", request.databaseUrl,
             [](const QString &text) { return keptIf(text, parseDatabaseUrl(text).error); });
    addValue(*sub, "--serial", "S", "only this serial number", request.serialNumber,
             [](const QString &text) { return keptIf(text, QString()); });
    addValue(*sub, "--since", "DATE", "from this UTC date or time on", request.since,
             [](const QString &text) {
                 return keptIf(text, parseSince(text)
                                         ? QString()
                                         : QStringLiteral("--since %1 is not a date (2026-03-01) "
                                                          "or a UTC time (2026-03-01T08:30:00Z)")
                                               .arg(text));
             });
    addValue(*sub, "--result", "pass|fail", "only passes or only failures", request.result,
             [](const QString &text) {
                 return keptIf(text,
                               resultFromText(text)
                                   ? QString()
                                   : QStringLiteral("--result is pass or fail, not %1").arg(text));
             });
    sub->add_flag("--csv", inv.csv, "print CSV with a header line");
}

Checked<QString> checkPort(const QString &text);

void declareCommission(CLI::App &root, CtlCommand &command, Invocation &inv)
{
    CLI::App *sub = addCommand(
        root, command, CommandKind::Commission, "commission",
        "commission --profile FILE --port A [--port B ...] [--db URL] [--operator NAME]\n"
        "           [--once]\n"
        "  a commissioning station: on every port at once, wait for a sensor, read\n"
        "  its serial number and firmware, write the profile's settings, read each\n"
        "  back, run the profile's verification, record the run in the results\n"
        "  database (URL as for history) and print one line: port, serial number,\n"
        "  PASS or FAIL, seconds, and the first reason of a FAIL; then wait until\n"
        "  the sensor is removed and for the next. On a terminal a status line per\n"
        "  port is updated in place. --once: one sensor per port, then exit (0 when\n"
        "  all passed, 5 when any failed). The profile is checked whole before\n"
        "  anything is sent. While the database cannot be reached, records wait in\n"
        "  a local spool (ktr450-results-spool.sqlite) and are written later.\n"
        "  Ctrl-C stops the station once the sensors in the fixtures are done.\n"
        "  ktr450ctl commission --profile line3.json --port ttyUSB0 --port ttyUSB1\n"
        "                                                     ttyUSB0  2309-0451  PASS  4.1 s");
    CommissionRequest &request = inv.commission;
    addValue(*sub, "--profile", "FILE", "the commissioning profile (JSON)", request.profilePath,
             checkFileName)
        ->required();
    sub->add_option_function<std::vector<std::string>>(
           "--port",
           [&request](const std::vector<std::string> &names) {
               for (const std::string &name : names)
                   request.ports << accepted(checkPort(fromCli(name)));
           },
           "a fixture's serial port; one --port per fixture")
        ->type_name("NAME")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    addValue(*sub, "--db", "URL", "results database", request.databaseUrl,
             [](const QString &text) { return keptIf(text, parseDatabaseUrl(text).error); });
    addValue(*sub, "--operator", "NAME", "who runs the station, for the records",
             request.operatorName, [](const QString &text) { return keptIf(text, QString()); });
    sub->add_flag("--once", request.once, "one sensor per port, then exit");
}

void declareReport(CLI::App &root, CtlCommand &command, Invocation &inv)
{
    CLI::App *sub =
        addCommand(root, command, CommandKind::Report, "report",
                   "report [--db URL] --serial S --pdf FILE\n"
                   "  write the certificate of sensor S's latest commissioning run, read from\n"
                   "  the results database (URL as for history): the same A4 page as verify\n"
                   "  --pdf, with the settings read back and the verification's figures and\n"
                   "  chart. No port is needed.\n"
                   "  ktr450ctl report --serial 2309-0451 --pdf 2309-0451.pdf\n"
                   "                                                     certificate of 2309-0451 "
                   "(...) written to 2309-0451.pdf");
    LatestRunRequest &request = inv.report;
    addValue(*sub, "--db", "URL", "results database", request.databaseUrl,
             [](const QString &text) { return keptIf(text, parseDatabaseUrl(text).error); });
    addValue(*sub, "--serial", "S", "the sensor's serial number", request.serialNumber,
             [](const QString &text) {
                 return keptIf(text, text.isEmpty() ? QStringLiteral("--serial needs a serial "
                                                                     "number")
                                                    : QString());
             })
        ->required();
    addValue(*sub, "--pdf", "FILE", "write the certificate", inv.reportPdf, checkFileName)
        ->required();
}

// The commission command's ports and line settings once the whole line is
// read: a --port before the command counts too. Empty when they are sound.
QString settleCommission(Invocation &inv)
{
    CommissionRequest &request = inv.commission;
    if (!inv.link.port.isEmpty())
        request.ports.prepend(inv.link.port);
    if (request.ports.isEmpty())
        return QStringLiteral("no port given: add --port NAME for each fixture (ktr450ctl ports "
                              "lists the serial ports)");
    for (int i = 0; i < request.ports.size(); ++i) {
        if (request.ports.indexOf(request.ports[i]) != i)
            return QStringLiteral("port %1 is given twice").arg(request.ports[i]);
    }
    request.baud = inv.link.baud;
    request.timeoutMs = inv.link.timeoutMs;
    request.retries = inv.link.retries;
    return QString();
}

// The history command's format, once the whole line (with --json, an option
// of the line) is read; empty when the choice is consistent.
QString settleHistoryFormat(Invocation &inv)
{
    if (inv.csv && inv.json)
        return QStringLiteral("--csv and --json exclude each other: give one");
    inv.history.format =
        inv.csv ? HistoryFormat::Csv : (inv.json ? HistoryFormat::Json : HistoryFormat::Text);
    return QString();
}

Checked<QString> checkPort(const QString &text)
{
    Checked<QString> out;
    if (text.trimmed().isEmpty())
        out.error = QStringLiteral("--port needs a port name");
    out.value = text;
    return out;
}

Checked<int32_t> checkBaud(const QString &typed)
{
    const QString text = typed.trimmed();
    Checked<int32_t> out;
    if (text != QLatin1String("9600") && text != QLatin1String("4800") &&
        text != QLatin1String("2400"))
        out.error = QStringLiteral("baud rate '%1' is not one the sensor speaks: use 9600, 4800 "
                                   "or 2400")
                        .arg(text);
    out.value = text.toInt();
    return out;
}

Checked<uint8_t> checkRequestAddress(const QString &text)
{
    Checked<uint8_t> out = checkSlaveAddress(text, true);
    if (!out.ok())
        out.error = QStringLiteral("--address: %1").arg(out.error);
    return out;
}

// Baud rates separated by commas, each given once.
Checked<QVector<int32_t>> checkBauds(const QString &text)
{
    Checked<QVector<int32_t>> out;
    for (const QString &word : text.split(QLatin1Char(','))) {
        const Checked<int32_t> baud = checkBaud(word.trimmed());
        if (!baud.ok()) {
            out.error = QStringLiteral("--bauds: %1").arg(baud.error);
            return out;
        }
        if (out.value.contains(baud.value)) {
            out.error = QStringLiteral("--bauds: %1 is given twice").arg(baud.value);
            return out;
        }
        out.value << baud.value;
    }
    return out;
}

// FIRST-LAST or a single address, hexadecimal, 1 to f7.
Checked<std::pair<uint8_t, uint8_t>> checkAddressRange(const QString &text)
{
    Checked<std::pair<uint8_t, uint8_t>> out;
    const QStringList ends = text.split(QLatin1Char('-'));
    if (ends.size() > 2) {
        out.error = QStringLiteral("--addresses: give FIRST-LAST such as 1-f7, not %1").arg(text);
        return out;
    }
    const Checked<uint8_t> first = checkSlaveAddress(ends.front().trimmed(), false);
    const Checked<uint8_t> last = checkSlaveAddress(ends.back().trimmed(), false);
    out.error = !first.ok() ? first.error : last.error;
    if (out.ok() && first.value > last.value)
        out.error = QStringLiteral("--addresses: %1 comes after %2").arg(ends[0], ends[1]);
    if (!out.ok() && !out.error.startsWith(QLatin1String("--addresses")))
        out.error = QStringLiteral("--addresses: %1").arg(out.error);
    out.value = {first.value, last.value};
    return out;
}

void declareScan(CLI::App &root, CtlCommand &command)
{
    ScanSettings &scan = command.scan;
    CLI::App *sub = addCommand(
        root, command, CommandKind::Scan, "scan",
        "scan [--bauds 9600,4800,2400] [--addresses 1-f7] [--own-protocol] [--all]\n"
        "     [--margin MS]\n"
        "  find every sensor on the line: one line a sensor (baud, address, protocol,\n"
        "  serial number, firmware version), or a JSON object a line with --json.\n"
        "  First one query to address 0 at each baud rate; unless that finds a lone\n"
        "  sensor (or with --all), then each address at each baud rate. --own-protocol\n"
        "  also asks for the identity in the sensor's own protocol (address \"-\").\n"
        "  An absent address costs the wire time of query and reply plus MS ms\n"
        "  (default 20: a sensor's turnaround, the computer's scheduling and a USB\n"
        "  adapter's latency); widen it for slow sensors or adapters. --timeout and\n"
        "  --retries do not apply. Progress on standard error when it is a terminal.\n"
        "  Exit 0 when a sensor is found, 3 when none answered.\n"
        "  ktr450ctl --port ttyUSB0 scan                      9600 1 modbus 2309-0451 17-6-11");
    addValue(*sub, "--bauds", "LIST", "baud rates to try, in this order", scan.bauds, checkBauds);
    addValue(*sub, "--addresses", "FIRST-LAST", "addresses to try, hexadecimal", scan.addresses,
             checkAddressRange);
    addValue(*sub, "--margin", "MS", "time beyond the wire time for an answer", scan.marginMs,
             [](const QString &text) {
                 return checkDecimalInRange(text, 0, 60000, QStringLiteral("margin"),
                                            QStringLiteral("give milliseconds from 0 to 60000"));
             });
    sub->add_flag("--own-protocol", scan.ownProtocol,
                  "also look for sensors in their own protocol");
    sub->add_flag("--all", scan.all, "scan every address even after a lone sensor answered");
}

void declareLink(CLI::App &root, Invocation &inv)
{
    LinkSettings &link = inv.link;
    addValue(root, "--port", "NAME",
             "serial port, as a path (/dev/ttyUSB0) or a name (ttyUSB0);\n"
             "needed by every command but ports",
             link.port, checkPort);
    addValue(root, "--baud", "RATE",
             "9600 (default), 4800 or 2400; always 8 data bits, no parity,\n"
             "one stop bit, no flow control",
             link.baud, checkBaud);
    addValue(root, "--address", "N",
             "slave address of Modbus requests, hexadecimal, 0 to f7.\n"
             "Default 0, the address the window uses: the sensor answers\n"
             "it whatever its own address, so only one sensor may be on\n"
             "the line. Give the sensor's own address on a shared line.",
             link.address, checkRequestAddress);
    addValue(root, "--timeout", "MS",
             "how long to wait for a reply once the request has left the\n"
             "wire (default 1000)",
             link.timeoutMs, [](const QString &text) {
                 return checkDecimalInRange(text, 1, 3600000, QStringLiteral("timeout"),
                                            QStringLiteral("give milliseconds from 1 to 3600000"));
             });
    addValue(root, "--retries", "N",
             "how often to send a request again that drew no valid reply:\n"
             "none in time, or a damaged one (default 2)",
             link.retries, [](const QString &text) {
                 return checkDecimalInRange(text, 0, 100, QStringLiteral("retries"),
                                            QStringLiteral("give a count from 0 to 100"));
             });
    root.add_flag("--local-echo", link.localEcho,
                  "the adapter sends back every byte written (many RS-485\n"
                  "adapters do): take the request's echo off the line first");
    root.add_flag("--json", inv.json, "print results as JSON, one object a line");
    root.add_flag("--verbose", inv.verbose, "show every frame sent and received on standard error");
}

// The whole command line; `inv` receives what it says.
void declare(CLI::App &root, Invocation &inv)
{
    root.formatter(std::make_shared<HelpFormatter>());
    root.set_help_flag("-h,--help", "show this text");
    root.footer(kFooter);
    // A later value of an option replaces an earlier one; a flag given a value
    // ("--json=1") is refused.
    root.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    root.option_defaults()->disable_flag_override();
    // Options of the line may follow the command; at most one command, so
    // that "watch noise" reads noise as watch's word.
    root.fallthrough();
    root.require_subcommand(0, 1);
    // Unknown words are collected and reported below in plain words.
    root.allow_extras();
    declareLink(root, inv);

    CtlCommand &command = inv.command;
    declareReads(root, command);
    declareAddress(root, command);
    declareCalibration(root, command);
    declareParams(root, command);
    declareIdentity(root, command);
    declareFactoryReset(root, command);
    declareProtocol(root, command);
    declarePorts(root, command);
    declareWatch(root, command);
    declareVerify(root, command);
    declareHistory(root, command, inv);
    declareScan(root, command);
    declareCommission(root, command, inv);
    declareReport(root, command, inv);
}

std::vector<std::string> reversedForCli(const QStringList &arguments)
{
    std::vector<std::string> out;
    for (auto it = arguments.crbegin(); it != arguments.crend(); ++it) {
        std::string arg = it->toStdString();
        if (arg.size() > 2 && arg[0] == '-' && arg[1] == '.' &&
            std::isdigit(static_cast<unsigned char>(arg[2])))
            arg.insert(arg.begin(), kValueMark);
        out.push_back(arg);
    }
    return out;
}

// The commands that declare `option`.
QStringList ownersOf(const CLI::App &root, const std::string &option)
{
    QStringList owners;
    for (const CLI::App *sub : root.get_subcommands({})) {
        if (sub->get_option_no_throw(option))
            owners << QString::fromStdString(sub->get_name());
    }
    return owners;
}

// The command the line names; CLI11 does not list one named after "--".
const CLI::App *chosenCommand(const CLI::App &root)
{
    const auto named = root.get_subcommands([](const CLI::App *sub) { return sub->parsed(); });
    return named.empty() ? nullptr : named.front();
}

// An option of a command that stands elsewhere: before its command, or with
// another command.
QString misplacedOption(const CLI::App &root, const QString &name, QStringList owners)
{
    const CLI::App *chosen = chosenCommand(root);
    const QString chosenName = chosen ? QString::fromStdString(chosen->get_name()) : QString();
    if (owners.contains(chosenName))
        return QStringLiteral("%1 must follow the %2 command").arg(name, chosenName);
    const QString last = owners.takeLast();
    if (owners.isEmpty())
        return QStringLiteral("%1 belongs to the %2 command").arg(name, last);
    return QStringLiteral("%1 belongs to the %2 and %3 commands")
        .arg(name, owners.join(QStringLiteral(", ")), last);
}

// A negative number ("-5", "-.5") is a value, not an option.
bool looksLikeOption(const std::string &word)
{
    return word.size() > 1 && word[0] == '-' && word[1] != '.' &&
           !std::isdigit(static_cast<unsigned char>(word[1]));
}

// The first word CLI11 could not place, in plain words; empty when none.
QString leftoverError(const CLI::App &root)
{
    bool optionsEnded = false;
    for (const std::string &word : root.remaining(true)) {
        const QString text = fromCli(word);
        if (word == "--" && !optionsEnded) {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && looksLikeOption(word)) {
            const std::string name = word.substr(0, word.find('='));
            const QStringList owners = ownersOf(root, name);
            if (!owners.isEmpty())
                return misplacedOption(root, QString::fromStdString(name), owners);
            return QStringLiteral("unknown option '%1'; %2")
                .arg(QString::fromStdString(name), kHelpHint);
        }
        if (!chosenCommand(root))
            return QStringLiteral("unknown command '%1'; %2").arg(text, kHelpHint);
        return QStringLiteral("unexpected argument '%1' after the command").arg(text);
    }
    return QString();
}

// CLI11's words for the mistakes it finds itself, in this program's words.
QString usageError(const CLI::ParseError &error)
{
    static const QRegularExpression flagWithValue(
        QStringLiteral("^(\\S+) was given a disallowed flag override$"));
    static const QRegularExpression missingValue(
        QStringLiteral("^(\\S+): \\d+ required \\S+ missing$"));
    const QString message = QString::fromStdString(error.what());
    QRegularExpressionMatch match = flagWithValue.match(message);
    if (match.hasMatch())
        return QStringLiteral("--%1 takes no value").arg(match.captured(1));
    match = missingValue.match(message);
    if (match.hasMatch())
        return QStringLiteral("%1 needs a value").arg(match.captured(1));
    return message;
}

bool asksForHelp(const QStringList &arguments)
{
    for (const QString &arg : arguments) {
        if (arg == QLatin1String("--"))
            return false;
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help"))
            return true;
    }
    return false;
}

} // namespace

ParseOutcome parseInvocation(const QStringList &arguments)
{
    ParseOutcome out;
    Invocation &inv = out.invocation;
    if (asksForHelp(arguments)) {
        inv.help = true;
        out.ok = true;
        return out;
    }

    CLI::App root("", "ktr450ctl");
    declare(root, inv);
    std::vector<std::string> words = reversedForCli(arguments);
    try {
        root.parse(words);
    } catch (const CLI::ParseError &error) {
        out.error = usageError(error);
        return out;
    }
    out.error = leftoverError(root);
    if (!out.error.isEmpty())
        return out;
    if (!chosenCommand(root)) {
        out.error = QStringLiteral("no command given; %1").arg(kHelpHint);
        return out;
    }
    if (inv.command.kind == CommandKind::History) {
        out.error = settleHistoryFormat(inv);
        out.ok = out.error.isEmpty();
        return out;
    }
    if (inv.command.kind == CommandKind::Report) {
        out.ok = true;
        return out;
    }
    if (inv.command.kind == CommandKind::Commission) {
        out.error = settleCommission(inv);
        out.ok = out.error.isEmpty();
        return out;
    }
    if (inv.command.kind != CommandKind::Ports && inv.link.port.isEmpty()) {
        out.error = QStringLiteral("no port given: add --port NAME (ktr450ctl ports lists the "
                                   "serial ports)");
        return out;
    }
    out.ok = true;
    return out;
}

QString helpText()
{
    Invocation unused;
    CLI::App root(kDescription, "ktr450ctl");
    declare(root, unused);
    return QString::fromStdString(root.help());
}
