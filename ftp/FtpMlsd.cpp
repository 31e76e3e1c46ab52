#include "ftp/FtpMlsd.h"

#include <QList>

namespace {

// RFC 3659 time-val: YYYYMMDDHHMMSS with optional fractions of a second, always UTC.
QDateTime TimeVal(const QByteArray& Value) {
    if (Value.size() < 14)
        return {};
    for (qsizetype i = 0; i < 14; ++i)
        if (Value[i] < '0' || Value[i] > '9')
            return {};
    const auto number = [&Value](qsizetype from, qsizetype length) {
        return Value.mid(from, length).toInt();
    };
    const QDate date(number(0, 4), number(4, 2), number(6, 2));
    const QTime time(number(8, 2), number(10, 2), number(12, 2));
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC);
}

} // namespace

bool ParseMlsdLine(const QByteArray& Line, TFtpListEntry& Entry) {
    const qsizetype blank = Line.indexOf(' ');
    if (blank < 0 || blank + 1 >= Line.size())
        return false;
    Entry = TFtpListEntry{};
    Entry.Name = Line.sliced(blank + 1);
    QByteArray type;
    QByteArray unixMode;
    for (const QByteArray& fact : Line.first(blank).split(';')) {
        const qsizetype equals = fact.indexOf('=');
        if (equals <= 0)
            continue;
        const QByteArray name = fact.first(equals).toLower();
        const QByteArray value = fact.sliced(equals + 1);
        if (name == "type") {
            type = value.toLower();
        } else if (name == "size") {
            bool ok = false;
            const qint64 size = value.toLongLong(&ok);
            if (ok && size >= 0)
                Entry.Size = size;
        } else if (name == "modify") {
            Entry.Modified = TimeVal(value);
        } else if (name == "perm") {
            Entry.Permissions = value;
        } else if (name == "unix.mode") {
            unixMode = value;
        }
    }
    if (Entry.Permissions.isEmpty())
        Entry.Permissions = unixMode;
    if (type == "file") {
        Entry.IsDir = false;
        return true;
    }
    // A link is filed as a directory, as the LIST parser files it: it may lead to one.
    if (type == "dir" || type.startsWith("os.unix=slink") || type == "os.unix=symlink") {
        Entry.IsDir = true;
        return true;
    }
    return false;
}
