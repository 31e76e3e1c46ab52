/*
 * Turns the engine's callbacks into plain lists and strings that a test can compare. The
 * constructor fills the callback slots with lambdas that capture this, so the recorder must stay
 * at its address while the engine can still call it. Operation outcomes go through completion,
 * which records them and then runs the test's hook, while commands derives its result from the
 * stored sent reports.
 */
#include "FtpRecorder.h"

namespace {

// A code as the story writes it: its name in the code, or its number when it names no value.
QString CodeName(const char* name, int number) {
    // Without the null check an unnamed code would become empty text and vanish from the story.
    return name != nullptr ? QString::fromLatin1(name) : QString::number(number);
}

} // namespace

FtpRecorder::FtpRecorder(TStarFtp& ftp) : FFtp(ftp) {
    ftp.OnFtpInfo = [this](TStarFtp*, FtpInfo info, const QByteArray& addInfo) {
        switch (info) {
        case ftpiReceived:
            received += addInfo;
            // Appending an empty chunk leaves no trace in received, hence the separate count.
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
            // With empty addInfo the pattern ends in a space; trimming gives "info
            // ftpiCommandFailed".
            events.append(QStringLiteral("info %1 %2")
                              .arg(CodeName(FtpInfoName(info), info), QString::fromLatin1(addInfo))
                              .trimmed());
        }
    };
    ftp.OnFtpError = [this](TStarFtp*, FtpError error, const QByteArray& addInfo) {
        events.append("error " + CodeName(FtpErrorName(error), error));
        // Kept outside events, so a test that clears events still holds the earlier texts here.
        errorTexts.append(addInfo);
    };
    ftp.OnFtpNeedInfo = [this](TStarFtp*, TFtpInfoNeeded need, QByteArray& value) {
        events.append("need " + CodeName(FtpInfoNeededName(need), need));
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
    ftp.OnCommandDone = [this](TStarFtp*) {
        completion("CommandDone");
    };
}

void FtpRecorder::completion(const char* name) {
    // The outcome travels with the event: a completion reads Success inside it.
    const QString event = QStringLiteral("%1 %2").arg(name, FFtp.Success() ? "ok" : "failed");
    // Recorded before the hook runs, because an operation started there may add its own events,
    // which must follow this one.
    events.append(event);
    if (onCompletion)
        onCompletion(event);
}

QList<QByteArray> FtpRecorder::commands() const {
    QList<QByteArray> result;
    // "PWD\r\n" becomes "PWD"; a report without that ending is kept whole.
    for (const QByteArray& line : sent)
        result.append(line.endsWith("\r\n") ? line.chopped(2) : line);
    return result;
}
