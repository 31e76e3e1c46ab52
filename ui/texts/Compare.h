// The comparison of the two panes' folders: which entries exist on one side only, and which files
// differ in size or time from the file of the same name on the other side. Names are matched by their
// exact bytes. Times closer than a minute count as equal, since a LIST gives minutes only; a LIST
// time is the server's wall clock read as local time, so a server in another time zone shows its
// files as newer or older by its offset. Folders are compared by presence only. Pure.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <cstdint>

enum TCompareMark : std::uint8_t {
    cmSame = 0,        // on both sides, alike (or a folder on both sides)
    cmOnlyHere = 1,    // no entry of that name on the other side
    cmSizeDiffers = 2, // a file on both sides, of different sizes
    cmNewer = 3,       // the same size, this side's time later
    cmOlder = 4,       // the same size, this side's time earlier
};

struct TCompareEntry {
    QByteArray Name;
    bool IsDir = false;
    std::int64_t Size = -1; // -1 when unknown: not compared
    QDateTime Modified;     // invalid when unknown: not compared
};

// Each side's marks by name; entries marked cmSame are left out.
struct TCompareMarks {
    QHash<QByteArray, TCompareMark> Left;
    QHash<QByteArray, TCompareMark> Right;
};

TCompareMarks CompareEntries(const QList<TCompareEntry>& Left, const QList<TCompareEntry>& Right);
// The tooltip of a mark: "Only on this side", "The size differs from the other side's"...
QString CompareMarkTip(TCompareMark Mark);
