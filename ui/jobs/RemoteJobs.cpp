#include "ui/jobs/RemoteJobs.h"

#include "ftp/FtpMlsd.h"
#include "ui/texts/FtpMessages.h"
#include "ui/texts/ReplyPath.h"

#include <optional>
#include <utility>

namespace {

// The final line of a received text that may hold several.
QByteArray LastLine(const QByteArray& Reply) {
    const QList<QByteArray> Lines = Reply.trimmed().split('\n');
    return Lines.constLast().trimmed();
}

} // namespace

TRemoteJobs::TRemoteJobs(TStarFtp& Ftp) : FFtp(Ftp) {
    const auto Route = [this](TRemoteOperation Operation, const TNotifyEvent TRemoteJobs::*Otherwise) {
        return [this, Operation, Otherwise](TStarFtp*) {
            Complete(Operation, this->*Otherwise);
        };
    };
    FFtp.OnDirectoryChanged = Route(roDirectoryChanged, &TRemoteJobs::OnDirectoryChanged);
    FFtp.OnDirectoryCreated = Route(roDirectoryCreated, &TRemoteJobs::OnDirectoryCreated);
    FFtp.OnDirectoryDeleted = Route(roEntryDeleted, &TRemoteJobs::OnEntryDeleted);
    FFtp.OnFileDeleted = Route(roEntryDeleted, &TRemoteJobs::OnEntryDeleted);
    FFtp.OnListingDone = Route(roListingDone, &TRemoteJobs::OnListingDone);
    FFtp.OnFileStored = [this, Stored = Route(roFileStored, &TRemoteJobs::OnFileStored)](TStarFtp* Sender) {
        const QString Report = UploadReport(FFtp.BytesTransferred(), FFtp.TransferTime());
        if (!Report.isEmpty() && OnLog)
            OnLog(Report);
        Stored(Sender);
    };
    FFtp.OnFileReceived = Route(roFileReceived, &TRemoteJobs::OnFileReceived);
    FFtp.OnCommandDone = Route(roCommandDone, &TRemoteJobs::OnCommandDone);
    // No job renames: a rename is always the window's own command.
    FFtp.OnFileRenamed = [this](TStarFtp* Sender) {
        if (OnFileRenamed)
            OnFileRenamed(Sender);
    };
    FFtp.OnFtpQuit = [this](TStarFtp*) {
        ConnectionEnded();
    };
}

// The engine may outlive the router (the window destroys its members before the engine): it must not
// call back into it.
TRemoteJobs::~TRemoteJobs() {
    for (TNotifyEvent* Event :
         {&FFtp.OnDirectoryChanged, &FFtp.OnDirectoryCreated, &FFtp.OnDirectoryDeleted, &FFtp.OnFileDeleted,
          &FFtp.OnListingDone, &FFtp.OnFileStored, &FFtp.OnFileReceived, &FFtp.OnFileRenamed,
          &FFtp.OnCommandDone, &FFtp.OnFtpQuit})
        *Event = nullptr;
}

// The running job is forgotten before it hears of the end, so that it may start its next operation
// from there.
void TRemoteJobs::Complete(TRemoteOperation Operation, const TNotifyEvent& Otherwise) {
    if (TRemoteJob* Job = std::exchange(FRunning, nullptr)) {
        Job->Completed(Operation, FFtp.Success());
        return;
    }
    if (Otherwise)
        Otherwise(&FFtp);
}

void TRemoteJobs::ConnectionEnded() {
    if (TRemoteJob* Job = std::exchange(FRunning, nullptr))
        Job->ConnectionLost();
    if (OnFtpQuit)
        OnFtpQuit(&FFtp);
}

// The job is the running one before the call: sending pumps the message loop, so the operation may
// end before the call returns. A refusal comes as an info report from inside the call.
bool TRemoteJobs::Start(TRemoteJob& Job, const std::function<void()>& Call) {
    bool Refused = false;
    bool* const Outer = std::exchange(FRefused, &Refused);
    FRunning = &Job;
    FLastError = ftpeNone;
    Call();
    FRefused = Outer;
    if (Refused && FRunning == &Job)
        FRunning = nullptr;
    return !Refused;
}

bool TRemoteJobs::ChangeDirectory(TRemoteJob& Job, const QByteArray& Dir) {
    return Start(Job, [&] { FFtp.ChangeDirectory(Dir); });
}

bool TRemoteJobs::GetListing(TRemoteJob& Job) {
    return Start(Job, [&] {
        FFtp.SetPassive(OnPassive && OnPassive());
        FFtp.GetListing();
    });
}

bool TRemoteJobs::MakeDirectory(TRemoteJob& Job, const QByteArray& Dir) {
    return Start(Job, [&] { FFtp.MakeDirectory(Dir); });
}

bool TRemoteJobs::RemoveDirectory(TRemoteJob& Job, const QByteArray& Dir) {
    return Start(Job, [&] { FFtp.RemoveDirectory(Dir); });
}

bool TRemoteJobs::DeleteFile(TRemoteJob& Job, const QByteArray& FileName) {
    return Start(Job, [&] { FFtp.DeleteFile(FileName); });
}

bool TRemoteJobs::RetrieveFile(TRemoteJob& Job, const QByteArray& LocalFile, const QByteArray& RemoteFile,
                               bool Resume, std::int64_t ListedSize, const QDateTime& ExactTime) {
    return Start(Job, [&] {
        FFtp.SetLocalFile(LocalFile);
        FFtp.SetRemoteFile(RemoteFile);
        FFtp.SetKnownSize(ListedSize);
        FFtp.SetKnownTime(ExactTime);
        FFtp.SetPassive(OnPassive && OnPassive());
        FFtp.RetrieveFile(Resume);
    });
}

bool TRemoteJobs::StoreFile(TRemoteJob& Job, const QByteArray& LocalFile, const QByteArray& RemoteFile,
                            bool Resume) {
    return Start(Job, [&] {
        FFtp.SetLocalFile(LocalFile);
        FFtp.SetRemoteFile(RemoteFile);
        FFtp.SetPassive(OnPassive && OnPassive());
        FFtp.StoreFile(Resume);
    });
}

bool TRemoteJobs::SendCommandLine(TRemoteJob& Job, const QByteArray& Line) {
    return Start(Job, [&] { FFtp.SendCommandLine(Line); });
}

void TRemoteJobs::AbortTransfer() {
    FFtp.AbortTransfer();
}

bool TRemoteJobs::Ready() const {
    return FFtp.Connected() && !FFtp.Busy();
}

const QList<TFtpListEntry>& TRemoteJobs::Entries() const {
    return FFtp.Entries();
}

void TRemoteJobs::NoteInfo(FtpInfo Info, const QByteArray& AddInfo) {
    switch (Info) {
    case ftpiSent:
        FLastReply.clear();
        // The engine sends PWD in one write with the set-up commands after it: its 257 is still the
        // next one to come. MKD answers 257 as well, and a CWD leaves for elsewhere.
        if (AddInfo.startsWith("PWD"))
            FPwdSent = true;
        else if (AddInfo.startsWith("MKD") || AddInfo.startsWith("CWD"))
            FPwdSent = false;
        if (AddInfo.startsWith("CWD"))
            FWorkingDirectory.clear();
        if (AddInfo.startsWith("CWD") || AddInfo.startsWith("MLSD") || AddInfo.startsWith("LIST"))
            FListedDirectoryUnique.clear();
        break;
    case ftpiListingLine:
        // The first line that names the listed directory counts.
        if (FListedDirectoryUnique.isEmpty())
            FListedDirectoryUnique = MlsdListedDirectoryUnique(AddInfo);
        break;
    case ftpiReceived:
        if (!AddInfo.trimmed().isEmpty())
            FLastReply = LastLine(AddInfo);
        if (const std::optional<QByteArray> Path = PathOf257Reply(AddInfo); Path && FPwdSent) {
            FWorkingDirectory = *Path;
            FPwdSent = false;
        }
        break;
    case ftpiBusy:
    case ftpiDisconnected:
        if (FRefused != nullptr)
            *FRefused = true;
        break;
    case ftpiProgress:
        if (FRunning != nullptr)
            FRunning->Progress(FFtp.BytesTransferred());
        break;
    case ftpiTransferSize: {
        bool Number = false;
        const qlonglong Size = AddInfo.trimmed().toLongLong(&Number);
        if (Number && FRunning != nullptr)
            FRunning->SizeKnown(Size);
        break;
    }
    default:
        break;
    }
}

bool TRemoteJobs::NoteError(FtpError Code, const QString& Message) {
    if (FLastError == ftpeNone)
        FLastError = Code;
    return FRunning != nullptr && FRunning->Failed(Message);
}
