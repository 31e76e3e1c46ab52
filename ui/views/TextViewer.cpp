/*
 * Shows the start of a local file in a read-only, unwrapped, fixed-width window: the constructor
 * reads up to MaxBytes, trims a character cut at the end, and sets the decoded text once.
 */
#include "ui/views/TextViewer.h"

#include "ui/disk/LocalDisk.h"
#include "ui/texts/EntryNames.h"

#include <QFontDatabase>

namespace {

// A file cut at MaxBytes may end inside a UTF-8 character; without those bytes the rest still reads
// as UTF-8.
QByteArray WithoutCutCharacter(const QByteArray& Start) {
    qsizetype Lead = Start.size() - 1;
    // Steps back over at most three continuation bytes (10xxxxxx), as a UTF-8 character has at
    // most four bytes.
    while (Lead >= 0 && Start.size() - Lead < 4 && (static_cast<unsigned char>(Start[Lead]) & 0xC0) == 0x80)
        --Lead;
    if (Lead < 0)
        return Start;
    const auto First = static_cast<unsigned char>(Start[Lead]);
    // The lead byte tells the character's length. An end of E2 82 has a lead asking for 3 bytes
    // with only 2 there, so both go; a complete character stays.
    const qsizetype Length = First >= 0xF0 ? 4 : First >= 0xE0 ? 3 : First >= 0xC0 ? 2 : 1;
    return Start.size() - Lead < Length ? Start.left(Lead) : Start;
}

} // namespace

TTextViewer::TTextViewer(const QByteArray& Path, QWidget* Parent) : QPlainTextEdit(Parent) {
    setObjectName(QStringLiteral("TextViewer"));
    setWindowFlag(Qt::Window);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_QuitOnClose, false);
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    resize(640, 480);

    QString Title = DisplayName(FileNamePart(Path));
    QByteArray Contents;
    bool Complete = false;
    // The placeholder shows only while the document is empty.
    if (!ReadLocalFileStart(Path, MaxBytes, Contents, Complete))
        setPlaceholderText(QStringLiteral("%1 cannot be read.").arg(DisplayName(Path)));
    else if (!Complete) {
        Title += QStringLiteral(" (the first %1 MiB)").arg(MaxBytes / (1024 * 1024));
        Contents = WithoutCutCharacter(Contents);
    }
    setWindowTitle(Title);
    setPlainText(DisplayName(Contents));
}
