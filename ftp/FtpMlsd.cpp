#include "ftp/FtpMlsd.h"

#include <QByteArrayView>
#include <array>
#include <cstring>

namespace {

char LowerAscii(char C) {
    return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
}

// Text equals Lower (given in lower case) in any case of its ASCII letters.
bool EqualsInAnyCase(QByteArrayView Text, QByteArrayView Lower) {
    if (Text.size() != Lower.size())
        return false;
    for (qsizetype I = 0; I < Text.size(); ++I)
        if (LowerAscii(Text[I]) != Lower[I])
            return false;
    return true;
}

bool StartsInAnyCase(QByteArrayView Text, QByteArrayView Lower) {
    return Text.size() >= Lower.size() && EqualsInAnyCase(Text.first(Lower.size()), Lower);
}

int Digits(QByteArrayView Text, qsizetype From, qsizetype Length) {
    int Value = 0;
    for (qsizetype I = From; I < From + Length; ++I)
        Value = Value * 10 + (Text[I] - '0');
    return Value;
}

// A size fact's value, or -1 when it is none. Plain digits (every server's way) are read here, and
// cannot overflow in 18 of them; anything else goes as Qt reads a number.
qint64 SizeFact(QByteArrayView Value) {
    if (!Value.isEmpty() && Value.size() <= 18) {
        qint64 Size = 0;
        qsizetype I = 0;
        for (; I < Value.size() && Value[I] >= '0' && Value[I] <= '9'; ++I)
            Size = Size * 10 + (Value[I] - '0');
        if (I == Value.size())
            return Size;
    }
    bool ok = false;
    const qint64 Size = Value.toLongLong(&ok);
    return ok && Size >= 0 ? Size : -1;
}

// RFC 3659 time-val: YYYYMMDDHHMMSS with optional fractions of a second, always UTC.
QDateTime TimeVal(QByteArrayView Value) {
    if (Value.size() < 14)
        return {};
    for (qsizetype i = 0; i < 14; ++i)
        if (Value[i] < '0' || Value[i] > '9')
            return {};
    const QDate date(Digits(Value, 0, 4), Digits(Value, 4, 2), Digits(Value, 6, 2));
    const QTime time(Digits(Value, 8, 2), Digits(Value, 10, 2), Digits(Value, 12, 2));
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC);
}

// The lines of a listing mostly share their times with the line before, so the last one is kept. The
// fractions of a second do not count.
QDateTime ModifyTime(QByteArrayView Value) {
    constexpr qsizetype StampSize = 14;
    thread_local std::array<char, StampSize> LastStamp{};
    thread_local QDateTime LastTime;
    thread_local bool Kept = false;
    if (Value.size() < StampSize)
        return {};
    if (!Kept || std::memcmp(Value.data(), LastStamp.data(), StampSize) != 0) {
        LastTime = TimeVal(Value);
        std::memcpy(LastStamp.data(), Value.data(), StampSize);
        Kept = true;
    }
    return LastTime;
}

// A fact's value as an array that, like the lines before, mostly holds the same text ("0644"): the
// last one of each fact is kept in Last and shared.
QByteArray SharedValue(QByteArrayView Value, QByteArray& Last) {
    if (Value.isEmpty())
        return {};
    if (QByteArrayView(Last) != Value)
        Last = Value.toByteArray();
    return Last;
}

// The facts of a line that this program uses, as they stand in it.
struct TMlsdFacts {
    QByteArrayView Type;
    QByteArrayView Size;
    QByteArrayView Modify;
    QByteArrayView Permissions;
    QByteArrayView UnixMode;
    QByteArrayView Unique;
};

void TakeFact(QByteArrayView Name, QByteArrayView Value, TMlsdFacts& Facts) {
    if (EqualsInAnyCase(Name, "type"))
        Facts.Type = Value;
    else if (EqualsInAnyCase(Name, "size"))
        Facts.Size = Value;
    else if (EqualsInAnyCase(Name, "modify"))
        Facts.Modify = Value;
    else if (EqualsInAnyCase(Name, "perm"))
        Facts.Permissions = Value;
    else if (EqualsInAnyCase(Name, "unix.mode"))
        Facts.UnixMode = Value;
    else if (EqualsInAnyCase(Name, "unique"))
        Facts.Unique = Value;
}

// One pass over the facts before the blank at Blank: each ends at its semicolon, its name at its
// first "=".
TMlsdFacts ReadFacts(const QByteArray& Line, qsizetype Blank) {
    TMlsdFacts Facts;
    const char* const factsEnd = Line.constData() + Blank;
    const char* from = Line.constData();
    while (true) {
        const auto* end =
            static_cast<const char*>(std::memchr(from, ';', static_cast<std::size_t>(factsEnd - from)));
        if (end == nullptr)
            end = factsEnd;
        const auto* equals =
            static_cast<const char*>(std::memchr(from, '=', static_cast<std::size_t>(end - from)));
        if (equals != nullptr && equals > from)
            TakeFact(QByteArrayView(from, equals), QByteArrayView(equals + 1, end), Facts);
        if (end == factsEnd)
            return Facts;
        from = end + 1;
    }
}

} // namespace

bool ParseMlsdLine(const QByteArray& Line, TFtpListEntry& Entry) {
    const qsizetype blank = Line.indexOf(' ');
    if (blank < 0 || blank + 1 >= Line.size())
        return false;
    Entry = TFtpListEntry{};
    Entry.Name = Line.sliced(blank + 1);
    const TMlsdFacts facts = ReadFacts(Line, blank);
    if (const qint64 size = SizeFact(facts.Size); size >= 0)
        Entry.Size = size;
    if (!facts.Modify.isEmpty()) {
        Entry.Modified = ModifyTime(facts.Modify);
        Entry.ModifiedExact = Entry.Modified.isValid();
    }
    if (!facts.Unique.isEmpty())
        Entry.Unique = facts.Unique.toByteArray();
    thread_local QByteArray LastPermissions;
    thread_local QByteArray LastMode;
    Entry.Permissions = SharedValue(facts.Permissions, LastPermissions);
    Entry.Mode = SharedValue(facts.UnixMode, LastMode);
    if (EqualsInAnyCase(facts.Type, "file")) {
        Entry.IsDir = false;
        return true;
    }
    // A link is filed as a directory, as the LIST parser files it: it may lead to one.
    if (EqualsInAnyCase(facts.Type, "dir") || StartsInAnyCase(facts.Type, "os.unix=slink") ||
        EqualsInAnyCase(facts.Type, "os.unix=symlink")) {
        Entry.IsDir = true;
        return true;
    }
    return false;
}

QByteArray MlsdListedDirectoryUnique(const QByteArray& Line) {
    const qsizetype blank = Line.indexOf(' ');
    if (blank < 0)
        return {};
    const TMlsdFacts facts = ReadFacts(Line, blank);
    return EqualsInAnyCase(facts.Type, "cdir") ? facts.Unique.toByteArray() : QByteArray();
}
