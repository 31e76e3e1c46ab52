// TRemoteEdit: remote files opened for editing. Each one is downloaded through the transfer queue
// into a private temporary folder (mode 0700, one subfolder per file so that names never collide),
// handed to the host to open, and watched; when the copy changes, the host is asked whether to upload
// it (or not asked, once "always for this file" was chosen), and the upload goes through the queue too.
// Before each upload the file on the server is looked at again (MDTM): when it changed since it was
// opened or last uploaded, the host asks before anything is overwritten. Where the server has no MDTM
// that cannot be told, and the upload question alone decides. The temporary folder and the copies in
// it go with this object, that is with the window, except the copies holding changes the user chose to
// send that never reached the server: those stay where the message about them said.
//
// The session does one thing at a time: the MDTM of a file waits until the queue is idle and the
// session ready, and the host's lock (OnBusy) is taken while it runs. A look that finds the session
// ended (the server closed it while idle, or the look itself met its end) asks the host once to log in
// again; when that cannot be, the changes are not sent, and the host is told so. Qt Core only; the
// user-interface thread.
#pragma once

#include "ui/jobs/RemoteJobs.h"
#include "ui/jobs/TransferQueue.h"

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>

class TRemoteEdit final : public QObject, private TRemoteJob {
public:
    TRemoteEdit(TTransferQueue& Queue, TRemoteJobs& Session);
    ~TRemoteEdit() override;

    // Starts editing the remote file at RemotePath (absolute, or relative to the listed directory),
    // Size bytes as listed. A file already open is opened again as it is, not downloaded twice. False,
    // with OnFailed told why, when the private folder cannot be made.
    bool Edit(const QByteArray& RemotePath, std::int64_t Size);
    // Where the copy of RemotePath is, empty when it is not being edited.
    QByteArray CopyOf(const QByteArray& RemotePath) const;

    // The copies whose changes the user chose to send and which have not reached the server (yet): the
    // ones that outlive this object.
    QList<QByteArray> UnsentCopies() const;

    // The host's session ended: a look waiting for it asks for a new login, or fails when that was it.
    void SessionEnded();
    // The host's session is logged in and its own command done: a look that waited may go.
    void SessionReady();

    // Opens the downloaded copy (the desktop's application or the chosen editor); false when it
    // could not be.
    std::function<bool(const QByteArray& LocalPath)> OnOpen;
    // The copy changed: whether to upload it. Always starts false; set, the question is not asked
    // again for this file.
    std::function<bool(const QByteArray& RemotePath, bool& Always)> OnUploadQuestion;
    // The file on the server changed since it was opened: whether to overwrite it all the same.
    std::function<bool(const QByteArray& RemotePath)> OnChangedOnServer;
    // Something the user must hear of: a download that failed, a copy that would not open.
    std::function<void(const QString& Message)> OnFailed;
    // The lock of the host's own commands, taken while a look at the server runs; a look waits while
    // the host holds it (OnHostBusy).
    std::function<void(bool Busy)> OnBusy;
    std::function<bool()> OnHostBusy;
    // A look at the server found the session ended: true when the host logs in again (and calls
    // SessionReady once it has, or SessionEnded when it could not), false when it cannot.
    std::function<bool()> OnSessionNeeded;

private:
    enum TEditState : std::uint8_t {
        esDownloading, // queued or running download
        esStamping,    // waiting for or running the MDTM that follows a transfer
        esWatching,    // open, watched
        esChecking,    // waiting for or running the MDTM before an upload
        esUploading,   // queued or running upload
    };
    struct TEditedFile {
        QByteArray Remote;
        QByteArray Local;
        TEditState State = esDownloading;
        QByteArray Stamp; // the server's MDTM reply when opened or last uploaded; empty: unknown
        bool Always = false;
        QDateTime SeenTime; // the copy as last looked at
        std::int64_t SeenSize = -1;
        bool Opened = false;
        // Changes the user chose to send have not reached the server: the copy outlives the window.
        bool Unsent = false;
    };

    void Completed(TRemoteOperation Operation, bool Success) override;
    bool Failed(const QString& Message) override;
    void ConnectionLost() override;

    void QueueChanged();
    void CopyChanged();
    void NextLook();
    void LooksFailed(const QString& Why);
    static bool KeepsChanges(const TEditedFile& File);
    void StampTaken(TEditedFile& File, const QByteArray& Stamp);
    void Upload(TEditedFile& File);
    void Remember(TEditedFile& File);
    TEditedFile* Find(const QByteArray& Remote);

    TTransferQueue& FQueue;
    TRemoteJobs& FSession;
    std::unique_ptr<QTemporaryDir> FFolder;
    QList<TEditedFile> FFiles;
    int FNextSubfolder = 0;
    QFileSystemWatcher FWatcher;
    // Editors write in bursts (a temporary file, a rename): the copies are looked at once it settles.
    QTimer FSettle;
    // The file whose MDTM runs, empty when none.
    QByteArray FLooking;
    bool FAsking = false;
    // A new login was asked for the looks waiting, once; and it is under way.
    bool FSessionAsked = false;
    bool FAwaitingSession = false;
    // The host has reported the session's end (or never had one) since it was last ready.
    bool FSessionGone = true;
    // The engine's error during the look that the session's end cut short, for the message.
    QString FLookError;
};
