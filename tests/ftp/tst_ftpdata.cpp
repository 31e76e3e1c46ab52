// The engine's data side against a scripted server: the PORT argument, listing data cut into lines,
// the completion rule in both orders, the reply rules of LIST, RETR and STOR, the abort procedure and
// the check of the data connection's peer.
#include "ScriptedSession.h"
#include "support/PosixSocket.h"
#include "support/ScratchFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>

namespace {

// The PORT line among the commands sent.
QByteArray PortCommand(const QList<QByteArray>& commands) {
    // The search stops at the first match, so after several transfers this is the oldest PORT
    // line, not the latest.
    for (const QByteArray& command : commands)
        if (command.startsWith("PORT "))
            return command;
    // With no PORT sent the result is empty, which fails the caller's pattern match instead of
    // crashing.
    return {};
}

// The last two of the six numbers are the port's high and low byte: "PORT 127,0,0,1,4,210" gives 4
// * 256 + 210 = 1234. value() yields an empty array for a missing number, so a short line gives a
// wrong port but no access out of range.
quint16 PortOfPortCommand(const QByteArray& line) {
    const QList<QByteArray> numbers = line.mid(5).split(',');
    return static_cast<quint16>(numbers.value(4).toInt() * 256 + numbers.value(5).toInt());
}

} // namespace

class TestFtpData : public QObject {
    Q_OBJECT

private slots:
    void init();
    void listingLines_data();
    void listingLines();
    void machineListing();
    void resumedUploadIsChecked_data();
    void resumedUploadIsChecked();
    void setUpSendsOnlyWhatChanged();
    void pwdOnlyWhileDirectoryUnknown_data();
    void pwdOnlyWhileDirectoryUnknown();
    void pwdReplyNamesTheDirectory_data();
    void pwdReplyNamesTheDirectory();
    void knownSizeAndTime_data();
    void knownSizeAndTime();
    void fileTimeAhead_data();
    void fileTimeAhead();
    void completionRule_data();
    void completionRule();
    void setUpInOneWrite_data();
    void setUpInOneWrite();
    void listRefusedEndsSession_data();
    void listRefusedEndsSession();
    void retrieveRefusedKeepsSession();
    void retrieve426IsIgnored();
    void emptyDownloadEmptiesTheFile();
    void retrieveAsksSize_data();
    void retrieveAsksSize();
    void retrieveChecksAnnouncedSize_data();
    void retrieveChecksAnnouncedSize();
    void abortSendsTelnetSequence_data();
    void abortSendsTelnetSequence();
    void abortUnansweredEndsByTimeOut();
    void abortWhileIdle();
    void abortDuringSetUp();
    void foreignDataPeerIsRefused();
    void fatalErrorClosesLocalFile();

private:
    // One directory serves the whole run, so a file left by one row can still be there for the
    // next. A test that depends on old content writes it itself.
    QTemporaryDir FDir;
};

// Qt Test calls this before each test function and each data row, so a missing scratch directory
// is reported here and not as a puzzling file error later.
void TestFtpData::init() {
    QVERIFY(FDir.isValid());
}

void TestFtpData::listingLines_data() {
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QList<QByteArray>>("lines");
    using Lines = QList<QByteArray>;
    // A file and a directory in the long listing form, so that rows built from them can also check
    // how the entries are sorted into FileList and DirectoryList.
    const QByteArray a = "-rw-r--r--   1 o  g   10 Jan 12 09:30 a.txt";
    const QByteArray d = "drwxr-xr-x   2 o  g  512 Jan 12 09:30 docs";
    QTest::newRow("one read") << Lines{a + "\r\n" + d + "\r\n"} << Lines{a, d};
    // The first read ends after "-rw-r--", so the start of the line has to be kept until the rest
    // arrives.
    QTest::newRow("split inside a line") << Lines{a.left(7), a.mid(7) + "\r\n" + d + "\r\n"} << Lines{a, d};
    // The line end itself is divided: the CR must be remembered, and the LF that opens the next
    // read must complete it without producing an empty line.
    QTest::newRow("CR and LF in two reads") << Lines{a + "\r", "\n" + d + "\r\n"} << Lines{a, d};
    // The counterpart of the row above: a CR held back at the end of a read turns out to be
    // ordinary data and must be put back, giving the three characters x, CR, y.
    QTest::newRow("CR ending a read, no LF behind it") << Lines{"x\r", "y\r\n"} << Lines{"x\ry"};
    // Pieces of 5 and 9 bytes, then everything from offset 14: the middle read has neither the
    // start nor the end of the line, so the kept part must grow and not be replaced.
    QTest::newRow("a line over three reads") << Lines{a.left(5), a.mid(5, 9), a.mid(14) + "\r\n"} << Lines{a};
    QTest::newRow("lone LF inside a line") << Lines{"x\ny\r\n"} << Lines{"x\ny"};
    // The unfinished second line is expected to be dropped: neither listingLines nor DirectoryList
    // shows docs, though its bytes still count as transferred.
    QTest::newRow("last line without CR LF") << Lines{a + "\r\n" + d} << Lines{a};
    // The lengths 11 and 6 are given because a QByteArray built from a plain literal would end at
    // the zero byte.
    QTest::newRow("zero byte stays in its line")
        << Lines{QByteArray("p\r\nq\0kept\r\n", 11), "r\r\n"} << Lines{"p", QByteArray("q\0kept", 6), "r"};
}

void TestFtpData::listingLines() {
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QList<QByteArray>, lines);
    ScriptedSession s;
    QVERIFY(s.loggedIn());
    scriptListingStart(s.server, "/pub");
    // Sends the row's pieces apart from each other; sent as one block they could reach the client
    // in a single read and the row would test nothing about splitting.
    s.server.dataSendSplit(pieces);
    s.server.dataClose();
    s.play({"S:226 done"});
    s.ftp.GetListing();
    QTRY_VERIFY(s.rec.has("ListingDone ok"));
    // Checked after the wait, so that a client that left the script is reported with the server's
    // own account of what went wrong.
    QCOMPARE(s.server.failure(), QString());
    QCOMPARE(s.rec.listingLines, lines);
    QCOMPARE(s.ftp.InitialDirectory(), QByteArray("/pub"));
    // The four fixed numbers are the loopback address; the two port numbers vary from run to run,
    // so just their form is checked.
    QVERIFY(QRegularExpression("^PORT 127,0,0,1,\\d+,\\d+$")
                .match(QString::fromLatin1(PortCommand(s.rec.commands())))
                .hasMatch());
    // Rows made of short texts such as "x\ry" are no listing entries, so the sorted lists are
    // checked just for rows that begin with the real file line. first() is valid because no row
    // expects zero lines.
    if (lines.first().startsWith("-rw")) {
        QCOMPARE(s.ftp.FileList(), QList<QByteArray>{"a.txt"});
        // Rows that expect a single line never completed the docs entry, so their directory list
        // must be empty.
        QCOMPARE(s.ftp.DirectoryList(), lines.size() > 1 ? QList<QByteArray>{"docs"} : QList<QByteArray>{});
    }
    // The transfer count is of raw bytes, line ends and unfinished tails included: "x\r" and
    // "y\r\n" make 5, although the reported line has 3 characters.
    qsizetype bytes = 0;
    for (const QByteArray& piece : pieces)
        bytes += piece.size();
    QCOMPARE(s.ftp.BytesTransferred(), bytes);
}

// A server that announced MLST is listed with MLSD: entries with their facts, the directory itself and
// its parent left out.
void TestFtpData::machineListing() {
    ScriptedSession s;
    QVERIFY(s.loggedInWith({"MLST type*;size*;modify*;"}));
    s.play({"C:PWD", "S:257 \"/pub\"", "C:TYPE A", "S:200 ok"});
    s.server.expectPrefix("PORT ");
    s.play({"S:200 ok", "C:MLSD", "S:150 here"});
    s.server.dataConnect();
    // Four lines go out and two entries are expected back, since cdir and pdir stand for the
    // directory itself and its parent. The name "my photos" shows that a space belongs to the name
    // once the facts have ended.
    s.server.dataSend("type=cdir; /pub\r\ntype=pdir; /\r\ntype=dir;modify=20261220100005; my photos\r\n"
                      "type=file;size=5000000000; big.iso\r\n");
    s.server.dataClose();
    s.play({"S:226 done"});
    s.ftp.GetListing();
    QTRY_VERIFY(s.rec.has("ListingDone ok"));
    QCOMPARE(s.server.failure(), QString());
    QCOMPARE(s.ftp.DirectoryList(), QList<QByteArray>{"my photos"});
    QCOMPARE(s.ftp.FileList(), QList<QByteArray>{"big.iso"});
    QCOMPARE(s.ftp.Entries().size(), 2);
    // The modify fact is read as UTC: 20261220100005 is 20 December 2026, 10:00:05. Local time
    // here would make the test depend on the machine's time zone.
    QCOMPARE(s.ftp.Entries()[0].Modified, QDateTime(QDate(2026, 12, 20), QTime(10, 0, 5), Qt::UTC));
    // 5000000000 is above 4294967296, so a size cut to 32 bits would come out as 705032704 and
    // fail.
    QCOMPARE(qint64{s.ftp.Entries()[1].Size}, qint64{5000000000});
}

// A resumed upload sends only the tail the server lacks (REST + STOR with REST STREAM, else APPE) and
// is then checked with SIZE: a server that took REST and wrote from 0 anyway, or appended twice, leaves
// a copy of the wrong size, which is a failure. A server that cannot tell the size leaves it at the 226.
void TestFtpData::resumedUploadIsChecked_data() {
    QTest::addColumn<QList<QByteArray>>("features");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QByteArray>("sizeAfter");
    QTest::addColumn<bool>("stored");
    using Features = QList<QByteArray>;
    const QStringList append{"C:APPE tail.bin"};
    const QStringList restStor{"C:REST 4", "S:350 restarting", "C:STOR tail.bin"};
    QTest::newRow("APPE, copy whole") << Features{"SIZE"} << append << QByteArray("213 8") << true;
    QTest::newRow("APPE, copy too long") << Features{"SIZE"} << append << QByteArray("213 12") << false;
    QTest::newRow("REST + STOR, copy whole")
        << Features{"SIZE", "REST STREAM"} << restStor << QByteArray("213 8") << true;
    QTest::newRow("REST + STOR, written from 0")
        << Features{"SIZE", "REST STREAM"} << restStor << QByteArray("213 4") << false;
    QTest::newRow("size not told") << Features{"SIZE"} << append << QByteArray("550 no size") << true;
}

void TestFtpData::resumedUploadIsChecked() {
    QFETCH(QList<QByteArray>, features);
    QFETCH(QStringList, command);
    QFETCH(QByteArray, sizeAfter);
    QFETCH(bool, stored);
    const QString local = FDir.filePath("tail.bin");
    QVERIFY(writeBytes(QFile::encodeName(local), "headtail"));
    ScriptedSession s;
    QVERIFY(s.loggedInWith(features));
    s.play({"C:TYPE I", "S:200 ok", "C:SIZE tail.bin", "S:213 4"});
    s.server.expectPrefix("PORT ");
    s.play(QStringList{"S:200 ok"} + command + QStringList{"S:150 go"});
    s.server.dataConnect();
    s.server.dataReceiveUntilClose();
    s.play({"S:226 stored", "C:SIZE tail.bin", "S:" + QString::fromLatin1(sizeAfter)});
    s.ftp.SetRemoteFile("tail.bin");
    s.ftp.SetLocalFile(QFile::encodeName(local));
    s.ftp.StoreFile(true);
    QTRY_VERIFY(s.rec.has("FileStored ok") || s.rec.has("FileStored failed"));
    QCOMPARE(s.server.failure(), QString());
    QCOMPARE(s.server.dataReceived(), QByteArray("tail"));
    QCOMPARE(s.rec.has("FileStored ok"), stored);
    QCOMPARE(s.rec.has("error ftpeSizeMismatch"), !stored);
}

// Within a session TYPE goes out only when the type changes, PWD only while the directory is unknown
// (a command line of the host's makes both unknown), and SIZE not once the server's 150 replies are
// known to name the size.
void TestFtpData::setUpSendsOnlyWhatChanged() {
    ScriptedSession s;
    QVERIFY(s.loggedInWith({"SIZE"}));
    const QString sized = "S:150 Opening BINARY mode data connection for f.bin (3 bytes)";
    const auto listing = [&s](const QStringList& setUp) {
        s.play(setUp);
        s.server.expectPrefix("PORT ");
        s.play({"S:200 ok", "C:LIST", "S:150 here"});
        s.server.dataConnect();
        s.server.dataClose();
        s.play({"S:226 done"});
    };
    const auto download = [&s](const QStringList& setUp, const QString& preliminary) {
        s.play(setUp);
        s.server.expectPrefix("PORT ");
        s.play({"S:200 ok", "C:RETR f.bin", preliminary});
        s.server.dataConnect();
        s.server.dataSend("abc");
        s.server.dataClose();
        s.play({"S:226 done"});
    };
    listing({"C:PWD", "S:257 \"/pub\"", "C:TYPE A", "S:200 ok"});
    listing({});
    download({"C:TYPE I", "S:200 ok", "C:SIZE f.bin", "S:213 3"}, sized);
    download({}, sized);
    listing({"C:TYPE A", "S:200 ok"});
    // A command line of the host's may have changed either.
    s.play({"C:CDUP", "S:250 up"});
    listing({"C:PWD", "S:257 \"/\"", "C:TYPE A", "S:200 ok"});
    s.ftp.SetRemoteFile("f.bin");
    s.ftp.SetLocalFile(QFile::encodeName(FDir.filePath("f.bin")));
    const QStringList operations{"ListingDone", "ListingDone", "FileReceived", "FileReceived",
                                 "ListingDone", "CommandDone", "ListingDone"};
    for (qsizetype done = 0; done < operations.size(); ++done) {
        const QString& operation = operations[done];
        if (operation == "ListingDone")
            s.ftp.GetListing();
        else if (operation == "CommandDone")
            s.ftp.SendCommandLine("CDUP");
        else
            s.ftp.RetrieveFile(false);
        QTRY_COMPARE(s.rec.events.count(operation + " ok") + s.rec.events.count(operation + " failed"),
                     operations.first(done + 1).count(operation));
    }
    QCOMPARE(s.server.failure(), QString());
    QVERIFY(s.server.done());
    QCOMPARE(s.rec.events.filter(" failed"), QStringList());
}

// After a CWD the engine knows the directory only when the argument tells it exactly: an absolute path
// of plain names. Relative names (through links the server's word differs), "." and ".." leave it to
// PWD; a refused CWD leaves the server where it was.
void TestFtpData::pwdOnlyWhileDirectoryUnknown_data() {
    QTest::addColumn<bool>("listedBefore"); // a listing's PWD made "/pub" known first
    QTest::addColumn<QByteArray>("dir");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("known"); // CurrentDirectory after the CWD; empty: PWD must ask
    QTest::newRow("absolute") << false << QByteArray("/srv/x") << QByteArray("250 ok")
                              << QByteArray("/srv/x");
    QTest::newRow("absolute, slash at the end")
        << true << QByteArray("/srv/x/") << QByteArray("250 ok") << QByteArray("/srv/x");
    QTest::newRow("root") << false << QByteArray("/") << QByteArray("250 ok") << QByteArray("/");
    QTest::newRow("name below known") << true << QByteArray("docs") << QByteArray("250 ok") << QByteArray();
    QTest::newRow("name, directory unknown")
        << false << QByteArray("docs") << QByteArray("250 ok") << QByteArray();
    QTest::newRow("parent") << true << QByteArray("..") << QByteArray("250 ok") << QByteArray();
    QTest::newRow("absolute through ..")
        << true << QByteArray("/srv/../x") << QByteArray("250 ok") << QByteArray();
    QTest::newRow("absolute, double slash")
        << true << QByteArray("//srv") << QByteArray("250 ok") << QByteArray();
    QTest::newRow("refused, known stays")
        << true << QByteArray("docs") << QByteArray("550 no such") << QByteArray("/pub");
    QTest::newRow("refused, unknown stays")
        << false << QByteArray("/srv") << QByteArray("550 no such") << QByteArray();
}

void TestFtpData::pwdOnlyWhileDirectoryUnknown() {
    QFETCH(bool, listedBefore);
    QFETCH(QByteArray, dir);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, known);
    ScriptedSession s;
    QVERIFY(s.loggedIn());
    if (listedBefore) {
        scriptListing(s.server, {}, "/pub");
        s.ftp.GetListing();
        QTRY_VERIFY(s.rec.has("ListingDone ok"));
    }
    s.play({"C:CWD " + QString::fromLatin1(dir), "S:" + QString::fromLatin1(reply)});
    s.ftp.ChangeDirectory(dir);
    QTRY_VERIFY(s.rec.has("DirectoryChanged ok") || s.rec.has("DirectoryChanged failed"));
    QCOMPARE(s.ftp.CurrentDirectory(), known);
    const QByteArray named = known.isEmpty() ? QByteArray("/asked") : known;
    if (known.isEmpty())
        s.play({"C:PWD", "S:257 \"/asked\""});
    s.server.expectIfSent("TYPE A", "200 ok\r\n");
    s.server.expectPrefix("PORT ");
    s.play({"S:200 ok", "C:LIST", "S:150 here"});
    s.server.dataConnect();
    s.server.dataClose();
    s.play({"S:226 done"});
    s.rec.events.clear();
    s.ftp.GetListing();
    QTRY_VERIFY(s.rec.has("ListingDone ok"));
    QCOMPARE(s.server.failure(), QString());
    QCOMPARE(s.ftp.CurrentDirectory(), named);
}

// RFC 959 appendix II: the directory between the quotes, a quote inside it doubled; a reply that quotes
// nothing leaves the directory unknown, so the next listing asks again.
void TestFtpData::pwdReplyNamesTheDirectory_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("directory");
    QTest::newRow("plain") << QByteArray("257 \"/pub\" is current") << QByteArray("/pub");
    QTest::newRow("doubled quotes") << QByteArray("257 \"/a \"\"b\"\"\" ok") << QByteArray("/a \"b\"");
    QTest::newRow("bytes kept") << QByteArray("257 \"/caf\xE9\"") << QByteArray("/caf\xE9");
    QTest::newRow("no closing quote") << QByteArray("257 \"/x") << QByteArray();
    QTest::newRow("no quotes") << QByteArray("257 /x is current") << QByteArray();
}

void TestFtpData::pwdReplyNamesTheDirectory() {
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, directory);
    ScriptedSession s;
    QVERIFY(s.loggedIn());
    s.play({"C:PWD"});
    s.server.reply(reply + "\r\n");
    scriptListingStart(s.server, "/unused");
    s.server.dataClose();
    s.play({"S:226 done"});
    if (directory.isEmpty())
        scriptListing(s.server, {}, "/asked again");
    s.ftp.GetListing();
    QTRY_VERIFY(s.rec.has("ListingDone ok"));
    QCOMPARE(s.ftp.CurrentDirectory(), directory);
    if (directory.isEmpty()) {
        s.ftp.GetListing();
        QTRY_COMPARE(s.rec.events.count("ListingDone ok"), 2);
        QCOMPARE(s.ftp.CurrentDirectory(), QByteArray("/asked again"));
    }
    QCOMPARE(s.server.failure(), QString());
}

// A size the host knows from a listing spares SIZE, and a known time spares MDTM. The bytes received
// are still judged by the server's word: the size in the 150 reply when there is one; otherwise, when
// they differ from the listing's size (a stale listing, or a cut transfer), by SIZE asked afterwards; a
// download short of the listing's size that nothing from the server confirms is a failure.
void TestFtpData::knownSizeAndTime_data() {
    QTest::addColumn<QList<QByteArray>>("features");
    QTest::addColumn<qint64>("knownSize");
    QTest::addColumn<QByteArray>("preliminary");
    QTest::addColumn<QStringList>("after"); // the conversation after the 226
    QTest::addColumn<bool>("received");
    using Features = QList<QByteArray>;
    const Features sizeMdtm{"SIZE", "MDTM"};
    const QByteArray silent = "150 sending";
    QTest::newRow("listing right") << sizeMdtm << qint64{10} << silent << QStringList{} << true;
    QTest::newRow("listing stale, SIZE after agrees with the bytes")
        << sizeMdtm << qint64{20} << silent << QStringList{"C:SIZE f.bin", "S:213 10"} << true;
    QTest::newRow("cut short, SIZE after says so")
        << sizeMdtm << qint64{20} << silent << QStringList{"C:SIZE f.bin", "S:213 20"} << false;
    QTest::newRow("short of the listing, SIZE after refused")
        << sizeMdtm << qint64{20} << silent << QStringList{"C:SIZE f.bin", "S:550 no"} << false;
    QTest::newRow("listing stale, the 150 tells the truth")
        << sizeMdtm << qint64{20} << QByteArray("150 sending f.bin (10 bytes)") << QStringList{} << true;
    QTest::newRow("bytes match the listing, the 150 says more")
        << sizeMdtm << qint64{10} << QByteArray("150 sending f.bin (20 bytes)") << QStringList{} << false;
    QTest::newRow("short of the listing, no SIZE on the server")
        << Features{"MDTM"} << qint64{20} << silent << QStringList{} << false;
}

void TestFtpData::knownSizeAndTime() {
    QFETCH(QList<QByteArray>, features);
    QFETCH(qint64, knownSize);
    QFETCH(QByteArray, preliminary);
    QFETCH(QStringList, after);
    QFETCH(bool, received);
    const QDateTime listed(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC);
    const QByteArray local = QFile::encodeName(FDir.filePath("known.bin"));
    ScriptedSession s;
    QVERIFY(s.loggedInWith(features));
    s.play({"C:TYPE I", "S:200 ok"});
    s.server.expectPrefix("PORT ");
    s.play({"S:200 ok", "C:RETR f.bin", "S:" + QString::fromLatin1(preliminary)});
    s.server.dataConnect();
    s.server.dataSend("0123456789");
    s.server.dataClose();
    s.server.wait(100);
    s.play(QStringList{"S:226 done"} + after);
    s.ftp.SetRemoteFile("f.bin");
    s.ftp.SetLocalFile(local);
    s.ftp.SetKnownSize(knownSize);
    s.ftp.SetKnownTime(listed);
    s.ftp.RetrieveFile(false);
    QTRY_VERIFY(s.rec.has("FileReceived ok") || s.rec.has("FileReceived failed"));
    QCOMPARE(s.server.failure(), QString());
    QCOMPARE(s.rec.has("FileReceived ok"), received);
    QVERIFY(s.rec.has("info ftpiTransferSize " + QString::number(knownSize)));
    QCOMPARE(s.ftp.KnownSize(), -1);
    QVERIFY(!s.ftp.KnownTime().isValid());
    // The time comes from the listing: no MDTM went out before the completion.
    QVERIFY(!s.rec.commands().contains("MDTM f.bin"));
    if (received)
        QCOMPARE(QFileInfo(QString::fromLocal8Bit(local)).lastModified().toUTC(), listed);
}

// Without a time from the listing, MDTM goes out in the same write as the data connection command and
// its answer is the copy's time. A refusal there, or a server that answers the command after it first,
// sends MDTM after the transfer instead, for that download and every later one of the session; an
// answer that comes late is passed by, never taken for the next command's.
void TestFtpData::fileTimeAhead_data() {
    QTest::addColumn<QByteArray>("answers"); // to MDTM and PORT, in one write
    QTest::addColumn<QStringList>("after");  // the conversation after the 226
    QTest::addColumn<bool>("aheadAgain");    // the next download sends MDTM ahead too
    QTest::addColumn<QDateTime>("time");
    const QDateTime ahead(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC);
    const QDateTime afterwards(QDate(2022, 1, 2), QTime(3, 4, 5), Qt::UTC);
    const QStringList askedAfter{"C:MDTM f.bin", "S:213 20220102030405"};
    QTest::newRow("answered in turn")
        << QByteArray("213 20210304050607\r\n200 ok\r\n") << QStringList{} << true << ahead;
    QTest::newRow("refused") << QByteArray("502 not now\r\n200 ok\r\n") << askedAfter << false << afterwards;
    QTest::newRow("answered out of turn")
        << QByteArray("200 ok\r\n213 20210304050607\r\n") << askedAfter << false << afterwards;
}

void TestFtpData::fileTimeAhead() {
    QFETCH(QByteArray, answers);
    QFETCH(QStringList, after);
    QFETCH(bool, aheadAgain);
    QFETCH(QDateTime, time);
    const QByteArray local = QFile::encodeName(FDir.filePath("timed.bin"));
    ScriptedSession s;
    QVERIFY(s.loggedInWith({"MDTM"}));
    const auto download = [&](const QByteArray& Answers, const QStringList& After) {
        s.server.expectPrefix("PORT ");
        s.server.reply(Answers);
        s.play({"C:RETR f.bin", "S:150 sending (10 bytes)"});
        s.server.dataConnect();
        s.server.dataSend("0123456789");
        s.server.dataClose();
        s.server.wait(100);
        s.play(QStringList{"S:226 done"} + After);
    };
    s.play({"C:TYPE I", "S:200 ok", "C:MDTM f.bin"});
    download(answers, after);
    if (aheadAgain) {
        s.play({"C:MDTM f.bin"});
        download("213 20210304050607\r\n200 ok\r\n", {});
    } else {
        download("200 ok\r\n", {"C:MDTM f.bin", "S:213 20220102030405"});
    }
    s.ftp.SetRemoteFile("f.bin");
    s.ftp.SetLocalFile(local);
    s.ftp.RetrieveFile(false);
    QTRY_VERIFY(s.rec.has("FileReceived ok") || s.rec.has("FileReceived failed"));
    QVERIFY(s.rec.has("FileReceived ok"));
    QCOMPARE(QFileInfo(QString::fromLocal8Bit(local)).lastModified().toUTC(), time);
    s.ftp.RetrieveFile(false);
    QTRY_COMPARE(s.rec.events.count("FileReceived ok") + s.rec.events.count("FileReceived failed"), 2);
    QCOMPARE(s.rec.events.count("FileReceived ok"), 2);
    QCOMPARE(s.server.failure(), QString());
    QVERIFY(s.server.done());
}

void TestFtpData::completionRule_data() {
    QTest::addColumn<bool>("passive");
    QTest::addColumn<bool>("replyFirst");
    QTest::newRow("active, 226 before the data connection closes") << false << true;
    QTest::newRow("active, 226 after the data connection closes") << false << false;
    QTest::newRow("passive, 226 before the data connection closes") << true << true;
    QTest::newRow("passive, 226 after the data connection closes") << true << false;
}

// A listing is complete when both the 226 has been read and the data connection has closed. The
// four rows cover both orders in both connection modes and expect one identical story.
void TestFtpData::completionRule() {
    QFETCH(bool, passive);
    QFETCH(bool, replyFirst);
    ScriptedSession s;
    QVERIFY(s.loggedIn());
    s.ftp.SetPassive(passive);
    // Drops the events of the login so that the story compared below starts with the listing.
    s.rec.events.clear();
    // The passive listener is opened while the script is being written, because its address is
    // part of the reply to PASV. Active rows pass an empty reply.
    scriptListingStart(s.server, "/pub",
                       passive ? ScriptedFtpServer::passiveReply(s.server.listenPassive()) : QByteArray());
    s.server.dataSend("-rw-r--r-- 1 o g 1 Jan 1 2000 f\r\n");
    if (replyFirst) {
        s.play({"S:226 done"});
        // The pause separates the 226 from the close; without it both could be waiting when the
        // client next looks, and the order under test would be left to chance.
        s.server.wait(100);
        s.server.dataClose();
    } else {
        s.server.dataClose();
        s.server.wait(100);
        s.play({"S:226 done"});
    }
    s.ftp.GetListing();
    QTRY_VERIFY(s.server.done());
    QTRY_VERIFY(s.rec.has("ListingDone ok"));
    // Leaves time for a surplus event, such as a second ListingDone, to arrive before the story is
    // compared.
    QTest::qWait(50);
    QCOMPARE(s.rec.story(), QString("info ftpiListingReady Listing ready | info ftpiTransferDone Transfer "
                                    "done | ready | ListingDone ok"));
    QCOMPARE(s.ftp.FileList(), QList<QByteArray>{"f"});
}

// A listing's PWD and TYPE go out with its PORT, before any of them is answered; their replies are
// taken in turn, and a refused PWD or TYPE still ends the session before LIST.
void TestFtpData::setUpInOneWrite_data() {
    QTest::addColumn<QByteArray>("answers");
    QTest::addColumn<QString>("story");
    QTest::newRow("all answered") << QByteArray("257 \"/pub\" is current\r\n200 type set\r\n200 port ok\r\n")
                                  << QString("ready | ListingDone ok");
    QTest::newRow("PWD refused") << QByteArray("550 no\r\n200 type set\r\n200 port ok\r\n")
                                 << QString("error ftpeUnexpectedReply | quit");
    QTest::newRow("TYPE refused") << QByteArray("257 \"/pub\" is current\r\n504 no\r\n200 port ok\r\n")
                                  << QString("error ftpeUnexpectedReply | quit");
}

void TestFtpData::setUpInOneWrite() {
    QFETCH(QByteArray, answers);
    QFETCH(QString, story);
    const bool listed = story.endsWith("ok");
    ScriptedSession s;
    QVERIFY(s.loggedIn());
    s.rec.events.clear();
    s.play({"C:PWD", "C:TYPE A"});
    s.server.expectPrefix("PORT ");
    s.server.reply(answers);
    if (listed) {
        s.play({"C:LIST", "S:150 here it comes"});
        s.server.dataConnect();
        s.server.dataSend(unixFile("a.txt") + "\r\n");
        s.server.dataClose();
        s.play({"S:226 done"});
    }
    s.ftp.GetListing();
    QTRY_VERIFY(s.rec.has("ListingDone ok") || s.rec.has("quit"));
    QVERIFY2(s.rec.story().endsWith(story), qPrintable(s.rec.story()));
    QCOMPARE(s.server.failure(), QString());
    QVERIFY(!s.server.commands().contains("LIST") || listed);
    if (listed)
        QCOMPARE(s.ftp.CurrentDirectory(), QByteArray("/pub"));
}

void TestFtpData::listRefusedEndsSession_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("425") << QByteArray("425 can't open data connection");
    QTest::newRow("426") << QByteArray("426 connection closed");
}

// The refusal comes where the 150 was due. For LIST the engine treats 425 and 426 there as
// unexpected and gives up the session, unlike a refused RETR, which leaves it usable.
void TestFtpData::listRefusedEndsSession() {
    QFETCH(QByteArray, reply);
    ScriptedSession s;
    QVERIFY(s.loggedIn());
    s.rec.events.clear();
    s.play({"C:PWD", "S:257 \"/\"", "C:TYPE A", "S:200 ok"});
    s.server.expectPrefix("PORT ");
    s.play({"S:200 ok", "C:LIST", "S:" + QString::fromLatin1(reply)});
    s.ftp.GetListing();
    // The inner parentheses are needed: the preprocessor does not see braces as grouping, so the
    // comma in the list would split the macro's arguments.
    QTRY_COMPARE(s.rec.story(), (QStringList{"error ftpeUnexpectedReply", "quit"}.join(" | ")));
    QVERIFY(!s.ftp.Connected());
}

void TestFtpData::retrieveRefusedKeepsSession() {
    const QString local = FDir.filePath("refused.bin");
    QVERIFY(writeBytes(QFile::encodeName(local), "old content"));
    ScriptedSession s;
    QVERIFY(s.loggedIn());
    s.rec.events.clear();
    // The 550 takes the place of the preliminary reply, so the server opens no data connection.
    scriptRetrieveStart(s.server, "missing.bin", "550 no such file");
    s.play({"C:MKD later", "S:257 ok"});
    s.ftp.SetRemoteFile("missing.bin");
    s.ftp.SetLocalFile(QFile::encodeName(local));
    // The next command is issued from inside the completion. This works because the engine is idle
    // by then, as the story shows with "ready" ahead of "FileReceived failed"; MKD being answered
    // also proves that the session survived.
    s.rec.onCompletion = [&](const QString& event) {
        if (event == "FileReceived failed")
            s.ftp.MakeDirectory("later");
    };
    s.ftp.RetrieveFile(false);
    QTRY_VERIFY(s.rec.has("DirectoryCreated ok"));
    QCOMPARE(s.rec.story(), (QStringList{"info ftpiCommandFailed", "ready", "FileReceived failed", "ready",
                                         "DirectoryCreated ok"}
                                 .join(" | ")));
    QCOMPARE(readBytes(QFile::encodeName(local)), QByteArray("old content")); // emptied only once accepted
}

void TestFtpData::retrieve426IsIgnored() {
    const QString local = FDir.filePath("got.bin");
    ScriptedSession s;
    QVERIFY(s.loggedIn());
    s.rec.events.clear();
    scriptRetrieveStart(s.server, "f.bin", "150 opening");
    s.server.dataConnect();
    s.server.dataSend("0123456789");
    s.server.dataClose();
    // The 426 arrives after all ten bytes and must not settle the download; the 226 behind it
    // does. Had the 426 been taken as final, the 226 would be left over as a stray reply.
    s.play({"S:426 closed early", "S:226 done anyway"});
    s.ftp.SetRemoteFile("f.bin");
    s.ftp.SetLocalFile(QFile::encodeName(local));
    s.ftp.RetrieveFile(false);
    QTRY_VERIFY(s.rec.has("FileReceived ok"));
    QTest::qWait(50);
    // A second "ready" would mean that both replies had been taken as the end of the transfer.
    QCOMPARE(s.rec.count("ready"), 1);
    QFile f(local);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("0123456789"));
}

// A server that announced SIZE is asked for the size after TYPE I; its answer is the total (64 bits),
// reported once. Refused, the 150's "(N bytes)" counts instead; without either, nothing is reported.
// An empty file whose data connection has come and gone before its 150 is read: the download is whole,
// and the user's old copy is replaced by the empty file.
void TestFtpData::emptyDownloadEmptiesTheFile() {
    const QString local = FDir.filePath("empty.bin");
    // Eleven old bytes, so that a download that leaves the file untouched differs from one that
    // empties it.
    QVERIFY(writeBytes(QFile::encodeName(local), "old content"));
    ScriptedSession s;
    QVERIFY(s.loggedIn());
    s.rec.events.clear();
    s.play({"C:TYPE I", "S:200 type set"});
    s.server.expectPrefix("PORT ");
    s.play({"S:200 port ok", "C:RETR empty.bin"});
    // Connect and close are played before the 150, and the pause lets the client notice them
    // first. The engine has to remember that the data side is already finished when the
    // preliminary reply comes.
    s.server.dataConnect();
    s.server.dataClose();
    s.server.wait(100);
    s.play({"S:150 sending", "S:226 done"});
    s.ftp.SetRemoteFile("empty.bin");
    s.ftp.SetLocalFile(QFile::encodeName(local));
    s.ftp.RetrieveFile(false);
    QTRY_VERIFY(s.rec.has("FileReceived ok") || s.rec.has("FileReceived failed"));
    // No ftpiTransferSize appears, because this 150 names no size.
    QCOMPARE(s.rec.story(), QString("info ftpiTransferDone Transfer done | ready | FileReceived ok"));
    QVERIFY(QFileInfo::exists(local));
    QCOMPARE(QFileInfo(local).size(), 0);
}

void TestFtpData::retrieveAsksSize_data() {
    QTest::addColumn<QByteArray>("sizeReply");
    QTest::addColumn<QByteArray>("preliminary");
    QTest::addColumn<QString>("story");
    // The common ending of the successful rows; what differs is whether a size report comes before
    // it.
    const QString done = "info ftpiTransferDone Transfer done | ready | FileReceived ok";
    // Both the 213 and the 150 give 10, yet the story has one size report, so the second source
    // must stay silent once the first has answered.
    QTest::newRow("answered") << QByteArray("213 10") << QByteArray("150 sending (10 bytes)")
                              << "info ftpiTransferSize 10 | " + done;
    QTest::newRow("refused, the 150 says")
        << QByteArray("550 not a plain file") << QByteArray("150 sending (10 bytes)")
        << "info ftpiTransferSize 10 | " + done;
    QTest::newRow("nobody says") << QByteArray("550 not a plain file") << QByteArray("150 sending") << done;
    // The number does not fit in 32 bits, which checks the parsing and the report. Just ten bytes
    // are then sent, so the size check turns the 226 into a failure with ftpeDataConnection.
    QTest::newRow("beyond 4 GiB, fewer bytes came")
        << QByteArray("213 5000000000") << QByteArray("150 sending")
        << "info ftpiTransferSize 5000000000 | info ftpiTransferDone Transfer done | error "
           "ftpeDataConnection | ready | "
           "FileReceived failed";
}

void TestFtpData::retrieveAsksSize() {
    QFETCH(QByteArray, sizeReply);
    QFETCH(QByteArray, preliminary);
    QFETCH(QString, story);
    ScriptedSession s;
    QVERIFY(s.loggedInWith({"SIZE"}));
    s.rec.events.clear();
    s.play({"C:TYPE I", "S:200 type set", "C:SIZE f.bin", "S:" + QString::fromLatin1(sizeReply)});
    s.server.expectPrefix("PORT ");
    s.play({"S:200 port ok", "C:RETR f.bin", "S:" + QString::fromLatin1(preliminary)});
    s.server.dataConnect();
    s.server.dataSend("0123456789");
    s.server.dataClose();
    // Keeps the 226 behind the close of the data connection, so the order of the two does not vary
    // between runs.
    s.server.wait(100);
    s.play({"S:226 done"});
    s.ftp.SetRemoteFile("f.bin");
    s.ftp.SetLocalFile(QFile::encodeName(FDir.filePath("sized.bin")));
    s.ftp.RetrieveFile(false);
    QTRY_VERIFY(s.rec.has("FileReceived ok") || s.rec.has("FileReceived failed"));
    QCOMPARE(s.server.failure(), QString());
    QCOMPARE(s.rec.story(), story);
}

void TestFtpData::retrieveChecksAnnouncedSize_data() {
    QTest::addColumn<int>("sent");
    QTest::addColumn<QString>("story");
    // 1234 is the number in the 150 reply that the test sends, so this row meets the announcement
    // exactly.
    QTest::newRow("every byte") << 1234
                                << "info ftpiTransferSize 1234 | info ftpiTransferDone Transfer done | "
                                   "ready | FileReceived ok";
    // 500 of 1234 bytes arrive. "Transfer done" is still reported, and the error and the failed
    // completion follow it.
    QTest::newRow("fewer bytes than announced") << 500
                                                << "info ftpiTransferSize 1234 | info ftpiTransferDone "
                                                   "Transfer done | error ftpeDataConnection | ready | "
                                                   "FileReceived failed";
}

// A download that brought fewer bytes than its 150 reply announced failed, whatever the 226 says.
void TestFtpData::retrieveChecksAnnouncedSize() {
    QFETCH(int, sent);
    QFETCH(QString, story);
    ScriptedSession s;
    QVERIFY(s.loggedIn());
    s.rec.events.clear();
    // The number in parentheses is the one source of the size here, as the script has no SIZE
    // exchange.
    scriptRetrieveStart(s.server, "a.txt", "150 Opening BINARY mode data connection for a.txt (1234 bytes)");
    s.server.dataConnect();
    s.server.dataSend(QByteArray(sent, 'a'));
    s.server.dataClose();
    s.server.wait(100);
    s.play({"S:226 done"});
    s.ftp.SetRemoteFile("a.txt");
    s.ftp.SetLocalFile(QFile::encodeName(FDir.filePath("a.txt")));
    s.ftp.RetrieveFile(false);
    QTRY_VERIFY(s.rec.has("FileReceived ok") || s.rec.has("FileReceived failed"));
    QCOMPARE(s.rec.story(), story);
}

// RFC 959 abort: IAC IP in band, IAC DM as urgent data, ABOR. Once a final reply shows the server has
// dealt with it, a NOOP whose 200 marks the end of the abort's replies, however many the server sends:
// none of them reaches the next operation, and the download's completion comes at that end.
void TestFtpData::abortSendsTelnetSequence_data() {
    QTest::addColumn<QByteArray>("abortReplies");
    QTest::addColumn<QByteArray>("afterNoop");
    // These rows are handed to reply() as raw bytes, so they carry their own CR LF, unlike the
    // "S:" lines of play().
    const QByteArray noop = "200 noop\r\n";
    QTest::newRow("426 for the transfer, 226 for ABOR")
        << QByteArray("426 aborted\r\n226 abort done\r\n") << noop;
    QTest::newRow("ABOR answered alone")
        << QByteArray("225 ABOR command successful; data channel closed.\r\n") << noop;
    // A 150 is not a final reply, so the abort may not be counted as dealt with until the 426
    // behind it.
    QTest::newRow("a preliminary, then 426 and 226")
        << QByteArray("150 more\r\n426 aborted\r\n226 abort done\r\n") << noop;
    QTest::newRow("transfer done first, then ABOR answered")
        << QByteArray("226 complete\r\n225 no transfer\r\n") << noop;
    // Neither reply is positive, so waiting for a 2xx to ABOR would hang; a final reply of any
    // kind has to do.
    QTest::newRow("426 and 451") << QByteArray("426 aborted\r\n451 transfer aborted\r\n") << noop;
    // The Telnet bytes stayed in the server's input and spoiled the NOOP; ABOR is answered last.
    QTest::newRow("transfer done, NOOP not understood, then ABOR answered")
        << QByteArray("226 complete\r\n") << QByteArray("500 command not understood\r\n225 no transfer\r\n");
}

void TestFtpData::abortSendsTelnetSequence() {
    QFETCH(QByteArray, abortReplies);
    QFETCH(QByteArray, afterNoop);
    ScriptedSession s;
    QVERIFY(s.loggedIn());
    s.rec.events.clear();
    // All 4096 announced bytes are sent, but before the abort there is neither a 226 nor a close
    // of the data connection, so the download is still open when it is stopped.
    scriptRetrieveStart(s.server, "big.bin", "150 opening (4096 bytes)");
    s.server.dataConnect();
    s.server.dataSend(QByteArray(4096, 'b'));
    s.server.expectAbort();
    s.server.reply(abortReplies);
    s.server.expect("NOOP");
    s.server.reply(afterNoop);
    // The client must send MKD after the replies to NOOP have been used up. If one of the abort's
    // replies were left over, it would be taken as MKD's answer and the story would differ.
    s.server.expect("MKD after");
    s.server.reply("257 created\r\n");
    s.ftp.SetRemoteFile("big.bin");
    s.ftp.SetLocalFile(QFile::encodeName(FDir.filePath("big.bin")));
    s.rec.onCompletion = [&](const QString& event) {
        if (event == "FileReceived failed")
            s.ftp.MakeDirectory("after");
    };
    s.ftp.RetrieveFile(false);
    // Waits until data has flowed, so that the abort meets a running transfer and not its
    // preparation.
    QTRY_VERIFY(s.ftp.BytesTransferred() > 0);
    s.ftp.AbortTransfer();
    s.ftp.AbortTransfer(); // a second abort while the first runs does nothing
    QTRY_VERIFY(s.rec.has("DirectoryCreated ok"));
    QCOMPARE(s.server.failure(), QString());
    // An abort the user asked for is no error: the download ends as failed without an "error"
    // event in between.
    QCOMPARE(s.rec.story(), (QStringList{"info ftpiTransferSize 4096", "ready", "FileReceived failed",
                                         "ready", "DirectoryCreated ok"}
                                 .join(" | ")));
    QVERIFY(s.ftp.Connected());
}

// A server that answers the abort but never the NOOP cannot hold the session: the reply time-out ends
// it, and the download's completion reports the failure.
void TestFtpData::abortUnansweredEndsByTimeOut() {
    ScriptedSession s;
    QVERIFY(s.loggedIn());
    s.rec.events.clear();
    // One second keeps the test short; it must be set before the abort, whose missing answer it
    // limits.
    s.ftp.SetTimeOutReply(1);
    scriptRetrieveStart(s.server, "big.bin", "150 opening (4096 bytes)");
    s.server.dataConnect();
    s.server.dataSend(QByteArray(1000, 'b'));
    s.server.expectAbort();
    s.server.reply("426 aborted\r\n451 transfer aborted\r\n");
    // The script has no reply after this, so the client is left waiting for the end marker.
    s.server.expect("NOOP");
    s.ftp.SetRemoteFile("big.bin");
    s.ftp.SetLocalFile(QFile::encodeName(FDir.filePath("big.bin")));
    s.ftp.RetrieveFile(false);
    QTRY_VERIFY(s.ftp.BytesTransferred() > 0);
    QElapsedTimer waited;
    waited.start();
    s.ftp.AbortTransfer();
    QTRY_VERIFY_WITH_TIMEOUT(s.rec.has("quit"), 5000);
    // Shows that the session ended through the time-out and not at once; 900 ms instead of 1000
    // leaves room for timer inaccuracy.
    QVERIFY(waited.elapsed() >= 900);
    // The pending download still gets its completion, and it comes before "quit", so an owner
    // hears of the failed file while the session is being wound up.
    QCOMPARE(s.rec.story(), (QStringList{"info ftpiTransferSize 4096", "error ftpeReplyTimeout", "ready",
                                         "FileReceived failed", "quit"}
                                 .join(" | ")));
    QVERIFY(!s.ftp.Connected());
}

// An idle session still sends the abort and gets its ready notice; ABOR's one reply is taken.
void TestFtpData::abortWhileIdle() {
    ScriptedSession s;
    QVERIFY(s.loggedIn());
    s.rec.events.clear();
    s.server.expectAbort();
    s.server.reply("225 no transfer to abort\r\n");
    s.server.expect("NOOP");
    s.server.reply("200 noop\r\n");
    s.server.expect("MKD next");
    s.server.reply("257 created\r\n");
    s.ftp.AbortTransfer();
    // With no transfer running there is no completion to report, so "ready" stands alone. Waiting
    // for it also makes sure that the NOOP exchange is over before MKD is sent.
    QTRY_COMPARE(s.rec.story(), QString("ready"));
    s.ftp.MakeDirectory("next");
    QTRY_COMPARE(s.rec.story(), QString("ready | ready | DirectoryCreated ok"));
    QCOMPARE(s.server.failure(), QString());
}

// Stopped while the 200s of TYPE and PORT (sent together) are still owed: neither is taken for NOOP's,
// and no RETR follows.
void TestFtpData::abortDuringSetUp() {
    ScriptedSession s;
    QVERIFY(s.loggedIn());
    s.rec.events.clear();
    // TYPE goes out with PORT, and both wait for their replies when the abort comes.
    s.server.expect("TYPE I");
    s.server.expectPrefix("PORT ");
    s.server.expectAbort();
    s.server.reply("200 type set\r\n200 port ok\r\n225 no transfer\r\n");
    s.server.expect("NOOP");
    s.server.reply("200 noop\r\n");
    s.server.expect("MKD next");
    s.server.reply("257 created\r\n");
    s.ftp.SetRemoteFile("f.bin");
    s.ftp.SetLocalFile(QFile::encodeName(FDir.filePath("setup.bin")));
    s.ftp.RetrieveFile(false);
    QTRY_VERIFY(s.server.commands().contains("TYPE I"));
    s.ftp.AbortTransfer();
    QTRY_COMPARE(s.rec.story(), QString("ready | FileReceived failed"));
    s.ftp.MakeDirectory("next");
    QTRY_COMPARE(s.rec.story(), QString("ready | FileReceived failed | ready | DirectoryCreated ok"));
    QCOMPARE(s.server.failure(), QString());
    QVERIFY(!s.server.commands().join().contains("RETR"));
}

// A connection to the data listener from another address than the server's is closed unread.
void TestFtpData::foreignDataPeerIsRefused() {
    ScriptedSession s;
    QVERIFY(s.loggedIn());
    s.play({"C:PWD", "S:257 \"/\"", "C:TYPE A", "S:200 type set"});
    s.server.expectPrefix("PORT 127,0,0,1,");
    s.play({"S:200 port ok", "C:LIST", "S:150 here it comes"});
    s.server.wait(300); // the foreign peer connects meanwhile
    s.server.dataConnect();
    s.server.dataSend("-rw-r--r-- 1 o g 1 Jan 1 2000 genuine\r\n");
    s.server.dataClose();
    s.play({"S:226 done"});
    s.ftp.GetListing();
    // Once LIST is in, the server replies 150 and pauses for 300 ms; the client's listener is open
    // and the genuine connection has not been made yet.
    QTRY_VERIFY(s.server.commands().contains("LIST"));
    const QByteArray portLine = PortCommand(s.rec.commands());

    const PosixSocket foreign = PosixSocket::connectTo("127.0.0.1", PortOfPortCommand(portLine), "127.0.0.2");
    QVERIFY2(foreign.isValid(), qPrintable(socketErrorText(errno)));
    // A non-blocking connect reports its end by becoming writable, whether it worked or not;
    // pendingError() tells which. It succeeds even though the client will refuse the peer, since
    // the system completes the TCP handshake before the program accepts.
    QVERIFY(foreign.waitWritable(2000));
    QCOMPARE(foreign.pendingError(), 0);
    // A well-formed listing line: had the engine read this connection, "injected" would show up in
    // FileList.
    const QByteArray evil = "-rw-r--r-- 1 o g 1 Jan 1 2000 injected\r\n";
    QCOMPARE(foreign.send(evil), evil.size());

    QTRY_VERIFY(s.rec.has("ListingDone ok"));
    QCOMPARE(s.ftp.FileList(), QList<QByteArray>{"genuine"});
    // Closed by the client, unread: end of file or a reset, never a wait. The wait runs no event loop,
    // so the close must have happened by now.
    QVERIFY(foreign.waitReadable(2000));
    char byte;
    // Closing a socket that still holds unread data makes Linux send a reset, so ECONNRESET is as
    // good a sign of the refusal as end of file.
    const qsizetype got = foreign.receive(&byte, 1);
    QVERIFY(got == 0 || (got < 0 && errno == ECONNRESET));
}

// Counts this process's open descriptors through Linux's /proc. A descriptor opened by the listing
// itself would be in both counts and cancel out.
static int OpenDescriptors() {
    return static_cast<int>(QDir("/proc/self/fd").entryList(QDir::Files).size());
}

void TestFtpData::fatalErrorClosesLocalFile() {
    ScriptedSession s;
    QVERIFY(s.loggedIn());
    s.rec.events.clear();
    // The 421 answers TYPE, before any data connection exists, so the session dies with the local
    // file already opened and nothing received.
    s.play({"C:TYPE I", "S:421 service closing"});
    s.ftp.SetRemoteFile("f.bin");
    s.ftp.SetLocalFile(QFile::encodeName(FDir.filePath("fatal.bin")));
    // Taken while logged in, so it includes the control socket. After the failure one fewer is
    // expected; a local file left open would bring the count back to this number.
    const int before = OpenDescriptors();
    s.ftp.RetrieveFile(false);
    QTRY_COMPARE(s.rec.story(), QString("error ftpeUnexpectedReply | quit"));
    QCOMPARE(OpenDescriptors(), before - 1); // the control socket went too, and nothing else stays open
    // The download never started, so the file it created is gone again.
    QVERIFY(!QFileInfo::exists(FDir.filePath("fatal.bin")));
}

// Runs the tests under a QCoreApplication: they need an event loop but no display.
QTEST_GUILESS_MAIN(TestFtpData)
#include "tst_ftpdata.moc"
