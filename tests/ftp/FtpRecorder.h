// FtpRecorder: attaches to every event of a TStarFtp and writes what happens as one line per event,
// so a test can compare the whole story with what it expects. Codes are written by their names
// (their numbers only when they name no value):
//   "info ftpiLoggedIn Logged in", "error ftpeAccessDenied", "need ftpniPassword", "ready",
//   "LoggedIn ok", "quit" ...
// The chatty reports (ftpiReceived, ftpiSent, ftpiProgress, ftpiListingLine) are kept apart in
// received/sent/progress so that the event story stays readable.
#pragma once

#include "ftp/Ftp.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <functional>

class FtpRecorder {
public:
    explicit FtpRecorder(TStarFtp& ftp);

    QStringList events;     // the story
    QList<QByteArray> sent; // addinfo of every ftpiSent, in order
    QByteArray received;    // every ftpiReceived chunk, concatenated
    int emptyReceives = 0;  // ftpiReceived reports with an empty chunk
    int progress = 0;       // ftpiProgress reports
    QList<QByteArray> listingLines;
    QList<QByteArray> errorTexts; // addinfo of every error: "Error", or the reason in words (TLS)

    // Answers for OnFtpNeedInfo, by need; a missing answer leaves the value as it is.
    std::function<void(TFtpInfoNeeded, QByteArray&)> answer;
    // Runs inside each completion event after it has been recorded (to chain operations).
    std::function<void(const QString& event)> onCompletion;

    // The story as one line, events separated by " | ", for comparisons that print well.
    QString story() const { return events.join(" | "); }
    int count(const QString& event) const { return static_cast<int>(events.count(event)); }
    // Commands sent, without CR LF.
    QList<QByteArray> commands() const;
    // True once `event` has been recorded at least `times` times.
    bool has(const QString& event, int times = 1) const { return count(event) >= times; }

private:
    void completion(const char* name);
    TStarFtp& FFtp;
};
