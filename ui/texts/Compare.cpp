/*
 * Compares two folder listings by running the same one-sided pass twice with the sides swapped.
 * Each pass indexes the other side by name, looks its own entries up there and keeps a mark only
 * where something differs.
 */
#include "ui/texts/Compare.h"

namespace {

// A LIST gives minutes only: a minute apart is the same time.
constexpr qint64 SameTimeSeconds = 60;

// The tests run from the strongest difference to the weakest, so time counts only when the sizes
// agree or one is unknown.
TCompareMark MarkOf(const TCompareEntry& Here, const TCompareEntry& There) {
    // A folder and a file of the same name are different things.
    if (Here.IsDir != There.IsDir)
        return cmOnlyHere;
    if (Here.IsDir)
        return cmSame;
    if (Here.Size >= 0 && There.Size >= 0 && Here.Size != There.Size)
        return cmSizeDiffers;
    if (!Here.Modified.isValid() || !There.Modified.isValid())
        return cmSame;
    // Positive when Here is the later one. Exactly 60 seconds still counts as the same time, 61
    // gives cmNewer and -61 cmOlder.
    const qint64 Apart = There.Modified.secsTo(Here.Modified);
    if (Apart > SameTimeSeconds)
        return cmNewer;
    if (Apart < -SameTimeSeconds)
        return cmOlder;
    return cmSame;
}

QHash<QByteArray, TCompareMark> MarksOf(const QList<TCompareEntry>& Side, const QList<TCompareEntry>& Other) {
    // Holds pointers into Other, which must stay unchanged during the pass. Of duplicate names the
    // last one is kept.
    QHash<QByteArray, const TCompareEntry*> OtherByName;
    OtherByName.reserve(Other.size());
    for (const TCompareEntry& Entry : Other)
        OtherByName.insert(Entry.Name, &Entry);
    QHash<QByteArray, TCompareMark> Marks;
    for (const TCompareEntry& Entry : Side) {
        // A name not found gives a null pointer.
        const TCompareEntry* Match = OtherByName.value(Entry.Name);
        const TCompareMark Mark = Match == nullptr ? cmOnlyHere : MarkOf(Entry, *Match);
        if (Mark != cmSame)
            Marks.insert(Entry.Name, Mark);
    }
    return Marks;
}

} // namespace

TCompareMarks CompareEntries(const QList<TCompareEntry>& Left, const QList<TCompareEntry>& Right) {
    return {MarksOf(Left, Right), MarksOf(Right, Left)};
}

QString CompareMarkTip(TCompareMark Mark) {
    switch (Mark) {
    case cmSame:
        break;
    case cmOnlyHere:
        return QStringLiteral("Only on this side");
    case cmSizeDiffers:
        return QStringLiteral("The size differs from the other side's");
    case cmNewer:
        return QStringLiteral("Newer than the other side's");
    case cmOlder:
        return QStringLiteral("Older than the other side's");
    }
    return QString();
}
