// The built ktr450ctl against the sensor simulator over a pseudo-terminal:
// every command, every exit status, and the line faults the simulator
// injects on request.
#include "ctlprocess.h"
#include "resultsstore.h"
#include "simprocess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kCtl = QStringLiteral(KTR450CTL_PATH);

const QString kNoiseRequest = QStringLiteral("00 04 00 00 00 01 30 1b");

// One simulator for one test, with a fixed seed; stopped at the end.
class Simulator : public SimProcess
{
  public:
    explicit Simulator(const QStringList &options)
        : SimProcess(QStringList{QStringLiteral("--seed"), QStringLiteral("7")} + options)
    {
        waitForPath();
    }

    void stop()
    {
        if (isRunning())
            terminate();
    }

    // Requests the simulator logged as received that contain `frame`.
    int received(const QString &frame) const
    {
        int count = 0;
        for (const QString &line : log().split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("RX ")) && line.contains(frame))
                ++count;
        }
        return count;
    }
};

CtlRun ctl(const QStringList &arguments)
{
    return runCtl(arguments);
}

CtlRun ctl(const Simulator &sim, const QString &line)
{
    return runCtlOn(sim.path(), line);
}

} // namespace

#define EXPECT_RUN(run, expectedStatus, expectedOut)                                               \
    do {                                                                                           \
        const CtlRun r_ = (run);                                                                   \
        QVERIFY2(r_.status == (expectedStatus), qPrintable(r_.describe()));                        \
        QVERIFY2(r_.out.trimmed() == QLatin1String(expectedOut), qPrintable(r_.describe()));       \
    } while (false)

// A steady sensor whose readings are known in advance.
const QStringList kSteady = {QStringLiteral("--noise"), QStringLiteral("45.6"),
                             QStringLiteral("--drift"), QStringLiteral("0")};

class CtlEndToEndTest : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();

    void everyReadPrintsTheWindowsFormat();
    void writesAreConfirmedAndReadBack();
    void factoryResetRestoresTheSettings();
    void ownProtocolCommandsWorkAfterTheSwitch();
    void unpromptedReportsDoNotDisturbOwnReplies();
    void watchPrintsTimestampedCsvOrJsonLines();
    void watchGoesOnAfterFailedReadings();
    void watchStopsCleanlyWhenInterrupted();
    void verifyJudgesLeqAndWritesTheCertificate_data();
    void verifyJudgesLeqAndWritesTheCertificate();
    void verifyDriftHasTheSignAndSizeOfTheLevelsRamp_data();
    void verifyDriftHasTheSignAndSizeOfTheLevelsRamp();
    void helpDocumentsEveryCommandWithAnExample();
    void portsListsWithoutOpeningAnything();
    void historyListsTheRecordsWithItsFiltersAndFormats();

    void usageErrorIsStatus1AndSendsNothing();
    void portThatCannotBeOpenedIsStatus2WithTheReason();
    void portLostDuringWatchIsStatus2();
    void sensorThatNeverAnswersIsStatus3AfterEveryRetry();
    void replyLaterThanTimeoutIsStatus3AndWithinItSucceeds();
    void corruptedRepliesOnlyAreStatus4();

    void splitReplyIsReassembled();
    void strayByteBeforeReplyIsSkipped();
    void corruptedCrcIsRetried();
    void corruptedChecksumIsRetried();
    void droppedReplyTimesOutAndIsRetried();
    void pacedLineAt2400BaudIsRead();
};

void CtlEndToEndTest::initTestCase()
{
    QVERIFY2(QFile::exists(kCtl), qPrintable(kCtl));
    QVERIFY2(QFile::exists(QStringLiteral(KTR450_SIM_PATH)), KTR450_SIM_PATH);
}

void CtlEndToEndTest::everyReadPrintsTheWindowsFormat()
{
    Simulator sim(kSteady);
    QVERIFY(!sim.path().isEmpty());
    EXPECT_RUN(ctl(sim, QStringLiteral("noise")), 0, "45.6");
    EXPECT_RUN(ctl(sim, QStringLiteral("serial")), 0, "2309-0451");
    EXPECT_RUN(ctl(sim, QStringLiteral("version")), 0, "17-6-11");
    EXPECT_RUN(ctl(sim, QStringLiteral("origin")), 0, "191 45.6");
    EXPECT_RUN(ctl(sim, QStringLiteral("address")), 0, "1");
    EXPECT_RUN(ctl(sim, QStringLiteral("calibration")), 0, "0 100");
    EXPECT_RUN(ctl(sim, QStringLiteral("calibration --range 2")), 0, "0 100");
    EXPECT_RUN(ctl(sim, QStringLiteral("params")), 0, "1 0.5 -0.25");
    EXPECT_RUN(ctl(sim, QStringLiteral("--json origin")), 0, R"({"noise":45.6,"origin":191})");
    // The sensor's own address reaches it as well as the window's 0.
    EXPECT_RUN(ctl(sim, QStringLiteral("--address 1 noise")), 0, "45.6");
}

void CtlEndToEndTest::writesAreConfirmedAndReadBack()
{
    Simulator sim(kSteady);
    EXPECT_RUN(ctl(sim, QStringLiteral("address 1f")), 0, "address set to 1f");
    EXPECT_RUN(ctl(sim, QStringLiteral("address")), 0, "1f");
    EXPECT_RUN(ctl(sim, QStringLiteral("--address 1f serial")), 0, "2309-0451");

    EXPECT_RUN(ctl(sim, QStringLiteral("calibration --range 1 -5 100")), 0,
               "calibration range 1 set to -5 100");
    EXPECT_RUN(ctl(sim, QStringLiteral("calibration --range 1")), 0, "-5 100");
    EXPECT_RUN(ctl(sim, QStringLiteral("calibration --range 0")), 0, "0 100");
    EXPECT_RUN(ctl(sim, QStringLiteral("calibration 255 0")), 0,
               "calibration range 0 set to 255 0");
    EXPECT_RUN(ctl(sim, QStringLiteral("calibration")), 0, "255 0");

    EXPECT_RUN(ctl(sim, QStringLiteral("params 1.5 -1 0")), 0, "parameters set to 1.5 -1 0");
    EXPECT_RUN(ctl(sim, QStringLiteral("params")), 0, "1.5 -1 0");
    EXPECT_RUN(ctl(sim, QStringLiteral("params 21474836.47 0.29 -21474836.48")), 0,
               "parameters set to 21474836.47 0.29 -21474836.48");
    EXPECT_RUN(ctl(sim, QStringLiteral("params")), 0, "21474836.47 0.29 -21474836.48");

    // A value that does not fit is refused before anything goes out.
    const CtlRun refused = ctl(sim, QStringLiteral("calibration 300 100"));
    QCOMPARE(refused.status, 1);
    QVERIFY2(refused.err.contains(QStringLiteral("-255 to 255")), qPrintable(refused.err));
    EXPECT_RUN(ctl(sim, QStringLiteral("calibration")), 0, "255 0");
}

void CtlEndToEndTest::factoryResetRestoresTheSettings()
{
    Simulator sim(kSteady);
    EXPECT_RUN(ctl(sim, QStringLiteral("address 2")), 0, "address set to 2");
    EXPECT_RUN(ctl(sim, QStringLiteral("params 9 9 9")), 0, "parameters set to 9 9 9");
    EXPECT_RUN(ctl(sim, QStringLiteral("factory-reset")), 0, "factory settings restored");
    EXPECT_RUN(ctl(sim, QStringLiteral("address")), 0, "1");
    EXPECT_RUN(ctl(sim, QStringLiteral("params")), 0, "1 0.5 -0.25");
    EXPECT_RUN(ctl(sim, QStringLiteral("--json factory-reset")), 0, R"({"factoryReset":true})");
}

void CtlEndToEndTest::ownProtocolCommandsWorkAfterTheSwitch()
{
    Simulator sim(kSteady);
    // In Modbus the sensor ignores its own frames.
    const CtlRun early = ctl(sim, QStringLiteral("identity --timeout 100 --retries 0"));
    QCOMPARE(early.status, 3);
    QVERIFY2(early.err.contains(QStringLiteral("protocol own")), qPrintable(early.err));

    EXPECT_RUN(ctl(sim, QStringLiteral("protocol own")), 0, "protocol switched to own");
    EXPECT_RUN(ctl(sim, QStringLiteral("identity")), 0, "2309-0451");
    EXPECT_RUN(ctl(sim, QStringLiteral("identity 12ab-00ff")), 0, "identity set to 12ab-00ff");
    EXPECT_RUN(ctl(sim, QStringLiteral("--json identity")), 0, R"({"identity":"12ab-00ff"})");
    EXPECT_RUN(ctl(sim, QStringLiteral("version --own-protocol")), 0, "17-6-11");
    EXPECT_RUN(ctl(sim, QStringLiteral("params --own-protocol")), 0, "1 0.5 -0.25");
    EXPECT_RUN(ctl(sim, QStringLiteral("params --own-protocol 2.5 3 -4.01")), 0,
               "parameters set to 2.5 3 -4.01");
    EXPECT_RUN(ctl(sim, QStringLiteral("params --own-protocol")), 0, "2.5 3 -4.01");

    // Modbus queries go unanswered until the sensor is switched back.
    const CtlRun ignored = ctl(sim, QStringLiteral("noise --timeout 100 --retries 0"));
    QCOMPARE(ignored.status, 3);
    QVERIFY2(ignored.err.contains(QStringLiteral("protocol modbus")), qPrintable(ignored.err));
    EXPECT_RUN(ctl(sim, QStringLiteral("protocol modbus")), 0, "protocol switched to modbus");
    EXPECT_RUN(ctl(sim, QStringLiteral("serial")), 0, "12ab-00ff");
    EXPECT_RUN(ctl(sim, QStringLiteral("params")), 0, "2.5 3 -4.01");
}

void CtlEndToEndTest::unpromptedReportsDoNotDisturbOwnReplies()
{
    Simulator sim(kSteady + QStringList{QStringLiteral("--own-protocol"),
                                        QStringLiteral("--report-every"), QStringLiteral("5")});
    for (int i = 0; i < 5; ++i) {
        EXPECT_RUN(ctl(sim, QStringLiteral("identity")), 0, "2309-0451");
        EXPECT_RUN(ctl(sim, QStringLiteral("version --own-protocol")), 0, "17-6-11");
    }
}

void CtlEndToEndTest::watchPrintsTimestampedCsvOrJsonLines()
{
    Simulator sim(kSteady);
    const CtlRun csv = ctl(sim, QStringLiteral("watch noise --interval 20 --count 3"));
    QCOMPARE(csv.status, 0);
    const QRegularExpression line(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z,45\\.6$"));
    QCOMPARE(csv.lines().size(), 3);
    for (const QString &text : csv.lines())
        QVERIFY2(line.match(text).hasMatch(), qPrintable(text));

    const CtlRun json = ctl(sim, QStringLiteral("--json watch noise --interval 0 --count 2"));
    QCOMPARE(json.status, 0);
    QCOMPARE(json.lines().size(), 3);
    for (const QString &text : json.lines().mid(0, 2)) {
        const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
        QCOMPARE(object.value(QStringLiteral("noise")).toDouble(), 45.6);
        QVERIFY2(object.value(QStringLiteral("time")).toString().endsWith(QLatin1Char('Z')),
                 qPrintable(text));
    }
    // The statistics end the stream: a last JSON object, or text on standard
    // error, so the CSV lines stay clean.
    const QJsonObject statistics = QJsonDocument::fromJson(json.lines().last().toUtf8())
                                       .object()
                                       .value(QStringLiteral("statistics"))
                                       .toObject();
    QCOMPARE(statistics.value(QStringLiteral("count")).toInt(), 2);
    QCOMPARE(statistics.value(QStringLiteral("leq")).toDouble(), 45.6);
    QVERIFY2(csv.err.contains(QStringLiteral("statistics of 3 readings")) &&
                 csv.err.contains(QStringLiteral("Leq       45.60 dB")),
             qPrintable(csv.err));
}

void CtlEndToEndTest::watchGoesOnAfterFailedReadings()
{
    Simulator sim(kSteady + QStringList{QStringLiteral("--drop-prob"), QStringLiteral("0.5")});
    const CtlRun run =
        ctl(sim, QStringLiteral("watch noise --interval 0 --count 8 --timeout 80 --retries 0"));
    const int failures = run.err.count(QStringLiteral("no reply within 80 ms"));
    QVERIFY2(failures > 0 && run.lines().size() > 0, qPrintable(run.describe()));
    QCOMPARE(run.lines().size() + failures, 8);
    QVERIFY2(run.status == 0 || run.status == 3, qPrintable(run.describe()));
    QCOMPARE(sim.received(kNoiseRequest), 8);
}

void CtlEndToEndTest::watchStopsCleanlyWhenInterrupted()
{
    Simulator sim(kSteady);
    QProcess watch;
    watch.start(kCtl,
                {QStringLiteral("--port"), sim.path(), QStringLiteral("watch"),
                 QStringLiteral("noise"), QStringLiteral("--interval"), QStringLiteral("50")});
    QVERIFY(watch.waitForStarted(5000));
    QElapsedTimer clock;
    clock.start();
    while (watch.bytesAvailable() < 60 && clock.elapsed() < 10000)
        watch.waitForReadyRead(100);
    watch.terminate();
    QVERIFY(watch.waitForFinished(10000));
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watch.exitCode(), 0);
    const QString out = QString::fromUtf8(watch.readAllStandardOutput());
    QVERIFY2(out.endsWith(QLatin1Char('\n')), qPrintable(out));
    QVERIFY2(out.count(QLatin1Char('\n')) >= 2, qPrintable(out));
    const QString err = QString::fromUtf8(watch.readAllStandardError());
    QVERIFY2(
        err.contains(QStringLiteral("statistics of %1 readings").arg(out.count(QLatin1Char('\n')))),
        qPrintable(err));
}

void CtlEndToEndTest::verifyJudgesLeqAndWritesTheCertificate_data()
{
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("pdfName");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("verdict");
    QTest::newRow("94.2 dB passes at 94.0 +- 0.5")
        << QStringLiteral("94.0") << QStringLiteral("c.pdf") << 0 << QStringLiteral("PASS");
    QTest::newRow("94.2 dB fails at 95.0 +- 0.5")
        << QStringLiteral("95.0") << QStringLiteral("c.pdf") << 5 << QStringLiteral("FAIL");
    QTest::newRow("certificate that cannot be written is status 6 after the verdict")
        << QStringLiteral("94.0") << QStringLiteral("no-such-folder/c.pdf") << 6
        << QStringLiteral("PASS");
}

void CtlEndToEndTest::verifyJudgesLeqAndWritesTheCertificate()
{
    QFETCH(QString, reference);
    QFETCH(QString, pdfName);
    QFETCH(int, status);
    QFETCH(QString, verdict);
    Simulator sim({QStringLiteral("--noise"), QStringLiteral("94.2"), QStringLiteral("--drift"),
                   QStringLiteral("0")});
    QTemporaryDir dir;
    const QString pdf = dir.filePath(pdfName);
    // As under a service or ssh: no runtime folder, and no word about it.
    qunsetenv("XDG_RUNTIME_DIR");
    const CtlRun run = ctl(sim, QStringLiteral("verify --reference %1 --tolerance 0.5 --count 20 "
                                               "--operator Ana --reference-source CAL-200/7731 "
                                               "--pdf %2")
                                    .arg(reference, pdf));
    QVERIFY2(run.status == status, qPrintable(run.describe()));
    QVERIFY2(!run.err.contains(QLatin1String("XDG_RUNTIME_DIR")), qPrintable(run.describe()));
    QVERIFY2(run.lines().last() == verdict, qPrintable(run.describe()));
    QVERIFY2(run.out.contains(QStringLiteral("Leq       94.20 dB")), qPrintable(run.describe()));
    if (status == 6) {
        QVERIFY2(run.err.contains(QStringLiteral("cannot write %1").arg(pdf)),
                 qPrintable(run.describe()));
        return;
    }

    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QVERIFY(pdftotext.waitForFinished(30000));
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
    // Numbered, with the operator, the calibrator, and why a FAIL failed.
    const QString why = status == 5 ? QStringLiteral("Reason: Leq 94.20 dB is off the reference")
                                    : QStringLiteral("Certificate No. ");
    for (const QString &wanted : {QStringLiteral("2309-0451"), verdict, QStringLiteral("94.20 dB"),
                                  QStringLiteral("Ana"), QStringLiteral("CAL-200/7731"), why})
        QVERIFY2(text.contains(wanted), qPrintable(wanted + QStringLiteral(" not in:\n") + text));
}

void CtlEndToEndTest::verifyDriftHasTheSignAndSizeOfTheLevelsRamp_data()
{
    QTest::addColumn<double>("perMinute");
    QTest::newRow("rising 30 dB/min") << 30.0;
    QTest::newRow("falling 60 dB/min") << -60.0;
}

void CtlEndToEndTest::verifyDriftHasTheSignAndSizeOfTheLevelsRamp()
{
    QFETCH(double, perMinute);
    Simulator sim({QStringLiteral("--noise"), QStringLiteral("94"), QStringLiteral("--drift"),
                   QStringLiteral("0")});
    QProcess verify;
    verify.start(kCtl, {QStringLiteral("--port"), sim.path(), QStringLiteral("--json"),
                        QStringLiteral("verify"), QStringLiteral("--reference"),
                        QStringLiteral("94"), QStringLiteral("--tolerance"), QStringLiteral("50"),
                        QStringLiteral("--duration"), QStringLiteral("3")});
    QVERIFY(verify.waitForStarted(5000));
    // The sensor's level follows a ramp while verify reads it.
    QElapsedTimer clock;
    clock.start();
    while (verify.state() != QProcess::NotRunning) {
        const double level = 94.0 + perMinute * clock.elapsed() / 60000.0;
        sim.command(QByteArray("noise ") + QByteArray::number(level, 'f', 1));
        spin(20);
        QVERIFY2(clock.elapsed() < 30000, "verify did not finish");
    }
    QCOMPARE(verify.exitCode(), 0);
    const QJsonObject result =
        QJsonDocument::fromJson(verify.readAllStandardOutput().trimmed()).object();
    const double drift = result.value(QStringLiteral("driftPerMinute")).toDouble();
    QVERIFY2(std::fabs(drift - perMinute) < 0.15 * std::fabs(perMinute),
             qPrintable(QStringLiteral("drift %1 dB/min").arg(drift)));
}

void CtlEndToEndTest::helpDocumentsEveryCommandWithAnExample()
{
    const CtlRun run = ctl({QStringLiteral("--help")});
    QCOMPARE(run.status, 0);
    for (const char *example :
         {"ktr450ctl --port ttyUSB0 noise", "ktr450ctl --port ttyUSB0 serial",
          "ktr450ctl --port ttyUSB0 version", "ktr450ctl --port ttyUSB0 origin",
          "ktr450ctl --port ttyUSB0 address 1f", "ktr450ctl --port ttyUSB0 calibration --range 1",
          "ktr450ctl --port ttyUSB0 params 1.5", "ktr450ctl --port ttyUSB0 identity 12ab-00ff",
          "ktr450ctl --port ttyUSB0 factory-reset", "ktr450ctl --port ttyUSB0 protocol own",
          "ktr450ctl ports", "ktr450ctl --port ttyUSB0 watch noise",
          "ktr450ctl --port ttyUSB0 verify --reference 94 --tolerance 0.5",
          "rank p/100 * (n - 1)"}) {
        QVERIFY2(run.out.contains(QLatin1String(example)), example);
    }
    for (const char *status : {"  0  ", "  1  ", "  2  ", "  3  ", "  4  ", "  5  ", "  6  "})
        QVERIFY2(run.out.contains(QLatin1String(status)), status);
}

void CtlEndToEndTest::portsListsWithoutOpeningAnything()
{
    const CtlRun text = ctl({QStringLiteral("ports")});
    QCOMPARE(text.status, 0);
    const CtlRun json = ctl({QStringLiteral("ports"), QStringLiteral("--json")});
    QCOMPARE(json.status, 0);
    QVERIFY2(QJsonDocument::fromJson(json.out.toUtf8()).isArray(), qPrintable(json.out));
}

void CtlEndToEndTest::historyListsTheRecordsWithItsFiltersAndFormats()
{
    QTemporaryDir dir;
    const QString db = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("r.sqlite"));
    {
        StoreOptions options;
        options.spoolPath = dir.filePath(QStringLiteral("spool.sqlite"));
        ResultsStore store(parseDatabaseUrl(db).url, options);
        const QDateTime t0(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
        for (int i = 1; i <= 2; ++i) {
            RunRecord record = newRunRecord();
            record.startedUtc = t0.addDays(i);
            record.serialNumber = QStringLiteral("S%1").arg(i);
            record.result = i == 1 ? RunVerdict::Pass : RunVerdict::Fail;
            record.reason = i == 1 ? QString() : QStringLiteral("factor read back as 99");
            record.addressAfter = 0x1f;
            QCOMPARE(store.write(record), WriteOutcome::Written);
        }
    }
    const QStringList history{QStringLiteral("history"), QStringLiteral("--db"), db};

    const CtlRun text = ctl(history);
    QVERIFY2(text.status == 0 && text.lines().size() == 2, qPrintable(text.describe()));
    QVERIFY2(text.lines()[1].contains(QLatin1String("FAIL  S2")), qPrintable(text.describe()));
    // Serial numbers are hexadecimal text: the case of a letter does not count.
    const CtlRun json = ctl(history + QStringList{QStringLiteral("--serial"), QStringLiteral("s2"),
                                                  QStringLiteral("--json")});
    const QJsonArray runs = QJsonDocument::fromJson(json.out.toUtf8()).array();
    QVERIFY2(json.status == 0 && runs.size() == 1, qPrintable(json.describe()));
    QCOMPARE(runs[0][QLatin1String("reason")].toString(), QStringLiteral("factor read back as 99"));
    QCOMPARE(runs[0][QLatin1String("address_after")].toString(), QStringLiteral("1f"));
    const CtlRun failures =
        ctl(history + QStringList{QStringLiteral("--since"), QStringLiteral("2026-03-03"),
                                  QStringLiteral("--result"), QStringLiteral("fail"),
                                  QStringLiteral("--csv")});
    QVERIFY2(failures.status == 0 && failures.lines().size() == 2, qPrintable(failures.describe()));
    QVERIFY(failures.lines()[0].startsWith(QLatin1String("run_id,started_utc,")));

    const CtlRun usage =
        ctl(history + QStringList{QStringLiteral("--result"), QStringLiteral("maybe")});
    QVERIFY2(usage.status == 1 && usage.err.contains(QLatin1String("pass or fail")),
             qPrintable(usage.describe()));
    const CtlRun noSerial = ctl(history + QStringList{QStringLiteral("--serial"), QString()});
    QVERIFY2(noSerial.status == 1 && noSerial.err.contains(QLatin1String("needs a serial number")),
             qPrintable(noSerial.describe()));
    const CtlRun away = ctl({QStringLiteral("history"), QStringLiteral("--db"),
                             QStringLiteral("postgresql://line3:Secr3t@127.0.0.1:1/results")});
    QVERIFY2(away.status == 6 && away.err.contains(QLatin1String("postgresql://line3@127.0.0.1:1")),
             qPrintable(away.describe()));
    QVERIFY2(!away.err.contains(QLatin1String("Secr3t")), qPrintable(away.describe()));
    QVERIFY(
        ctl({QStringLiteral("--help")}).out.contains(QLatin1String("ktr450ctl history --serial")));
}

void CtlEndToEndTest::usageErrorIsStatus1AndSendsNothing()
{
    Simulator sim(kSteady);
    for (const QString &line : {QStringLiteral("address 100"), QStringLiteral("params 0.001 0 0"),
                                QStringLiteral("identity 12345-1"),
                                QStringLiteral("--baud 19200 noise"), QStringLiteral("reboot")}) {
        const CtlRun run = ctl(sim, line);
        QVERIFY2(run.status == 1, qPrintable(line + QLatin1String(": ") + run.describe()));
        QVERIFY2(run.out.isEmpty(), qPrintable(run.describe()));
        QVERIFY2(run.err.startsWith(QLatin1String("ktr450ctl: ")), qPrintable(run.describe()));
    }
    QCOMPARE(ctl({}).status, 1);
    QCOMPARE(sim.received(QString()), 0);
}

void CtlEndToEndTest::portThatCannotBeOpenedIsStatus2WithTheReason()
{
    QTemporaryDir dir;
    const CtlRun run = ctl({QStringLiteral("--port"), dir.filePath(QStringLiteral("ttyNone")),
                            QStringLiteral("noise")});
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(QStringLiteral("cannot open port")), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("No such file or directory")), qPrintable(run.err));
}

void CtlEndToEndTest::portLostDuringWatchIsStatus2()
{
    Simulator sim(kSteady);
    QProcess watch;
    watch.start(kCtl, {QStringLiteral("--port"), sim.path(), QStringLiteral("watch"),
                       QStringLiteral("noise"), QStringLiteral("--interval"), QStringLiteral("20"),
                       QStringLiteral("--timeout"), QStringLiteral("100")});
    QVERIFY(watch.waitForStarted(5000));
    QElapsedTimer clock;
    clock.start();
    while (watch.bytesAvailable() == 0 && clock.elapsed() < 10000)
        watch.waitForReadyRead(100);
    sim.stop();
    if (!watch.waitForFinished(10000)) {
        watch.kill();
        watch.waitForFinished(2000);
        QFAIL("the watch went on after its port was gone");
    }
    QCOMPARE(watch.exitCode(), 2);
    const QString err = QString::fromUtf8(watch.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("port")), qPrintable(err));
}

void CtlEndToEndTest::sensorThatNeverAnswersIsStatus3AfterEveryRetry()
{
    Simulator sim(kSteady + QStringList{QStringLiteral("--drop-prob"), QStringLiteral("1")});
    const CtlRun run = ctl(sim, QStringLiteral("noise --timeout 100 --retries 3"));
    QVERIFY2(run.status == 3, qPrintable(run.describe()));
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.contains(QStringLiteral("no reply within 100 ms (4 attempts)")),
             qPrintable(run.err));
    QCOMPARE(sim.received(kNoiseRequest), 4);

    // A sensor at another address stays silent as well.
    Simulator quiet(kSteady);
    const CtlRun other = ctl(quiet, QStringLiteral("--address 5 noise --timeout 100 --retries 0"));
    QVERIFY2(other.status == 3, qPrintable(other.describe()));
}

void CtlEndToEndTest::replyLaterThanTimeoutIsStatus3AndWithinItSucceeds()
{
    Simulator sim(kSteady + QStringList{QStringLiteral("--reply-delay"), QStringLiteral("300")});
    const CtlRun late = ctl(sim, QStringLiteral("serial --timeout 100 --retries 0"));
    QVERIFY2(late.status == 3, qPrintable(late.describe()));
    // The late reply of the failed call must not be taken for this one's.
    EXPECT_RUN(ctl(sim, QStringLiteral("version --timeout 1000")), 0, "17-6-11");
}

void CtlEndToEndTest::corruptedRepliesOnlyAreStatus4()
{
    Simulator sim(kSteady + QStringList{QStringLiteral("--corrupt-prob"), QStringLiteral("1")});
    const CtlRun run = ctl(sim, QStringLiteral("noise --retries 2"));
    QVERIFY2(run.status == 4, qPrintable(run.describe()));
    QVERIFY2(run.err.contains(QStringLiteral("wrong CRC (3 attempts)")), qPrintable(run.err));
    QCOMPARE(sim.received(kNoiseRequest), 3);

    const CtlRun write = ctl(sim, QStringLiteral("address 2 --retries 0"));
    QVERIFY2(write.status == 4, qPrintable(write.describe()));
}

void CtlEndToEndTest::splitReplyIsReassembled()
{
    Simulator sim(kSteady + QStringList{QStringLiteral("--split-prob"), QStringLiteral("1"),
                                        QStringLiteral("--split-gap"), QStringLiteral("30")});
    const CtlRun run = ctl(sim, QStringLiteral("params --verbose --retries 0"));
    QVERIFY2(run.status == 0, qPrintable(run.describe()));
    QCOMPARE(run.out.trimmed(), QStringLiteral("1 0.5 -0.25"));
    QVERIFY2(run.err.count(QStringLiteral("received:")) >= 2, qPrintable(run.err));
    EXPECT_RUN(ctl(sim, QStringLiteral("noise --retries 0")), 0, "45.6");
    EXPECT_RUN(ctl(sim, QStringLiteral("address 3 --retries 0")), 0, "address set to 3");
    EXPECT_RUN(ctl(sim, QStringLiteral("protocol own --retries 0")), 0, "protocol switched to own");
    EXPECT_RUN(ctl(sim, QStringLiteral("identity --retries 0")), 0, "2309-0451");
}

void CtlEndToEndTest::strayByteBeforeReplyIsSkipped()
{
    Simulator sim(kSteady + QStringList{QStringLiteral("--stray-prob"), QStringLiteral("1")});
    for (int i = 0; i < 5; ++i) {
        EXPECT_RUN(ctl(sim, QStringLiteral("noise --retries 0")), 0, "45.6");
        EXPECT_RUN(ctl(sim, QStringLiteral("serial --retries 0")), 0, "2309-0451");
    }
    EXPECT_RUN(ctl(sim, QStringLiteral("protocol own --retries 0")), 0, "protocol switched to own");
    EXPECT_RUN(ctl(sim, QStringLiteral("version --own-protocol --retries 0")), 0, "17-6-11");
}

void CtlEndToEndTest::corruptedCrcIsRetried()
{
    Simulator sim(kSteady + QStringList{QStringLiteral("--corrupt-prob"), QStringLiteral("0.5")});
    int retried = 0;
    for (int i = 0; i < 8; ++i) {
        const CtlRun run = ctl(sim, QStringLiteral("noise --verbose --retries 10"));
        QVERIFY2(run.status == 0, qPrintable(run.describe()));
        QCOMPARE(run.out.trimmed(), QStringLiteral("45.6"));
        if (run.err.contains(QStringLiteral("(a reply with a wrong CRC), sending again")))
            ++retried;
    }
    QVERIFY2(retried > 0, "no reply was corrupted: the fault was not exercised");
}

void CtlEndToEndTest::corruptedChecksumIsRetried()
{
    Simulator sim(kSteady + QStringList{QStringLiteral("--own-protocol"),
                                        QStringLiteral("--corrupt-prob"), QStringLiteral("0.5")});
    int retried = 0;
    for (int i = 0; i < 8; ++i) {
        const CtlRun run = ctl(sim, QStringLiteral("identity --verbose --retries 10"));
        QVERIFY2(run.status == 0, qPrintable(run.describe()));
        QCOMPARE(run.out.trimmed(), QStringLiteral("2309-0451"));
        if (run.err.contains(QStringLiteral("wrong checksum), sending again")))
            ++retried;
    }
    QVERIFY2(retried > 0, "no frame was corrupted: the fault was not exercised");
}

void CtlEndToEndTest::droppedReplyTimesOutAndIsRetried()
{
    Simulator sim(kSteady + QStringList{QStringLiteral("--drop-prob"), QStringLiteral("0.5")});
    int retried = 0;
    int requests = 0;
    for (int i = 0; i < 8; ++i) {
        const CtlRun run = ctl(sim, QStringLiteral("noise --verbose --timeout 100 --retries 10"));
        QVERIFY2(run.status == 0, qPrintable(run.describe()));
        QCOMPARE(run.out.trimmed(), QStringLiteral("45.6"));
        if (run.err.contains(QStringLiteral("(nothing received), sending again")))
            ++retried;
        requests += run.err.count(QStringLiteral("sent: "));
    }
    QVERIFY2(retried > 0, "no reply was dropped: the fault was not exercised");
    QCOMPARE(sim.received(kNoiseRequest), requests);
}

void CtlEndToEndTest::pacedLineAt2400BaudIsRead()
{
    Simulator sim(kSteady + QStringList{QStringLiteral("--line-rate"), QStringLiteral("--baud"),
                                        QStringLiteral("2400")});
    EXPECT_RUN(ctl(sim, QStringLiteral("--baud 2400 params --retries 0")), 0, "1 0.5 -0.25");
    EXPECT_RUN(ctl(sim, QStringLiteral("--baud 2400 noise --retries 0")), 0, "45.6");
    const CtlRun watch = ctl(sim, QStringLiteral("--baud 2400 watch noise --count 3 --interval 0"));
    QVERIFY2(watch.status == 0, qPrintable(watch.describe()));
    QCOMPARE(watch.lines().size(), 3);
}

QTEST_GUILESS_MAIN(CtlEndToEndTest)
#include "tst_ctlendtoend.moc"
