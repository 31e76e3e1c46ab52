// The engine's control channel and session state machine against a scripted server: the login orders,
// server-type detection, reply assembly, the refusal rule, completion events, replies kept in step
// with their commands when a Stop lands anywhere, the fall-back from a refused MLSD, and the session's
// failure paths.
#include "ScriptedSession.h"
#include "support/PosixSocket.h"
#include "support/ScratchFiles.h"
#include "support/WaitUntil.h"

#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <functional>
#include <vector>

using Script = QStringList;
// What a row asks of the engine.
using Operation = std::function<void(TStarFtp&)>;
// What the server does before the Stop lands, and when the test stops.
using ScriptPart = std::function<void(ScriptedSession&)>;
using StopWhen = std::function<bool(ScriptedSession&)>;
// addColumn and QFETCH identify a column's type by its metatype, so the types used in the data
// tables are declared here, at global scope as the macro requires. The three std::function aliases
// have different signatures and so are three different types. An alias with a signature already in
// the list would be the same type again, and declaring it a second time would not compile.
Q_DECLARE_METATYPE(TFTPServerType)
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(ScriptPart)
Q_DECLARE_METATYPE(StopWhen)

namespace {

// Arguments that would smuggle a command of their own onto the control connection.
const QByteArray InjectedCommand("x\r\nDELE important");
// The length is given because the constructor that takes a bare C string stops at the first zero
// byte: without the 3 the value would be just "x", and the row that uses it would test an ordinary
// name.
const QByteArray ZeroByte("x\0y", 3);

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot whose name ends in
// _data fills the table for the slot of the same name without that ending. Each test builds its
// own engine, with or without a scripted server, so no session state passes from one test or row
// to the next.
class TestFtpSession : public QObject {
    Q_OBJECT

private slots:
    void loginOrders_data();
    void loginOrders();
    void serverTypeFromSyst_data();
    void serverTypeFromSyst();
    void hiddenNamesListed_data();
    void hiddenNamesListed();
    void replyAssembly_data();
    void replyAssembly();
    void featuresAfterLogin_data();
    void featuresAfterLogin();
    void initialDirectory();
    void passwordIsMasked();
    void needInfoFillsProperties();
    void hostQuitsAtQuestion_data();
    void hostQuitsAtQuestion();
    void questionOutlastsReplyTimeOut();
    void refusedWithoutConnection();
    void refusedWhileBusy();
    void completionHandlerStartsNextOperation();
    void simpleCommands_data();
    void simpleCommands();
    void quitEndsWithDisconnect();
    void refusedConnect();
    void connectTimeOut();
    void hostNameLookup_data();
    void hostNameLookup();
    void lineBreakInArgumentIsNeverSent_data();
    void lineBreakInArgumentIsNeverSent();
    void lineBreakInLoginValueRefusesLogin();
    void endlessLineEndsSession();
    void versionIsFixed();
    void stateTraceShowsEveryChange();
    void hostPostedErrorNotice();
    void stopKeepsRepliesInStep_data();
    void stopKeepsRepliesInStep();
    void mlsdRefusedFallsBackToList_data();
    void mlsdRefusedFallsBackToList();

private:
    // Holds the local files of stopKeepsRepliesInStep, up.bin to send and f.bin to receive. The
    // directory lives as long as the test object and is removed with it, so the rows of that test
    // share it, and up.bin is written again for each of them.
    QTemporaryDir FDir;
};

// In a script, "C:" marks a command the client must send, "S:" a reply the server gives, and
// "close" the server ending the connection. The story is the recorder's list of events in the
// order they were raised. Each row therefore fixes both sides of a login: what goes over the wire
// and what the host is told.
void TestFtpSession::loginOrders_data() {
    QTest::addColumn<Script>("script");
    QTest::addColumn<QStringList>("story");

    // A refusal at USER, PASS or ACCT ends the same way, so the three rows share this tail: the
    // client says QUIT by itself, waits for the 221, and the server closes. A login that is
    // refused raises ftpeAccessDenied and no LoggedIn event.
    const Script refusedTail{"C:QUIT", "S:221 bye", "close"};
    const QStringList refusedStory{"info ftpiConnected 127.0.0.1", "error ftpeAccessDenied",
                                   "info ftpiDisconnected Disconnected", "ready", "quit"};
    const QStringList loggedIn{"info ftpiConnected 127.0.0.1", "info ftpiLoggedIn Logged in", "ready",
                               "LoggedIn ok"};

    // A 230 at any step ends the questions: here it answers USER, so neither PASS nor ACCT
    // follows, although the test has set an account. The 502 to FEAT does not harm the login,
    // which still ends with "LoggedIn ok".
    QTest::newRow("USER only") << Script{"S:220 hi",   "C:USER joe", "S:230 ok", "C:SYST",
                                         "S:215 UNIX", "C:FEAT",     "S:502 no"}
                               << loggedIn;
    QTest::newRow("USER, PASS") << Script{"S:220 hi", "C:USER joe", "S:331 pw", "C:PASS secret", "S:230 ok",
                                          "C:SYST",   "S:215 UNIX", "C:FEAT",   "S:502 no"}
                                << loggedIn;
    QTest::newRow("USER, PASS, ACCT")
        << Script{"S:220 hi", "C:USER joe", "S:331 pw",   "C:PASS secret", "S:332 account", "C:ACCT dept-7",
                  "S:230 ok", "C:SYST",     "S:215 UNIX", "C:FEAT",        "S:502 no"}
        << loggedIn;
    QTest::newRow("USER refused") << Script{"S:220 hi", "C:USER joe", "S:530 no"} + refusedTail
                                  << refusedStory;
    QTest::newRow("PASS refused") << Script{"S:220 hi", "C:USER joe", "S:331 pw", "C:PASS secret",
                                            "S:530 no"} +
                                         refusedTail
                                  << refusedStory;
    // A 332 asks for an account, and the account has just been given. It counts as a refusal the
    // second time; sending ACCT again could go round without end against a server that keeps
    // answering 332.
    QTest::newRow("ACCT answered 3xx")
        << Script{"S:220 hi",      "C:USER joe",    "S:331 pw",   "C:PASS secret",
                  "S:332 account", "C:ACCT dept-7", "S:332 again"} +
               refusedTail
        << refusedStory;
    // With a greeting of 421 the client sends nothing at all, not even QUIT. The story differs
    // from a refused login accordingly: no ftpiDisconnected and no ready notice, just the error
    // and the quit notice.
    QTest::newRow("greeting not ready")
        << Script{"S:421 too busy"}
        << QStringList{"info ftpiConnected 127.0.0.1", "error ftpeServerNotReady", "quit"};
}

// The script is loaded before the login starts, so the server has its part ready when the client
// connects. The story is polled until it matches; then the script must have been played to its end
// before its failure text is read, because a mismatch in a later step would not be in it yet.
void TestFtpSession::loginOrders() {
    QFETCH(Script, script);
    QFETCH(QStringList, story);
    ScriptedSession s;
    s.ftp.SetUserAccount("dept-7");
    s.play(script);
    QVERIFY(s.login());
    QTRY_COMPARE(s.rec.story(), story.join(" | "));
    QTRY_VERIFY(s.server.done());
    QCOMPARE(s.server.failure(), QString());
    QTest::qWait(50); // nothing more may follow
    QCOMPARE(s.rec.story(), story.join(" | "));
    QVERIFY(!s.ftp.Busy());
}

// The rows fix how the text of the SYST reply is searched: letter case plays no part, and the more
// telling word wins over the more general one wherever it stands. "UNIX emulated on MVS" is
// therefore ftpstMVS, although UNIX comes first.
void TestFtpSession::serverTypeFromSyst_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<TFTPServerType>("type");
    QTest::newRow("UNIX") << QByteArray("215 UNIX Type: L8") << ftpstUNIX;
    QTest::newRow("lower case") << QByteArray("215 unix type: l8") << ftpstUNIX;
    QTest::newRow("ULTRIX") << QByteArray("215 ULTRIX") << ftpstULTRIX;
    QTest::newRow("UNIX then MVS") << QByteArray("215 UNIX emulated on MVS") << ftpstMVS;
    QTest::newRow("CLIX") << QByteArray("215 CLIX") << ftpstClix;
    QTest::newRow("QVT") << QByteArray("215 QVT/Net") << ftpstQVT;
    QTest::newRow("NCSA") << QByteArray("215 NCSA Telnet") << ftpstNCSA;
    QTest::newRow("CHAMELEON") << QByteArray("215 Chameleon") << ftpstChameleon;
    // The VM words overlap, so their order of precedence matters. "VMS V7.3" contains VM as well,
    // yet must give ftpstVmsUcx; with MultiNet in the text it becomes ftpstVmsMultinet. "VM/CMS"
    // stays ftpstVM, while "VM/VPS" has a type of its own.
    QTest::newRow("VMS MULTINET") << QByteArray("215 VMS MultiNet V4.4") << ftpstVmsMultinet;
    QTest::newRow("VMS") << QByteArray("215 VMS V7.3") << ftpstVmsUcx;
    QTest::newRow("VM") << QByteArray("215 VM/CMS Level 24") << ftpstVM;
    QTest::newRow("VM VPS") << QByteArray("215 VM/VPS") << ftpstVMVPS;
    QTest::newRow("no word") << QByteArray("215 Windows_NT") << ftpstDefault;
    // This text contains UNIX too, so it is the code 500 that makes the type the default. The 421
    // of the next row shows that other codes do let the text count.
    QTest::newRow("500 ends as default") << QByteArray("500 UNIX? never heard of it") << ftpstDefault;
    QTest::newRow("421 is read like 215") << QByteArray("421 UNIX") << ftpstUNIX;
    // Only the text after the code counts, and only 99 characters of it.
    QTest::newRow("word past 99 characters")
        << QByteArray("215 " + QByteArray(99, 'x') + "UNIX") << ftpstDefault;
}

// Starting from ftpstUNIX gives the ftpstDefault rows their worth: a reply without a known word
// has to overwrite the old type, and an engine that merely left it alone would fail them.
void TestFtpSession::serverTypeFromSyst() {
    QFETCH(QByteArray, reply);
    QFETCH(TFTPServerType, type);
    ScriptedSession s;
    s.ftp.SetServerType(ftpstUNIX); // whatever it held before plays no part
    s.play({"S:220 hi", "C:USER joe", "S:230 ok", "C:SYST", "S:" + QString::fromLatin1(reply), "C:FEAT",
            "S:502 no"});
    s.login();
    QTRY_VERIFY(s.rec.has("LoggedIn ok"));
    QCOMPARE(s.ftp.ServerType(), type);
}

// LIST -a goes only to a server that said it is Unix; MLSD lists hidden names whatever is asked, and
// any other server cannot be asked for them.
void TestFtpSession::hiddenNamesListed_data() {
    QTest::addColumn<QString>("syst");
    QTest::addColumn<Script>("feat");
    QTest::addColumn<bool>("listHidden");
    QTest::addColumn<bool>("canListHidden");
    QTest::addColumn<QString>("command");
    QTest::newRow("Unix, asked") << "215 UNIX Type: L8" << Script{"S:502 no"} << true << true << "LIST -a";
    QTest::newRow("Unix, not asked") << "215 UNIX Type: L8" << Script{"S:502 no"} << false << true << "LIST";
    QTest::newRow("Windows, asked") << "215 Windows_NT" << Script{"S:502 no"} << true << false << "LIST";
    // The SYST reply is the one that gave plain LIST and "cannot list hidden names" in the row
    // above. The MLST line in the feature list alone turns both results round.
    QTest::newRow("MLSD, asked") << "215 Windows_NT"
                                 << Script{"S:211-Features", "S: MLST type*;size*;", "S:211 End"} << true
                                 << true << "MLSD";
}

// The wish for hidden names is set before the login, but what becomes of it depends on the SYST
// and FEAT replies. So the login has to complete before CanListHidden is read and before the
// listing is scripted with the exact command this row expects.
void TestFtpSession::hiddenNamesListed() {
    QFETCH(QString, syst);
    QFETCH(Script, feat);
    QFETCH(bool, listHidden);
    QFETCH(QString, command);
    ScriptedSession s;
    s.ftp.SetListHidden(listHidden);
    s.play(Script{"S:220 hi", "C:USER joe", "S:230 ok", "C:SYST", "S:" + syst, "C:FEAT"} + feat);
    s.login();
    QTRY_VERIFY(s.rec.has("LoggedIn ok"));
    // QTEST compares with the column of that name directly, which is why canListHidden is not
    // fetched above.
    QTEST(s.ftp.CanListHidden(), "canListHidden");
    scriptListing(s.server, {}, "/", command.toLatin1());
    s.ftp.GetListing();
    QTRY_VERIFY(s.rec.has("ListingDone ok"));
    QCOMPARE(s.server.failure(), QString());
}

// Each row: the bytes of the greeting as written in pieces, whether USER must follow.
void TestFtpSession::replyAssembly_data() {
    // nextCommand is the proof that the reply to USER was put together correctly: a 230 must lead
    // to SYST, a 331 to PASS. Had the greeting not been recognised, USER itself would not arrive.
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QByteArray>("afterUser");
    QTest::addColumn<QByteArray>("nextCommand");

    using Pieces = QList<QByteArray>;
    // The first read ends inside the reply code. "22" must stay in the buffer until the rest
    // arrives and makes it "220 ready"; acting on the read as it came would see a code that does
    // not exist.
    QTest::newRow("split after two characters")
        << Pieces{"22", "0 ready\r\n"} << QByteArray("230 in\r\n") << QByteArray("SYST");
    QTest::newRow("split inside CR LF")
        << Pieces{"220 ready\r", "\n"} << QByteArray("230 in\r\n") << QByteArray("SYST");
    // "220-" opens a multi-line reply and "220 " with a space closes it. In between, a line
    // without a code and a further "220-" line must not end it, so USER may go out after "220
    // Ready" and no earlier.
    QTest::newRow("multi-line greeting")
        << Pieces{"220-Welcome\r\nsome text\r\n", "220-more\r\n220 Ready\r\n"} << QByteArray("230 in\r\n")
        << QByteArray("SYST");
    QTest::newRow("bare LF ends a line")
        << Pieces{"220 ready\n"} << QByteArray("230 in\n") << QByteArray("SYST");
    // Only the last line of the multi-line 230 is acted on: 231 inside it is skipped.
    QTest::newRow("other code inside multi-line")
        << Pieces{"220 ready\r\n"} << QByteArray("230-Hello\r\n231 x\r\n230 OK\r\n") << QByteArray("SYST");
    // A zero byte is a byte of its line: the rest of the read still counts, so the greeting ends.
    QTest::newRow("zero byte keeps the rest of its read")
        << Pieces{QByteArray("220-wel\0come\r\n220 ready\r\n", 25)} << QByteArray("230 in\r\n")
        << QByteArray("SYST");
    // A CR LF later in the buffer wins over an earlier bare LF: "220-x\n220 y" is one line, which opens
    // a multi-line reply; the greeting only counts at the following "220 z".
    QTest::newRow("CR LF preferred to bare LF")
        << Pieces{"220-x\n220 y\r\n", "220 z\r\n"} << QByteArray("230 in\r\n") << QByteArray("SYST");
    // One read brings three whole lines and the start of a fourth. The whole lines are consumed
    // and "220 d" must be kept, so that the next read completes it to "220 done", the line that
    // ends the greeting. The 331 then leads to PASS instead of SYST.
    QTest::newRow("three lines and half a fourth") << Pieces{"220-a\r\n220-b\r\n220-c\r\n220 d", "one\r\n"}
                                                   << QByteArray("331 pw\r\n") << QByteArray("PASS secret");
}

// The script is built from expect and reply instead of "S:" lines because the line ends are what
// is tested: the bytes passed here carry their own CR LF, bare LF or split.
void TestFtpSession::replyAssembly() {
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QByteArray, afterUser);
    QFETCH(QByteArray, nextCommand);
    ScriptedSession s;
    s.server.replySplit(pieces);
    s.server.expect("USER joe");
    s.server.reply(afterUser);
    s.server.expect(nextCommand);
    s.login();
    QTRY_VERIFY(s.server.done());
    QCOMPARE(s.server.failure(), QString());
    // The server does not answer nextCommand, so a client in step has nothing more to send. If a
    // line inside a multi-line reply were taken for a reply of its own, a further command would go
    // out, and this wait gives it time to reach the list.
    QTest::qWait(50);
    QCOMPARE(s.server.commands(), (QList<QByteArray>{"USER joe", nextCommand}));
    // Every burst of received text ends with an empty read.
    QVERIFY(s.rec.emptyReceives >= 1);
    // The log gets every byte as it came.
    QCOMPARE(s.rec.received, pieces.join() + afterUser);
}

// FEAT follows SYST; what it announces is kept as it stands, and UTF8 asks the server for UTF-8 names.
void TestFtpSession::featuresAfterLogin_data() {
    // featReply is given as raw bytes with its line ends, since the indentation and the division
    // into lines are part of the test. The features column is the list expected from it, in the
    // server's order.
    QTest::addColumn<QByteArray>("featReply");
    QTest::addColumn<QList<QByteArray>>("features");
    QTest::addColumn<bool>("utf8");
    using Features = QList<QByteArray>;
    QTest::newRow("refused") << QByteArray("500 FEAT not understood\r\n") << Features{} << false;
    // A feature is a line between the first and the last line of the reply. A 211 on a single line
    // has none, so its text "no features" must not turn up as a feature.
    QTest::newRow("none announced") << QByteArray("211 no features\r\n") << Features{} << false;
    QTest::newRow("announced")
        << QByteArray("211-Features:\r\n MDTM\r\n SIZE\r\n MLST type*;size*;modify*;\r\n UTF8\r\n211 End\r\n")
        << Features{"MDTM", "SIZE", "MLST type*;size*;modify*;", "UTF8"} << true;
    // The space in front of a feature line is optional: " UTF8" in the row above and "utf8" here
    // both count. The spelling is kept as sent, and lower case is still enough to make the client
    // send OPTS UTF8 ON.
    QTest::newRow("not indented, lower case")
        << QByteArray("211-Extensions\r\nutf8\r\nREST STREAM\r\n211 end\r\n")
        << Features{"utf8", "REST STREAM"} << true;
}

void TestFtpSession::featuresAfterLogin() {
    QFETCH(QByteArray, featReply);
    QFETCH(QList<QByteArray>, features);
    QFETCH(bool, utf8);
    ScriptedSession s;
    s.play({"S:220 hi", "C:USER joe", "S:230 ok", "C:SYST", "S:215 UNIX", "C:FEAT"});
    s.server.reply(featReply);
    // OPTS is scripted for the rows that announce UTF8 alone. In the others the script ends at the
    // FEAT reply, and an OPTS sent all the same would show in the list of commands compared below.
    if (utf8)
        s.play({"C:OPTS UTF8 ON", "S:200 always in UTF8 mode"});
    s.login();
    QTRY_VERIFY(s.rec.has("LoggedIn ok"));
    QCOMPARE(s.ftp.Features(), features);
    // HasFeature compares the first word of a feature line without regard to case: "utf8" finds
    // "UTF8", and "REST" finds "REST STREAM". It has to be the whole word, so "MLS" does not match
    // "MLST type*;size*;modify*;".
    QCOMPARE(s.ftp.HasFeature("utf8"), utf8);
    QCOMPARE(s.ftp.HasFeature("REST"), features.contains("REST STREAM"));
    QVERIFY(!s.ftp.HasFeature("MLS"));
    QTest::qWait(50);
    QList<QByteArray> commands{"USER joe", "SYST", "FEAT"};
    if (utf8)
        commands.append("OPTS UTF8 ON");
    QCOMPARE(s.server.commands(), commands);
    QCOMPARE(s.server.failure(), QString());
}

// The change to the initial directory is the last step of the login, after FEAT, and so comes
// before the LoggedIn event. A host that acts on LoggedIn can count on the attempt having been
// made, though not on its success.
void TestFtpSession::initialDirectory() {
    ScriptedSession s;
    s.ftp.SetInitialDirectory("/pub");
    s.play({"S:220 hi", "C:USER joe", "S:230 ok", "C:SYST", "S:215 UNIX", "C:FEAT", "S:502 no", "C:CWD /pub",
            "S:550 no such"});
    s.login();
    // A refused initial directory is reported, and the login still completes.
    QTRY_COMPARE(s.rec.events, (QStringList{"info ftpiConnected 127.0.0.1", "info ftpiCommandFailed",
                                            "info ftpiLoggedIn Logged in", "ready", "LoggedIn ok"}));
}

// The script and the recorder see different things here. The server must receive the real "PASS
// secret" or the script fails, while the text reported to the host for its log must carry the
// mask.
void TestFtpSession::passwordIsMasked() {
    ScriptedSession s;
    s.ftp.SetUserAccount("dept-7");
    s.play({"S:220 hi", "C:USER joe", "S:331 pw", "C:PASS secret", "S:332 acct", "C:ACCT dept-7", "S:230 ok",
            "C:SYST", "S:215 UNIX", "C:FEAT", "S:502 no"});
    s.login();
    QTRY_VERIFY(s.rec.has("LoggedIn ok"));
    // The mask is eight asterisks for a password of six letters, so the log does not give away the
    // length either.
    QCOMPARE(s.rec.sent, (QList<QByteArray>{"USER joe\r\n", "PASS ********\r\n", "ACCT dept-7\r\n",
                                            "SYST\r\n", "FEAT\r\n"}));
    QVERIFY(!s.rec.sent.join().contains("secret"));
}

void TestFtpSession::needInfoFillsProperties() {
    ScriptedSession s;
    s.rec.answer = [&](TFtpInfoNeeded need, QByteArray& value) {
        // The array is indexed by the question itself, so its order must follow TFtpInfoNeeded:
        // host, user, password, account. Another order would hand the engine the wrong value, for
        // example the user name as the host.
        const char* answers[] = {"127.0.0.1", "ann", "pw-from-host", "acct-from-host"};
        value = answers[need];
    };
    s.play({"S:220 hi", "C:USER ann", "S:331 pw", "C:PASS pw-from-host", "S:332 acct",
            "C:ACCT acct-from-host", "S:230 ok", "C:SYST", "S:215 UNIX", "C:FEAT", "S:502 no"});
    // The server is started and the port set by hand because s.login() brings a user name and a
    // password of its own, as the "USER joe" and "PASS secret" of other tests show. With those
    // filled in the engine would have no reason to ask.
    s.server.start();
    s.ftp.SetFtpPort(s.server.port());
    QVERIFY(s.ftp.Login());
    QTRY_VERIFY(s.rec.has("LoggedIn ok"));
    // The host is asked for before there is a connection, so that question must be the very first
    // event. The other three are asked when the login reaches them and are counted below wherever
    // they stand.
    QCOMPARE(s.rec.events.mid(0, 2), (QStringList{"need ftpniHost", "info ftpiConnected 127.0.0.1"}));
    QCOMPARE(s.rec.count("need ftpniUser") + s.rec.count("need ftpniPassword") +
                 s.rec.count("need ftpniAccount"),
             3);
    // What the host stored stays in the properties.
    QCOMPARE(s.ftp.FtpServer(), QByteArray("127.0.0.1"));
    QCOMPARE(s.ftp.UserName(), QByteArray("ann"));
    QCOMPARE(s.ftp.UserPassword(), QByteArray("pw-from-host"));
    QCOMPARE(s.ftp.UserAccount(), QByteArray("acct-from-host"));
}

// There is no row for the host question, because it comes before the connection and there would be
// no session to send QUIT on. Each script goes as far as the reply that raises the question and
// then expects QUIT in the place of the command that the answer would have filled.
void TestFtpSession::hostQuitsAtQuestion_data() {
    QTest::addColumn<int>("question");
    QTest::addColumn<Script>("script");
    QTest::newRow("user") << int(ftpniUser) << Script{"S:220 hi", "C:QUIT", "S:221 bye", "close"};
    QTest::newRow("password") << int(ftpniPassword)
                              << Script{"S:220 hi", "C:USER ann", "S:331 pw", "C:QUIT", "S:221 bye", "close"};
    QTest::newRow("account") << int(ftpniAccount)
                             << Script{"S:220 hi",   "C:USER ann", "S:331 pw",  "C:PASS pw",
                                       "S:332 acct", "C:QUIT",     "S:221 bye", "close"};
}

// A host that calls Quit from its question (the user cancelled it) gets QUIT and nothing after it:
// not the empty answer, not the next command of the login.
void TestFtpSession::hostQuitsAtQuestion() {
    QFETCH(int, question);
    QFETCH(Script, script);
    ScriptedSession s;
    // Quit is called here from inside the engine's own question, with the login code still waiting
    // for this callback to return. When it does, value has not been filled in and the session is
    // already closing; the engine has to notice that before it uses the answer.
    s.rec.answer = [&](TFtpInfoNeeded need, QByteArray& value) {
        if (need == question)
            s.ftp.Quit();
        else
            value = need == ftpniUser ? "ann" : "pw";
    };
    s.play(script);
    s.server.start();
    s.ftp.SetFtpServer("127.0.0.1");
    s.ftp.SetFtpPort(s.server.port());
    s.ftp.Login();
    QVERIFY(WaitUntil([&] { return s.rec.has("quit") && s.server.done(); }, 5000));
    QCOMPARE(s.server.failure(), QString());
    // QUIT has to be the last command in the log, which rules out a late USER, PASS or ACCT.
    // Leaving on the user's wish is neither a completed login nor a refused one, so neither event
    // may appear.
    QCOMPARE(s.rec.commands().constLast(), QByteArray("QUIT"));
    QCOMPARE(s.rec.count("LoggedIn ok") + s.rec.count("error ftpeAccessDenied"), 0);
}

// The user may take longer over a question than the server may over a reply: the time-out waits for
// the answer, and starts again with the command that follows it.
void TestFtpSession::questionOutlastsReplyTimeOut() {
    ScriptedSession s;
    // The time-out is set well below the wait in the answer further down, and the answer uses
    // qWait because it keeps the event loop running. The engine's timer thus gets its chance to
    // fire during the question; a plain sleep would block it and prove less.
    s.ftp.SetTimeOutReply(1);
    s.rec.answer = [&](TFtpInfoNeeded, QByteArray& value) {
        QTest::qWait(1500);
        value = "pw";
    };
    s.play({"S:220 hi", "C:USER joe", "S:331 pw", "C:PASS pw", "S:230 ok", "C:SYST", "S:215 UNIX", "C:FEAT",
            "S:502 no"});
    s.server.start();
    s.ftp.SetFtpServer("127.0.0.1");
    s.ftp.SetFtpPort(s.server.port());
    s.ftp.SetUserName("joe");
    s.ftp.Login();
    // "quit" is part of the condition so that a session that timed out ends the wait at once. The
    // check that follows then fails with the whole story as its message.
    QVERIFY(WaitUntil([&] { return s.rec.has("LoggedIn ok") || s.rec.has("quit"); }, 5000));
    QVERIFY2(s.rec.has("LoggedIn ok"), qPrintable(s.rec.story()));
}

// No connection exists, so each operation has to be turned down on the spot: the nine reports are
// compared before the event loop has run. StoreFile comes last because of its ready notice, which
// arrives later from the loop as the tenth event.
void TestFtpSession::refusedWithoutConnection() {
    TStarFtp ftp;
    FtpRecorder rec(ftp);
    QVERIFY(!ftp.Login()); // no server and nobody to ask
    QCOMPARE(rec.story(), QString("need ftpniHost | error ftpeNoServer"));
    rec.events.clear();
    // The transfers get both file names so that the missing connection is what they are refused
    // for. The local name also shows its purpose: no transfer starts, so nothing should be written
    // there.
    ftp.SetRemoteFile("r");
    ftp.SetLocalFile("/tmp/never-written");
    ftp.GetListing();
    ftp.ChangeDirectory("d");
    ftp.MakeDirectory("d");
    ftp.RemoveDirectory("d");
    ftp.DeleteFile("f");
    ftp.RenameFile("a", "b");
    ftp.RetrieveFile(false);
    ftp.Quit();
    ftp.StoreFile(false);
    QCOMPARE(rec.story(), QStringList(9, "info ftpiDisconnected").join(" | "));
    QVERIFY(!ftp.Busy());
    // Only StoreFile posts a ready notice, and it comes from the loop.
    QTRY_COMPARE(rec.events.size(), 10);
    QCOMPARE(rec.events.last(), QString("ready"));
    QVERIFY(rec.sent.isEmpty());
}

// MakeDirectory makes the engine busy as soon as it returns, and its reply cannot be handled
// before the loop runs. Both calls made in between are refused with ftpiBusy, even Login, and they
// are not queued: MKD stays the last command sent, and its own completion is undisturbed.
void TestFtpSession::refusedWhileBusy() {
    ScriptedSession s;
    QVERIFY(s.loggedIn());
    s.rec.events.clear();
    s.play({"C:MKD one", "S:257 created"});
    s.ftp.MakeDirectory("one");
    QVERIFY(s.ftp.Busy());
    s.ftp.RemoveDirectory("two");
    s.ftp.Login();
    QTRY_VERIFY(s.rec.has("DirectoryCreated ok"));
    QCOMPARE(s.rec.story(),
             (QStringList{"info ftpiBusy", "info ftpiBusy", "ready", "DirectoryCreated ok"}.join(" | ")));
    QCOMPARE(s.rec.commands().last(), QByteArray("MKD one"));
}

// The handler calls ChangeDirectory from inside the LoggedIn event. That works because the engine
// has finished with the login before it raises the event; were it still busy, the call would give
// ftpiBusy and no CWD. The "ready" in front of each completion shows the same order.
void TestFtpSession::completionHandlerStartsNextOperation() {
    ScriptedSession s;
    s.rec.onCompletion = [&](const QString& event) {
        if (event == "LoggedIn ok")
            s.ftp.ChangeDirectory("docs");
    };
    s.play({"S:220 hi", "C:USER joe", "S:230 ok", "C:SYST", "S:215 UNIX", "C:FEAT", "S:502 no", "C:CWD docs",
            "S:250 ok"});
    s.login();
    QTRY_VERIFY(s.rec.has("DirectoryChanged ok"));
    QCOMPARE(s.rec.events.mid(2), (QStringList{"ready", "LoggedIn ok", "ready", "DirectoryChanged ok"}));
    // A directory change that succeeds is also remembered as the initial directory, so the
    // property holds "docs" although nobody set it.
    QCOMPARE(s.ftp.InitialDirectory(), QByteArray("docs"));
}

// The stories share one pattern. A command that succeeds gives ready and then its completion event
// with "ok". One that is refused reports ftpiCommandFailed first, then ready, then the same
// completion with "failed", so a host gets its completion event either way.
void TestFtpSession::simpleCommands_data() {
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QStringList>("story");
    const Operation cwd = [](TStarFtp& ftp) {
        ftp.ChangeDirectory("docs");
    };
    const Operation rename = [](TStarFtp& ftp) {
        ftp.RenameFile("a.txt", "b.txt");
    };
    const QString failed = "info ftpiCommandFailed";
    QTest::newRow("CWD") << cwd << Script{"C:CWD docs", "S:250 ok"}
                         << QStringList{"ready", "DirectoryChanged ok"};
    QTest::newRow("CWD refused") << cwd << Script{"C:CWD docs", "S:550 no"}
                                 << QStringList{failed, "ready", "DirectoryChanged failed"};
    // Lambdas written in a row are wrapped in Operation because a cell must have exactly the type
    // of its column, and a lambda has a type of its own.
    QTest::newRow("MKD") << Operation([](TStarFtp& ftp) { ftp.MakeDirectory("new"); })
                         << Script{"C:MKD new", "S:257 \"new\" created"}
                         << QStringList{"ready", "DirectoryCreated ok"};
    QTest::newRow("RMD refused") << Operation([](TStarFtp& ftp) { ftp.RemoveDirectory("old"); })
                                 << Script{"C:RMD old", "S:550 not empty"}
                                 << QStringList{failed, "ready", "DirectoryDeleted failed"};
    QTest::newRow("DELE") << Operation([](TStarFtp& ftp) { ftp.DeleteFile("f.txt"); })
                          << Script{"C:DELE f.txt", "S:250 deleted"}
                          << QStringList{"ready", "FileDeleted ok"};
    QTest::newRow("RNFR, RNTO") << rename << Script{"C:RNFR a.txt", "S:350 go on", "C:RNTO b.txt", "S:250 ok"}
                                << QStringList{"ready", "FileRenamed ok"};
    // A rename is one operation made of two commands. If RNFR is refused there is nothing to
    // rename, so RNTO must not follow; in both refused rows the host sees a single failed
    // FileRenamed.
    QTest::newRow("RNFR refused sends no RNTO")
        << rename << Script{"C:RNFR a.txt", "S:550 no"} << QStringList{failed, "ready", "FileRenamed failed"};
    QTest::newRow("RNTO refused") << rename
                                  << Script{"C:RNFR a.txt", "S:350 go on", "C:RNTO b.txt", "S:553 no"}
                                  << QStringList{failed, "ready", "FileRenamed failed"};
    QTest::newRow("command line") << Operation([](TStarFtp& ftp) {
        ftp.SendCommandLine("SITE CHMOD 640 a b");
    }) << Script{"C:SITE CHMOD 640 a b", "S:200 SITE CHMOD command ok."}
                                  << QStringList{"ready", "CommandDone ok"};
    QTest::newRow("command line refused")
        << Operation([](TStarFtp& ftp) { ftp.SendCommandLine("SITE CHMOD 640 a"); })
        << Script{"C:SITE CHMOD 640 a", "S:550 Permission denied."}
        << QStringList{failed, "ready", "CommandDone failed"};
    // No command is waiting for this 200. It must be dropped without an event and must not leave
    // the engine busy, or the reply to a later command could be taken for the wrong one.
    QTest::newRow("unsolicited reply while idle")
        << Operation([](TStarFtp&) {}) << Script{"S:200 spontaneous"} << QStringList{};
}

void TestFtpSession::simpleCommands() {
    QFETCH(Operation, operation);
    QFETCH(Script, script);
    QFETCH(QStringList, story);
    ScriptedSession s;
    QVERIFY(s.loggedIn());
    s.rec.events.clear();
    s.play(script);
    operation(s.ftp);
    QTRY_VERIFY(s.server.done());
    QTRY_COMPARE(s.rec.story(), story.join(" | "));
    // This wait matters most for the unsolicited reply: its story is empty from the start, so the
    // comparison above can succeed before the client has read the 200. Here a wrong event gets
    // time to appear.
    QTest::qWait(30);
    QCOMPARE(s.rec.story(), story.join(" | "));
    QCOMPARE(s.server.failure(), QString());
    QVERIFY(!s.ftp.Busy());
}

// The events come in the order a host needs to tear down: the connection is reported gone, the
// engine is ready again, and the quit notice comes last. By then both Connected and Busy must be
// false.
void TestFtpSession::quitEndsWithDisconnect() {
    ScriptedSession s;
    QVERIFY(s.loggedIn());
    s.rec.events.clear();
    s.play({"C:QUIT", "S:221 bye", "close"});
    s.ftp.Quit();
    QTRY_COMPARE(s.rec.story(),
                 (QStringList{"info ftpiDisconnected Disconnected", "ready", "quit"}.join(" | ")));
    QVERIFY(!s.ftp.Connected());
    QVERIFY(!s.ftp.Busy());
}

void TestFtpSession::refusedConnect() {
    TStarFtp ftp;
    FtpRecorder rec(ftp);
    ftp.SetFtpServer("127.0.0.1");
    ftp.SetFtpPort(PosixSocket::unusedLoopbackPort());
    // For a dotted address Login returns true once the connect has been started. The refusal is
    // found out later and arrives through the error event, not through the return value.
    QVERIFY(ftp.Login());
    // One report; FatalError and CancelAll each post a quit notice.
    QTRY_COMPARE(rec.story(), (QStringList{"error ftpeConnectionRefused", "quit"}.join(" | ")));
    QVERIFY(!ftp.Connected());
}

void TestFtpSession::connectTimeOut() {
    // A listener that never accepts, with its backlog full, leaves the next connect pending.
    const PosixSocket listener = PosixSocket::listenLoopback(0);
    QVERIFY2(listener.isValid(), qPrintable(socketErrorText(errno)));
    // The vector keeps these connections open for the rest of the test. Closed at the end of each
    // turn of the loop, they might no longer take up the backlog, and the engine's connect could
    // go through instead of hanging.
    std::vector<PosixSocket> fillers;
    for (int i = 0; i < 4; ++i)
        fillers.push_back(PosixSocket::connectTo("127.0.0.1", listener.localPort()));
    QTest::qWait(50);
    TStarFtp ftp;
    FtpRecorder rec(ftp);
    ftp.SetFtpServer("127.0.0.1");
    ftp.SetFtpPort(listener.localPort());
    ftp.SetTimeOutConnect(1);
    QVERIFY(ftp.Login());
    QTRY_COMPARE_WITH_TIMEOUT(rec.story(), (QStringList{"error ftpeTimeout", "quit"}.join(" | ")), 4000);
}

// Names under .invalid are reserved and do not exist in the public name system, so the failing
// rows do not depend on who owns a domain. The failure is reported after ftpiResolving and ends
// the session with a quit notice, without a connect.
void TestFtpSession::hostNameLookup_data() {
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QStringList>("story");
    QTest::newRow("localhost") << QByteArray("localhost")
                               << QStringList{"info ftpiResolving localhost", "info ftpiResolved 127.0.0.1",
                                              "info ftpiConnected 127.0.0.1"};
    // Only a valid dotted address is taken as one: a name that starts with a digit is looked up.
    QTest::newRow("name starting with a digit")
        << QByteArray("4no-such-host.invalid")
        << QStringList{"info ftpiResolving 4no-such-host.invalid", "error ftpeAddressResolution", "quit"};
    QTest::newRow("unknown name") << QByteArray("no-such-host.invalid")
                                  << QStringList{"info ftpiResolving no-such-host.invalid",
                                                 "error ftpeAddressResolution", "quit"};
}

void TestFtpSession::hostNameLookup() {
    QFETCH(QByteArray, host);
    QFETCH(QStringList, story);
    ScriptedSession s;
    s.server.start();
    s.ftp.SetFtpServer(host);
    s.ftp.SetFtpPort(s.server.port());
    // A name makes Login return false even in the localhost row, which goes on to connect: the
    // lookup has just been started, and the rest happens from the loop. The server has no script
    // and sends no greeting, so that story stops at ftpiConnected. The long limit leaves room for
    // a slow resolver.
    QVERIFY(!s.ftp.Login());
    QTRY_COMPARE_WITH_TIMEOUT(s.rec.story(), story.join(" | "), 10000);
}

// Each operation puts a line break or a zero byte into its command; RETR and STOR take theirs from the
// remote file name that the test sets.
void TestFtpSession::lineBreakInArgumentIsNeverSent_data() {
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("completion");
    // The parameter type turns the lambdas below into an Operation, as the column requires, and
    // the name of the expected event into a QString.
    const auto row = [](const char* name, const char* completion, const Operation& operation) {
        QTest::newRow(name) << operation << QString(completion);
    };
    row("CWD", "DirectoryChanged failed", [](TStarFtp& ftp) { ftp.ChangeDirectory(InjectedCommand); });
    row("MKD", "DirectoryCreated failed", [](TStarFtp& ftp) { ftp.MakeDirectory("a\nb"); });
    row("RMD", "DirectoryDeleted failed", [](TStarFtp& ftp) { ftp.RemoveDirectory(ZeroByte); });
    row("DELE", "FileDeleted failed", [](TStarFtp& ftp) { ftp.DeleteFile(InjectedCommand); });
    row("RNFR", "FileRenamed failed", [](TStarFtp& ftp) { ftp.RenameFile(InjectedCommand, "b"); });
    // The first name is harmless here and the second is not. The test demands that nothing was
    // sent, so RenameFile has to look at both names before RNFR goes out; otherwise the server
    // would be left halfway through a rename.
    row("RNTO", "FileRenamed failed", [](TStarFtp& ftp) { ftp.RenameFile("a", InjectedCommand); });
    row("command line", "CommandDone failed", [](TStarFtp& ftp) { ftp.SendCommandLine("NOOP\r\nDELE x"); });
    // RETR and STOR are preceded by commands that do not contain the name, such as TYPE and PORT.
    // Those must not go out either, so the remote name is checked before the transfer is set up.
    row("RETR", "FileReceived failed", [](TStarFtp& ftp) { ftp.RetrieveFile(false); });
    row("STOR", "FileStored failed", [](TStarFtp& ftp) { ftp.StoreFile(false); });
}

void TestFtpSession::lineBreakInArgumentIsNeverSent() {
    QFETCH(Operation, operation);
    QFETCH(QString, completion);
    ScriptedSession s;
    QVERIFY(s.loggedIn());
    s.rec.events.clear();
    // The login has already filled the log of sent commands, so the test compares its length
    // before and after. An unchanged length shows that not even the part in front of the line
    // break was sent.
    const qsizetype sentBefore = s.rec.sent.size();
    s.ftp.SetLocalFile(QTest::currentTestFunction() + QByteArray(".local"));
    s.ftp.SetRemoteFile(InjectedCommand);
    operation(s.ftp);
    QTRY_COMPARE(s.rec.story(), (QStringList{"info ftpiCommandFailed", "ready", completion}.join(" | ")));
    QCOMPARE(s.rec.sent.size(), sentBefore);
    QVERIFY(s.ftp.Connected());
    QVERIFY(!s.ftp.Busy());
    // In the RETR row the refusal has to come before the local file is opened for writing.
    // Otherwise an empty file would be left behind for a transfer that never began.
    QVERIFY(!QFile::exists(QTest::currentTestFunction() + QString(".local")));
}

// A bad password is noticed when PASS would be built, after USER and its 331. The client then
// behaves as if the server had refused it: QUIT in place of PASS, ftpeAccessDenied and an orderly
// disconnect, the same story as for a 530.
void TestFtpSession::lineBreakInLoginValueRefusesLogin() {
    ScriptedSession s;
    s.ftp.SetUserPassword("pw\r\nDELE x");
    s.server.start();
    s.play({"S:220 hi", "C:USER joe", "S:331 pw", "C:QUIT", "S:221 bye", "close"});
    s.ftp.SetFtpServer("127.0.0.1");
    s.ftp.SetFtpPort(s.server.port());
    s.ftp.SetUserName("joe");
    s.ftp.Login();
    QTRY_COMPARE(s.rec.story(), (QStringList{"info ftpiConnected 127.0.0.1", "error ftpeAccessDenied",
                                             "info ftpiDisconnected Disconnected", "ready", "quit"}
                                     .join(" | ")));
    QCOMPARE(s.server.failure(), QString());
}

void TestFtpSession::endlessLineEndsSession() {
    ScriptedSession s;
    // These 71680 bytes contain no line end, so no reply can ever be completed from them. The
    // engine must stop collecting at some length below that and end the session with
    // ftpeUnexpectedReply, or the server could make its buffer grow without limit.
    s.server.reply(QByteArray(70 * 1024, 'x'));
    s.login();
    QTRY_COMPARE(
        s.rec.story(),
        (QStringList{"info ftpiConnected 127.0.0.1", "error ftpeUnexpectedReply", "quit"}.join(" | ")));
    QVERIFY(!s.ftp.Connected());
}

// The property has a setter, but a value written to it is ignored: the engine reports its own
// fixed version text.
void TestFtpSession::versionIsFixed() {
    TStarFtp ftp;
    ftp.SetVersion("9.9");
    QCOMPARE(ftp.Version(), QByteArray("TFtp 1.4.2"));
}

// A host may post the error message itself, with the error code as its first parameter. It takes
// the same way as an error found by the engine: queued for the window and raised as an event when
// the loop delivers it.
void TestFtpSession::hostPostedErrorNotice() {
    TStarFtp ftp;
    FtpRecorder rec(ftp);
    PostMessage(ftp.WindowHandle(), WM_FTPERROR, ftpeConnectionRefused, 0);
    QVERIFY(rec.events.isEmpty()); // never inside the post
    QTRY_COMPARE(rec.story(), QString("error ftpeConnectionRefused"));
}

namespace {
// Qt's message handler is a plain function pointer that cannot carry a reference to a test's local
// variable, so the collected lines are kept at file scope. The test clears them before it starts.
QStringList StateTrace;

// While installed, this handler replaces the usual output: lines of the state category are
// collected and all others are dropped. The view compares the category's text; comparing the two
// pointers would say nothing about equal names.
void RecordStateTrace(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (QByteArrayView(context.category) == "ftpquay.ftp.state")
        StateTrace.append(message);
}
} // namespace

// Off by default; asked for, every state change shows as "old -> new" in the code's own names.
void TestFtpSession::stateTraceShowsEveryChange() {
    StateTrace.clear();
    const QtMessageHandler previous = qInstallMessageHandler(RecordStateTrace);
    {
        ScriptedSession quiet;
        // This login goes through the same changes as the traced one below, with the handler
        // already installed. An empty list therefore means that the category is switched off
        // unless asked for.
        QVERIFY(quiet.loggedIn());
    }
    QCOMPARE(StateTrace, QStringList());
    // The rule takes effect for the process, not for one session, so it is taken back with an
    // empty rule set before the result is compared, and the handler that was there before is put
    // back with it.
    QLoggingCategory::setFilterRules("ftpquay.ftp.state.debug=true");
    {
        ScriptedSession traced;
        QVERIFY(traced.loggedIn());
    }
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);
    // Each entry starts with the state in which the previous one ended, so a change that went
    // unlogged would show as a gap. The session is already destroyed at this point, and its end
    // must not have added a line.
    QCOMPARE(StateTrace, (QStringList{"stGreeting -> stUser", "stUser -> stPass", "stPass -> stSyst",
                                      "stSyst -> stFeat", "stFeat -> stIdle"}));
}

// Where a Stop lands (the server has the command and holds its reply until it has the abort), crossed
// with how servers answer: the stopped command's own reply, if it has one, and then what comes for
// ABOR. Whatever the shape, the operation ends once, as its own reply says (a command that is not a
// transfer has happened or not; a transfer and its set-up have failed), the NOOP closes the abort, and
// the next command gets its own reply: the MKD after it is answered 257 and nothing else.
void TestFtpSession::stopKeepsRepliesInStep_data() {
    // Each row supplies the steps of one stopped operation: the features announced at login, the
    // call itself, the server's part up to the Stop, the condition that triggers it, the bytes
    // sent once the abort has arrived, and the completion expected.
    QTest::addColumn<QList<QByteArray>>("features");
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<ScriptPart>("upToStop");
    QTest::addColumn<StopWhen>("stopWhen");
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<QString>("completion");

    // The Stop waits until the server has the command, not merely until the client has sent it.
    // The command is captured by value because the condition runs later, when this function has
    // long returned.
    const auto sent = [](const QByteArray& command) {
        return StopWhen([command](ScriptedSession& s) { return s.server.commands().contains(command); });
    };
    // The arguments of PORT contain a port number that differs from run to run, so the command is
    // recognised by its beginning.
    const auto sentPort = StopWhen([](ScriptedSession& s) {
        const QList<QByteArray> commands = s.server.commands();
        return std::any_of(commands.cbegin(), commands.cend(),
                           [](const QByteArray& command) { return command.startsWith("PORT "); });
    });
    const auto moved = StopWhen([](ScriptedSession& s) { return s.ftp.BytesTransferred() > 0; });
    const auto download = Operation([](TStarFtp& ftp) { ftp.RetrieveFile(false); });
    const auto play = [](const QStringList& lines) {
        return ScriptPart([lines](ScriptedSession& s) { s.play(lines); });
    };
    const auto port = ScriptPart([](ScriptedSession& s) {
        s.play({"C:TYPE I", "S:200 type set"});
        s.server.expectPrefix("PORT ");
    });
    using Features = QList<QByteArray>;
    // ownReply and the ABOR shapes are kept apart so that a point can be crossed with several
    // shapes. A running transfer leaves ownReply empty, because its final reply and the one to
    // ABOR come as a pair and are described by the shape.
    struct Point {
        const char* name;
        Features features;
        Operation operation;
        ScriptPart upToStop;
        StopWhen stopWhen;
        QByteArray ownReply; // the stopped command's reply, sent after the abort; none for a transfer
        QString completion;  // empty: nothing ran
        bool transfer;       // a transfer command is running: its shapes replace its own reply
    };
    // Take "CWD" with the shape "226". The server receives CWD, then the abort, and answers 250
    // and 226; NOOP gets 200 and MKD 257. The 250 must be credited to CWD, giving
    // "DirectoryChanged ok", and the 226 must not be taken as the answer to a later command. The
    // idle point goes through the same abort with nothing to credit.
    const Point points[] = {
        {"idle",
         {},
         Operation([](TStarFtp&) {}),
         play({}),
         StopWhen([](ScriptedSession&) { return true; }),
         "",
         "",
         false},
        {"CWD",
         {},
         Operation([](TStarFtp& ftp) { ftp.ChangeDirectory("docs"); }),
         play({"C:CWD docs"}),
         sent("CWD docs"),
         "250 directory changed\r\n",
         "DirectoryChanged ok",
         false},
        {"CWD refused",
         {},
         Operation([](TStarFtp& ftp) { ftp.ChangeDirectory("docs"); }),
         play({"C:CWD docs"}),
         sent("CWD docs"),
         "550 no such directory\r\n",
         "DirectoryChanged failed",
         false},
        {"DELE",
         {},
         Operation([](TStarFtp& ftp) { ftp.DeleteFile("f.bin"); }),
         play({"C:DELE f.bin"}),
         sent("DELE f.bin"),
         "250 deleted\r\n",
         "FileDeleted ok",
         false},
        {"RNFR, so no RNTO",
         {},
         Operation([](TStarFtp& ftp) { ftp.RenameFile("a", "b"); }),
         play({"C:RNFR a"}),
         sent("RNFR a"),
         "350 go on\r\n",
         "FileRenamed failed",
         false},
        {"TYPE and PORT before a download",
         {},
         download,
         ScriptPart([](ScriptedSession& s) {
             // TYPE is not answered, and still PORT must arrive: the client sends it without
             // waiting. Two replies are owed when the Stop lands, which is why this point's own
             // reply has two lines. An engine that expected one would run a reply behind from then
             // on.
             s.play({"C:TYPE I"});
             s.server.expectPrefix("PORT ");
         }),
         sentPort,
         "200 type set\r\n200 port ok\r\n",
         "FileReceived failed",
         false},
        {"SIZE before a download",
         {"SIZE"},
         download,
         play({"C:TYPE I", "S:200 type set", "C:SIZE f.bin"}),
         sent("SIZE f.bin"),
         "213 4096\r\n",
         "FileReceived failed",
         false},
        {"PORT before a download",
         {},
         download,
         port,
         sentPort,
         "200 port ok\r\n",
         "FileReceived failed",
         false},
        {"MDTM and PORT, both unanswered",
         {"MDTM"},
         download,
         ScriptPart([](ScriptedSession& s) {
             s.play({"C:TYPE I", "S:200 type set", "C:MDTM f.bin"});
             s.server.expectPrefix("PORT ");
         }),
         sentPort,
         "213 20200101000000\r\n200 port ok\r\n",
         "FileReceived failed",
         false},
        {"MDTM after a whole download",
         {"MDTM"},
         download,
         ScriptPart([](ScriptedSession& s) {
             // Refused in front of the data connection, MDTM is asked again once the file is whole.
             s.play({"C:TYPE I", "S:200 type set", "C:MDTM f.bin", "S:502 not now"});
             // The 150 announces 4 bytes and "data" is 4 bytes long, so with the 226 the file is
             // complete. A Stop during the MDTM that follows can no longer undo that, and the
             // expected completion is "FileReceived ok". The condition counts two MDTM commands,
             // since the first was sent before the transfer.
             scriptRetrieveStart(s.server, "f.bin", "150 sending (4 bytes)");
             s.server.dataConnect();
             s.server.dataSend("data");
             s.server.dataClose();
             s.play({"S:226 done", "C:MDTM f.bin"});
         }),
         StopWhen([](ScriptedSession& s) { return s.server.commands().count("MDTM f.bin") == 2; }),
         "213 20200101000000\r\n",
         "FileReceived ok",
         false},
        {"RETR before its first reply",
         {},
         download,
         ScriptPart([](ScriptedSession& s) {
             // RETR is left without its 150, so the client cannot know yet whether the transfer
             // has begun. The replies to it come after the abort, in one of the transfer shapes.
             s.play({"C:TYPE I", "S:200 type set"});
             s.server.expectPrefix("PORT ");
             s.play({"S:200 port ok", "C:RETR f.bin"});
         }),
         sent("RETR f.bin"),
         "",
         "FileReceived failed",
         true},
        {"RETR while data flows",
         {},
         download,
         ScriptPart([](ScriptedSession& s) {
             // 100000 bytes are announced, 4096 are sent and the data connection stays open. The
             // transfer therefore cannot finish by itself before the Stop, however long the timer
             // takes to notice that bytes have moved.
             scriptRetrieveStart(s.server, "f.bin", "150 sending (100000 bytes)");
             s.server.dataConnect();
             s.server.dataSend(QByteArray(4096, 'd'));
         }),
         moved,
         "",
         "FileReceived failed",
         true},
        {"LIST while data flows",
         {},
         Operation([](TStarFtp& ftp) { ftp.GetListing(); }),
         ScriptPart([](ScriptedSession& s) {
             scriptListingStart(s.server, "/");
             s.server.dataSend(unixFile("a.txt") + "\r\n");
         }),
         StopWhen([](ScriptedSession& s) { return !s.rec.listingLines.isEmpty(); }),
         "",
         "ListingDone failed",
         true},
        {"STOR while data flows",
         {},
         Operation([](TStarFtp& ftp) { ftp.StoreFile(false); }),
         ScriptPart([](ScriptedSession& s) {
             s.play({"C:TYPE I", "S:200 type set"});
             s.server.expectPrefix("PORT ");
             s.play({"S:200 port ok", "C:STOR up.bin", "S:150 go ahead"});
             s.server.dataConnect();
             // From here the server takes no more data, so the upload gets stuck once the buffers
             // between the two sockets are full. That keeps STOR running until the Stop, provided
             // that the file is larger than those buffers.
             s.server.dataStopReading();
         }),
         moved,
         "",
         "FileStored failed",
         true},
    };
    // The shapes differ in how many replies arrive. A transfer and its ABOR may bring two, as in
    // "426, 226", or one, as in "225 alone", so the client cannot find its place by counting. The
    // answer to the NOOP after the abort is what tells it that nothing older is still to come.
    struct Shape {
        const char* name;
        QByteArray replies;
    };
    // What comes for ABOR after a command's own reply.
    const Shape commandShapes[] = {
        {"225", "225 No transfer to ABOR\r\n"},
        {"226", "226 ABOR successful\r\n"},
        {"500 to ABOR", "500 Unknown command\r\n"},
        {"nothing to ABOR", ""},
    };
    // What comes for a running transfer and ABOR together.
    const Shape transferShapes[] = {
        {"426, 226", "426 Transfer aborted\r\n226 ABOR successful\r\n"},
        {"226 for the transfer, 225", "226 Transfer complete\r\n225 No transfer to ABOR\r\n"},
        {"225 alone", "225 ABOR successful\r\n"},
        {"426, 500 to ABOR", "426 Transfer aborted\r\n500 Unknown command\r\n"},
        {"a stray 150, nothing else", "150 0.002 seconds (measured here)\r\n"},
    };
    // Ten points are crossed with the four command shapes and four with the five transfer shapes,
    // which makes 60 rows. The two arrays differ in length and thus in type, so both are turned
    // into a QList to give the conditional one common type.
    for (const Point& point : points) {
        for (const Shape& shape : point.transfer
                                      ? QList<Shape>(std::begin(transferShapes), std::end(transferShapes))
                                      : QList<Shape>(std::begin(commandShapes), std::end(commandShapes)))
            QTest::addRow("%s: %s", point.name, shape.name)
                << point.features << point.operation << point.upToStop << point.stopWhen
                << point.ownReply + shape.replies << point.completion;
    }
}

void TestFtpSession::stopKeepsRepliesInStep() {
    QFETCH(QList<QByteArray>, features);
    QFETCH(Operation, operation);
    QFETCH(ScriptPart, upToStop);
    QFETCH(StopWhen, stopWhen);
    QFETCH(QByteArray, replies);
    QFETCH(QString, completion);
    QVERIFY(FDir.isValid());
    const QByteArray upload = QFile::encodeName(FDir.filePath("up.bin"));
    // 4 MiB is meant to exceed what the sockets can buffer while the server has stopped reading.
    // With a small file the upload could be finished before the Stop lands.
    QVERIFY(writeBytes(upload, QByteArray(4 * 1024 * 1024, 'u')));
    ScriptedSession s;
    QVERIFY(s.loggedInWith(features));
    s.rec.events.clear();
    upToStop(s);
    // The order of the script is what holds the stopped command's reply back: the server first has
    // to receive the abort and then sends all the replies of this row together. NOOP and MKD are
    // scripted behind them and answered one at a time.
    s.server.expectAbort();
    s.server.reply(replies);
    s.play({"C:NOOP", "S:200 NOOP ok", "C:MKD next", "S:257 \"next\" created"});
    s.ftp.SetRemoteFile(completion.startsWith("FileStored") ? "up.bin" : "f.bin");
    s.ftp.SetLocalFile(completion.startsWith("FileStored") ? upload
                                                           : QFile::encodeName(FDir.filePath("f.bin")));
    // The next command is issued straight from the completion of the stopped one, the earliest
    // moment a host can do so. Any reply still owed from before would then be taken for the answer
    // to MKD, and the story would show it.
    s.rec.onCompletion = [&](const QString& event) {
        if (event == completion)
            s.ftp.MakeDirectory("next");
    };
    // Looked at from the loop, as the window's Stop button is: an upload runs the loop inside itself.
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (!stopWhen(s))
            return;
        // The timer is stopped before the abort so that a later tick cannot send a second one. The
        // test also reads the stopped timer as the sign that the Stop has been made.
        stopper.stop();
        s.ftp.AbortTransfer();
    });
    // The timer has to be running before the operation starts. StoreFile does not return until the
    // upload has ended, and with the server no longer reading, the Stop from this timer is what
    // ends it.
    stopper.start(5);
    operation(s.ftp);
    QTRY_VERIFY(!stopper.isActive());
    // When idle there is no completion event to hang the next command on. The test waits for the
    // ready notice that ends the abort and calls MakeDirectory itself, so the expected story has
    // two ready notices before "DirectoryCreated ok".
    if (completion.isEmpty())
        QTRY_VERIFY(s.rec.has("ready") && !s.ftp.Busy());
    if (completion.isEmpty())
        s.ftp.MakeDirectory("next");
    QTRY_VERIFY_WITH_TIMEOUT(s.rec.has("DirectoryCreated ok") || s.rec.has("quit"), 10000);
    QCOMPARE(s.server.failure(), QString());
    const QStringList expected = completion.isEmpty()
                                     ? QStringList{"ready", "ready", "DirectoryCreated ok"}
                                     : QStringList{"ready", completion, "ready", "DirectoryCreated ok"};
    // Information and error events vary with the point and the shape, so they are taken out. What
    // remains has to match exactly, and a second completion or a surplus ready notice fails the
    // row.
    QStringList story = s.rec.events;
    story.removeIf(
        [](const QString& event) { return event.startsWith("info ") || event.startsWith("error "); });
    QCOMPARE(story, expected);
    // After the abort line the client sent the NOOP and the next command, and nothing else.
    const QList<QByteArray> commands = s.server.commands();
    // The abort line is listed with the Telnet codes IP and DM in front of ABOR, so it is searched
    // for in that form. If it were missing, indexOf would give -1 and mid(0) the whole list, login
    // commands included, and the comparison would fail.
    QCOMPARE(commands.mid(
                 commands.indexOf(ScriptedFtpServer::TelnetIp + ScriptedFtpServer::TelnetDm + "ABOR") + 1),
             (QList<QByteArray>{"NOOP", "MKD next"}));
    QVERIFY(s.ftp.Connected());
}

// A server that announces MLST but does not implement MLSD: the listing starts again with LIST on a
// fresh data connection, the log says why, nothing fails, and the next listing asks LIST at once.
void TestFtpSession::mlsdRefusedFallsBackToList_data() {
    // All three codes say that the command, or this form of it, is not implemented, so all three
    // must lead to LIST. The text differs from row to row because it is repeated in the notice to
    // the host.
    QTest::addColumn<QByteArray>("refusal");
    QTest::newRow("500") << QByteArray("500 Unknown command");
    QTest::newRow("502") << QByteArray("502 Command not implemented");
    QTest::newRow("504") << QByteArray("504 Command not implemented for that parameter");
}

void TestFtpSession::mlsdRefusedFallsBackToList() {
    QFETCH(QByteArray, refusal);
    ScriptedSession s;
    QVERIFY(s.loggedInWith({"MLST type*;size*;modify*;"}));
    s.rec.events.clear();
    // The second listing knows the directory and the type already: it starts at PORT.
    const auto listing = [&](bool refusedFirst) {
        // The refused round begins with PWD and TYPE A, and its MLSD has a PORT of its own. LIST
        // must then come with a new PORT; the address is fixed in the expected prefix, while the
        // two numbers of the port are left open.
        if (refusedFirst)
            s.play({"C:PWD", "S:257 \"/\" is current", "C:TYPE A", "S:200 type set"});
        if (refusedFirst) {
            s.server.expectPrefix("PORT 127,0,0,1,");
            s.play({"S:200 port ok", "C:MLSD", "S:" + QString::fromLatin1(refusal)});
        }
        s.server.expectPrefix("PORT 127,0,0,1,");
        s.play({"S:200 port ok", "C:LIST", "S:150 here it comes"});
        s.server.dataConnect();
        s.server.dataSend(unixFile("a.txt") + "\r\n");
        s.server.dataClose();
        s.play({"S:226 done"});
    };
    listing(true);
    s.ftp.GetListing();
    QTRY_VERIFY(s.rec.has("ListingDone ok") || s.rec.has("ListingDone failed") || s.rec.has("quit"));
    // The fall-back appears as a notice that quotes the server's reply, for example "(500 Unknown
    // command)". There is no ftpiCommandFailed, and a single ListingDone covers both attempts.
    QCOMPARE(s.rec.story(), "info ftpiNotice MLSD refused (" + QString::fromLatin1(refusal) +
                                "): listings use LIST from now on | info ftpiListingReady Listing ready | "
                                "info ftpiTransferDone Transfer done | ready | ListingDone ok");
    QCOMPARE(s.ftp.FileList(), QList<QByteArray>{"a.txt"});
    // This script has no place for MLSD: after PORT the server expects LIST. If the engine had
    // forgotten the refusal and tried MLSD again, the server would record a failure, which is
    // checked at the end.
    listing(false);
    s.rec.events.clear();
    s.ftp.GetListing();
    QTRY_VERIFY(s.rec.has("ListingDone ok") || s.rec.has("quit"));
    QCOMPARE(s.server.failure(), QString());
    QVERIFY(s.ftp.Connected());
}

// The guiless main gives the tests a QCoreApplication, enough for the event loop that timers,
// sockets and posted messages need, and no display is required. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFtpSession)
#include "tst_ftpsession.moc"
