#include "FtpRecorder.h"

FtpRecorder::FtpRecorder(TStarFtp& ftp) : FFtp(ftp) {
    ftp.OnFtpInfo = [this](TStarFtp*, FtpInfo info, const QByteArray& addInfo) {
        switch (info) {
        case ftpiReceived:
            received += addInfo;
            emptyReceives += addInfo.isEmpty() ? 1 : 0;
            break;
        case ftpiSent:
            sent.append(addInfo);
            break;
        case ftpiProgress:
            ++progress;
            break;
        case ftpiListingLine:
            listingLines.append(addInfo);
            break;
        default:
            events.append(
                QStringLiteral("info %1 %2").arg(int(info)).arg(QString::fromLatin1(addInfo)).trimmed());
        }
    };
    ftp.OnFtpError = [this](TStarFtp*, FtpError error, const QByteArray& addInfo) {
        events.append(QStringLiteral("error %1").arg(int(error)));
        Q_ASSERT(addInfo == "Error");
    };
    ftp.OnFtpNeedInfo = [this](TStarFtp*, TFtpInfoNeeded need, QByteArray& value) {
        events.append(QStringLiteral("need %1").arg(int(need)));
        if (answer)
            answer(need, value);
    };
    ftp.OnFtpReady = [this](TStarFtp*) {
        events.append("ready");
    };
    ftp.OnFtpQuit = [this](TStarFtp*) {
        events.append("quit");
    };
    ftp.OnLoggedIn = [this](TStarFtp*) {
        completion("LoggedIn");
    };
    ftp.OnDirectoryChanged = [this](TStarFtp*) {
        completion("DirectoryChanged");
    };
    ftp.OnDirectoryCreated = [this](TStarFtp*) {
        completion("DirectoryCreated");
    };
    ftp.OnDirectoryDeleted = [this](TStarFtp*) {
        completion("DirectoryDeleted");
    };
    ftp.OnFileDeleted = [this](TStarFtp*) {
        completion("FileDeleted");
    };
    ftp.OnFileReceived = [this](TStarFtp*) {
        completion("FileReceived");
    };
    ftp.OnFileStored = [this](TStarFtp*) {
        completion("FileStored");
    };
    ftp.OnListingDone = [this](TStarFtp*) {
        completion("ListingDone");
    };
    ftp.OnFileRenamed = [this](TStarFtp*) {
        completion("FileRenamed");
    };
}

void FtpRecorder::completion(const char* name) {
    // The outcome travels with the event: a completion reads Success inside it.
    const QString event = QStringLiteral("%1 %2").arg(name, FFtp.Success() ? "ok" : "failed");
    events.append(event);
    if (onCompletion)
        onCompletion(event);
}

QList<QByteArray> FtpRecorder::commands() const {
    QList<QByteArray> result;
    for (const QByteArray& line : sent)
        result.append(line.endsWith("\r\n") ? line.chopped(2) : line);
    return result;
}
