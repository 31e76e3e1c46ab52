/*
 * Turns a remote entry's mode text into twelve bits and those bits back into letters or octal
 * digits. ModeBits takes a listing's letters, which it hands to LetterBits, or octal digits, so
 * both kinds of input show alike afterwards. ModeClasses drives both the reading and the writing
 * of letters, which keeps the two directions in step. PermissionText and PermissionTip turn to the
 * perm letters only when ModeBits finds no mode.
 */
#include "ui/texts/Permissions.h"

#include <QStringList>
#include <array>

namespace {

// The permission letters of owner, group and other, and the special bit each class's execute place
// also shows: setuid (04000), setgid (02000), sticky (01000).
struct TModeClass {
    int Read;
    int Write;
    int Execute;
    int Special;
    char SpecialWithExecute; // ls's letter when both the special bit and execute are set
};
// The rows must stay in the order owner, group, other: LetterBits finds a row's letters at three
// times its index, and ModeLetters writes the rows in turn.
constexpr std::array<TModeClass, 3> ModeClasses = {{
    {0400, 0200, 0100, 04000, 's'},
    {040, 020, 010, 02000, 's'},
    {04, 02, 01, 01000, 't'},
}};

// The nine letters after the type letter; nullopt when one is not a letter ls writes there.
std::optional<int> LetterBits(const QByteArray& Letters) {
    // Letters must hold nine characters, which ModeBits ensures before it calls. For "rwsr-xr-t"
    // the rows add 04700, 050 and 01005, which makes 05755.
    int Bits = 0;
    for (std::size_t Class = 0; Class < ModeClasses.size(); ++Class) {
        const TModeClass& Row = ModeClasses[Class];
        const char Read = Letters[static_cast<qsizetype>(Class * 3)];
        const char Write = Letters[static_cast<qsizetype>(Class * 3 + 1)];
        const char Execute = Letters[static_cast<qsizetype>(Class * 3 + 2)];
        if ((Read != 'r' && Read != '-') || (Write != 'w' && Write != '-'))
            return std::nullopt;
        Bits |= (Read == 'r' ? Row.Read : 0) | (Write == 'w' ? Row.Write : 0);
        const char Lower = Row.SpecialWithExecute;
        // The capital stands for the special bit without execute: "S" in the owner's place adds
        // 04000 and not 0100.
        const char Upper = static_cast<char>(Lower - 'a' + 'A');
        if (Execute == 'x')
            Bits |= Row.Execute;
        else if (Execute == Lower)
            Bits |= Row.Execute | Row.Special;
        else if (Execute == Upper)
            Bits |= Row.Special;
        else if (Execute != '-')
            return std::nullopt;
    }
    return Bits;
}

// RFC 3659 7.5.5: what each perm letter allows.
struct TPermFact {
    char Letter;
    const char* Word;
    const char* Meaning;
};
constexpr TPermFact PermFacts[] = {
    {'r', "read", "r: the file may be downloaded"},
    {'w', "write", "w: the file may be overwritten"},
    {'a', "append", "a: the file may be appended to"},
    {'d', "delete", "d: it may be deleted"},
    {'f', "rename", "f: it may be renamed"},
    {'e', "enter", "e: the folder may be entered"},
    {'l', "list", "l: the folder may be listed"},
    {'c', "create files", "c: files may be created in the folder"},
    {'m', "make folders", "m: folders may be made in the folder"},
    {'p', "purge", "p: what the folder holds may be deleted"},
};

QStringList FactTexts(const QByteArray& Facts, bool Meanings) {
    QStringList Texts;
    // The texts come in the table's order, not the server's, and a letter counts in either case:
    // "WR" gives "read", then "write".
    for (const TPermFact& Fact : PermFacts)
        if (Facts.contains(Fact.Letter) || Facts.contains(static_cast<char>(Fact.Letter - 'a' + 'A')))
            Texts << QLatin1String(Meanings ? Fact.Meaning : Fact.Word);
    return Texts;
}

} // namespace

std::optional<int> ModeBits(const QByteArray& Mode) {
    // Ten characters are the type letter and nine permission letters; a leading digit sends the
    // text to the octal reading below instead.
    if (Mode.size() >= 10 && (Mode[0] < '0' || Mode[0] > '9')) {
        // An ACL or extended-attribute mark may follow the letters ("-rw-r--r--+", "-rw-r--r--@").
        if (Mode.size() > 11)
            return std::nullopt;
        return LetterBits(Mode.mid(1, 9));
    }
    // MLSD's unix.mode is octal; some servers send the file type's bits too ("100644").
    if (Mode.isEmpty() || Mode.size() > 7)
        return std::nullopt;
    int Bits = 0;
    for (const char Digit : Mode) {
        if (Digit < '0' || Digit > '7')
            return std::nullopt;
        Bits = Bits * 8 + (Digit - '0');
    }
    // Seven octal digits fill at most 21 bits, so Bits cannot overflow. The mask then drops the
    // file type: "100644" leaves 0644.
    return Bits & 07777;
}

QString ModeLetters(int Bits) {
    QString Letters;
    for (const TModeClass& Row : ModeClasses) {
        Letters += QLatin1Char(Bits & Row.Read ? 'r' : '-');
        Letters += QLatin1Char(Bits & Row.Write ? 'w' : '-');
        const bool Execute = (Bits & Row.Execute) != 0;
        if (Bits & Row.Special)
            Letters += QLatin1Char(Execute ? Row.SpecialWithExecute
                                           : static_cast<char>(Row.SpecialWithExecute - 'a' + 'A'));
        else
            Letters += QLatin1Char(Execute ? 'x' : '-');
    }
    return Letters;
}

QString OctalMode(int Bits) {
    return QStringLiteral("%1").arg(Bits & 07777, 4, 8, QLatin1Char('0'));
}

std::optional<int> ParseOctalMode(const QString& Text) {
    const QString Digits = Text.trimmed();
    // Four digits at most keep the result within 07777, so it needs no mask; "755" gives 7*64 +
    // 5*8 + 5 = 493.
    if (Digits.isEmpty() || Digits.size() > 4)
        return std::nullopt;
    int Bits = 0;
    for (const QChar Digit : Digits) {
        if (Digit < QLatin1Char('0') || Digit > QLatin1Char('7'))
            return std::nullopt;
        Bits = Bits * 8 + (Digit.unicode() - '0');
    }
    return Bits;
}

QString PermissionText(const QByteArray& Mode, const QByteArray& PermFacts) {
    if (const std::optional<int> Bits = ModeBits(Mode))
        return ModeLetters(*Bits);
    return FactTexts(PermFacts, false).join(QStringLiteral(", "));
}

QString PermissionTip(const QByteArray& Mode, const QByteArray& PermFacts) {
    if (const std::optional<int> Bits = ModeBits(Mode))
        return QStringLiteral("Octal ") + OctalMode(*Bits);
    return FactTexts(PermFacts, true).join(QLatin1Char('\n'));
}
