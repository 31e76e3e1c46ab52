// Editing a remote file in place: "Edit" (F4) on a remote file hands it to TRemoteEdit
// (ui/jobs/RemoteEdit.h), which downloads it through the queue into a private folder; the copy opens
// with the desktop's default application for its type, or with the program chosen with "Editor...";
// each change of the copy is a question before it goes back, and a change on the server since it was
// opened a second one. A session the server ended is logged in again for the download and for the look
// at the server before an upload (ui/jobs/SessionKeeper.h); changes that cannot be sent are said so,
// and their copy stays. The other copies go when the window does.
#include "ftp/Ftp.h"
#include "ui/desktop/DesktopLaunch.h"
#include "ui/desktop/MessageBoxes.h"
#include "ui/desktop/ScreenCursor.h"
#include "ui/jobs/RemoteEdit.h"
#include "ui/jobs/SessionKeeper.h"
#include "ui/jobs/TransferItems.h"
#include "ui/texts/EntryNames.h"
#include "ui/views/FileView.h"
#include "ui/window/Ftpinput.h"
#include "ui/window/Ftpmain.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QMessageBox>
#include <QMetaObject>
#include <QProcess>

void TForm1::ConnectRemoteEdit() {
    connect(EditItem, &QAction::triggered, this, [this] { EditItemClick(EditItem); });
    connect(EditorItem, &QAction::triggered, this, [this] { EditorItemClick(EditorItem); });
    FRemoteEdit->OnOpen = [this](const QByteArray& LocalPath) {
        return OpenEditedCopy(LocalPath);
    };
    FRemoteEdit->OnUploadQuestion = [this](const QByteArray& RemotePath, bool& Always) {
        QMessageBox Box(QMessageBox::Question, QApplication::applicationDisplayName(),
                        QStringLiteral("Upload the changed %1 to %2?")
                            .arg(DisplayName(LocalNameFor(RemotePath)), DisplayName(Ftp1->FtpServer())),
                        QMessageBox::Yes | QMessageBox::No, this);
        Box.setObjectName(QStringLiteral("UploadEditedQuestion"));
        auto* AlwaysBox = new QCheckBox(QStringLiteral("&Always for this file"), &Box);
        Box.setCheckBox(AlwaysBox);
        int Answer = QMessageBox::No;
        {
            TModalCursor Arrow;
            Answer = Box.exec();
        }
        Always = Answer == QMessageBox::Yes && AlwaysBox->isChecked();
        return Answer == QMessageBox::Yes;
    };
    FRemoteEdit->OnChangedOnServer = [this](const QByteArray& RemotePath) {
        return Confirm(this, QStringLiteral("%1 has changed on the server since you opened it. Overwrite it "
                                            "with your changes?")
                                 .arg(DisplayName(RemotePath)));
    };
    FRemoteEdit->OnFailed = [this](const QString& Message) {
        QMetaObject::invokeMethod(
            this,
            [this, Message] {
                if (!FClosing)
                    ShowErrorBox(this, Message);
            },
            Qt::QueuedConnection);
    };
    FRemoteEdit->OnBusy = [](bool Busy) {
        SetScreenCursor(Busy ? crHourGlass : crDefault);
    };
    FRemoteEdit->OnHostBusy = [] {
        return RemoteCommandRunning();
    };
    // A new login under way for a command of the window's brings the session back as well.
    FRemoteEdit->OnSessionNeeded = [this] {
        return FSessionKeeper->Reconnecting() || FSessionKeeper->Run([this] { FSessionKeeper->Ended(); });
    };
}

// The name is joined to the listed directory, so that the copy keeps going to the same file after the
// pane has moved on; on a lost session, to the directory the new login lists.
void TForm1::EditItemClick(QAction*) {
    if (!MayQueue() || !ListBox2->HasSelection())
        return;
    const TEntryRow Entry = ListBox2->Entries()->Row(ListBox2->currentRow());
    if (Entry.IsDir)
        return;
    const auto Edit = [this, Entry] {
        const QByteArray Remote =
            FListedDirectory.isEmpty()
                ? Entry.Name
                : (FListedDirectory.endsWith('/') ? FListedDirectory : FListedDirectory + '/') + Entry.Name;
        ShowQueuePanel();
        FRemoteEdit->Edit(Remote, Entry.Size);
    };
    if (Ftp1->Connected()) {
        Edit();
        return;
    }
    RunOnSession([this, Edit] {
        Edit();
        FSessionKeeper->Ended();
    });
}

void TForm1::EditorItemClick(QAction*) {
    QByteArray Program;
    if (AskInput(QStringLiteral("Editor"),
                 QStringLiteral("The program Edit opens files with (empty: the desktop's own for the type):"),
                 false, Program, FEditor) != mrOk)
        return;
    FEditor = QString::fromUtf8(Program.trimmed());
}

// The chosen program gets the copy's path as its one argument, never through a shell.
bool TForm1::OpenEditedCopy(const QByteArray& LocalPath) {
    if (FEditor.isEmpty())
        return OpenWithDesktop(LocalPath);
    return QProcess::startDetached(FEditor, {QFile::decodeName(LocalPath)});
}
