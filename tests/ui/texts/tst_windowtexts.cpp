// The window's texts that are pure functions of their input: how a name shows, how the Hostname
// answer splits into host and port, the message for each error code and the report line of a finished
// upload.
#include "ui/security/CertificateTrust.h"
#include "ui/texts/EntryNames.h"
#include "ui/texts/FtpMessages.h"
#include "ui/texts/HostAnswer.h"
#include "ui/texts/ReplyPath.h"
#include "ui/texts/SecurityModes.h"

#include <QTest>

// Feeds fixed input to the window's text functions and compares the whole result, mostly through
// pairs of a _data slot with rows and a slot that QTest runs once per row. The rows put the
// accepted forms next to those just outside them, since most of these functions answer odd input
// with a fall-back and not with an error. Enum values travel through the tables as int and are
// cast back, or cast for the comparison, in the slot. The fingerprint check alone has no table. No
// slot depends on another having run.
class TestWindowTexts : public QObject {
    Q_OBJECT
private slots:
    void displayName_data();
    void displayName();
    void hostAnswer_data();
    void hostAnswer();
    void hostAnswerSecurity_data();
    void hostAnswerSecurity();
    void securityForMode_data();
    void securityForMode();
    void fingerprintText();
    void replyPath_data();
    void replyPath();
    void ftpErrorMessage_data();
    void ftpErrorMessage();
    void errorNamesServer_data();
    void errorNamesServer();
    void uploadReport_data();
    void uploadReport();
};

void TestWindowTexts::displayName_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown");
    // The name is tried as UTF-8 first, and ASCII reads the same there.
    QTest::newRow("ASCII") << QByteArray("readme.txt") << QStringLiteral("readme.txt");
    QTest::newRow("UTF-8") << QByteArray("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt")
                           << QStringLiteral("Привет.txt");
    // These bytes are not valid UTF-8, so the name is read as code page 1251, one letter per byte.
    // It gives the same text as the row above from six bytes where UTF-8 took twelve.
    QTest::newRow("code page 1251") << QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2.txt")
                                    << QStringLiteral("Привет.txt");
    // One bad byte sends the name to the fall-back, where E9 is the Cyrillic letter shown. No
    // replacement character may appear.
    QTest::newRow("one byte that is not UTF-8") << QByteArray("caf\xE9") << QStringLiteral("cafй");
    QTest::newRow("UTF-8 cut short") << QByteArray("a\xD0") << QStringLiteral("aР");
    // C0 AF is a two-byte spelling of the slash that UTF-8 forbids. A lax decoder would put a "/"
    // into the name; here both bytes show as letters of code page 1251.
    QTest::newRow("overlong UTF-8") << QByteArray("\xC0\xAF") << QStringLiteral("АЇ");
    // ED A0 80 would decode to U+D800, half of a surrogate pair and no character by itself, so it
    // too takes the fall-back. A0 is a no-break space there.
    QTest::newRow("UTF-8 of a surrogate") << QByteArray("\xED\xA0\x80") << QStringLiteral("н\u00A0Ђ");
    // Decoders often drop a leading byte order mark. It has to stay, or two different names on the
    // server could look the same.
    QTest::newRow("byte order mark kept") << QByteArray("\xEF\xBB\xBFx") << QStringLiteral("\uFEFFx");
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestWindowTexts::displayName() {
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    QCOMPARE(DisplayName(name), shown);
}

void TestWindowTexts::replyPath_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("PWD") << QByteArray("257 \"/pub\" is current\r\n") << true << QByteArray("/pub");
    QTest::newRow("root") << QByteArray("257 \"/\"\r\n") << true << QByteArray("/");
    // A doubled quote stands for one quote inside the path. Of the three quotes after b, the first
    // two make one character and the third closes the path.
    QTest::newRow("doubled quotes") << QByteArray("257 \"/a \"\"b\"\"\" ok\r\n") << true
                                    << QByteArray("/a \"b\"");
    // The path comes back as the server's bytes: E9 is neither decoded nor replaced.
    QTest::newRow("bytes kept") << QByteArray("257 \"/caf\xE9\"\r\n") << true << QByteArray("/caf\xE9");
    // The search goes line by line, so a 257 line is found behind a line with another code.
    QTest::newRow("after other lines") << QByteArray("200 ok\r\n257 \"/x\"\r\n") << true << QByteArray("/x");
    // Without the closing quote the path may have been cut short, so nothing is returned rather
    // than a part of it.
    QTest::newRow("no closing quote") << QByteArray("257 \"/x\r\n") << false << QByteArray();
    QTest::newRow("no quotes") << QByteArray("257 /x is current\r\n") << false << QByteArray();
    // A quoted path is not enough: the line must also carry the code 257.
    QTest::newRow("other code") << QByteArray("250 \"/x\"\r\n") << false << QByteArray();
    QTest::newRow("empty") << QByteArray() << false << QByteArray();
}

void TestWindowTexts::replyPath() {
    QFETCH(QByteArray, reply);
    QFETCH(bool, found);
    QFETCH(QByteArray, path);
    const std::optional<QByteArray> result = PathOf257Reply(reply);
    // This comparison leaves the slot when it fails, so the result below is only dereferenced when
    // it holds a value.
    QCOMPARE(result.has_value(), found);
    if (found)
        QCOMPARE(*result, path);
}

void TestWindowTexts::hostAnswer_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("name") << QByteArray("ftp.example.org") << QByteArray("ftp.example.org") << 21;
    QTest::newRow("address") << QByteArray("192.0.2.10") << QByteArray("192.0.2.10") << 21;
    QTest::newRow("host:port") << QByteArray("127.0.0.1:2121") << QByteArray("127.0.0.1") << 2121;
    // The highest number that 16 bits can hold. One more, 65536, is no port, and the row for it
    // keeps the whole answer as the host.
    QTest::newRow("highest port") << QByteArray("h:65535") << QByteArray("h") << 65535;
    QTest::newRow("URL") << QByteArray("ftp://ftp.example.org") << QByteArray("ftp.example.org") << 21;
    QTest::newRow("URL with port") << QByteArray("ftp://h:990") << QByteArray("h") << 990;
    QTest::newRow("URL with slash") << QByteArray("ftp://h:990/") << QByteArray("h") << 990;
    // Anything else is a host name as typed; its lookup fails in the usual way.
    QTest::newRow("port 0") << QByteArray("h:0") << QByteArray("h:0") << 21;
    QTest::newRow("port too high") << QByteArray("h:65536") << QByteArray("h:65536") << 21;
    // Only digits make a port. Number parsers such as QByteArray::toInt accept a sign, so "+21"
    // would slip through as 21 without a check of its own.
    QTest::newRow("port not decimal") << QByteArray("h:+21") << QByteArray("h:+21") << 21;
    QTest::newRow("port missing") << QByteArray("h:") << QByteArray("h:") << 21;
    QTest::newRow("host missing") << QByteArray(":21") << QByteArray(":21") << 21;
    // An address with several colons and no brackets is all host. Splitting at the last colon
    // would leave port 1 and a broken address.
    QTest::newRow("IPv6 alone") << QByteArray("::1") << QByteArray("::1") << 21;
    // The brackets only fence the address off from a port, so they are not part of the host.
    QTest::newRow("IPv6 in brackets") << QByteArray("[2001:db8::1]") << QByteArray("2001:db8::1") << 21;
    QTest::newRow("IPv6 with port") << QByteArray("[2001:db8::1]:2121") << QByteArray("2001:db8::1") << 2121;
    QTest::newRow("IPv6 URL") << QByteArray("ftp://[::1]/") << QByteArray("::1") << 21;
    QTest::newRow("IPv6 URL with port") << QByteArray("ftp://[::1]:990") << QByteArray("::1") << 990;
    // A bracket that never closes makes the form invalid, and the bracket and the 21 stay in the
    // host.
    QTest::newRow("IPv6 bracket unclosed") << QByteArray("[::1:21") << QByteArray("[::1:21") << 21;
    QTest::newRow("IPv6 bad port") << QByteArray("[::1]:x") << QByteArray("[::1]:x") << 21;
    QTest::newRow("IPv6 text after bracket") << QByteArray("[::1]21") << QByteArray("[::1]21") << 21;
    // A lone slash at the end is dropped, but a path is not cut off: the whole answer stays,
    // scheme included.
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
    // The cast gives both sides the type int, which QCOMPARE needs to compare them.
    QCOMPARE(int(parsed.Port), port);
}

// ftps:// is implicit TLS on port 990 unless a port is named; every other form asks for TLS with AUTH
// TLS on port 21 unless a port is named.
void TestWindowTexts::hostAnswerSecurity_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("security");
    QTest::newRow("bare host") << QByteArray("h") << QByteArray("h") << 21 << int(ftpsecTlsIfOffered);
    // A port in the answer changes the port alone, not the security.
    QTest::newRow("host:port") << QByteArray("h:2121") << QByteArray("h") << 2121 << int(ftpsecTlsIfOffered);
    QTest::newRow("ftp://") << QByteArray("ftp://h/") << QByteArray("h") << 21 << int(ftpsecTlsIfOffered);
    QTest::newRow("ftps://") << QByteArray("ftps://h") << QByteArray("h") << 990 << int(ftpsecImplicitTls);
    QTest::newRow("ftps:// with slash")
        << QByteArray("ftps://h/") << QByteArray("h") << 990 << int(ftpsecImplicitTls);
    QTest::newRow("ftps:// with port")
        << QByteArray("ftps://127.0.0.1:2990") << QByteArray("127.0.0.1") << 2990 << int(ftpsecImplicitTls);
    // Still implicit TLS: a mistyped ftps:// answer never falls back to a plain connection.
    QTest::newRow("ftps:// with bad port")
        << QByteArray("ftps://h:0") << QByteArray("ftps://h:0") << 990 << int(ftpsecImplicitTls);
    // Without the two slashes this is no scheme, so neither port 990 nor implicit TLS applies.
    // What follows the colon is not a number either, so the text stays whole.
    QTest::newRow("not a scheme") << QByteArray("ftps:h") << QByteArray("ftps:h") << 21
                                  << int(ftpsecTlsIfOffered);
}

void TestWindowTexts::hostAnswerSecurity() {
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, host);
    QFETCH(int, port);
    QFETCH(int, security);
    const THostAnswer parsed = ParseHostAnswer(answer);
    QCOMPARE(parsed.Host, host);
    QCOMPARE(int(parsed.Port), port);
    QCOMPARE(int(parsed.Security), security);
}

// A site's stored security: the four known texts, and anything else asks for TLS without a plain-text
// fall-back, so that a setting this version does not understand never sends a password in the clear.
void TestWindowTexts::securityForMode_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("security");
    QTest::newRow("plain") << "plain" << int(ftpsecPlain);
    QTest::newRow("tls-if-offered") << "tls-if-offered" << int(ftpsecTlsIfOffered);
    QTest::newRow("tls-required") << "tls-required" << int(ftpsecTlsRequired);
    QTest::newRow("implicit-tls") << "implicit-tls" << int(ftpsecImplicitTls);
    // A value that is not known has to end in the strict mode, never in ftpsecPlain or
    // ftpsecTlsIfOffered.
    QTest::newRow("unknown") << "tls-from-the-future" << int(ftpsecTlsRequired);
    // The stored text is matched exactly. "PLAIN" is therefore unknown and asks for TLS, the
    // stricter way to be wrong.
    QTest::newRow("other case") << "PLAIN" << int(ftpsecTlsRequired);
    QTest::newRow("empty") << "" << int(ftpsecTlsRequired);
}

void TestWindowTexts::securityForMode() {
    QFETCH(QString, stored);
    QFETCH(int, security);
    QCOMPARE(int(SecurityForMode(stored)), security);
}

// As certificate viewers and "openssl x509 -fingerprint" show it.
void TestWindowTexts::fingerprintText() {
    // Each byte gives two capital hex digits, with the leading zero kept, so 00 is not shortened
    // to 0.
    QCOMPARE(FingerprintText(QByteArray::fromHex("00ff10ab")), QStringLiteral("00:FF:10:AB"));
    // 32 bytes is the length of a SHA-256 digest. Each takes two digits and a colon, except that
    // no colon follows the last: 32 * 3 - 1 = 95 characters.
    QCOMPARE(FingerprintText(QByteArray(32, '\x5a')).size(), 32 * 3 - 1);
}

// Every code, the unassigned numbers between and beyond them included, each row named by the code's
// name (or its number when it names none). The file errors take the name as given.
void TestWindowTexts::ftpErrorMessage_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // Texts that several codes share are kept once here, so the rows show which codes the user
    // cannot tell apart by the message.
    const QString down =
        "The network is down. Make sure that you have established a connection to the network.";
    const QString notFound = "FTP - Quayrell could not find the FTP server. Check the host name and that you "
                             "are connected to the network.";
    const QString unexpected = "An unexpected error occurred";
    const QString closed = "The connection was unexpectedly closed by the remote server";
    // Adds one row. QTest copies the row's name, so the temporary string behind qPrintable need
    // only live until the end of the statement.
    const auto row = [](int code, const QString& message) {
        // FtpErrorName gives a null pointer for a number without a name, and the number itself
        // then names the row, such as "20".
        const char* name = FtpErrorName(FtpError(code));
        QTest::newRow(name != nullptr ? name : qPrintable(QString::number(code))) << code << message;
    };
    // Success has no message, and neither do unassigned numbers such as 20 and 255: both give an
    // empty string.
    row(ftpeNone, QString());
    row(ftpeWinsockNotInitialized, "The system's network interface could not be used.");
    row(ftpeNetworkDown, down);
    row(ftpeInvalidAddress, notFound);
    row(ftpeInternal, unexpected);
    row(ftpeWinsockGeneral, unexpected);
    row(ftpeConnectionAborted, closed);
    row(ftpeConnectionReset, closed);
    row(ftpeTimeout, "The connection attempt to the server timed out.");
    row(ftpeOutOfSockets, "The system is out of sockets. Close another network program and try again.");
    row(ftpeNetworkUnreachable, down);
    row(ftpeAddressNotAvailable, down);
    row(ftpeConnectionRefused, "The FTP server refused the connection. Check the host name and the port.");
    row(ftpeUnexpectedReply,
        "An unexpected response was received from the FTP server. Check that the port is the FTP server's.");
    row(ftpeCanceled, "The transaction was canceled.");
    row(ftpeUnknown, unexpected);
    row(ftpeAddressResolution, notFound);
    row(ftpeConnectionClosed, closed);
    row(ftpeHostUnreachable, down);
    row(ftpeNoServer, "No server specified");
    row(20, QString());
    // The name comes from the call in ftpErrorMessage(). Its folder and its Cyrillic letters must
    // come through unchanged.
    row(ftpeLocalFileOpen, "Error opening dir/файл.bin");
    row(ftpeLocalFileWrite, "Error writing to dir/файл.bin");
    row(ftpeLocalFileRead, "Error reading from dir/файл.bin");
    // The wording is the one used for a local file that cannot be opened; only the name tells the
    // two apart.
    row(ftpeNoRemoteFile, "Error opening dir/файл.bin");
    row(25, QString());
    row(ftpeServerNotReady, "The FTP server is down.");
    row(ftpeAccessDenied, "Access denied. Check your user ID and password.");
    row(ftpeDataConnection, "An error occurred while transferring data.");
    // The 30 is the third argument of the call, not a fixed part of the message.
    row(ftpeReplyTimeout, "The server did not answer for 30 seconds");
    // For this code the second argument is not a file name but the detail of the failure, put
    // behind the colon as it is.
    row(ftpeTlsFailed, "The encrypted connection to the server failed: dir/файл.bin");
    row(ftpeTlsNotOffered, "The server does not support encryption. The connection was closed before your "
                           "password was sent.");
    row(ftpeCertificateRejected, "The server's certificate was not accepted. The connection was closed "
                                 "before your password was sent.");
    row(ftpeTlsTruncated, "The server ended the encrypted transfer without closing it properly, so some of "
                          "the data may be missing. The transfer failed.");
    row(ftpeSizeMismatch, "After the resumed upload the file on the server is not the size of the local "
                          "file, so it is not a whole copy. The transfer failed.");
    row(35, QString());
    row(255, QString());
}

void TestWindowTexts::ftpErrorMessage() {
    QFETCH(int, code);
    QFETCH(QString, message);
    // No host is passed, so the messages speak of "the FTP server" without a name.
    // errorNamesServer() checks the same function with a host.
    QCOMPARE(FtpErrorMessage(FtpError(code), "dir/файл.bin", 30), message);
}

void TestWindowTexts::errorNamesServer_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("not found")
        << int(ftpeAddressResolution)
        << "FTP - Quayrell could not find the FTP server ftp.example.org. Check the host "
           "name and that you are connected to the network.";
    QTest::newRow("refused")
        << int(ftpeConnectionRefused)
        << "The FTP server ftp.example.org refused the connection. Check the host name and "
           "the port.";
    QTest::newRow("connect time-out")
        << int(ftpeTimeout) << "The connection attempt to the server ftp.example.org timed out.";
    QTest::newRow("closed") << int(ftpeConnectionClosed)
                            << "The connection was unexpectedly closed by the remote server ftp.example.org";
    QTest::newRow("down") << int(ftpeServerNotReady) << "The FTP server ftp.example.org is down.";
    QTest::newRow("reply time-out") << int(ftpeReplyTimeout)
                                    << "The server ftp.example.org did not answer for 30 seconds";
    // The host is passed for this row as well, but a local file error has no place for it.
    QTest::newRow("a file error names the file only") << int(ftpeLocalFileOpen) << "Error opening a.txt";
}

// The host as the user typed it, once, whatever it holds.
void TestWindowTexts::errorNamesServer() {
    QFETCH(int, code);
    QFETCH(QString, message);
    QCOMPARE(FtpErrorMessage(FtpError(code), "a.txt", 30, "ftp.example.org"), message);
    // The host here looks like the place markers of QString::arg. If the host were filled in first
    // and the seconds by a second arg() call, that call would replace the %1 inside the host and
    // show "30%2". The markers must come out untouched.
    QVERIFY(
        FtpErrorMessage(ftpeReplyTimeout, "", 30, "%1%2").startsWith(QLatin1String("The server %1%2 did")));
}

void TestWindowTexts::uploadReport_data() {
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("milliseconds");
    QTest::addColumn<QString>("report");
    // The rate is bytes divided by milliseconds, so K means 1000: 1500000 / 1005 = 1492.5, shown
    // as 1492. With 1024 it would be 1457.
    QTest::newRow("1.5 MB in 1005 ms")
        << 1500000 << 1005 << "1500000 bytes transferred in 1.005 seconds (1492K per second)";
    // 500 / 2000 is 0.25 and shows as 0K: fractions are cut off.
    QTest::newRow("rate below 1K") << 500 << 2000 << "500 bytes transferred in 2.000 seconds (0K per second)";
    QTest::newRow("milliseconds padded")
        << 2048 << 7 << "2048 bytes transferred in 0.007 seconds (292K per second)";
    // The count is the largest 32-bit int. Multiplying it by 1000 before dividing would overflow
    // in 32 bits, while 2147483647 / 65000 gives the expected 33038.
    QTest::newRow("largest count") << 2147483647 << 65000
                                   << "2147483647 bytes transferred in 65.000 seconds (33038K per second)";
    // With 0 milliseconds there is no rate to divide out, so the report is empty.
    QTest::newRow("no time, no report") << 1234 << 0 << QString();
}

void TestWindowTexts::uploadReport() {
    QFETCH(int, bytes);
    QFETCH(int, milliseconds);
    QFETCH(QString, report);
    QCOMPARE(UploadReport(bytes, milliseconds), report);
}

// Runs the slots without any application object, so the functions tested here must not come to
// need one, for example an event loop.
QTEST_APPLESS_MAIN(TestWindowTexts)
#include "tst_windowtexts.moc"
