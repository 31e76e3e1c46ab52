#include "ui/texts/ReplyPath.h"

#include <QList>

namespace {

// The quoted path of one reply line, its doubled quotes made single; a line without a closing quote
// names nothing.
std::optional<QByteArray> QuotedPath(const QByteArray& Line) {
    const qsizetype Open = Line.indexOf('"');
    if (Open < 0)
        return std::nullopt;
    QByteArray Path;
    for (qsizetype Index = Open + 1; Index < Line.size(); ++Index) {
        if (Line[Index] != '"') {
            Path += Line[Index];
            continue;
        }
        if (Index + 1 < Line.size() && Line[Index + 1] == '"') {
            Path += '"';
            ++Index;
            continue;
        }
        return Path;
    }
    return std::nullopt;
}

} // namespace

std::optional<QByteArray> PathOf257Reply(const QByteArray& Text) {
    for (QByteArray Line : Text.split('\n')) {
        if (Line.endsWith('\r'))
            Line.chop(1);
        if (Line.startsWith("257 ") || Line.startsWith("257-"))
            if (std::optional<QByteArray> Path = QuotedPath(Line))
                return Path;
    }
    return std::nullopt;
}
