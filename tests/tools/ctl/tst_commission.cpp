// ktr450ctl commission as a station runs it: the built program with several
// simulators as fixtures, a real SQLite file and a real PostgreSQL server.
#include "ctlprocess.h"
#include "postgresserver.h"
#include "samplerecords.h"
#include "stationfixtures.h"
#include "stationoutput.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <vector>

namespace {

const QString kCtl = QStringLiteral(KTR450CTL_PATH);

// ktr450ctl commission in `workDir`.
class Station : public StationProcess
{
  public:
    Station(const QStringList &arguments, const QString &workDir)
        : StationProcess(kCtl, QStringList{QStringLiteral("commission")} + arguments, workDir)
    {
    }
};

// `ktr450ctl report` for `serial`: its exit status.
int report(const QString &db, const QString &serial, const QString &pdf)
{
    return runCtl({QStringLiteral("report"), QStringLiteral("--db"), db, QStringLiteral("--serial"),
                   serial, QStringLiteral("--pdf"), pdf})
        .status;
}

// What a terminal shows after `bytes`: enough of one to follow the cursor
// moves the station's status lines use (up N, clear below, return, newline).
QStringList screen(const QByteArray &bytes)
{
    QStringList lines{QString()};
    int row = 0;
    for (int i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\033' && bytes.mid(i + 1, 1) == "[") {
            int end = i + 2;
            while (end < bytes.size() && !QChar(bytes[end]).isLetter())
                ++end;
            const QByteArray number = bytes.mid(i + 2, end - i - 2);
            if (bytes[end] == 'A')
                row = qMax(0, row - number.toInt());
            else if (bytes[end] == 'J')
                lines = lines.mid(0, row + 1);
            i = end;
        } else if (c == '\r') {
            lines[row].clear();
        } else if (c == '\n') {
            if (++row == lines.size())
                lines << QString();
        } else {
            lines[row] += QLatin1Char(c);
        }
    }
    return lines;
}

} // namespace

class CommissionTest : public QObject
{
    Q_OBJECT

  private:
    QString profile(const QString &text)
    {
        return writeTextFile(dir_.filePath(QStringLiteral("profile%1.json").arg(++profiles_)),
                             text);
    }
    QString sqliteUrl(const QString &name) const
    {
        return QStringLiteral("sqlite:") + dir_.filePath(name);
    }

    QTemporaryDir dir_;
    int profiles_ = 0;

  private slots:
    void terminalKeepsResultsAboveOneStatusLinePerPort();
    void fullProfileOnThreeFixturesIsReadBackAndRecorded();
    void failingFixturesHoldUpNoOther();
    void badProfileIsRefusedBeforeAnythingIsSent_data();
    void badProfileIsRefusedBeforeAnythingIsSent();
    void twoStationsShareOneSqliteFile();
    void unreachableServerIsNeverSaidToBeReached();
    void postgresStoppedMidRunRecordsEverySensorOnce();
};

void CommissionTest::terminalKeepsResultsAboveOneStatusLinePerPort()
{
    QByteArray terminal;
    QByteArray plain;
    StationOutput onTerminal({"a", "b"}, true, [&](const QByteArray &b) { terminal += b; });
    StationOutput onPipe({"a", "b"}, false, [&](const QByteArray &b) { plain += b; });
    for (StationOutput *output : {&onTerminal, &onPipe}) {
        output->setStatus(0, QStringLiteral("waiting"));
        output->setStatus(1, QStringLiteral("writing"));
        output->print(QStringLiteral("b  1  PASS"));
        output->setStatus(1, QStringLiteral("remove the sensor"));
        output->print(QStringLiteral("a  2  FAIL"));
        output->setStatus(0, QStringLiteral("verifying"));
    }
    QCOMPARE(screen(terminal),
             (QStringList{"b  1  PASS", "a  2  FAIL", "a: verifying", "b: remove the sensor", ""}));
    QCOMPARE(plain, QByteArray("b  1  PASS\na  2  FAIL\n"));
}

void CommissionTest::fullProfileOnThreeFixturesIsReadBackAndRecorded()
{
    Sims sims;
    for (const char *serial : {"1000-0001", "1000-0002", "1000-0003"})
        sims.push_back(fixture(QLatin1String(serial)));
    const QString db = sqliteUrl(QStringLiteral("full.sqlite"));
    Station station(QStringList{QStringLiteral("--profile"), profile(fullProfile(1)),
                                QStringLiteral("--db"), db, QStringLiteral("--operator"),
                                QStringLiteral("Ana"), QStringLiteral("--reference-source"),
                                QStringLiteral("CAL-200 no. 7731, 94 dB, 1 kHz"),
                                QStringLiteral("--once")} +
                        portArguments(sims),
                    dir_.path());
    QCOMPARE(station.finish(), 0);
    QCOMPARE(station.output().count(QStringLiteral("  PASS  ")), 3);

    const QVector<RunRecord> all = records(db);
    QCOMPARE(all.size(), 3);
    for (const RunRecord &record : all) {
        QCOMPARE(record.result, RunVerdict::Pass);
        QCOMPARE(record.operatorName, QStringLiteral("Ana"));
        QCOMPARE(record.referenceSource, QStringLiteral("CAL-200 no. 7731, 94 dB, 1 kHz"));
        QCOMPARE(record.firmware, QStringLiteral("17-6-11"));
        QCOMPARE(record.addressBefore, std::optional<int>(1));
        QCOMPARE(record.addressAfter, std::optional<int>(0x1f));
        QJsonObject asked = record.settingsAsked;
        asked.remove(QStringLiteral("verification"));
        QCOMPARE(record.settingsReadBack, asked);
        QCOMPARE(record.settingsWritten, asked);
        QVERIFY(record.statistics.value(QStringLiteral("count")).toInt() > 0);
    }

    // The certificate of a run comes from its record; a sensor without a
    // run has none.
    const QString pdf = dir_.filePath(QStringLiteral("1000-0002.pdf"));
    QCOMPARE(report(db, QStringLiteral("1000-0002"), pdf), 0);
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QVERIFY(pdftotext.waitForFinished(30000));
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
    for (const QString &wanted : {recordOf(all, QStringLiteral("1000-0002")).certificateNumber,
                                  QStringLiteral("Ana"), QStringLiteral("CAL-200 no. 7731")})
        QVERIFY2(text.contains(wanted), qPrintable(wanted + QStringLiteral(" not in:\n") + text));
    QCOMPARE(report(db, QStringLiteral("9999-9999"), dir_.filePath(QStringLiteral("none.pdf"))), 6);
    QVERIFY(!QFile::exists(dir_.filePath(QStringLiteral("none.pdf"))));
}

// One fixture's sensor refuses a setting, another's is pulled out during
// its verification; the third sensor passes all the same, and each failure
// is recorded with its reason and what the sensor had received.
void CommissionTest::failingFixturesHoldUpNoOther()
{
    Sims sims;
    sims.push_back(fixture(QStringLiteral("2000-0001")));
    sims.push_back(fixture(QStringLiteral("2000-0002"),
                           {QStringLiteral("--refuse-write"), QStringLiteral("0xB2")}));
    sims.push_back(fixture(QStringLiteral("2000-0003")));
    const QString db = sqliteUrl(QStringLiteral("failures.sqlite"));
    Station station(QStringList{QStringLiteral("--profile"), profile(fullProfile(3)),
                                QStringLiteral("--db"), db, QStringLiteral("--once")} +
                        portArguments(sims),
                    dir_.path());
    // Pulled out once its verification's noise readings have begun.
    QVERIFY(sims[2]->waitForLog(QStringLiteral("00 04 00 00 00 01"), 20000));
    spin(300);
    ::kill(pid_t(sims[2]->pid()), SIGKILL);
    QCOMPARE(station.finish(), 5);

    const QVector<RunRecord> all = records(db);
    QCOMPARE(all.size(), 3);
    QCOMPARE(recordOf(all, QStringLiteral("2000-0001")).result, RunVerdict::Pass);

    const RunRecord refused = recordOf(all, QStringLiteral("2000-0002"));
    QCOMPARE(refused.result, RunVerdict::Fail);
    QVERIFY2(refused.reason.contains(QLatin1String("parameters")) &&
                 refused.reason.contains(QLatin1String("exception code 3")),
             qPrintable(refused.reason));
    QVERIFY(refused.settingsWritten.contains(QStringLiteral("calibration")));
    QVERIFY(!refused.settingsWritten.contains(QStringLiteral("parameters")));

    const RunRecord pulled = recordOf(all, QStringLiteral("2000-0003"));
    QCOMPARE(pulled.result, RunVerdict::Fail);
    QVERIFY2(pulled.reason.contains(QLatin1String("removed")), qPrintable(pulled.reason));
    QVERIFY(pulled.settingsWritten.contains(QStringLiteral("parameters")));
    QVERIFY(!pulled.settingsWritten.contains(QStringLiteral("protocol")));
}

void CommissionTest::badProfileIsRefusedBeforeAnythingIsSent_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("db"); // below the test's folder
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    const QString db = QStringLiteral("refused.sqlite");
    QTest::newRow("not JSON") << "{ \"address\": " << db << 1 << "refused";
    QTest::newRow("misspelt member") << R"({ "adress": "1f" })" << db << 1 << "refused: adress";
    QTest::newRow("address out of range")
        << R"({ "address": "f8" })" << db << 1 << "refused: address";
    QTest::newRow("range listed twice")
        << R"({ "address": "2", "calibration": [ { "range": 1, "offset": 0, "factor": 1 },
                                 { "range": 1, "offset": 2, "factor": 3 } ] })"
        << db << 1 << "refused: calibration[1].range";
    QTest::newRow("protocol given twice") << R"({ "protocol": "own", "protocol": "modbus" })" << db
                                          << 1 << "refused: protocol: given twice";
    QTest::newRow("nothing to do") << "{ }" << db << 1 << "neither writes a setting nor verifies";
    // The spool is for a server out of reach, not for a path that never works.
    QTest::newRow("database folder missing")
        << R"({ "address": "2" })"
        << "missing/runs.sqlite" << 6 << "missing does not exist";
}

void CommissionTest::badProfileIsRefusedBeforeAnythingIsSent()
{
    QFETCH(QString, text);
    QFETCH(QString, db);
    QFETCH(int, status);
    QFETCH(QString, message);
    Sims sims;
    sims.push_back(fixture(QStringLiteral("3000-0001")));
    Station station(QStringList{QStringLiteral("--profile"), profile(text), QStringLiteral("--db"),
                                sqliteUrl(db), QStringLiteral("--once")} +
                        portArguments(sims),
                    dir_.path());
    QCOMPARE(station.finish(), status);
    QVERIFY2(station.errors().contains(message), qPrintable(station.errors()));
    QVERIFY(!sims[0]->log().contains(QLatin1String("RX")));
}

void CommissionTest::twoStationsShareOneSqliteFile()
{
    const QString db = sqliteUrl(QStringLiteral("shared.sqlite"));
    const QString path = profile(fullProfile(1));
    Sims sims;
    std::vector<std::unique_ptr<Station>> stations;
    for (int s = 0; s < 2; ++s) {
        Sims own;
        for (int f = 0; f < 2; ++f)
            own.push_back(fixture(QStringLiteral("400%1-000%2").arg(s).arg(f)));
        const QString work = dir_.filePath(QStringLiteral("station%1").arg(s));
        QDir().mkpath(work);
        stations.push_back(std::make_unique<Station>(QStringList{QStringLiteral("--profile"), path,
                                                                 QStringLiteral("--db"), db,
                                                                 QStringLiteral("--once")} +
                                                         portArguments(own),
                                                     work));
        for (auto &sim : own)
            sims.push_back(std::move(sim));
    }
    for (auto &station : stations)
        QCOMPARE(station->finish(), 0);
    const QVector<RunRecord> all = records(db);
    QCOMPARE(all.size(), 4);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(recordOf(all, QStringLiteral("400%1-000%2").arg(i / 2).arg(i % 2)).result,
                 RunVerdict::Pass);
}

// A server that is never there: the record waits in the spool, the station
// says so, and never that the database was reached, though the spool is
// still empty during the run, nor shows the password it warns about.
void CommissionTest::unreachableServerIsNeverSaidToBeReached()
{
    const QString work = dir_.filePath(QStringLiteral("unreachable"));
    QDir().mkpath(work);
    Sims sims;
    sims.push_back(fixture(QStringLiteral("6000-0001")));
    Station station(QStringList{QStringLiteral("--profile"), profile(fullProfile(2)),
                                QStringLiteral("--db"),
                                QStringLiteral("postgresql://line3:Secr3t@127.0.0.1:1/results"),
                                QStringLiteral("--once")} +
                        portArguments(sims),
                    work);
    QCOMPARE(station.finish(), 0);
    QVERIFY2(station.output().contains(QLatin1String("spooling records")),
             qPrintable(station.output()));
    QVERIFY2(station.errors().contains(QLatin1String("1 record(s) wait in the spool")),
             qPrintable(station.errors()));
    QVERIFY2(!station.output().contains(QLatin1String("reached")), qPrintable(station.output()));
    QVERIFY2(station.errors().contains(QLatin1String("PGPASSWORD")), qPrintable(station.errors()));
    QVERIFY(!(station.output() + station.errors()).contains(QLatin1String("Secr3t")));
}

// A station that runs on while its PostgreSQL server is stopped and started
// again: sensors are swapped in three rounds (a simulator replaced on the
// same link is a new sensor in the fixture), the middle round spools, and
// in the end every sensor is in the database exactly once.
void CommissionTest::postgresStoppedMidRunRecordsEverySensorOnce()
{
    PostgresServer server;
    QVERIFY2(server.start({QStringLiteral("fsync=off")}), qPrintable(server.error()));
    QVERIFY2(server.createDatabase(QStringLiteral("plant")), qPrintable(server.error()));
    const QString db = server.url(QStringLiteral("plant"));
    const QString work = dir_.filePath(QStringLiteral("postgres"));
    QDir().mkpath(work);
    const QStringList links{dir_.filePath(QStringLiteral("fixture0")),
                            dir_.filePath(QStringLiteral("fixture1"))};

    Sims sims = sensorsOnLinks(links, 0);
    Station station({QStringLiteral("--profile"), profile(QStringLiteral(R"({"address": "2"})")),
                     QStringLiteral("--db"), db, QStringLiteral("--port"), links[0],
                     QStringLiteral("--port"), links[1]},
                    work);
    QVERIFY2(station.waitFor(QStringLiteral("  PASS  "), 2), qPrintable(station.errors()));
    QVERIFY(server.stop());
    sims = sensorsOnLinks(links, 1);
    QVERIFY2(station.waitFor(QStringLiteral("  PASS  "), 4), qPrintable(station.errors()));
    QVERIFY(station.waitFor(QStringLiteral("spooling")));
    QVERIFY(server.resume());
    sims = sensorsOnLinks(links, 2);
    QVERIFY2(station.waitFor(QStringLiteral("  PASS  "), 6), qPrintable(station.errors()));
    QVERIFY2(station.waitFor(QStringLiteral("spooled records written")),
             qPrintable(station.output()));
    station.terminate();
    QCOMPARE(station.finish(), 0);

    const QVector<RunRecord> all = records(db);
    QCOMPARE(all.size(), 6);
    for (int i = 0; i < 6; ++i)
        QVERIFY(!recordOf(all, QStringLiteral("500%1-000%2").arg(i / 2).arg(i % 2)).runId.isNull());
    QVERIFY(!station.output().contains(server.password()));
    QVERIFY(!station.errors().contains(server.password()));
    QVERIFY2(station.errors().contains(QLatin1String("visible to other users of this machine "
                                                     "(ps); give it in PGPASSWORD or ~/.pgpass")),
             qPrintable(station.errors()));
}

QTEST_GUILESS_MAIN(CommissionTest)
#include "tst_commission.moc"
