/*
 * Writes byte counts as text, either rounded with a binary unit or exact with grouped digits; a
 * negative count means an unknown size and gives an empty string.
 */
#include "ui/texts/Sizes.h"

#include <QLocale>
#include <iterator>

QString HumanSize(std::int64_t Bytes) {
    if (Bytes < 0)
        return QString();
    if (Bytes < 1024)
        return QStringLiteral("%1 B").arg(Bytes);
    static const char* const Units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double Value = double(Bytes) / 1024;
    int Unit = 0;
    // 268435456 bytes start as 262144 KiB and take one division to 256.0 MiB. The second condition
    // keeps Unit inside the table.
    while (Value >= 1024 && Unit + 1 < int(std::size(Units))) {
        Value /= 1024;
        ++Unit;
    }
    return QStringLiteral("%1 %2").arg(Value, 0, 'f', 1).arg(QLatin1String(Units[Unit]));
}

QString ExactSize(std::int64_t Bytes) {
    if (Bytes < 0)
        return QString();
    return QLocale(QLocale::English).toString(static_cast<qlonglong>(Bytes)) + QStringLiteral(" bytes");
}
