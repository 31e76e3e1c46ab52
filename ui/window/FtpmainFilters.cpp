// What the file lists show: the View menu's "Show hidden files" of each pane (remembered with the
// window's settings), the name filter at the end of each pane's button bar (Ctrl+F in the pane goes to
// it, Escape in it clears it), and "Compare folders", which marks in both panes what is on one side
// only and the files whose size or time differ (ui/texts/Compare.h), again at every change of either
// list. The models leave out what does not pass (ui/views/EntryTable.h); the remote side also asks the
// server for hidden names where it can list them (LIST -a on a Unix server; MLSD lists them anyway).
#include "ftp/Ftp.h"
#include "ui/desktop/MessageBoxes.h"
#include "ui/texts/Compare.h"
#include "ui/views/FileControls.h"
#include "ui/views/FileView.h"
#include "ui/views/FolderView.h"
#include "ui/window/Ftpmain.h"

#include <QAction>
#include <QBoxLayout>
#include <QFrame>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <tuple>

namespace {

QLineEdit* FilterField(QFrame* Bar, const char* Name, const QString& Hint) {
    auto* Field = new QLineEdit(Bar);
    Field->setObjectName(QLatin1String(Name));
    Field->setPlaceholderText(QStringLiteral("Filter"));
    Field->setToolTip(Hint);
    Field->setClearButtonEnabled(true);
    Field->setFixedWidth(110);
    auto* Clear = new QShortcut(QKeySequence(Qt::Key_Escape), Field, nullptr, nullptr, Qt::WidgetShortcut);
    QObject::connect(Clear, &QShortcut::activated, Field, &QLineEdit::clear);
    Bar->layout()->addWidget(Field);
    return Field;
}

QList<TCompareEntry> CompareEntriesOf(const TEntryTableModel& Model) {
    QList<TCompareEntry> Entries;
    for (const TEntryRow& Row : Model.AllRows())
        Entries.append({Row.Name, Row.IsDir, Row.Size, Row.Modified});
    return Entries;
}

} // namespace

void TForm1::CreateFilters() {
    const QString Hint =
        QStringLiteral("Show only the files whose names match: *.txt, report?.pdf, or a part of the name "
                       "(Ctrl+F; Escape clears it)");
    LocalFilter = FilterField(Panel6, "LocalFilter", Hint);
    RemoteFilter = FilterField(Panel7, "RemoteFilter", Hint);

    ViewMenu->addSeparator();
    ShowHiddenLocalItem = ViewMenu->addAction(QStringLiteral("Show hidden files, local"));
    ShowHiddenLocalItem->setObjectName(QStringLiteral("ShowHiddenLocalItem"));
    ShowHiddenRemoteItem = ViewMenu->addAction(QStringLiteral("Show hidden files, remote"));
    ShowHiddenRemoteItem->setObjectName(QStringLiteral("ShowHiddenRemoteItem"));
    CompareItem = ViewMenu->addAction(QStringLiteral("Compare folders"));
    CompareItem->setObjectName(QStringLiteral("CompareItem"));
    CompareItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    CompareItem->setShortcutContext(Qt::WindowShortcut);
    addAction(CompareItem);
    for (QAction* Item : {ShowHiddenLocalItem, ShowHiddenRemoteItem, CompareItem})
        Item->setCheckable(true);
    // Ctrl+H in a pane is its own item; both are in its popup menu too, with the comparison.
    for (auto [Pane, Item, Menu] :
         {std::tuple{Panel1, ShowHiddenLocalItem, pu1}, std::tuple{Panel2, ShowHiddenRemoteItem, pu2}}) {
        Item->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
        Item->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        Pane->addAction(Item);
        Menu->addSeparator();
        Menu->addAction(Item);
        Menu->addAction(CompareItem);
    }
    // Hidden entries stay out until asked for, as on the desktop.
    DirectoryListBox1->SetShowHidden(false);
    FileListBox1->Entries()->SetShowHidden(false);
    ListBox1->Entries()->SetShowHidden(false);
    ListBox2->Entries()->SetShowHidden(false);
}

void TForm1::ConnectFilters() {
    connect(LocalFilter, &QLineEdit::textChanged, this,
            [this](const QString& Text) { FileListBox1->Entries()->SetNameFilter(Text); });
    connect(RemoteFilter, &QLineEdit::textChanged, this,
            [this](const QString& Text) { ListBox2->Entries()->SetNameFilter(Text); });
    for (auto [Pane, Field] : {std::pair{Panel1, LocalFilter}, std::pair{Panel2, RemoteFilter}}) {
        auto* Find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), Pane, nullptr, nullptr,
                                   Qt::WidgetWithChildrenShortcut);
        connect(Find, &QShortcut::activated, Field, [Field] {
            Field->setFocus();
            Field->selectAll();
        });
    }
    connect(ShowHiddenLocalItem, &QAction::toggled, this, [this](bool Shown) {
        DirectoryListBox1->SetShowHidden(Shown);
        FileListBox1->Entries()->SetShowHidden(Shown);
    });
    connect(ShowHiddenRemoteItem, &QAction::toggled, this, [this] { ShowHiddenRemoteChanged(); });
    connect(CompareItem, &QAction::toggled, this, [this] { UpdateComparison(); });
    for (TEntryTableModel* Model : {FileListBox1->Entries(), ListBox2->Entries()})
        connect(Model, &QAbstractItemModel::modelReset, this, [this] { UpdateComparison(); });
}

// Turned on during a session, the listing is read again with the hidden names; a server that cannot
// list them is told at once, rather than leaving the user to wonder.
void TForm1::ShowHiddenRemoteChanged() {
    const bool Shown = ShowHiddenRemoteItem->isChecked();
    ListBox1->Entries()->SetShowHidden(Shown);
    ListBox2->Entries()->SetShowHidden(Shown);
    Ftp1->SetListHidden(Shown);
    if (!Ftp1->Connected())
        return;
    if (Shown && !Ftp1->CanListHidden()) {
        SayIfHiddenUnlisted();
        ShowMessage(this, QStringLiteral("This server cannot list hidden files: it has no MLSD, and its LIST "
                                         "is not known to take -a."));
        return;
    }
    Button15Click(ShowHiddenRemoteItem);
}

void TForm1::SayIfHiddenUnlisted() {
    if (ShowHiddenRemoteItem->isChecked() && Ftp1->Connected() && !Ftp1->CanListHidden())
        AppendToLog("This server cannot list hidden files: it has no MLSD, and its LIST is not known to "
                    "take -a.");
}

void TForm1::UpdateComparison() {
    TEntryTableModel& Local = *FileListBox1->Entries();
    TEntryTableModel& Remote = *ListBox2->Entries();
    if (!CompareItem->isChecked() || !Ftp1->Connected()) {
        Local.SetMarks({});
        Remote.SetMarks({});
        return;
    }
    TCompareMarks Marks = CompareEntries(CompareEntriesOf(Local), CompareEntriesOf(Remote));
    Local.SetMarks(std::move(Marks.Left));
    Remote.SetMarks(std::move(Marks.Right));
}
