// The listing parser against lines of real server layouts, one table per layout, plus a pass of control
// characters at every position of a few lines that only asks for no crash.
#include "ftp/FtpListing.h"
#include "ftp/FtpMlsd.h"

#include <QList>
#include <QLocale>
#include <QTest>

namespace {

// One call of ParseListingLine and what it must give; Name and IsDir only count for entries.
struct ListingStep {
    TFTPServerType ServerType = ftpstDefault;
    QByteArray Line;
    bool IsEntry = false;
    QByteArray Name;
    bool IsDir = false;
};

// Types that share the Unix rule; ruleByServerType_data runs the same three lines through each of
// them.
constexpr TFTPServerType UnixTypes[] = {ftpstDefault, ftpstUNIX, ftpstULTRIX, ftpstU5000, ftpstSINTFTPD};
// For these types no line is an entry, with one exception: windowsLines_data shows that a Windows
// line is recognised under ftpstAutoDetect as well.
constexpr TFTPServerType NoRuleTypes[] = {ftpstAutoDetect, ftpstMVS,  ftpstMacFtpd,  ftpstClix,
                                          ftpstQVT,        ftpstNCSA, ftpstChameleon};

// listingFacts_data cuts this line at "Jan" to put another date in, so the month has to stay in
// it.
const QByteArray UnixDirLine = "drwxr-xr-x   2 owner    group        512 Jan 12 09:30 docs";
const QByteArray UnixLinkLine = "lrwxrwxrwx   1 owner    group          7 Jan 12 09:30 latest -> release-2";
const QByteArray VmsFileLine = "README.TXT;3       12/24    24-DEC-1996 12:00:00 [USER] (RWED,RWED,RE,)";
// Has a semicolon but no blank, which makes the VMS rule hold it back until another line completes
// it.
const QByteArray VmsLongName = "A_RATHER_LONG_FILE_NAME_FOR_THIS.TXT;1";
// Starts with blanks, so once it is appended to a name line the first field still ends right after
// the version number. It has no semicolon and is no entry when it stands alone.
const QByteArray VmsContinuation = "          5/6      2-FEB-1997 10:00:00 [USER] (RWED,RWED,RE,)";
const QByteArray VmLine = "PROFILE  EXEC     V         72         12          1  1/12/97  9:30:00 USR191";
const QByteArray VmVpsLine = "A1 REPORT LIST extra 1 2 3/4/97 10:00 x";

// The fixed part ends with the size and one blank, so the argument starts where the date belongs.
// The size 10 is what listingFacts_data expects for such a line.
QByteArray UnixFile(const QByteArray& DateAndName) {
    return "-rw-r--r--   1 owner    group         10 " + DateAndName;
}

ListingStep File(TFTPServerType ServerType, const QByteArray& Line, const QByteArray& Name) {
    return {ServerType, Line, true, Name, false};
}

ListingStep Dir(TFTPServerType ServerType, const QByteArray& Line, const QByteArray& Name) {
    return {ServerType, Line, true, Name, true};
}

// Expects no entry. RunSteps() skips name and kind for such a step, so the values given for them
// here do not count.
ListingStep Nothing(TFTPServerType ServerType, const QByteArray& Line) {
    return {ServerType, Line, false, {}, false};
}

// The calling _data function must have added the "steps" column first, with this same QList type;
// QTest rejects a row whose value has another type.
void AddSteps(const char* Tag, const QList<ListingStep>& Steps) {
    QTest::newRow(Tag) << Steps;
}

void AddStep(const char* Tag, const ListingStep& Step) {
    AddSteps(Tag, {Step});
}

} // namespace

// Registering the element type is enough: Qt then knows QList<ListingStep> too, which is the type
// the "steps" column holds.
Q_DECLARE_METATYPE(ListingStep)

class TestListing : public QObject {
    Q_OBJECT

private slots:
    void unixLines_data();
    // QTest pairs a slot with the function of the same name plus "_data", so each layout needs its
    // own slot even though the bodies are alike. A failed check returns from RunSteps() only, so
    // nothing may follow the call in these slots.
    void unixLines() { RunSteps(); }
    void ruleByServerType_data();
    void ruleByServerType() { RunSteps(); }
    void vmsLines_data();
    void vmsLines() { RunSteps(); }
    void vmsContinuation_data();
    void vmsContinuation() { RunSteps(); }
    void vmLines_data();
    void vmLines() { RunSteps(); }
    void vmVpsLines_data();
    void vmVpsLines() { RunSteps(); }
    void windowsLines_data();
    void windowsLines() { RunSteps(); }
    void mlsdLines_data();
    void mlsdLines();
    void mlsdUniqueFact_data();
    void mlsdUniqueFact();
    void listingFacts_data();
    void listingFacts();
    void recentUnixDateIsNeverAhead();

    void fieldFromStart_data();
    void fieldFromStart();
    void fieldFromEnd_data();
    void fieldFromEnd();

    void controlCharactersEverywhere();

private:
    static void RunSteps();
};

// Feeds the row's lines in order, as the data side does, and checks each result. Each row is a listing
// of its own, with its own waiting VMS line.
void TestListing::RunSteps() {
    QFETCH(QList<ListingStep>, steps);
    // Holds a VMS name line between calls. It lives as long as the row, so the steps of one row
    // can build on each other and rows cannot disturb one another.
    QByteArray PendingVmsLine;
    for (qsizetype I = 0; I < steps.size(); ++I) {
        const ListingStep& Step = steps[I];
        // Both outputs start with wrong values, the name as "unset" and IsDir as the opposite of
        // what is expected, so a parser that reports an entry without setting them fails.
        QByteArray Name = "unset";
        bool IsDir = !Step.IsDir;
        const bool IsEntry = ParseListingLine(PendingVmsLine, Step.ServerType, Step.Line, Name, IsDir);
        const QByteArray Where = "line " + QByteArray::number(I) + ": '" + Step.Line + "'";
        QVERIFY2(IsEntry == Step.IsEntry, Where.constData());
        if (!IsEntry)
            continue;
        QVERIFY2(Name == Step.Name, (Where + " gave name '" + Name + "'").constData());
        QVERIFY2(IsDir == Step.IsDir, Where.constData());
    }
}

void TestListing::unixLines_data() {
    QTest::addColumn<QList<ListingStep>>("steps");
    const auto T = ftpstUNIX;
    AddStep("directory", Dir(T, UnixDirLine, "docs"));
    AddStep("file, year form",
            File(T, "-rw-r--r--   1 owner    group      12345 Mar  3  1997 notes.txt", "notes.txt"));
    AddStep("total line", Nothing(T, "total 24"));
    AddStep("empty line", Nothing(T, ""));
    // An "f" in the first column counts as a regular file, just as "-" does.
    AddStep("f type letter", File(T, "frw-r--r--   1 owner    group         10 Jan 12 09:30 plain", "plain"));
    // The parser passes "." and ".." on as ordinary directories; whoever wants them hidden has to
    // filter them out afterwards.
    AddSteps("dot entries", {Dir(T, "drwxr-xr-x   2 owner    group        512 Jan 12 09:30 .", "."),
                             Dir(T, "drwxr-xr-x  14 owner    group        512 Jan  2  2001 ..", "..")});

    // A link is reported as a directory, and the arrow with its target is cut off the name.
    AddStep("link gives its own name", Dir(T, UnixLinkLine, "latest"));
    AddStep("link name with blanks",
            Dir(T, "lrwxrwxrwx   1 owner    group          7 Jan 12 09:30 my link -> other dir", "my link"));
    // The arrow is cut for links only. This line starts with "-", so " -> b" belongs to the name.
    AddStep("file name containing an arrow", File(T, UnixFile("Jan 12 09:30 a -> b"), "a -> b"));

    AddStep("inner blank", File(T, UnixFile("Jan 12 09:30 old notes.txt"), "old notes.txt"));
    AddStep("run of inner blanks", File(T, UnixFile("Jan 12 09:30 a   b"), "a   b"));
    // Exactly one blank separates the time from the name; further blanks are the name's. Two
    // blanks before "x" therefore give " x".
    AddStep("leading blank", File(T, UnixFile("Jan 12 09:30  x"), " x"));
    AddStep("leading blank, year form", File(T, UnixFile("Mar  3  1997  x"), " x"));
    AddStep("trailing blanks", File(T, UnixFile("Jan 12 09:30 x  "), "x  "));
    // The separating blank is there but nothing follows it, so the line is still an entry, with an
    // empty name.
    AddStep("line ends in the blank after the time", File(T, UnixFile("Jan 12 09:30 "), ""));
    AddStep("tab inside a name", File(T, UnixFile("Jan 12 09:30 a\tb c"), "a\tb c"));
    // Taking the last date in the line would lose this name. Taking the first word that looks like
    // a month would break the row with the owner "may" below, so the search has to satisfy both.
    AddStep("name that looks like a date", File(T, UnixFile("Jan 12 09:30 Feb  3  2001"), "Feb  3  2001"));
    AddSteps("month in any case",
             {File(T, UnixFile("JAN 12 09:30 a b"), "a b"), File(T, UnixFile("dec  1  1999 a b"), "a b")});
    AddStep("unpadded hour", File(T, UnixFile("Jan 12 9:30 a b"), "a b"));
    // The date is found by its form and not by counting columns, so a line with one column fewer
    // still gives the full name.
    AddStep("no group column",
            File(T, "-rw-r--r--   1 owner      12345 Jan 12 09:30 old notes.txt", "old notes.txt"));
    // "may 20 1024" reads like month, day and year. If it were taken for the date, the name would
    // start at "Jan 12".
    AddStep("owner named like a month",
            File(T, "-rw-r--r--   1 may      20          1024 Jan 12 09:30 old notes.txt", "old notes.txt"));

    // Without a date of the month-name form the name falls back to the last word.
    AddStep("numeric date", File(T, UnixFile("2024-01-12 09:30 old notes.txt"), "notes.txt"));
    // Day 32 is no date, so the start of the name is unknown and only the last word, "notes.txt",
    // is left of "old notes.txt".
    AddStep("day out of range", File(T, UnixFile("Jan 32 09:30 old notes.txt"), "notes.txt"));
    AddStep("minute out of range", File(T, UnixFile("Jan 12 09:60 old notes.txt"), "notes.txt"));
    // Without a blank after the time the date form is incomplete, and the last word is the time
    // itself. Compare the row above whose line ends in that blank and gives an empty name.
    AddStep("date with nothing behind it",
            Dir(T, "drwxr-xr-x   2 owner    group        512 Jan 12 09:30", "09:30"));
    // The last word of a link line is its target, so without a date the result is "release-2" and
    // not the link's own name.
    AddStep("link without date", Dir(T, "lrwxrwxrwx 1 owner group 7 latest -> release-2", "release-2"));
    // The trailing blank makes the last word empty, the same result FieldFromEnd gives for field 0
    // of such a line.
    AddStep("no-date line ending in a blank", File(T, "-rw-r--r-- x ", ""));

    // Type letters "c", "b", "p" and "s" give no entry even though the rest of the line has a
    // valid date and name.
    AddStep("character device", Nothing(T, "crw-rw-rw-   1 root     sys       13, 12 Jan 12 09:30 null"));
    AddStep("block device", Nothing(T, "brw-rw----   1 root     disk       8,  0 Jan 12 09:30 sda"));
    AddStep("pipe", Nothing(T, "prw-r--r--   1 owner    group          0 Jan 12 09:30 fifo"));
    AddStep("socket", Nothing(T, "srwxrwxrwx   1 owner    group          0 Jan 12 09:30 sock"));
    // The type letter is read from the very first character, so a blank in front disqualifies an
    // otherwise good line.
    AddStep("leading blank line", Nothing(T, " drwxr-xr-x   2 owner    group        512 Jan 12 09:30 docs"));
}

void TestListing::ruleByServerType_data() {
    QTest::addColumn<QList<ListingStep>>("steps");
    // The VMS line starts with "R", which is no type letter. UnixFile("x") has no date, so its
    // name comes from the last word.
    for (const TFTPServerType T : UnixTypes) {
        const QByteArray Tag = "unix rule, type " + QByteArray::number(T);
        AddSteps(Tag.constData(),
                 {Dir(T, UnixDirLine, "docs"), Nothing(T, VmsFileLine), File(T, UnixFile("x"), "x")});
    }
    // The Unix line has no semicolon, and the VMS rule makes no entry of it.
    for (const TFTPServerType T : {ftpstVmsMultinet, ftpstVmsUcx}) {
        const QByteArray Tag = "vms rule, type " + QByteArray::number(T);
        AddSteps(Tag.constData(), {File(T, VmsFileLine, "README.TXT"), Nothing(T, UnixDirLine)});
    }
    // The VM rule accepts the line unseen and joins its first two fields with a dot: "drwxr-xr-x"
    // and "2" become "drwxr-xr-x.2".
    AddSteps("vm rule", {File(ftpstVM, UnixDirLine, "drwxr-xr-x.2")});
    // Under the VM/VPS rule only the second field shows, behind the dot, hence ".2".
    AddSteps("vm/vps rule", {File(ftpstVMVPS, UnixDirLine, ".2")});
    for (const TFTPServerType T : NoRuleTypes) {
        const QByteArray Tag = "no rule, type " + QByteArray::number(T);
        AddSteps(Tag.constData(), {Nothing(T, UnixDirLine), Nothing(T, VmsFileLine), Nothing(T, VmLine),
                                   Nothing(T, VmVpsLine), Nothing(T, "")});
    }
}

void TestListing::vmsLines_data() {
    QTest::addColumn<QList<ListingStep>>("steps");
    const auto T = ftpstVmsMultinet;
    // The name is the first field up to its semicolon, so the version ";3" is dropped.
    AddStep("file", File(T, VmsFileLine, "README.TXT"));
    // ".DIR" marks a directory and is cut off together with the version: "SUBDIR.DIR;1" gives
    // "SUBDIR".
    AddStep("directory",
            Dir(T, "SUBDIR.DIR;1        1/3     1-JAN-1997 08:00:00 [USER] (RWE,RWE,RE,E)", "SUBDIR"));
    AddStep("header", Nothing(T, "Directory DISK1:[USER]"));
    AddStep("total", Nothing(T, "Total of 2 files, 13/27 blocks."));
    AddStep("blank line", Nothing(T, ""));
    // ".DIR" also matches at the start of ".DIRECTORY", so the line counts as a directory and its
    // name ends before the dot.
    AddStep(".DIR inside a type",
            Dir(T, "MY.DIRECTORY;1  1/3  1-JAN-1997 08:00:00 [USER] (RWE,RWE,RE,E)", "MY"));
    // The match is case-sensitive: ".dir" is part of an ordinary file name and stays in it.
    AddStep("lower-case .dir",
            File(T, "lower.dir;1  1/3  1-JAN-1997 08:00:00 [USER] (RWE,RWE,RE,E)", "lower.dir"));
    // The semicolon in "[A;B]" is enough to make the line an entry, but the first field has none,
    // so the name comes out empty.
    AddStep("semicolon only behind the first field",
            File(T, "NOSEMI.TXT  2/3  1-JAN-1997 08:00:00 [A;B]", ""));
    // Only a blank ends the field, so it reads "TAB.TXT;1\t1/3"; the cut at the semicolon then
    // removes the tab along with the rest.
    AddStep("tab is no separator", File(T, "TAB.TXT;1\t1/3 1-JAN-1997", "TAB.TXT"));
}

void TestListing::vmsContinuation_data() {
    QTest::addColumn<QList<ListingStep>>("steps");
    const auto T = ftpstVmsUcx;
    const ListingStep Joined = File(T, VmsContinuation, "A_RATHER_LONG_FILE_NAME_FOR_THIS.TXT");
    // The third step shows that the join uses up the waiting line: the next complete line gives
    // its own name and not the long one again.
    AddSteps("name line joins the next line",
             {Nothing(T, VmsLongName), Joined, File(T, VmsFileLine, "README.TXT")});
    AddSteps("directory name line",
             {Nothing(T, "LONG_SUBDIRECTORY_NAME.DIR;1"), Dir(T, VmsContinuation, "LONG_SUBDIRECTORY_NAME")});
    // Nothing is inserted between the two lines, so two name lines in a row make one name line.
    AddSteps("two name lines",
             {Nothing(T, "FIRST.TXT;1"), Nothing(T, "SECOND.TXT;2"), File(T, " 1/2", "FIRST.TXT")});
    AddSteps("blank line keeps the name waiting", {Nothing(T, VmsLongName), Nothing(T, ""), Joined});
    // The joined text is "A_RATHER_LONG_FILE_NAME_FOR_THIS.TXT;1Directory DISK1:[USER]", whose
    // first field still carries the waiting name. Nothing waits afterwards, so the real
    // continuation arrives alone and gives no entry.
    AddSteps("whatever line follows is the continuation",
             {Nothing(T, VmsLongName),
              File(T, "Directory DISK1:[USER]", "A_RATHER_LONG_FILE_NAME_FOR_THIS.TXT"),
              Nothing(T, VmsContinuation)});
    // Such a line begins with a blank, so every line joined to it still does.
    AddSteps("line with a leading blank and a semicolon waits itself",
             {Nothing(T, " 1/2 [A;B]"), Nothing(T, VmsFileLine), Nothing(T, VmsLongName)});

    // A name line left at the end of one listing waits for the next VMS listing, of any engine instance;
    // listings of other server types in between leave it alone.
    AddSteps("across listings and server types",
             {Nothing(ftpstVmsMultinet, VmsLongName), Dir(ftpstUNIX, UnixDirLine, "docs"),
              Nothing(ftpstMVS, VmsContinuation), File(ftpstVM, "A B ", "A.B"),
              File(ftpstVMVPS, VmVpsLine, ".REPORT"), Nothing(ftpstAutoDetect, VmsFileLine), Joined});
}

void TestListing::vmLines_data() {
    QTest::addColumn<QList<ListingStep>>("steps");
    const auto T = ftpstVM;
    AddStep("file", File(T, VmLine, "PROFILE.EXEC"));
    // The VM rule has no filter for headings, so the column titles come out as a file made of
    // their first two words.
    AddStep("heading",
            File(T, "Filename FileType Fm Format Lrecl Records Blocks Date Time", "Filename.FileType"));
    AddStep("empty line", File(T, "", "."));
    // A field counts only when a blank ends it, as in FieldFromStart. "PROFILE" has none behind
    // it, so both halves are empty and only the dot is left.
    AddStep("single word", File(T, "PROFILE", "."));
    // The blank after "PROFILE" ends the first field, while "EXEC" stands at the end of the line
    // and is lost.
    AddStep("two words", File(T, "PROFILE EXEC", "PROFILE."));
    // Leading blanks make field 0 empty, which moves "PROFILE" into the second half and drops
    // "EXEC".
    AddStep("leading blank", File(T, "  PROFILE EXEC A1", ".PROFILE"));
}

void TestListing::vmVpsLines_data() {
    QTest::addColumn<QList<ListingStep>>("steps");
    const auto T = ftpstVMVPS;
    AddStep("file", File(T, VmVpsLine, ".REPORT"));
    // This line and the next three are recognised as summaries by a piece of their text, a
    // "totals:", " rf trks", "track limit" or "=", and give no entry.
    AddStep("totals", Nothing(T, "  totals: 12 files"));
    AddStep("rf trks", Nothing(T, "0 rf trks used"));
    AddStep("track limit", Nothing(T, "A1 track limit 200"));
    AddStep("equals sign", Nothing(T, "LIMIT=5 X Y"));
    // The text is compared with its case, so "Totals:" slips through and becomes the second field:
    // the leading blanks make the first one empty.
    AddStep("Totals in another case", File(T, "  Totals: 12 files", ".Totals:"));
    AddStep("rf trks without its blank", File(T, "rf trks used", ".trks"));
    AddStep("empty line", File(T, "", "."));
}

// Windows/IIS listings, known by their shape whatever the server type says.
void TestListing::windowsLines_data() {
    QTest::addColumn<QList<ListingStep>>("steps");
    // The same two lines must give the same result under the Unix, VMS and VM types, so the
    // Windows shape has to be tried before the rule of the server type.
    for (const TFTPServerType T : {ftpstDefault, ftpstUNIX, ftpstVmsMultinet, ftpstVM, ftpstAutoDetect}) {
        const QByteArray Tag = "type " + QByteArray::number(T);
        AddSteps(Tag.constData(), {Dir(T, "12-20-26  10:00AM       <DIR>          photos", "photos"),
                                   File(T, "12-20-26  10:00AM              1234 report.txt", "report.txt")});
    }
    AddStep("four-digit year, 24-hour time",
            Dir(ftpstDefault, "12-20-2026  22:15       <DIR>          My Documents", "My Documents"));
    AddStep("one-digit hour", File(ftpstDefault, "01-02-03  9:30PM  5 a.txt", "a.txt"));
    AddStep("blanks in and after the name kept",
            File(ftpstDefault, "01-02-03  09:30PM     5 two  blanks ", "two  blanks "));
    AddStep("lower-case pm", File(ftpstDefault, "01-02-03  09:30pm  5 x", "x"));
    // IIS's columns tell where a name starts, so blanks at its start are the name's.
    AddSteps("IIS columns",
             {File(ftpstDefault, "01-23-19  10:45AM                 1234    lead.txt", "   lead.txt"),
              Dir(ftpstDefault, "01-23-19  10:45AM       <DIR>            lead dir", "  lead dir"),
              File(ftpstDefault, "01-23-19  10:45AM                 1234 plain.txt", "plain.txt"),
              File(ftpstDefault, "01-23-2019  10:45AM                 1234  four.txt", " four.txt"),
              Dir(ftpstDefault, "01-23-19  10:45AM       <DIR>          d", "d")});
    // In IIS's columns the name of a line with a two-digit year starts at offset 39: 17 for date
    // and time, 21 for the size, one blank. Here "x" stands at offset 22, so the layout is not
    // IIS's and both blanks count as separators.
    AddStep("blanks short of IIS's name column", File(ftpstDefault, "01-02-03  09:30PM  5  x", "x"));
    // In these columns the blanks could pass for a name; a name of nothing but blanks is no entry.
    AddStep("IIS columns, only blanks", Nothing(ftpstDefault, "01-23-19  10:45AM       <DIR>             "));
    AddStep("no name", Nothing(ftpstDefault, "12-20-26  10:00AM       <DIR>"));
    // A month of 13 breaks the Windows shape, and the Unix-style rule of ftpstDefault finds no
    // type letter in a "1" either.
    AddStep("month 13", Nothing(ftpstDefault, "13-20-26  10:00AM       <DIR>          photos"));
    AddStep("a year where the time goes",
            Nothing(ftpstDefault, "12-20-26  2026       <DIR>          photos"));
    AddStep("size with a letter", Nothing(ftpstDefault, "12-20-26  10:00AM  12a4 f"));
}

// Machine listings: the facts say what the entry is, the name is the exact rest of the line.
void TestListing::mlsdLines_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("isEntry");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("isDir");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QDateTime>("modified");
    QTest::addColumn<QByteArray>("permissions");
    QTest::addColumn<QByteArray>("mode");
    // MLSD times are in UTC, unlike those of the LIST layouts, which listingFacts_data expects in
    // local time.
    const QDateTime time(QDate(2026, 12, 20), QTime(10, 0, 5), Qt::UTC);
    // One blank ends the facts, and everything behind it is the name, so "report final.txt" keeps
    // its blank.
    QTest::newRow("file with every fact")
        << QByteArray("type=file;size=1234;modify=20261220100005;perm=adfrw; report final.txt") << true
        << QByteArray("report final.txt") << false << qint64{1234} << time << QByteArray("adfrw")
        << QByteArray();
    // The fraction .123 is dropped: the expected time is the same whole second as in the row
    // above. A size that was not sent shows as -1.
    QTest::newRow("directory, fractions of a second")
        << QByteArray("type=dir;modify=20261220100005.123; photos") << true << QByteArray("photos") << true
        << qint64{-1} << time << QByteArray() << QByteArray();
    QTest::newRow("beyond 4 GiB") << QByteArray("type=file;size=5000000000; big.iso") << true
                                  << QByteArray("big.iso") << false << qint64{5000000000} << QDateTime()
                                  << QByteArray() << QByteArray();
    QTest::newRow("facts in any case, unix.mode")
        << QByteArray("Type=File;UNIX.mode=0644; x") << true << QByteArray("x") << false << qint64{-1}
        << QDateTime() << QByteArray() << QByteArray("0644");
    // Both spellings of a link, with and without a target, are reported as directories, in line
    // with the links of the Unix listing.
    QTest::newRow("link with its target")
        << QByteArray("type=OS.unix=slink:/srv/data;size=9; data") << true << QByteArray("data") << true
        << qint64{9} << QDateTime() << QByteArray() << QByteArray();
    QTest::newRow("link") << QByteArray("type=OS.unix=symlink; latest") << true << QByteArray("latest")
                          << true << qint64{-1} << QDateTime() << QByteArray() << QByteArray();
    QTest::newRow("blanks in and after the name")
        << QByteArray("type=file; two  blanks ") << true << QByteArray("two  blanks ") << false << qint64{-1}
        << QDateTime() << QByteArray() << QByteArray();
    // Month 13, day 40 and hour 25 cannot be a time, and "12x" is no number. Each broken fact
    // falls back to its unknown value, while the entry itself is kept.
    QTest::newRow("broken size and time")
        << QByteArray("type=file;size=12x;modify=20261340250000; odd") << true << QByteArray("odd") << false
        << qint64{-1} << QDateTime() << QByteArray() << QByteArray();
    // "cdir" and "pdir" describe the listed directory and its parent, so they are not entries of
    // the listing.
    QTest::newRow("the directory itself")
        << QByteArray("type=cdir;modify=20261220100005; /pub") << false << QByteArray() << false << qint64{-1}
        << QDateTime() << QByteArray() << QByteArray();
    QTest::newRow("its parent") << QByteArray("type=pdir; ..") << false << QByteArray() << false << qint64{-1}
                                << QDateTime() << QByteArray() << QByteArray();
    QTest::newRow("a device") << QByteArray("type=OS.unix=chr-13/29; tty") << false << QByteArray() << false
                              << qint64{-1} << QDateTime() << QByteArray() << QByteArray();
    QTest::newRow("no type") << QByteArray("size=3; x") << false << QByteArray() << false << qint64{-1}
                             << QDateTime() << QByteArray() << QByteArray();
    // The line ends with its facts; without the blank behind them there is no name and so no
    // entry.
    QTest::newRow("no name") << QByteArray("type=file;size=3;") << false << QByteArray() << false
                             << qint64{-1} << QDateTime() << QByteArray() << QByteArray();
}

void TestListing::mlsdLines() {
    QFETCH(QByteArray, line);
    QFETCH(bool, isEntry);
    TFtpListEntry entry;
    QCOMPARE(ParseMlsdLine(line, entry), isEntry);
    // A rejected line leaves nothing to compare, so the remaining columns of such rows only fill
    // their places.
    if (!isEntry)
        return;
    QTEST(entry.Name, "name");
    QTEST(entry.IsDir, "isDir");
    QFETCH(qint64, size);
    QCOMPARE(qint64{entry.Size}, size);
    QFETCH(QDateTime, modified);
    QCOMPARE(entry.Modified, modified);
    // A modify fact that reads is the exact time; a broken one is no time at all.
    QCOMPARE(entry.ModifiedExact, modified.isValid());
    QTEST(entry.Permissions, "permissions");
    QTEST(entry.Mode, "mode");
}

// The "unique" fact, exact bytes and all, of an entry and of the listed directory's own line; the
// parent's line and an entry's are not the listed directory's.
void TestListing::mlsdUniqueFact_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("entryUnique");
    QTest::addColumn<QByteArray>("listedUnique");
    // The value belongs to an entry of the listing, so the column for the listed directory stays
    // empty although the line carries a "unique" fact.
    QTest::newRow("a folder") << QByteArray("type=dir;unique=fe00ga74021; loop") << QByteArray("fe00ga74021")
                              << QByteArray();
    // Case is ignored in the name of the fact only; "801G2F" must keep its capital, since these
    // values are compared as bytes.
    QTest::newRow("fact name in any case, value as sent")
        << QByteArray("Type=File;UNIQUE=801G2F; a") << QByteArray("801G2F") << QByteArray();
    QTest::newRow("none given") << QByteArray("type=dir;size=4096; d") << QByteArray() << QByteArray();
    QTest::newRow("the listed directory")
        << QByteArray("type=cdir;unique=802g11; /pub") << QByteArray() << QByteArray("802g11");
    QTest::newRow("the listed directory, none given")
        << QByteArray("type=cdir;modify=20261220100005; .") << QByteArray() << QByteArray();
    QTest::newRow("its parent") << QByteArray("type=pdir;unique=802g10; ..") << QByteArray() << QByteArray();
}

void TestListing::mlsdUniqueFact() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, entryUnique);
    TFtpListEntry entry;
    // The cdir and pdir lines are no entries, so an empty value is expected for them here; only
    // MlsdListedDirectoryUnique() reads the fact of a cdir line.
    QCOMPARE(ParseMlsdLine(line, entry) ? entry.Unique : QByteArray(), entryUnique);
    QTEST(MlsdListedDirectoryUnique(line), "listedUnique");
}

// The size and time the Unix and Windows layouts give, beside the name.
void TestListing::listingFacts_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QDateTime>("modified");
    QTest::addColumn<QByteArray>("mode");
    // LIST layouts carry no time zone, so the parser reads their times as local time and the
    // expected values are built the same way.
    const auto At = [](int Year, int Month, int Day, int Hour, int Minute) {
        return QDateTime(QDate(Year, Month, Day), QTime(Hour, Minute), Qt::LocalTime);
    };
    QTest::newRow("unix, with its year")
        << UnixFile("Jan 12  1997 a") << qint64{10} << At(1997, 1, 12, 0, 0) << QByteArray("-rw-r--r--");
    // 5000000000 is above 2^32 = 4294967296, so a size kept in 32 bits would fail here. February
    // 29 is a valid day because 2024 is a leap year.
    QTest::newRow("unix, beyond 4 GiB")
        << QByteArray("-rw-r--r-- 1 o g 5000000000 Feb 29  2024 big.iso") << qint64{5000000000}
        << At(2024, 2, 29, 0, 0) << QByteArray("-rw-r--r--");
    // The shared sample has a time in place of a year, which would make the result depend on
    // today's date; the cut replaces it with the year form.
    QTest::newRow("unix directory") << UnixDirLine.left(UnixDirLine.indexOf("Jan")) + "Mar  3  2001 docs"
                                    << qint64{512} << At(2001, 3, 3, 0, 0) << QByteArray("drwxr-xr-x");
    QTest::newRow("windows, afternoon") << QByteArray("12-20-26  10:00PM       1234 report.txt")
                                        << qint64{1234} << At(2026, 12, 20, 22, 0) << QByteArray();
    // 12:05AM is five minutes past midnight, hour 0 and not 12. The two-digit year 99 means 1999,
    // while 26 in the row above means 2026.
    QTest::newRow("windows, just after midnight")
        << QByteArray("01-02-99  12:05AM  5 x") << qint64{5} << At(1999, 1, 2, 0, 5) << QByteArray();
    // A Windows directory shows <DIR> where the size goes, so the size is unknown, -1; the Unix
    // directory above does report its 512.
    QTest::newRow("windows, 24-hour clock, directory")
        << QByteArray("12-20-2026  22:15       <DIR>          My Documents") << qint64{-1}
        << At(2026, 12, 20, 22, 15) << QByteArray();
}

void TestListing::listingFacts() {
    QFETCH(QByteArray, line);
    QFETCH(qint64, size);
    QFETCH(QDateTime, modified);
    QByteArray PendingVmsLine;
    TFtpListEntry Entry;
    // The Windows rows run under ftpstUNIX as well, because their shape decides and not the server
    // type.
    QVERIFY(ParseListingEntry(PendingVmsLine, ftpstUNIX, line, Entry));
    QCOMPARE(qint64{Entry.Size}, size);
    QCOMPARE(Entry.Modified, modified);
    // The server's wall clock, in minutes or days: never the exact time.
    QVERIFY(!Entry.ModifiedExact);
    QTEST(Entry.Mode, "mode");
}

// "Mon DD HH:MM" leaves out the year: it is the latest one that does not put the date ahead of today.
void TestListing::recentUnixDateIsNeverAhead() {
    const QDate Today = QDate::currentDate();
    // Today and a day 200 days back must stay in the past; a day 20 days ahead must move to last
    // year. Run on 10 March 2027, the three lines mean 10 March 2027, 22 August 2026 and 30 March
    // 2026.
    for (const QDate Day : {Today, Today.addDays(-200), Today.addDays(20)}) {
        // The C locale gives English month names whatever language the machine is set to; "d"
        // leaves the day without padding.
        const QByteArray Line = UnixFile(QLocale::c().toString(Day, "MMM d").toLatin1() + " 09:30 f");
        QByteArray PendingVmsLine;
        TFtpListEntry Entry;
        QVERIFY(ParseListingEntry(PendingVmsLine, ftpstUNIX, Line, Entry));
        QCOMPARE(Entry.Modified.date().month(), Day.month());
        QCOMPARE(Entry.Modified.date().day(), Day.day());
        QCOMPARE(Entry.Modified.time(), QTime(9, 30));
        QVERIFY2(Entry.Modified.date() <= Today.addDays(1), Line.constData());
        // Together with the upper limit this pins down the year: a date put one year too far back
        // would fall outside the window.
        QVERIFY(Entry.Modified.date() > Today.addYears(-1));
    }
}

void TestListing::fieldFromStart_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("n");
    QTest::addColumn<QByteArray>("field");
    // A field needs a blank behind it to count, so "b" at the end of the line is not found. The VM
    // rows rely on the same behaviour.
    QTest::newRow("last field without trailing blank") << QByteArray("a b") << 1 << QByteArray();
    QTest::newRow("last field with trailing blank") << QByteArray("a b ") << 1 << QByteArray("b");
    QTest::newRow("first field") << QByteArray("a b") << 0 << QByteArray("a");
    QTest::newRow("leading blanks make field 0 empty") << QByteArray("  a  b  ") << 0 << QByteArray();
    QTest::newRow("runs count as one, 1") << QByteArray("  a  b  ") << 1 << QByteArray("a");
    QTest::newRow("runs count as one, 2") << QByteArray("  a  b  ") << 2 << QByteArray("b");
    QTest::newRow("behind the last field") << QByteArray("  a  b  ") << 3 << QByteArray();
    QTest::newRow("far behind") << QByteArray("a b c ") << 7 << QByteArray();
    QTest::newRow("no blank") << QByteArray("abc") << 0 << QByteArray();
    QTest::newRow("empty") << QByteArray() << 0 << QByteArray();
    QTest::newRow("tab is an ordinary character") << QByteArray("a\tb c") << 0 << QByteArray("a\tb");
    // Control characters stay in the field, whereas FieldFromEnd trims them.
    QTest::newRow("nothing trimmed") << QByteArray("\x01x\x01 y") << 0 << QByteArray("\x01x\x01");
}

void TestListing::fieldFromStart() {
    QFETCH(QByteArray, line);
    QFETCH(int, n);
    QFETCH(QByteArray, field);
    QCOMPARE(FieldFromStart(line, n), field);
}

void TestListing::fieldFromEnd_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("n");
    QTest::addColumn<QByteArray>("field");
    const QByteArray Xs1200(1200, 'x');
    QTest::newRow("run of blanks") << QByteArray("a   b") << 1 << QByteArray("a");
    // Field 0 is the last one and the numbers grow towards the start of the line. Unlike
    // FieldFromStart, the field at the very end needs no blank behind it.
    QTest::newRow("last field") << QByteArray("a b") << 0 << QByteArray("b");
    QTest::newRow("trailing blank empties the last field") << QByteArray("a b ") << 0 << QByteArray();
    // The trailing blank opens an empty field 0, so each real field moves up by one.
    QTest::newRow("trailing blank shifts, 1") << QByteArray("a b ") << 1 << QByteArray("b");
    QTest::newRow("trailing blank shifts, 2") << QByteArray("a b ") << 2 << QByteArray("a");
    QTest::newRow("behind the first field") << QByteArray("a b") << 5 << QByteArray();
    QTest::newRow("empty") << QByteArray() << 0 << QByteArray();
    QTest::newRow("leading blanks") << QByteArray("   a") << 0 << QByteArray("a");
    QTest::newRow("tab is no separator") << QByteArray("x a\tb") << 0 << QByteArray("a\tb");
    QTest::newRow("control characters trimmed") << QByteArray("a \tb\x01\r") << 0 << QByteArray("b");
    // The tab behind "a" is trimmed once the blank after it has ended the field, so the caller
    // gets "a" alone.
    QTest::newRow("trimmed before the next field") << QByteArray("a\t b") << 1 << QByteArray("a");
    QTest::newRow("high characters kept") << QByteArray("a b\xff") << 0 << QByteArray("b\xff");
    // Deleting and copying stop at 999 characters, the blank in front of a field included.
    QTest::newRow("long field alone") << Xs1200 << 0 << QByteArray(999, 'x');
    // The blank in front takes one of the 999 characters, which leaves 998 for the field.
    QTest::newRow("long field behind a blank") << "a " + Xs1200 << 0 << QByteArray(998, 'x');
    // Stepping over field 0 removes 999 of the 1200 characters; the other 201 are left in the line
    // and answer as field 1.
    QTest::newRow("rest of a long field stays") << Xs1200 << 1 << QByteArray(201, 'x');
    // Stepping over field 0 removes the blank and 998 of the 1500 characters. The remaining 1500 -
    // 998 = 502 now touch the "b", since the blank between them is gone.
    QTest::newRow("rest joins the field before")
        << "a b " + QByteArray(1500, 'x') << 1 << "b" + QByteArray(502, 'x');
}

void TestListing::fieldFromEnd() {
    QFETCH(QByteArray, line);
    QFETCH(int, n);
    QFETCH(QByteArray, field);
    QCOMPARE(FieldFromEnd(line, n), field);
}

// Listings are untrusted bytes: every control character at every position, replacing a character or
// inserted, must not upset the parser of any server type, alone or joined to a waiting VMS name line.
void TestListing::controlCharactersEverywhere() {
    // Collects 34 bytes: 0 to 31, then 0x7f and 0xff. The last one is negative where char is
    // signed, which would upset code that uses a character as an index.
    QByteArray Controls;
    for (int C = 0; C < 32; ++C)
        Controls.append(static_cast<char>(C));
    Controls.append('\x7f');
    Controls.append('\xff');
    // At least one line of the Unix, VMS, VM and VM/VPS layouts, so that each of these rules gets
    // past its first checks before it meets the odd byte.
    const QByteArray Samples[] = {UnixDirLine, UnixLinkLine, UnixFile("Mar  3  1997  a b "),
                                  VmsFileLine, VmsLongName,  VmLine,
                                  VmVpsLine,   "total 24"};
    QByteArray Name;
    bool IsDir = false;
    const auto Feed = [&](const QByteArray& Line) {
        // Runs through the enum by number, so it covers the types from ftpstDefault to ftpstVMVPS;
        // a type placed outside that range would not be tried.
        for (int T = ftpstDefault; T <= ftpstVMVPS; ++T) {
            QByteArray PendingVmsLine;
            const auto Type = static_cast<TFTPServerType>(T);
            ParseListingLine(PendingVmsLine, Type, Line, Name, IsDir);
            // The second call meets whatever the first left waiting, so a damaged name line is
            // also parsed in its joined form.
            ParseListingLine(PendingVmsLine, Type, VmsContinuation, Name, IsDir);
        }
        for (int N = 0; N < 3; ++N) {
            FieldFromStart(Line, N);
            FieldFromEnd(Line, N);
        }
    };
    for (const QByteArray& Sample : Samples) {
        // Pos runs to Sample.size() inclusive so that a byte is also inserted behind the last
        // character; replacing needs an existing character and stops one earlier. "total 24" with
        // its 8 characters gives (9 + 8) * 34 = 578 lines.
        for (qsizetype Pos = 0; Pos <= Sample.size(); ++Pos) {
            for (const char C : Controls) {
                // A fresh copy for each byte, because insert() changes the array it is called on
                // and the sample must stay whole for the next round.
                QByteArray Inserted = Sample;
                Feed(Inserted.insert(Pos, C));
                if (Pos < Sample.size()) {
                    QByteArray Replaced = Sample;
                    Replaced[Pos] = C;
                    Feed(Replaced);
                }
            }
        }
    }
}

// The parser is plain functions on byte arrays, with no event loop or sockets, so the tests run
// without an application object.
QTEST_APPLESS_MAIN(TestListing)

#include "tst_listing.moc"
