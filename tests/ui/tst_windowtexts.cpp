// The window's texts that are pure functions of their input: how a name shows, how the Hostname
// answer splits into host and port, and the report line of a finished upload.
#include "ui/EntryNames.h"
#include "ui/FtpMessages.h"
#include "ui/HostAnswer.h"

#include <QTest>

class TestWindowTexts : public QObject {
    Q_OBJECT
private slots:
    void displayName_data();
    void displayName();
    void hostAnswer_data();
    void hostAnswer();
    void uploadReport_data();
    void uploadReport();
};

void TestWindowTexts::displayName_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ASCII") << QByteArray("readme.txt") << QStringLiteral("readme.txt");
    QTest::newRow("UTF-8") << QByteArray("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt")
                           << QStringLiteral("Привет.txt");
    QTest::newRow("code page 1251") << QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2.txt")
                                    << QStringLiteral("Привет.txt");
    QTest::newRow("one byte that is not UTF-8") << QByteArray("caf\xE9") << QStringLiteral("cafй");
    QTest::newRow("UTF-8 cut short") << QByteArray("a\xD0") << QStringLiteral("aР");
    QTest::newRow("overlong UTF-8") << QByteArray("\xC0\xAF") << QStringLiteral("АЇ");
    QTest::newRow("UTF-8 of a surrogate") << QByteArray("\xED\xA0\x80") << QStringLiteral("н\u00A0Ђ");
    QTest::newRow("byte order mark kept") << QByteArray("\xEF\xBB\xBFx") << QStringLiteral("\uFEFFx");
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestWindowTexts::displayName() {
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    QCOMPARE(DisplayName(name), shown);
}

void TestWindowTexts::hostAnswer_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("name") << QByteArray("ftp.example.org") << QByteArray("ftp.example.org") << 21;
    QTest::newRow("address") << QByteArray("192.0.2.10") << QByteArray("192.0.2.10") << 21;
    QTest::newRow("host:port") << QByteArray("127.0.0.1:2121") << QByteArray("127.0.0.1") << 2121;
    QTest::newRow("highest port") << QByteArray("h:65535") << QByteArray("h") << 65535;
    QTest::newRow("URL") << QByteArray("ftp://ftp.example.org") << QByteArray("ftp.example.org") << 21;
    QTest::newRow("URL with port") << QByteArray("ftp://h:990") << QByteArray("h") << 990;
    QTest::newRow("URL with slash") << QByteArray("ftp://h:990/") << QByteArray("h") << 990;
    // Anything else is a host name as typed; its lookup fails in the usual way.
    QTest::newRow("port 0") << QByteArray("h:0") << QByteArray("h:0") << 21;
    QTest::newRow("port too high") << QByteArray("h:65536") << QByteArray("h:65536") << 21;
    QTest::newRow("port not decimal") << QByteArray("h:+21") << QByteArray("h:+21") << 21;
    QTest::newRow("port missing") << QByteArray("h:") << QByteArray("h:") << 21;
    QTest::newRow("host missing") << QByteArray(":21") << QByteArray(":21") << 21;
    QTest::newRow("two colons") << QByteArray("::1") << QByteArray("::1") << 21;
    QTest::newRow("URL with a path") << QByteArray("ftp://h/pub") << QByteArray("ftp://h/pub") << 21;
    QTest::newRow("URL without host") << QByteArray("ftp://") << QByteArray("ftp://") << 21;
    QTest::newRow("empty") << QByteArray() << QByteArray() << 21;
}

void TestWindowTexts::hostAnswer() {
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, host);
    QFETCH(int, port);
    const THostAnswer parsed = ParseHostAnswer(answer);
    QCOMPARE(parsed.Host, host);
    QCOMPARE(int(parsed.Port), port);
}

void TestWindowTexts::uploadReport_data() {
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("milliseconds");
    QTest::addColumn<QString>("report");
    QTest::newRow("1.5 MB in 1005 ms")
        << 1500000 << 1005 << "1500000 bytes transferred in 1.005 seconds (1492K per second)";
    QTest::newRow("rate below 1K") << 500 << 2000 << "500 bytes transferred in 2.000 seconds (0K per second)";
    QTest::newRow("milliseconds padded")
        << 2048 << 7 << "2048 bytes transferred in 0.007 seconds (292K per second)";
    QTest::newRow("largest count") << 2147483647 << 65000
                                   << "2147483647 bytes transferred in 65.000 seconds (33038K per second)";
    QTest::newRow("no time, no report") << 1234 << 0 << QString();
}

void TestWindowTexts::uploadReport() {
    QFETCH(int, bytes);
    QFETCH(int, milliseconds);
    QFETCH(QString, report);
    QCOMPARE(UploadReport(bytes, milliseconds), report);
}

QTEST_APPLESS_MAIN(TestWindowTexts)
#include "tst_windowtexts.moc"
