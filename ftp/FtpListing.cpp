#include "ftp/FtpListing.h"

#include <QByteArrayView>
#include <QHash>
#include <algorithm>
#include <array>
#include <utility>

namespace {

constexpr char Blank = ' ';

// FieldFromEnd never deletes or copies more than this many characters at a time, so a field it returns is
// at most this long.
constexpr qsizetype MaxFieldChunk = 999;

// The month of a Unix date is looked for from this field on: before it come at least the permissions, the
// owner or link count, and the size. An owner called like a month ("may"), with a numeric group and a
// four-digit size behind it, would otherwise pass for the date.
constexpr int FirstMonthField = 3;

bool IsTrimmable(char C) {
    return static_cast<unsigned char>(C) <= 32;
}

// Narrows S[From, To) to drop the characters of code 32 or less at both ends.
void TrimRange(const QByteArray& S, qsizetype& From, qsizetype& To) {
    while (From < To && IsTrimmable(S[From]))
        ++From;
    while (To > From && IsTrimmable(S[To - 1]))
        --To;
}

// Index of the last blank in S[From, To), or From when there is none: FieldFromEnd then deletes or copies
// from the start of the text.
qsizetype LastBlankOrStart(const QByteArray& S, qsizetype From, qsizetype To) {
    for (qsizetype I = To; I > From; --I) {
        if (S[I - 1] == Blank)
            return I - 1;
    }
    return From;
}

struct FieldSpan {
    qsizetype Begin = 0;
    qsizetype End = 0;
};

// Steps Pos over the next blank-separated field of Line; false when only blanks are left.
bool NextField(const QByteArray& Line, qsizetype& Pos, FieldSpan& Field) {
    const char* const Text = Line.constData();
    const qsizetype Size = Line.size();
    qsizetype At = Pos;
    while (At < Size && Text[At] == Blank)
        ++At;
    if (At == Size) {
        Pos = At;
        return false;
    }
    Field.Begin = At;
    while (At < Size && Text[At] != Blank)
        ++At;
    Field.End = At;
    Pos = At;
    return true;
}

QByteArrayView FieldText(const QByteArray& Line, FieldSpan Field) {
    return QByteArrayView(Line).sliced(Field.Begin, Field.End - Field.Begin);
}

bool IsDigit(char C) {
    return C >= '0' && C <= '9';
}

// The value of a field of one to four digits, or -1 when it is anything else.
int SmallNumber(QByteArrayView Text) {
    if (Text.isEmpty() || Text.size() > 4)
        return -1;
    int Value = 0;
    for (const char C : Text) {
        if (!IsDigit(C))
            return -1;
        Value = Value * 10 + (C - '0');
    }
    return Value;
}

char LowerAscii(char C) {
    return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
}

constexpr std::uint32_t ThreeLetters(char A, char B, char C) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(A)) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(B)) << 8 | static_cast<unsigned char>(C);
}

// 1 to 12 for a month's three-letter name in any case, 0 for anything else.
int MonthNumber(QByteArrayView Text) {
    static constexpr std::array<std::uint32_t, 12> Months = {
        ThreeLetters('j', 'a', 'n'), ThreeLetters('f', 'e', 'b'), ThreeLetters('m', 'a', 'r'),
        ThreeLetters('a', 'p', 'r'), ThreeLetters('m', 'a', 'y'), ThreeLetters('j', 'u', 'n'),
        ThreeLetters('j', 'u', 'l'), ThreeLetters('a', 'u', 'g'), ThreeLetters('s', 'e', 'p'),
        ThreeLetters('o', 'c', 't'), ThreeLetters('n', 'o', 'v'), ThreeLetters('d', 'e', 'c')};
    if (Text.size() != 3)
        return 0;
    const std::uint32_t Name = ThreeLetters(LowerAscii(Text[0]), LowerAscii(Text[1]), LowerAscii(Text[2]));
    const auto* Found = std::find(Months.begin(), Months.end(), Name);
    return Found == Months.end() ? 0 : static_cast<int>(Found - Months.begin()) + 1;
}

bool IsMonthName(QByteArrayView Text) {
    return MonthNumber(Text) != 0;
}

// A size column: digits only, or -1. Eighteen digits cannot overflow.
std::int64_t SizeValue(QByteArrayView Text) {
    if (Text.isEmpty() || Text.size() > 18)
        return -1;
    std::int64_t Value = 0;
    for (const char C : Text) {
        if (!IsDigit(C))
            return -1;
        Value = Value * 10 + (C - '0');
    }
    return Value;
}

bool IsDayOfMonth(QByteArrayView Text) {
    const int Day = Text.size() <= 2 ? SmallNumber(Text) : -1;
    return Day >= 1 && Day <= 31;
}

// Where the colon of a time ("9:30", "09:30") is: one or two characters in, two before the end; -1
// for anything else.
qsizetype TimeColon(QByteArrayView Text) {
    if (Text.size() == 4 && Text[1] == ':')
        return 1;
    if (Text.size() == 5 && Text[2] == ':')
        return 2;
    return -1;
}

// "09:30" for entries of the last half year, " 1997" for older ones; ls pads the hour to two digits, some
// servers do not.
bool IsTimeOrYear(QByteArrayView Text) {
    if (Text.size() == 4 && SmallNumber(Text) >= 0)
        return true;
    const qsizetype Colon = TimeColon(Text);
    if (Colon < 0)
        return false;
    const int Hour = SmallNumber(Text.first(Colon));
    const int Minute = SmallNumber(Text.sliced(Colon + 1));
    return Hour >= 0 && Hour <= 23 && Minute >= 0 && Minute <= 59;
}

// The size, month, day and time-or-year fields of a Unix long-listing line.
using UnixDateFields = std::array<FieldSpan, 4>;

// Where the name of a Unix long-listing line begins: just behind the one blank that follows the
// "month day time-or-year" date, or -1 when the line shows no such date followed by a blank. The first
// date from the left wins, so a name that looks like a date stays part of the name. Fields gets the
// size and the date.
qsizetype UnixNameStart(const QByteArray& Line, UnixDateFields& Fields) {
    UnixDateFields& Recent = Fields; // the size, month, day and time candidates: the last four fields read
    qsizetype Pos = 0;
    FieldSpan Field;
    for (int Index = 0; NextField(Line, Pos, Field); ++Index) {
        Recent = {Recent[1], Recent[2], Recent[3], Field};
        if (Index >= FirstMonthField + 2 && Pos < Line.size() && IsMonthName(FieldText(Line, Recent[1])) &&
            IsDayOfMonth(FieldText(Line, Recent[2])) && IsTimeOrYear(FieldText(Line, Recent[3])))
            return Pos + 1;
    }
    return -1;
}

// The time a LIST line prints is the server's wall clock, read as this machine's local time. The C
// library's local time looks at the zone file twice per conversion, which for a listing of 100,000
// lines cost more than the transfer; the offset is therefore looked up once per day the lines name
// (at noon, so on the day the clocks change, times on the far side of the change are an hour out).
QDateTime LocalWallClock(QDate Date, QTime Time) {
    constexpr qsizetype MaxDaysKept = 4096;
    thread_local QHash<qint64, int> OffsetOfDay;
    auto Known = OffsetOfDay.constFind(Date.toJulianDay());
    if (Known == OffsetOfDay.constEnd()) {
        if (OffsetOfDay.size() >= MaxDaysKept)
            OffsetOfDay.clear();
        Known = OffsetOfDay.insert(Date.toJulianDay(),
                                   QDateTime(Date, QTime(12, 0), Qt::LocalTime).offsetFromUtc());
    }
    return QDateTime(Date, Time, Qt::OffsetFromUTC, *Known);
}

// Today's local date, asked of the system at most once a minute, for the same reason.
QDate LocalToday() {
    constexpr qint64 RecheckMs = 60 * 1000;
    thread_local qint64 CheckedAt = 0;
    thread_local QDate Today;
    const qint64 Now = QDateTime::currentMSecsSinceEpoch();
    if (!Today.isValid() || Now - CheckedAt >= RecheckMs || Now < CheckedAt) {
        Today = QDate::currentDate();
        CheckedAt = Now;
    }
    return Today;
}

// "Jan 12 09:30" is within the last half year, so in this year unless that lies ahead; "Jan 12 1997"
// names its year and no time.
QDateTime UnixDateOf(int Month, int Day, int Year, int Hour, int Minute, QDate Today) {
    if (Year >= 0)
        return LocalWallClock(QDate(Year, Month, Day), QTime(0, 0));
    QDate Date(Today.year(), Month, Day);
    if (!Date.isValid() || Date > Today.addDays(1))
        Date = QDate(Today.year() - 1, Month, Day);
    return LocalWallClock(Date, QTime(Hour, Minute));
}

// The lines of a listing mostly share their dates with the line before, so the last one is kept.
QDateTime UnixDate(const QByteArray& Line, const UnixDateFields& Fields) {
    struct TLastDate {
        int Month = 0, Day = 0, Year = -1, Hour = -1, Minute = -1;
        QDate Today;
        QDateTime Result;
    };
    thread_local TLastDate Last;
    const int Month = MonthNumber(FieldText(Line, Fields[1]));
    const int Day = SmallNumber(FieldText(Line, Fields[2]));
    const QByteArrayView TimeOrYear = FieldText(Line, Fields[3]);
    // The field passed IsTimeOrYear: a time, or four digits.
    const qsizetype Colon = TimeColon(TimeOrYear);
    const int Year = Colon < 0 ? SmallNumber(TimeOrYear) : -1;
    const int Hour = Colon < 0 ? -1 : SmallNumber(TimeOrYear.first(Colon));
    const int Minute = Colon < 0 ? -1 : SmallNumber(TimeOrYear.sliced(Colon + 1));
    const QDate Today = Colon < 0 ? QDate() : LocalToday();
    if (Month != Last.Month || Day != Last.Day || Year != Last.Year || Hour != Last.Hour ||
        Minute != Last.Minute || Today != Last.Today || !Last.Result.isValid())
        Last = {Month, Day, Year, Hour, Minute, Today, UnixDateOf(Month, Day, Year, Hour, Minute, Today)};
    return Last.Result;
}

// The type and permission letters a long listing starts with ("drwxr-xr-x", an ACL's "+" and all).
// The lines of a listing mostly repeat them, so the last one is kept and shared.
QByteArray UnixModeField(const QByteArray& Line) {
    thread_local QByteArray Last;
    qsizetype End = Line.indexOf(' ');
    if (End < 0)
        End = Line.size();
    const QByteArrayView Field(Line.constData(), End);
    if (QByteArrayView(Last) != Field)
        Last = Field.toByteArray();
    return Last;
}

// Long Unix listings: type and permission letters first, the name last. The type letter alone decides
// which lines are entries; a symbolic link is filed as a directory, since it may lead to one.
bool ParseUnixLine(const QByteArray& Line, TFtpListEntry& Entry) {
    QByteArray& Name = Entry.Name;
    bool& IsDir = Entry.IsDir;
    if (Line.isEmpty())
        return false;
    switch (Line[0]) {
    case '-':
    case 'f':
        IsDir = false;
        break;
    case 'd':
    case 'l':
        IsDir = true;
        break;
    default: // "total", devices, pipes, sockets
        return false;
    }
    Entry.Mode = UnixModeField(Line);
    UnixDateFields Fields;
    const qsizetype Start = UnixNameStart(Line, Fields);
    if (Start < 0) {
        Name = FieldFromEnd(Line, 0);
        return true;
    }
    Entry.Size = SizeValue(FieldText(Line, Fields[0]));
    Entry.Modified = UnixDate(Line, Fields);
    qsizetype End = Line.size();
    if (Line[0] == 'l') {
        const qsizetype Arrow = Line.indexOf(" -> ", Start);
        if (Arrow >= 0)
            End = Arrow;
    }
    Name = Line.mid(Start, End - Start);
    return true;
}

// IIS puts the name in a fixed column: this many characters after the end of the time, behind "<DIR>"
// and ten blanks, or behind the size right-aligned in its column and one blank.
constexpr qsizetype IisNameColumn = 22;

// Windows/IIS ("MS-DOS" style) listings: "MM-DD-YY  HH:MMAM  <DIR>  name" or "... size name", the year
// also with four digits, the time also on a 24-hour clock. The name is everything from IIS's name column
// when only blanks stand between the size column and it, so a name that starts with blanks keeps them;
// in any other layout everything behind the blanks that follow the size column. Blanks inside and after
// the name are kept. True when Line has that shape.
bool ParseWindowsLine(const QByteArray& Line, TFtpListEntry& Entry) {
    qsizetype Pos = 0;
    FieldSpan Date, Time, Size;
    if (!NextField(Line, Pos, Date) || !NextField(Line, Pos, Time) || !NextField(Line, Pos, Size))
        return false;
    const QByteArrayView D = FieldText(Line, Date);
    if ((D.size() != 8 && D.size() != 10) || D[2] != '-' || D[5] != '-')
        return false;
    const int Month = SmallNumber(D.first(2));
    const int Day = SmallNumber(D.sliced(3, 2));
    if (Month < 1 || Month > 12 || Day < 1 || Day > 31 || SmallNumber(D.sliced(6)) < 0)
        return false;
    QByteArrayView T = FieldText(Line, Time);
    const bool Pm = T.endsWith("PM") || T.endsWith("pm");
    const bool TwelveHour = Pm || T.endsWith("AM") || T.endsWith("am");
    if (T.size() > 5 && TwelveHour)
        T.chop(2);
    if (!IsTimeOrYear(T) || T.indexOf(':') < 0)
        return false;
    const QByteArrayView S = FieldText(Line, Size);
    const bool IsDir = S == "<DIR>";
    if (!IsDir && SizeValue(S) < 0)
        return false;
    qsizetype NameStart = Pos;
    while (NameStart < Line.size() && Line[NameStart] == Blank)
        ++NameStart;
    if (NameStart == Line.size())
        return false;
    // Blanks that run past the name column belong to the name.
    if (const qsizetype NameColumn = Time.End + IisNameColumn; Pos <= NameColumn && NameColumn < NameStart)
        NameStart = NameColumn;
    Entry.Name = Line.sliced(NameStart);
    Entry.IsDir = IsDir;
    Entry.Size = IsDir ? -1 : SizeValue(S);
    // Two-digit years: 70 to 99 are the 1900s, the rest this century.
    int Year = SmallNumber(D.sliced(6));
    if (D.size() == 8)
        Year += Year >= 70 ? 1900 : 2000;
    const qsizetype Colon = T.indexOf(':');
    int Hour = SmallNumber(T.first(Colon));
    if (TwelveHour)
        Hour = Hour % 12 + (Pm ? 12 : 0);
    Entry.Modified = LocalWallClock(QDate(Year, Month, Day), QTime(Hour, SmallNumber(T.sliced(Colon + 1))));
    return true;
}

// VMS Multinet and UCX: "NAME.TYPE;VERSION size date time owner protection". A name too long for its
// column stands alone on a line and the rest follows on the next, so such a line waits in PendingVmsLine.
bool ParseVmsLine(QByteArray& PendingVmsLine, const QByteArray& Line, QByteArray& Name, bool& IsDir) {
    // The waiting line is extended in place: a line that never finds its continuation keeps absorbing
    // the following ones, and copying it afresh for each would make a long listing quadratic.
    QByteArray Text = Line;
    if (!PendingVmsLine.isEmpty()) {
        Text = std::exchange(PendingVmsLine, QByteArray());
        Text.append(Line);
    }
    if (!Text.contains(';')) // header, total and blank lines
        return false;
    Name = FieldFromStart(Text, 0);
    if (Name.isEmpty()) {
        PendingVmsLine = std::move(Text);
        return false;
    }
    const qsizetype Version = Name.indexOf(';');
    Name.truncate(Version < 0 ? 0 : Version);
    const qsizetype DirType = Name.indexOf(".DIR");
    IsDir = DirType >= 0;
    if (IsDir)
        Name.truncate(DirType);
    return true;
}

// VM/CMS file lists: file name, file type, mode and sizes. Every line counts, headings included.
bool ParseVmLine(const QByteArray& Line, QByteArray& Name, bool& IsDir) {
    Name = FieldFromStart(Line, 0) + '.' + FieldFromStart(Line, 1);
    IsDir = false;
    return true;
}

// VM/VPS: the second field is the file type; summary lines carry one of the markers below.
bool ParseVmVpsLine(const QByteArray& Line, QByteArray& Name, bool& IsDir) {
    for (const char* Marker : {"=", "totals:", " rf trks", "track limit"}) {
        if (Line.contains(Marker))
            return false;
    }
    Name = '.' + FieldFromStart(Line, 1);
    IsDir = false;
    return true;
}

} // namespace

bool ParseListingLine(QByteArray& PendingVmsLine, TFTPServerType ServerType, const QByteArray& Line,
                      QByteArray& Name, bool& IsDir) {
    TFtpListEntry Entry;
    if (!ParseListingEntry(PendingVmsLine, ServerType, Line, Entry))
        return false;
    Name = Entry.Name;
    IsDir = Entry.IsDir;
    return true;
}

bool ParseListingEntry(QByteArray& PendingVmsLine, TFTPServerType ServerType, const QByteArray& Line,
                       TFtpListEntry& Entry) {
    Entry = TFtpListEntry{};
    QByteArray& Name = Entry.Name;
    bool& IsDir = Entry.IsDir;
    // Windows servers answer SYST with all kinds of words, so their layout is known by its shape.
    if (!Line.isEmpty() && IsDigit(Line[0]) && ParseWindowsLine(Line, Entry))
        return true;
    Entry = TFtpListEntry{};
    switch (ServerType) {
    case ftpstDefault:
    case ftpstUNIX:
    case ftpstULTRIX:
    case ftpstU5000:
    case ftpstSINTFTPD:
        return ParseUnixLine(Line, Entry);
    case ftpstVmsMultinet:
    case ftpstVmsUcx:
        return ParseVmsLine(PendingVmsLine, Line, Name, IsDir);
    case ftpstVM:
        return ParseVmLine(Line, Name, IsDir);
    case ftpstVMVPS:
        return ParseVmVpsLine(Line, Name, IsDir);
    case ftpstAutoDetect: // no layout known for these servers: their listings yield no entries
    case ftpstMVS:
    case ftpstMacFtpd:
    case ftpstClix:
    case ftpstQVT:
    case ftpstNCSA:
    case ftpstChameleon:
        break;
    }
    return false;
}

QByteArray FieldFromEnd(const QByteArray& Line, int N) {
    // The text worked on is S[From, To). S shares Line's bytes until a deletion leaves text behind the
    // deleted chunk, which happens only when a last field is longer than the chunk.
    QByteArray S = Line;
    qsizetype From = 0;
    qsizetype To = S.size();
    for (int I = 0; I < N; ++I) {
        const qsizetype Cut = LastBlankOrStart(S, From, To);
        const qsizetype CutEnd = std::min(To, Cut + MaxFieldChunk);
        if (CutEnd < To)
            S.remove(Cut, CutEnd - Cut);
        To -= CutEnd - Cut;
        TrimRange(S, From, To);
    }
    qsizetype Begin = LastBlankOrStart(S, From, To);
    qsizetype End = std::min(To, Begin + MaxFieldChunk);
    TrimRange(S, Begin, End);
    return S.mid(Begin, End - Begin);
}

QByteArray FieldFromStart(const QByteArray& Line, int N) {
    // Runs of blanks count as one: skipping a field steps over its blank and every blank behind it.
    const qsizetype Size = Line.size();
    qsizetype Pos = 0;
    for (int I = 0; I < N; ++I) {
        const qsizetype Next = Line.indexOf(Blank, Pos);
        if (Next < 0)
            return {};
        Pos = Next + 1;
        while (Pos < Size && Line[Pos] == Blank)
            ++Pos;
    }
    const qsizetype End = Line.indexOf(Blank, Pos);
    if (End < 0)
        return {};
    return Line.mid(Pos, End - Pos);
}
