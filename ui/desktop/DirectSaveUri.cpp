#include "ui/desktop/DirectSaveUri.h"

#include "ui/disk/LocalDisk.h"

namespace {

int HexValue(char Digit) {
    if (Digit >= '0' && Digit <= '9')
        return Digit - '0';
    if (Digit >= 'a' && Digit <= 'f')
        return Digit - 'a' + 10;
    if (Digit >= 'A' && Digit <= 'F')
        return Digit - 'A' + 10;
    return -1;
}

// The bytes a URI path stands for; nothing when a "%" is not followed by two hex digits or stands for
// a zero byte, which no local path can hold.
std::optional<QByteArray> PercentDecoded(const QByteArray& Text) {
    QByteArray Decoded;
    Decoded.reserve(Text.size());
    for (qsizetype Index = 0; Index < Text.size(); ++Index) {
        const char Byte = Text[Index];
        if (Byte == '\0')
            return std::nullopt;
        if (Byte != '%') {
            Decoded.append(Byte);
            continue;
        }
        const int High = Index + 2 < Text.size() ? HexValue(Text[Index + 1]) : -1;
        const int Low = High >= 0 ? HexValue(Text[Index + 2]) : -1;
        if (Low < 0 || (High == 0 && Low == 0))
            return std::nullopt;
        Decoded.append(static_cast<char>(High * 16 + Low));
        Index += 2;
    }
    return Decoded;
}

} // namespace

std::optional<QByteArray> DirectSaveFolder(const QByteArray& Uri, const QByteArray& HostName) {
    QByteArray Text = Uri;
    // Some writers end the property with a terminating zero or a line end.
    while (Text.endsWith('\0') || Text.endsWith('\n') || Text.endsWith('\r'))
        Text.chop(1);
    static constexpr char Scheme[] = "file://";
    if (Text.left(sizeof(Scheme) - 1).toLower() != Scheme)
        return std::nullopt;
    Text.remove(0, sizeof(Scheme) - 1);
    const qsizetype PathStart = Text.indexOf('/');
    if (PathStart < 0)
        return std::nullopt;
    const QByteArray Host = Text.left(PathStart).toLower();
    if (!Host.isEmpty() && Host != "localhost" && (HostName.isEmpty() || Host != HostName.toLower()))
        return std::nullopt;
    const QByteArray EncodedPath = Text.mid(PathStart);
    if (EncodedPath.contains('?') || EncodedPath.contains('#'))
        return std::nullopt;
    const std::optional<QByteArray> Path = PercentDecoded(EncodedPath);
    if (!Path)
        return std::nullopt;
    const QList<QByteArray> Steps = Path->split('/');
    // The last step is the file's name; it must be there, though only its folder is used.
    if (Steps.constLast().isEmpty())
        return std::nullopt;
    for (const QByteArray& Step : Steps)
        if (Step == "." || Step == "..")
            return std::nullopt;
    QByteArray Folder = Path->left(Path->lastIndexOf('/'));
    if (Folder.isEmpty())
        Folder = "/";
    if (!IsLocalDirectory(Folder))
        return std::nullopt;
    return Folder;
}
