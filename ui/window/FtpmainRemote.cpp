// The remote pane and the session: connecting (the questions are FtpmainLogin.cpp's) or to a stored site,
// disconnecting, browsing by double click, the five remote buttons, the listing display, the protocol log and
// the error messages. Every handler that starts a remote command does nothing while the wait cursor shows and
// sets it just before its engine call; the completion that follows (a listing, an error, the quit) takes it
// away. The questions, the passive setting and the listing after a change are the window's shared helpers in
// Ftpmain.cpp; a remote job's progress, size and errors go to the job (ui/jobs/RemoteJobs.h).
#include "ftp/Ftp.h"
#include "ui/desktop/Application.h"
#include "ui/desktop/MessageBoxes.h"
#include "ui/desktop/ScreenCursor.h"
#include "ui/desktop/SecretStore.h"
#include "ui/desktop/Settings.h"
#include "ui/jobs/RemoteChmod.h"
#include "ui/jobs/RemoteDelete.h"
#include "ui/jobs/RemoteEdit.h"
#include "ui/jobs/RemoteJobs.h"
#include "ui/jobs/RunnerSessions.h"
#include "ui/jobs/SessionKeeper.h"
#include "ui/jobs/TransferQueue.h"
#include "ui/sites/PlainFtpAnswers.h"
#include "ui/sites/SitesDialog.h"
#include "ui/texts/CommandGuard.h"
#include "ui/texts/CommandLine.h"
#include "ui/texts/EntryNames.h"
#include "ui/texts/FtpMessages.h"
#include "ui/texts/HostAnswer.h"
#include "ui/texts/Permissions.h"
#include "ui/texts/SecurityModes.h"
#include "ui/views/Controls.h"
#include "ui/views/FileControls.h"
#include "ui/views/FileView.h"
#include "ui/views/FolderView.h"
#include "ui/views/PermissionsDialog.h"
#include "ui/window/Ftpinput.h"
#include "ui/window/Ftpmain.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QSettings>
#include <algorithm>
#include <optional>
#include <utility>

namespace {

// The listing's folders and files for the detail list; the folders "." and ".." lead nowhere new
// there (the folder list keeps them).
QList<TEntryRow> DetailRows(const QList<TFtpListEntry>& Entries) {
    QList<TEntryRow> Rows;
    Rows.reserve(Entries.size());
    for (const TFtpListEntry& Entry : Entries)
        if (!Entry.IsDir || (Entry.Name != "." && Entry.Name != ".."))
            Rows.append({Entry.Name, Entry.IsDir, Entry.Size, Entry.Modified, Entry.Mode, Entry.Permissions,
                         Entry.ModifiedExact});
    return Rows;
}

// The unique fact of each folder that has one, by name.
QHash<QByteArray, QByteArray> FolderUniques(const QList<TFtpListEntry>& Entries) {
    QHash<QByteArray, QByteArray> Uniques;
    for (const TFtpListEntry& Entry : Entries)
        if (Entry.IsDir && !Entry.Unique.isEmpty())
            Uniques.insert(Entry.Name, Entry.Unique);
    return Uniques;
}

// A received text may hold several reply lines, a sent one ends in CR LF: each line end inside the
// text becomes a break of the log, and the one at its end is the end of the log's line, so one
// protocol line is one log line.
QString LogText(const QByteArray& Text) {
    QString Shown = DisplayName(Text);
    Shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    Shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (Shown.endsWith(QLatin1Char('\n')))
        Shown.chop(1);
    return Shown;
}

} // namespace

// The stored server is cleared with the rest, so the engine asks for every value, the host first; the
// folder an address or a site opened last is not opened again. The host answer chooses the security
// (ui/texts/HostAnswer.h).
void TForm1::ConnectBtnClick(QObject*) {
    if (Ftp1->Connected() || RemoteCommandRunning())
        return;
    Ftp1->SetSecurity(ftpsecTlsIfOffered);
    Ftp1->SetFtpServer(QByteArray());
    Ftp1->SetUserName(QByteArray());
    Ftp1->SetUserPassword(QByteArray());
    Ftp1->SetUserAccount(QByteArray());
    Ftp1->SetInitialDirectory(QByteArray());
    FSessionKeeper->UserEnded();
    StartLogin();
}

// The password goes to the engine, which masks it in everything it reports, the log included. ftps://
// is implicit TLS (port 990 unless named), ftp:// asks the server for TLS and asks the user before
// going on without it.
void TForm1::ConnectToAddress(const TStartAddress& Address) {
    if (Ftp1->Connected() || RemoteCommandRunning())
        return;
    const TFtpSecurity Security =
        Address.Scheme == QLatin1String("ftps") ? ftpsecImplicitTls : ftpsecTlsIfOffered;
    Ftp1->SetSecurity(Security);
    Ftp1->SetFtpServer(Address.Host);
    Ftp1->SetFtpPort(Address.Port == 0 ? DefaultPortFor(Security) : Address.Port);
    Ftp1->SetUserName(Address.User);
    Ftp1->SetUserPassword(Address.Password);
    Ftp1->SetUserAccount(QByteArray());
    Ftp1->SetInitialDirectory(Address.Path);
    FSessionKeeper->UserEnded();
    StartLogin();
}

// The site's passive setting becomes the check box's, which every listing and transfer reads. A
// site's host is a name or an IP address as it stands, without the port that has its own field.
void TForm1::ConnectToSite(const TSite& Site, const QByteArray& Password) {
    if (Ftp1->Connected() || RemoteCommandRunning())
        return;
    const QFileInfo LocalFolder(QFile::decodeName(Site.LocalFolder));
    if (!Site.LocalFolder.isEmpty() && LocalFolder.isDir() && LocalFolder.isExecutable())
        DirectoryListBox1->SetDirectory(Site.LocalFolder);
    PassiveCheckBox->setChecked(Site.Passive);
    Ftp1->SetSecurity(SecurityForMode(Site.SecurityMode));
    Ftp1->SetFtpServer(Site.Host.toUtf8());
    Ftp1->SetFtpPort(Site.Port);
    Ftp1->SetUserName(Site.User.toUtf8());
    QByteArray Known = Password;
    if (Known.isEmpty() && Site.RememberPassword)
        Known = ReadPassword(SitePasswordKey(Site)).value_or(QByteArray());
    Ftp1->SetUserPassword(Known);
    Ftp1->SetUserAccount(QByteArray());
    Ftp1->SetInitialDirectory(Site.RemoteFolder);
    FSessionKeeper->UserEnded();
    StartLogin();
}

// The list is stored however the dialog ends, so that edits are kept without a connection (and so is a
// server taken off the list of those allowed plain FTP); the
// passwords typed to be remembered go to the secret store, and a site deleted or no longer
// remembering its password has it taken out.
void TForm1::SitesItemClick(QAction*) {
    const std::unique_ptr<QSettings> Settings = OpenSettings();
    const TSecretStoreState Store = ProbeSecretStore();
    const QList<TSite> Before = LoadSites(*Settings);
    TSitesDialog Dialog(Before, Store, this);
    Dialog.SetPlainFtpServers(PlainFtpServers(*Settings));
    int Result = QDialog::Rejected;
    {
        TModalCursor Arrow;
        Result = Dialog.exec();
    }
    const QList<TSite>& Sites = Dialog.Sites();
    SaveSites(*Settings, Sites);
    for (const QString& Server : Dialog.ForgottenPlainFtp())
        ForgetPlainFtp(*Settings, Server);
    for (qsizetype Index = 0; Store.Available && Index < Sites.size(); ++Index) {
        const QString Key = SitePasswordKey(Sites[Index]);
        if (!Sites[Index].RememberPassword)
            ForgetPassword(Key);
        else if (!Dialog.Passwords()[Index].isEmpty())
            StorePassword(Key, Dialog.Passwords()[Index]);
    }
    for (const TSite& Old : Before) {
        const QString Key = SitePasswordKey(Old);
        const bool Kept = std::any_of(Sites.begin(), Sites.end(),
                                      [&Key](const TSite& Site) { return SitePasswordKey(Site) == Key; });
        if (Store.Available && Old.RememberPassword && !Kept)
            ForgetPassword(Key);
    }
    if (Result == QDialog::Accepted && Dialog.ChosenSite() >= 0)
        ConnectToSite(Sites[Dialog.ChosenSite()], Dialog.Passwords()[Dialog.ChosenSite()]);
}

// The host is remembered as the Hostname question takes it: with the port when it is not the security's
// own, as ftps:// for implicit TLS, and an IPv6 address between brackets when either follows.
void TForm1::Ftp1LoggedIn(TStarFtp* Sender) {
    QString Host = QString::fromUtf8(Ftp1->FtpServer());
    const bool Implicit = Ftp1->Security() == ftpsecImplicitTls;
    const bool OwnPort = Ftp1->FtpPort() != DefaultPortFor(Ftp1->Security());
    if ((Implicit || OwnPort) && Host.contains(QLatin1Char(':')) && !Host.startsWith(QLatin1Char('[')))
        Host = QLatin1Char('[') + Host + QLatin1Char(']');
    if (OwnPort)
        Host += QLatin1Char(':') + QString::number(Ftp1->FtpPort());
    if (Implicit)
        Host = QStringLiteral("ftps://") + Host;
    FLastSession = {Host, QString::fromUtf8(Ftp1->UserName())};
    FLogin = {};
    FSessionKeeper->LoggedIn();
    SetQueueSite(QByteArray());
    FResumeQueuePending = FResumeQueueOnConnect;
    ShowSecurityState();
    StartRunnerSessions();
    SayIfHiddenUnlisted();
    NeedNewFTPListing(Sender);
}

// The lists go at once, before the server has answered QUIT. Disconnect works whatever the session is
// waiting for: the engine ends a running command and closes within a short grace period. A session
// the server ended is given up, and its lists go too.
void TForm1::Button11Click(QObject*) {
    const bool Lost = FSessionKeeper->Lost();
    FSessionKeeper->UserEnded();
    if (!Ftp1->Connected() && !Lost)
        return;
    if (Ftp1->Connected()) {
        SetScreenCursor(crHourGlass);
        Ftp1->Quit();
    }
    FRunnerSessions->Forget();
    ListBox1->clear();
    ListBox2->clear();
    FListedDirectory.clear();
    RemotePath->hide();
}

void TForm1::ListBox1DblClick(QObject*) {
    if (!FSessionKeeper->Usable() || !ListBox1->HasSelection() || RemoteCommandRunning())
        return;
    RunOnSession([this, Name = ListBox1->SelectedName()] {
        SetScreenCursor(crHourGlass);
        Ftp1->ChangeDirectory(Name);
    });
}

void TForm1::ListBox2RowActivated(QObject*, int Row) {
    if (!FSessionKeeper->Usable() || Row < 0 || Row >= ListBox2->count() || RemoteCommandRunning())
        return;
    const TEntryRow& Entry = ListBox2->Entries()->Row(Row);
    if (!Entry.IsDir)
        return;
    RunOnSession([this, Name = Entry.Name] {
        SetScreenCursor(crHourGlass);
        Ftp1->ChangeDirectory(Name);
    });
}

void TForm1::RemoteParentKey(QObject*) {
    if (!FSessionKeeper->Usable() || RemoteCommandRunning())
        return;
    RunOnSession([this] {
        SetScreenCursor(crHourGlass);
        Ftp1->ChangeDirectory("..");
    });
}

// In the folder list "." and ".." name no folder of their own.
void TForm1::RemoteDeleteKey(QObject* Sender) {
    if (!ListBox1->hasFocus()) {
        Button13Click(Sender);
        return;
    }
    QList<TEntryRow> Folders;
    for (const TEntryRow& Folder : ListBox1->SelectedEntries())
        if (Folder.Name != "." && Folder.Name != "..")
            Folders.append(Folder);
    DeleteRemoteEntries(Folders);
}

// The typed name goes to the server unchanged, even empty: the server judges it.
void TForm1::MkDirFTPBtnClick(QObject*) {
    if (!FSessionKeeper->Usable() || RemoteCommandRunning())
        return;
    QByteArray Name;
    if (AskInput(QStringLiteral("Create Directory"), QStringLiteral("Enter new directory name:"), false,
                 Name) != mrOk)
        return;
    RunOnSession([this, Name] {
        SetScreenCursor(crHourGlass);
        Ftp1->MakeDirectory(Name);
    });
}

void TForm1::RmDirFTPBtnClick(QObject*) {
    if (!FSessionKeeper->Usable() || !ListBox1->HasSelection() || RemoteCommandRunning())
        return;
    const QByteArray Name = ListBox1->SelectedName();
    if (!Confirm(this, QStringLiteral("Are you sure you want to remove %1 ?")
                           .arg(ListBox1->RowText(ListBox1->currentRow()))))
        return;
    RunOnSession([this, Name] {
        SetScreenCursor(crHourGlass);
        Ftp1->RemoveDirectory(Name);
    });
}

// The question starts with the old name, as it shows; that name answered unchanged renames nothing (its
// bytes need not be the shown text's UTF-8).
void TForm1::Button12Click(QObject*) {
    if (!FSessionKeeper->Usable() || !ListBox2->HasSelection() || RemoteCommandRunning())
        return;
    const TEntryRow& Entry = ListBox2->Entries()->Row(ListBox2->currentRow());
    const QByteArray OldName = Entry.Name;
    const QString Shown = DisplayName(OldName);
    QByteArray NewName;
    if (AskInput(Entry.IsDir ? QStringLiteral("Rename Folder") : QStringLiteral("Rename File"),
                 Entry.IsDir ? QStringLiteral("Enter new folder name:")
                             : QStringLiteral("Enter new File name:"),
                 false, NewName, Shown) != mrOk ||
        NewName == Shown.toUtf8())
        return;
    RunOnSession([this, OldName, NewName] {
        SetScreenCursor(crHourGlass);
        Ftp1->RenameFile(OldName, NewName);
    });
}

// The detail list holds folders too: a folder's row is removed as a directory.
void TForm1::Button13Click(QObject*) {
    DeleteRemoteEntries(ListBox2->SelectedEntries());
}

void TForm1::DeleteRemoteEntries(const QList<TEntryRow>& Entries) {
    if (!FSessionKeeper->Usable() || Entries.isEmpty() || RemoteCommandRunning())
        return;
    QStringList Shown;
    QList<TDeleteEntry> Deleted;
    for (const TEntryRow& Entry : Entries) {
        Shown << DisplayName(Entry.Name);
        Deleted.append({Entry.Name, Entry.IsDir});
    }
    if (!ConfirmDeleting(QStringLiteral("remove"), Shown))
        return;
    // A Delete cut short is not repeated: some entries may be gone, and the job reports the rest.
    RunOnSession([this, Deleted] {
        SetScreenCursor(crHourGlass);
        FRemoteDelete->Start(Deleted);
        FSessionKeeper->Ended();
    });
}

// The message waits until the engine's completion event has returned, so that the listing goes on
// behind it; a window that is closing shows none.
void TForm1::RemoteDeleteDone(const QStringList& NotDeleted) {
    if (Ftp1->Connected())
        NeedNewFTPListing(Ftp1.get());
    else
        SetScreenCursor(crDefault);
    QMetaObject::invokeMethod(
        this,
        [this, NotDeleted] {
            if (!FClosing)
                ReportNotDeleted(NotDeleted);
        },
        Qt::QueuedConnection);
}

// The folder list's selection when it has the focus, else the detail list's. The dialog starts from
// the first entry's mode, or from the usual one of its kind when the listing gave none, and says so. The
// change starts from the directory listed when it runs: after a new login that is the one listed last. Giving
// a mode twice does no harm, so a change the session's end cut short starts again on the new login.
void TForm1::PermissionsItemClick(QAction*) {
    if (!FSessionKeeper->Usable() || RemoteCommandRunning())
        return;
    QList<TEntryRow> Entries =
        ListBox1->hasFocus() ? ListBox1->SelectedEntries() : ListBox2->SelectedEntries();
    Entries.removeIf([](const TEntryRow& Entry) { return Entry.Name == "." || Entry.Name == ".."; });
    if (Entries.isEmpty())
        return;
    const TEntryRow& First = Entries.constFirst();
    const std::optional<int> Listed = ModeBits(First.Mode);
    const int Bits = Listed.value_or(First.IsDir ? 0755 : 0644);
    const bool HasFolders =
        std::any_of(Entries.cbegin(), Entries.cend(), [](const TEntryRow& Entry) { return Entry.IsDir; });
    QString What = Entries.size() == 1 ? DisplayName(First.Name)
                                       : QStringLiteral("these %1 entries").arg(Entries.size());
    // OK gives the mode shown: one the user did not see on the server must not pass for the current one.
    if (!Listed)
        What += QStringLiteral(" (the server did not list the mode; shown is the usual one)");
    TPermissionsDialog Dialog(What, Bits, HasFolders, this);
    {
        TModalCursor Arrow;
        if (Dialog.exec() != QDialog::Accepted)
            return;
    }
    QList<TChmodEntry> Changed;
    for (const TEntryRow& Entry : Entries)
        Changed.append({Entry.Name, Entry.IsDir});
    RunOnSession([this, Changed, Bits = Dialog.Bits(), Recursive = Dialog.Recursive()] {
        SetScreenCursor(crHourGlass);
        FRemoteChmod->Start(Changed, Bits, Recursive, FListedDirectory);
    });
}

// As after a Delete: the listing goes on behind the message, which names every refusal. A change the
// session's end cut short says nothing when it is about to run again on a new login.
void TForm1::RemoteChmodDone(const QStringList& Refused, bool CutShort) {
    if (CutShort && FSessionKeeper->RepeatsOnEnd())
        return;
    FSessionKeeper->Ended();
    if (Ftp1->Connected())
        NeedNewFTPListing(Ftp1.get());
    else
        SetScreenCursor(crDefault);
    if (Refused.isEmpty())
        return;
    QMetaObject::invokeMethod(
        this,
        [this, Refused] {
            if (FClosing)
                return;
            ShowErrorBox(
                this, Refused.size() == 1
                          ? QStringLiteral("Could not change the permissions of %1").arg(Refused.constFirst())
                          : QStringLiteral("Could not change the permissions of these %1 entries:\n%2")
                                .arg(Refused.size())
                                .arg(Refused.join(QLatin1Char('\n'))));
        },
        Qt::QueuedConnection);
}

// The line goes out as typed, once the guard (ui/texts/CommandGuard.h) has let it through; its reply
// is gathered for the message at the end, and the log has it as always. The line may be one that must
// not run twice, so it goes once (ui/jobs/SessionKeeper.h): after a new login on a lost session, and on
// one that looks open only once a NOOP has shown it is; the wait cursor shows from now.
void TForm1::SendCommandItemClick(QAction*) {
    if (!FSessionKeeper->Usable() || RemoteCommandRunning())
        return;
    QByteArray Line;
    if (AskInput(QStringLiteral("Send command"), QStringLiteral("Command to send to the server:"), false,
                 Line) != mrOk)
        return;
    if (const QString Refusal = CommandLineRefusal(Line); !Refusal.isEmpty()) {
        ShowErrorBox(this, Refusal);
        return;
    }
    SetScreenCursor(crHourGlass);
    RunOnSession(
        [this, Line = Line.trimmed()] {
            FCommandReply = QByteArray();
            SetScreenCursor(crHourGlass);
            Ftp1->SendCommandLine(Line);
        },
        rrOnce);
}

// The command may have changed what the folder holds (SITE commands often do): it is listed again
// behind the reply's message. A line the session's end cut short has had its message from the error.
void TForm1::Ftp1CommandDone(TStarFtp* Sender) {
    const QString Reply = LogText(FCommandReply.value_or(QByteArray()));
    const bool Accepted = Ftp1->Success();
    FCommandReply.reset();
    FSessionKeeper->Ended();
    if (!Ftp1->Connected() && Reply.isEmpty())
        return;
    NeedNewFTPListing(Sender);
    QMetaObject::invokeMethod(
        this,
        [this, Reply, Accepted] {
            if (FClosing)
                return;
            const QString Text = Reply.isEmpty() ? QStringLiteral("The server sent no reply.")
                                                 : QStringLiteral("The server replied:\n") + Reply;
            if (Accepted)
                ShowMessage(this, Text);
            else
                ShowErrorBox(this, Text);
        },
        Qt::QueuedConnection);
}

// Refresh waits for a running command instead of being refused by it, and keeps the default cursor.
// The window stays live meanwhile: other handlers, a second refresh too, may run inside the wait.
void TForm1::Button15Click(QObject*) {
    if (!FSessionKeeper->Usable() || RemoteCommandRunning())
        return;
    RunOnSession([this] {
        while (Ftp1->Connected() && Ftp1->Busy())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ApplyPassive();
        Ftp1->GetListing();
    });
}

void TForm1::Ftp1ListingDone(TStarFtp*) {
    if (!Ftp1->CurrentDirectory().isEmpty())
        FListedDirectory = Ftp1->CurrentDirectory();
    SetQueueSite(FListedDirectory);
    if (!FListedDirectory.isEmpty())
        FSessionKeeper->Listed(FListedDirectory);
    if (!FListedDirectory.isEmpty()) {
        RemotePath->setText(DisplayName(FListedDirectory));
        RemotePath->show();
    }
    // Set before either fill starts: a small one shows, and says so, at once.
    FRemoteListsFilling = 2;
    ListBox1->FillFolders(Ftp1->DirectoryList());
    ListBox2->Entries()->FillRows(DetailRows(Ftp1->Entries()));
    FListedFolderUniques = FolderUniques(Ftp1->Entries());
}

// The wait cursor stays until both lists show the rows, so no command starts while a large listing
// still fills, nor from a row of the listing before. Rows that waited for the listing, or for a new
// session, start now, and after a login the rows left from the last run when the setting asks.
void TForm1::RemoteListFilled(QObject*) {
    if (FRemoteListsFilling == 0 || --FRemoteListsFilling > 0)
        return;
    SetScreenCursor(crDefault);
    // An edited file's look at the server that waited for the session goes once this has settled.
    FRemoteEdit->SessionReady();
    // A command that waited for a new login goes first; the queue follows after its listing.
    if (FSessionKeeper->ListingShown())
        return;
    if (std::exchange(FResumeQueuePending, false))
        TransferQueue->ResumeLastRun();
    else
        TransferQueue->StartNext();
}

// The dialogue with the server goes to the log, and the encryption each connection agreed on; progress
// and the transfer's size go to the queue's running row.
void TForm1::Ftp1FtpInfo(TStarFtp*, FtpInfo Info, const QByteArray& AddInfo) {
    FRemoteJobs->NoteInfo(Info, AddInfo);
    FSessionKeeper->NoteInfo(Info, AddInfo);
    switch (Info) {
    case ftpiReceived:
        if (FCommandReply)
            FCommandReply->append(AddInfo);
        AppendToLog(AddInfo);
        break;
    case ftpiSent:
    case ftpiNotice:
        AppendToLog(AddInfo);
        break;
    case ftpiTlsEstablished:
        AppendToLog("Encrypted with " + AddInfo);
        ShowSecurityState();
        break;
    default:
        break;
    }
}

// A login the user cancelled gets no message about it, and a refused password is asked again (the
// login's own rules, FtpmainLogin.cpp). The session's state is shown once the engine has finished with
// the error.
void TForm1::Ftp1FtpError(TStarFtp*, FtpError Error, const QByteArray& AddInfo) {
    QMetaObject::invokeMethod(
        this, [this] { ShowSecurityState(); }, Qt::QueuedConnection);
    if (LoginErrorHandled(Error))
        return;
    QByteArray File;
    if (Error == ftpeNoRemoteFile)
        File = Ftp1->RemoteFile();
    else if (Error == ftpeLocalFileOpen || Error == ftpeLocalFileWrite || Error == ftpeLocalFileRead)
        File = Ftp1->LocalFile();
    const QString Message = FtpErrorMessage(Error, DisplayName(File.isEmpty() ? AddInfo : File),
                                            Ftp1->TimeOutReply(), DisplayName(Ftp1->FtpServer()));
    // A remote job's failure is the job's to report: a queued file's in its row, so that a long queue
    // does not stop at every one.
    if (FRemoteJobs->NoteError(Error, Message))
        return;
    // The session went under a command of the window's own: the command runs again on a new login.
    if (FSessionKeeper->AbsorbsError(Error, Message))
        return;
    FSessionKeeper->Ended();
    if (!Message.isEmpty())
        ShowMessage(this, Message);
    SetScreenCursor(crDefault);
}

void TForm1::AppendToLog(const QByteArray& Text) {
    const QString Line = LogText(Text);
    if (Line.isEmpty())
        return;
    if (Log->document()->characterCount() + Line.size() > LogCapacity)
        Log->clear();
    Log->appendPlainText(Line);
}
