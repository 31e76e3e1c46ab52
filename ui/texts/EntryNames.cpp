#include "ui/texts/EntryNames.h"

#include <QStringDecoder>

QString DisplayName(const QByteArray& Name) {
    // An initial byte order mark is a character of the name, not a marker to drop.
    QStringDecoder Utf8(QStringConverter::Utf8,
                        QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString Shown = Utf8.decode(Name);
    if (!Utf8.hasError())
        return Shown;
    // Found by name through the system's conversion library; kept, since looking it up is not cheap.
    // One per thread: a decoder is not safe to share while it works, and the local walk names entries
    // in its reasons on a thread of its own (ui/jobs/LocalWalk.h).
    static thread_local QStringDecoder CodePage1251("windows-1251", QStringConverter::Flag::Stateless);
    return CodePage1251.decode(Name);
}

QByteArray FileNamePart(const QByteArray& Path) {
    return Path.mid(Path.lastIndexOf('/') + 1);
}

QByteArray DirectoryPart(const QByteArray& Path) {
    return Path.left(Path.lastIndexOf('/') + 1);
}

QByteArray JoinPath(const QByteArray& Directory, const QByteArray& Name) {
    return Directory.endsWith('/') ? Directory + Name : Directory + '/' + Name;
}
