// Transfers: the copy buttons (upload of the selected local file into the server's current directory,
// download of the selected remote file to a place chosen in a save dialog), "Stop Transfer", and what
// the end of a transfer shows: the report line of a finished upload, the byte counter's last state and
// the lists re-read. Neither button asks for a resumed transfer. The counter, the passive setting and
// the re-reading of the lists are the window's shared helpers in Ftpmain.cpp.
#include "ftp/Ftp.h"
#include "ui/Controls.h"
#include "ui/EntryNames.h"
#include "ui/FileControls.h"
#include "ui/FtpMessages.h"
#include "ui/Ftpmain.h"
#include "ui/ScreenCursor.h"

#include <QFile>
#include <QFileDialog>
#include <QPlainTextEdit>

namespace {

// What the save dialog proposes for a remote name: its last component only, so a name from the server
// cannot steer the download into another directory.
QString ProposedLocalName(const QByteArray& RemoteName) {
    const QByteArray Last = FileNamePart(RemoteName);
    return Last == "." || Last == ".." ? QString() : DisplayName(Last);
}

} // namespace

// The file keeps its own name, without any of its local directory, in the server's current directory.
void TForm1::SpeedButton1Click(QObject*) {
    if (!Ftp1->Connected() || ScreenCursor() == crHourGlass || !FileListBox1->HasSelection())
        return;
    Ftp1->SetLocalFile(FileListBox1->FileName());
    Ftp1->SetRemoteFile(FileNamePart(Ftp1->LocalFile()));
    SetScreenCursor(crHourGlass);
    ApplyPassive();
    Ftp1->StoreFile(false);
}

// The save dialog asks before it replaces an existing file; cancelling it starts nothing and leaves
// the previous local file name alone.
void TForm1::SpeedButton2Click(QObject*) {
    if (!Ftp1->Connected() || !ListBox2->HasSelection() || ScreenCursor() == crHourGlass)
        return;
    Ftp1->SetRemoteFile(ListBox2->SelectedName());
    {
        QFileDialog SaveDialog(this);
        SaveDialog.setAcceptMode(QFileDialog::AcceptSave);
        SaveDialog.setFileMode(QFileDialog::AnyFile);
        SaveDialog.selectFile(ProposedLocalName(Ftp1->RemoteFile()));
        TModalCursor Arrow;
        if (SaveDialog.exec() != QDialog::Accepted || SaveDialog.selectedFiles().isEmpty())
            return;
        Ftp1->SetLocalFile(QFile::encodeName(SaveDialog.selectedFiles().constFirst()));
    }
    SetScreenCursor(crHourGlass);
    ApplyPassive();
    Ftp1->RetrieveFile(false);
}

// Works at any time; the engine ends the transfer with its usual completion event.
void TForm1::Button4Click(QObject*) {
    Ftp1->AbortTransfer();
}

void TForm1::Ftp1FileStored(TStarFtp* Sender) {
    const QString Report = UploadReport(Ftp1->BytesTransferred(), Ftp1->TransferTime());
    if (!Report.isEmpty())
        Log->appendPlainText(Report);
    ClearByteCount();
    RefreshFileList();
    NeedNewFTPListing(Sender);
}

// The counter keeps the final count of the download.
void TForm1::Ftp1FileReceived(TStarFtp*) {
    RefreshFileList();
    ShowByteCount();
    SetScreenCursor(crDefault);
}
