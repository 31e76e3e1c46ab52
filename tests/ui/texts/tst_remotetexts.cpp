// The pure texts and tables behind the remote pane's file commands: the permission text of a listing's
// mode or MLSD facts, the octal field of the Permissions dialog, the guard of "Send command...", the
// marks of the comparison of both panes and the panes' name filter.
#include "ui/texts/CommandGuard.h"
#include "ui/texts/Compare.h"
#include "ui/texts/NameFilter.h"
#include "ui/texts/Permissions.h"

#include <QTest>

// Checks the text helpers as plain functions, from given input to expected result, with no window
// or server involved. Most checks are pairs of slots: one ending in _data fills a table of named
// rows, and QTest then runs its partner once for each row, where QFETCH reads the columns. The
// slots of a pair are tied by their names and the columns by strings, so a rename has to be made
// on both sides. The mode round trip and the comparison of the panes have no table and build their
// input themselves. No state passes from one slot to another.
class TestRemoteTexts : public QObject {
    Q_OBJECT
private slots:
    void permissionText_data();
    void permissionText();
    void modeLettersRoundTrip();
    void parseOctalMode_data();
    void parseOctalMode();
    void commandGuard_data();
    void commandGuard();
    void compareMarks();
    void nameFilter_data();
    void nameFilter();
};

// QTest wants each value to have its column's type. A bare literal streamed into a row becomes a
// QString, which is why the mode and facts columns need an explicit QByteArray while the two text
// columns do not.
void TestRemoteTexts::permissionText_data() {
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QByteArray>("facts");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("tip");
    // A long listing's letters, as vsftpd and pure-ftpd send them.
    QTest::newRow("folder") << QByteArray("drwxr-xr-x") << QByteArray() << "rwxr-xr-x"
                            << "Octal 0755";
    QTest::newRow("file") << QByteArray("-rw-r--r--") << QByteArray() << "rw-r--r--"
                          << "Octal 0644";
    QTest::newRow("link") << QByteArray("lrwxrwxrwx") << QByteArray() << "rwxrwxrwx"
                          << "Octal 0777";
    // A small s holds two bits at once, setuid and the owner's execute: 04000 + 0755 gives 4755.
    QTest::newRow("setuid") << QByteArray("-rwsr-xr-x") << QByteArray() << "rwsr-xr-x"
                            << "Octal 4755";
    // A capital S is setuid with no execute bit under it, so the owner keeps only rw: 04000 + 0644
    // = 4644. Read like a small s it would wrongly give 4744.
    QTest::newRow("setuid without execute") << QByteArray("-rwSr--r--") << QByteArray() << "rwSr--r--"
                                            << "Octal 4644";
    QTest::newRow("setgid") << QByteArray("drwxr-sr-x") << QByteArray() << "rwxr-sr-x"
                            << "Octal 2755";
    QTest::newRow("sticky") << QByteArray("drwxrwxrwt") << QByteArray() << "rwxrwxrwt"
                            << "Octal 1777";
    // The same rule for the last letter: T leaves others with rw, so the mode ends in 6, where t
    // in the row above ends in 7.
    QTest::newRow("sticky without execute") << QByteArray("drwxrwxrwT") << QByteArray() << "rwxrwxrwT"
                                            << "Octal 1776";
    QTest::newRow("nothing allowed") << QByteArray("----------") << QByteArray() << "---------"
                                     << "Octal 0000";
    // The eleventh character is no part of the mode: it neither shows in the text nor makes the
    // mode invalid.
    QTest::newRow("ACL mark") << QByteArray("-rw-r--r--+") << QByteArray() << "rw-r--r--"
                              << "Octal 0644";
    // MLSD's unix.mode fact wins over its perm fact.
    QTest::newRow("unix.mode") << QByteArray("0755") << QByteArray("elr") << "rwxr-xr-x"
                               << "Octal 0755";
    QTest::newRow("unix.mode, three digits") << QByteArray("644") << QByteArray() << "rw-r--r--"
                                             << "Octal 0644";
    // Only the low twelve bits count: 0100600 & 07777 = 0600. The file type above them must not
    // reach the text or the tip.
    QTest::newRow("unix.mode with the type's bits") << QByteArray("100600") << QByteArray() << "rw-------"
                                                    << "Octal 0600";
    // Only perm facts: their words.
    QTest::newRow("perm of a file")
        << QByteArray() << QByteArray("adfrw") << "read, write, append, delete, rename"
        << "r: the file may be downloaded\nw: the file may be overwritten\n"
           "a: the file may be appended to\nd: it may be deleted\nf: it may be renamed";
    // The words keep an order of their own, not that of the facts: in the row above, adfrw starts
    // with a, yet its text starts with "read".
    QTest::newRow("perm of a folder") << QByteArray() << QByteArray("el") << "enter, list"
                                      << "e: the folder may be entered\nl: the folder may be listed";
    QTest::newRow("perm in upper case") << QByteArray() << QByteArray("R") << "read"
                                        << "r: the file may be downloaded";
    // What is no mode shows as nothing, rather than as a guess.
    QTest::newRow("nothing") << QByteArray() << QByteArray() << ""
                             << "";
    // The q stands where the group's r or - belongs. One bad letter voids the whole mode, though
    // the other eight would read well.
    QTest::newRow("letters out of place") << QByteArray("-rwxq-xr-x") << QByteArray() << ""
                                          << "";
    QTest::newRow("not octal") << QByteArray("0789") << QByteArray() << ""
                               << "";
}

// QTEST compares with the named column of the current row. A mismatch leaves the slot at once, so
// the tip is compared only after the text was right.
void TestRemoteTexts::permissionText() {
    QFETCH(QByteArray, mode);
    QFETCH(QByteArray, facts);
    QTEST(PermissionText(mode, facts), "shown");
    QTEST(PermissionTip(mode, facts), "tip");
}

// Every mode the dialog can make reads back as itself, letters and octal alike.
void TestRemoteTexts::modeLettersRoundTrip() {
    // All 4096 values of the twelve bits are tried, so each mix of setuid, setgid and sticky with
    // and without execute is met.
    for (int bits = 0; bits <= 07777; ++bits) {
        // ModeLetters gives the nine permission letters, while ModeBits reads a listing's ten
        // characters, so a type letter goes in front. For 04644 the string is -rwSr--r--.
        const QByteArray letters = "-" + ModeLetters(bits).toLatin1();
        // The expected value is an optional, because mode 0 is a valid result and must not be
        // mistaken for "no mode".
        QCOMPARE(ModeBits(letters), std::optional<int>(bits));
        QCOMPARE(ModeBits(OctalMode(bits).toLatin1()), std::optional<int>(bits));
    }
}

void TestRemoteTexts::parseOctalMode_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("bits"); // -1: refused
    // The expected numbers are octal literals: 0755 is 493 in decimal, so a parser that read the
    // digits as decimal would fail here.
    QTest::newRow("three digits") << "755" << 0755;
    QTest::newRow("four digits") << "4755" << 04755;
    QTest::newRow("leading zero") << "0644" << 0644;
    QTest::newRow("blanks around") << " 600 " << 0600;
    QTest::newRow("one digit") << "7" << 07;
    QTest::newRow("eight") << "758" << -1;
    // Stricter than a listing's mode, where type bits such as those of 100600 are dropped: a fifth
    // digit typed by the user is refused, not cut off.
    QTest::newRow("five digits") << "10755" << -1;
    QTest::newRow("letters") << "rwx" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestRemoteTexts::parseOctalMode() {
    QFETCH(QString, text);
    QFETCH(int, bits);
    // -1 can mark a refusal because no mode is negative. Testing for 0 instead would turn the
    // valid mode 0000 into a refusal.
    QCOMPARE(ParseOctalMode(text), bits < 0 ? std::nullopt : std::optional<int>(bits));
}

void TestRemoteTexts::commandGuard_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("refusedWith"); // a part of the refusal; empty: sent
    QTest::newRow("SITE CHMOD") << QByteArray("SITE CHMOD 644 a.txt") << "";
    QTest::newRow("SITE HELP") << QByteArray("site help") << "";
    QTest::newRow("a server's own") << QByteArray("XCRC file.bin") << "";
    QTest::newRow("NOOP") << QByteArray("NOOP") << "";
    // The verb is compared as a whole: LISTEN begins with LIST but is not refused.
    QTest::newRow("verb that starts like one refused") << QByteArray("LISTEN") << "";
    for (const char* verb : {"PASV", "PORT", "EPSV", "EPRT"})
        QTest::newRow(verb) << QByteArray(verb) << "Passive check box";
    // Arguments after the verb do not get a refused command through.
    QTest::newRow("EPRT with its address") << QByteArray("EPRT |1|127.0.0.1|2000|") << "Passive check box";
    QTest::newRow("RETR") << QByteArray("RETR a.txt") << "Download as";
    QTest::newRow("retr in lower case") << QByteArray("retr a.txt") << "Download as";
    QTest::newRow("STOR") << QByteArray("STOR a.txt") << "Ctrl+U";
    QTest::newRow("APPE") << QByteArray("APPE a.txt") << "Ctrl+U";
    QTest::newRow("REST") << QByteArray("REST 100") << "resumes";
    for (const char* verb : {"LIST", "NLST", "MLSD"})
        QTest::newRow(verb) << QByteArray(verb) << "Refresh (F5)";
    QTest::newRow("LIST with options") << QByteArray("LIST -la") << "Refresh (F5)";
    QTest::newRow("RNFR") << QByteArray("RNFR a") << "Rename";
    QTest::newRow("RNTO") << QByteArray("RNTO b") << "Rename";
    for (const char* verb : {"AUTH TLS", "PROT C", "PBSZ 0"})
        QTest::newRow(verb) << QByteArray(verb) << "chosen when connecting";
    QTest::newRow("USER") << QByteArray("USER root") << "Connect";
    QTest::newRow("PASS") << QByteArray("PASS secret") << "Connect";
    QTest::newRow("QUIT") << QByteArray("QUIT") << "Disconnect";
    // Blanks in front are skipped and case is ignored, so "  quit" is still found to be QUIT.
    QTest::newRow("blank before the verb") << QByteArray("  quit") << "Disconnect";
    // A line end closes an FTP command, so this text would reach the server as two commands. NOOP
    // alone is allowed, which shows that the refusal comes from the line break.
    QTest::newRow("LF inside") << QByteArray("NOOP\nDELE a") << "one line";
    QTest::newRow("CR at the end") << QByteArray("NOOP\r") << "one line";
    // The length is given because a QByteArray made from the bare literal would end at the NUL and
    // hold only SITE. The six bytes are the four letters, the NUL and the X.
    QTest::newRow("NUL inside") << QByteArray("SITE\0X", 6) << "one line";
    QTest::newRow("blank") << QByteArray("   ") << "Type the command";
}

void TestRemoteTexts::commandGuard() {
    QFETCH(QByteArray, line);
    QFETCH(QString, refusedWith);
    const QString refusal = CommandLineRefusal(line);
    // Any string contains the empty string, so the check by contains() would pass for every
    // refusal. Rows that expect the command to be sent therefore need an exact comparison with an
    // empty text.
    if (refusedWith.isEmpty())
        QCOMPARE(refusal, QString());
    else
        QVERIFY2(refusal.contains(refusedWith), qPrintable(refusal));
}

// Each side's marks, for every kind of pair: names alone on one side, a folder against a file, sizes,
// times a minute apart and more, and what is unknown.
void TestRemoteTexts::compareMarks() {
    // One fixed moment in UTC is the base of all the times below, so neither the clock nor the
    // time zone of the machine can change a result.
    const QDateTime noon(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC);
    // Each entry is a name, whether it is a folder, its size and its time. A size of -1 and an
    // invalid QDateTime stand for what is unknown.
    const QList<TCompareEntry> local = {
        {"only-local.txt", false, 1, noon},
        {"same.txt", false, 10, noon},
        {"bigger.txt", false, 20, noon},
        {"newer.txt", false, 5, noon.addSecs(3600)},
        {"older.txt", false, 5, noon},
        {"within-a-minute.txt", false, 5, noon.addSecs(59)},
        {"folder", true, -1, noon},
        {"folder-here", true, -1, noon},
        {"file-or-folder", false, 3, noon},
        {"no-size.txt", false, -1, noon},
        {"no-time.txt", false, 7, QDateTime()},
        {"Case.txt", false, 1, noon},
    };
    const QList<TCompareEntry> remote = {
        {"same.txt", false, 10, noon},           {"bigger.txt", false, 2, noon},
        {"newer.txt", false, 5, noon},           {"older.txt", false, 5, noon.addDays(1)},
        {"within-a-minute.txt", false, 5, noon}, {"folder", true, -1, noon.addDays(3)},
        {"file-or-folder", true, -1, noon},      {"no-size.txt", false, 99, noon},
        {"no-time.txt", false, 7, noon},         {"case.txt", false, 1, noon},
        {"only-remote", true, -1, noon},
    };
    const TCompareMarks marks = CompareEntries(local, remote);
    // Names without a mark are left out of the hash. That covers same.txt, the pair 59 seconds
    // apart, the unknown size and time, and "folder", whose times differ by three days. A file
    // facing a folder of the same name counts as alone, as do Case.txt and case.txt.
    const QHash<QByteArray, TCompareMark> left = {
        {"only-local.txt", cmOnlyHere}, {"bigger.txt", cmSizeDiffers}, {"newer.txt", cmNewer},
        {"older.txt", cmOlder},         {"folder-here", cmOnlyHere},   {"file-or-folder", cmOnlyHere},
        {"Case.txt", cmOnlyHere},
    };
    // Size and "only here" marks read the same from both sides, but times are mirrored: newer.txt
    // is one hour ahead on the left, so the right side has it as older.
    const QHash<QByteArray, TCompareMark> right = {
        {"bigger.txt", cmSizeDiffers},  {"newer.txt", cmOlder},   {"older.txt", cmNewer},
        {"file-or-folder", cmOnlyHere}, {"case.txt", cmOnlyHere}, {"only-remote", cmOnlyHere},
    };
    // Whole hashes are compared, so a mark too many fails just like a missing one.
    QCOMPARE(marks.Left, left);
    QCOMPARE(marks.Right, right);
    for (TCompareMark mark : {cmOnlyHere, cmSizeDiffers, cmNewer, cmOlder})
        QVERIFY(!CompareMarkTip(mark).isEmpty());
}

void TestRemoteTexts::nameFilter_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("passes");
    QTest::newRow("empty lets all through") << ""
                                            << "a.txt" << true;
    QTest::newRow("blank lets all through") << "   "
                                            << "a.txt" << true;
    // A pattern ignores case, so .TXT passes, but it has to cover the whole name, which is why
    // .bak fails in the next row.
    QTest::newRow("wildcard") << "*.txt"
                              << "notes.TXT" << true;
    QTest::newRow("wildcard, other end") << "*.txt"
                                         << "notes.txt.bak" << false;
    QTest::newRow("question mark") << "report?.pdf"
                                   << "report1.pdf" << true;
    QTest::newRow("question mark, two") << "report?.pdf"
                                        << "report12.pdf" << false;
    // Without a wildcard the text may stand anywhere in the name: "port" is found inside
    // "Report.pdf".
    QTest::newRow("plain text is contained") << "port"
                                             << "Report.pdf" << true;
    QTest::newRow("plain text, absent") << "port"
                                        << "notes.txt" << false;
    QTest::newRow("one of several, blank") << "*.c *.h"
                                           << "main.h" << true;
    // A semicolon parts patterns as a blank does, and one match is enough. Here neither matches,
    // as *.c must not accept the longer ending .cpp.
    QTest::newRow("one of several, semicolon") << "*.c;*.h"
                                               << "main.cpp" << false;
    QTest::newRow("brackets") << "[ab]*"
                              << "beta" << true;
}

void TestRemoteTexts::nameFilter() {
    QFETCH(QString, filter);
    QFETCH(QString, name);
    QTEST(PassesNameFilter(NameFilterPatterns(filter), name), "passes");
}

// Runs the slots under a QCoreApplication, without a GUI. The moc file is included after it
// because a Q_OBJECT class defined in a .cpp file has its meta-object code there.
QTEST_GUILESS_MAIN(TestRemoteTexts)
#include "tst_remotetexts.moc"
