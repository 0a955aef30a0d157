// What a station is given: its profile and its database URL. Both are
// checked before anything is sent, and a refusal names the field and why.
#include "databaseurl.h"
#include "profile.h"

#include <QtTest>

class StationProfileTest : public QObject
{
    Q_OBJECT

  private slots:
    void shippedExampleReadsEverySettingExactly();
    void badProfilesAreRefusedWithFieldAndReason_data();
    void badProfilesAreRefusedWithFieldAndReason();
    void databaseUrlsNeverShowTheirPassword_data();
    void databaseUrlsNeverShowTheirPassword();
};

void StationProfileTest::shippedExampleReadsEverySettingExactly()
{
    const ProfileOutcome outcome =
        loadProfile(QStringLiteral(KTR450_SOURCE_DIR "/examples/commissioning-profile.json"));
    QVERIFY2(outcome.ok(), qPrintable(outcome.errorMessage()));
    const CommissioningProfile &p = outcome.profile;
    QCOMPARE(int(p.address.value()), 0x1f);
    QCOMPARE(p.calibration.size(), 2);
    QCOMPARE(p.calibration[0].offset, -3);
    QCOMPARE(p.calibration[0].factor, 128);
    QCOMPARE(p.calibration[1].range, 1);
    QCOMPARE(p.parameters->a, 125);
    QCOMPARE(p.parameters->c, -50);
    QCOMPARE(p.protocol.value(), LinkProtocol::Modbus);
    QCOMPARE(p.verification->referenceHundredths, 9400);
    QCOMPARE(p.verification->toleranceHundredths, 50);
    QCOMPARE(p.verification->referenceSource,
             QStringLiteral("calibrator CAL-200 no. 7731, 94.0 dB at 1 kHz"));
    QCOMPARE(p.verification->durationSeconds, 10);
    QCOMPARE(p.verification->maxSpreadHundredths.value(), 150);

    // The settings a record keeps read back as the same profile.
    const QByteArray asked = QJsonDocument(p.settingsJson()).toJson();
    const ProfileOutcome again = parseProfile(asked);
    QVERIFY2(again.ok(), qPrintable(again.errorMessage()));
    QCOMPARE(again.profile.settingsJson(), p.settingsJson());

    // A JSON number is read as written, not as its nearest binary fraction.
    const ProfileOutcome exact =
        parseProfile(R"({"parameters": {"A": 0.29, "B": "-0.07", "C": 1e2}})");
    QVERIFY(exact.ok());
    QCOMPARE(exact.profile.parameters->a, 29);
    QCOMPARE(exact.profile.parameters->b, -7);
    QCOMPARE(exact.profile.parameters->c, 10000);
}

void StationProfileTest::badProfilesAreRefusedWithFieldAndReason_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("reason");
    const QString none;
    QTest::newRow("misspelt member") << QByteArray(R"({"adress": "1f"})") << "adress"
                                     << "unknown member";
    QTest::newRow("address as a number") << QByteArray(R"({"address": 31})") << "address"
                                         << "hexadecimal text";
    QTest::newRow("address beyond f7") << QByteArray(R"({"address": "f8"})") << "address"
                                       << "does not fit";
    QTest::newRow("factor beyond a byte")
        << QByteArray(R"({"calibration": [{"range": 0, "offset": 1, "factor": 2},
                                          {"range": 1, "offset": 1, "factor": 300}]})")
        << "calibration[1].factor"
        << "does not fit";
    QTest::newRow("offset beyond -255")
        << QByteArray(R"({"calibration": [{"range": 0, "offset": -256, "factor": 2}]})")
        << "calibration[0].offset"
        << "-255 to 255";
    QTest::newRow("no range 3")
        << QByteArray(R"({"calibration": [{"range": 3, "offset": 1, "factor": 2}]})")
        << "calibration[0].range"
        << "ranges 0, 1 and 2";
    QTest::newRow("range twice") << QByteArray(
                                        R"({"calibration": [{"range": 2, "offset": 1, "factor": 2},
                                          {"range": 2, "offset": 0, "factor": 9}]})")
                                 << "calibration[1].range"
                                 << "listed twice";
    QTest::newRow("factor missing")
        << QByteArray(R"({"calibration": [{"range": 0, "offset": 1}]})") << "calibration[0].factor"
        << "missing";
    QTest::newRow("misspelt inner member")
        << QByteArray(R"({"calibration": [{"range": 0, "offset": 1, "factor": 2, "facter": 3}]})")
        << "calibration[0].facter"
        << "unknown member";
    QTest::newRow("three decimals")
        << QByteArray(R"({"parameters": {"A": 0.295, "B": 0, "C": 0}})") << "parameters.A"
        << "more than two decimal places";
    QTest::newRow("parameter not a number")
        << QByteArray(R"({"parameters": {"A": "x", "B": 0, "C": 0}})") << "parameters.A"
        << "not a decimal number";
    QTest::newRow("parameter missing")
        << QByteArray(R"({"parameters": {"A": 1, "B": 0}})") << "parameters.C"
        << "missing";
    QTest::newRow("unknown protocol") << QByteArray(R"({"protocol": "rtu"})") << "protocol"
                                      << "\"modbus\" or \"own\"";
    QTest::newRow("zero tolerance")
        << QByteArray(R"({"verification": {"reference_db": 94, "tolerance_db": 0,
                                           "duration_s": 10}})")
        << "verification.tolerance_db"
        << "greater than 0";
    QTest::newRow("fractional duration")
        << QByteArray(R"({"verification": {"reference_db": 94, "tolerance_db": 1,
                                           "duration_s": 2.5}})")
        << "verification.duration_s"
        << "not a whole decimal number";
    QTest::newRow("duration missing")
        << QByteArray(R"({"verification": {"reference_db": 94, "tolerance_db": 1}})")
        << "verification.duration_s"
        << "missing";
    QTest::newRow("member twice")
        << QByteArray(R"({"protocol": "own", "address": "2", "protocol": "modbus"})") << "protocol"
        << "given twice";
    QTest::newRow("inner member twice, after an escaped name")
        << QByteArray(R"({"calibration": [{"range": 0, "offset": 0, "factor": 1},
                                         {"range": 1, "off\u0073et": 2, "offset": 3,
                                          "factor": 1}]})")
        << "calibration[1].offset"
        << "given twice";
    QTest::newRow("nothing to do") << QByteArray("{}") << none << "neither writes";
    QTest::newRow("reference source on two lines")
        << QByteArray(R"({"verification": {"reference_db": 94, "tolerance_db": 1,
                                           "duration_s": 10, "reference_source": "A\nB"}})")
        << "verification.reference_source"
        << "one line";
    QTest::newRow("not an object") << QByteArray("[1]") << none << "one JSON object";
    QTest::newRow("comment after a value")
        << QByteArray("{\n  \"address\": \"1f\" // bus address\n}") << none
        << "not valid JSON at line 2";
}

void StationProfileTest::badProfilesAreRefusedWithFieldAndReason()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, field);
    QFETCH(QString, reason);
    const ProfileOutcome outcome = parseProfile(json);
    QVERIFY(!outcome.ok());
    QCOMPARE(outcome.error->field, field);
    QVERIFY2(outcome.error->reason.contains(reason), qPrintable(outcome.error->reason));
    QVERIFY(outcome.error->message().startsWith(field));
}

void StationProfileTest::databaseUrlsNeverShowTheirPassword_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("display"); // empty: refused
    QTest::addColumn<QString>("password");
    QTest::newRow("sqlite") << "sqlite:runs/a.sqlite"
                            << "sqlite:runs/a.sqlite" << QString();
    QTest::newRow("postgresql with password")
        << "postgresql://line3:S3cret%40x@db.plant:6543/results"
        << "postgresql://line3@db.plant:6543/results"
        << "S3cret@x";
    QTest::newRow("postgresql, default port, no password")
        << "postgresql://line3@db.plant/results"
        << "postgresql://line3@db.plant:5432/results" << QString();
    QTest::newRow("no user") << "postgresql://:S3cret@db.plant/results" << QString() << "S3cret";
    QTest::newRow("no database") << "postgresql://line3:S3cret@db.plant:6543/" << QString()
                                 << "S3cret";
    QTest::newRow("no host") << "postgresql://line3:S3cret@/results" << QString() << "S3cret";
    QTest::newRow("other scheme") << "mysql://line3:S3cret@db/results" << QString() << "S3cret";
    QTest::newRow("sqlite without path") << "sqlite:" << QString() << QString();
}

void StationProfileTest::databaseUrlsNeverShowTheirPassword()
{
    QFETCH(QString, url);
    QFETCH(QString, display);
    QFETCH(QString, password);
    const DatabaseUrlOutcome outcome = parseDatabaseUrl(url);
    QCOMPARE(outcome.ok(), !display.isEmpty());
    if (outcome.ok()) {
        QCOMPARE(outcome.url.displayText(), display);
        QCOMPARE(outcome.url.password, password);
        QCOMPARE(outcome.url.withoutSecret(QStringLiteral("auth failed for ") + password),
                 password.isEmpty() ? QStringLiteral("auth failed for ")
                                    : QStringLiteral("auth failed for ***"));
    } else {
        QVERIFY(!outcome.error.isEmpty());
        if (!password.isEmpty())
            QVERIFY2(!outcome.error.contains(password), qPrintable(outcome.error));
    }
}

QTEST_GUILESS_MAIN(StationProfileTest)
#include "tst_stationprofile.moc"
