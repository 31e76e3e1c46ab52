/*
 * Decides whether a typed command line may go to the server, and answers with the reason when it
 * may not. The line passes three tests in order: bytes that would split it, emptiness, and a verb
 * found in a fixed table. An empty answer is the permission, so a new refusal must have a text of
 * its own.
 */
#include "ui/texts/CommandGuard.h"

namespace {

struct TGuardedCommand {
    // Upper case, without arguments: the typed verb is upper-cased before the comparison, so a
    // lower-case entry would never match.
    const char* Verb;
    const char* Instead;
};

// Each refused command with the window's own way of doing what it does.
constexpr TGuardedCommand GuardedCommands[] = {
    {"PASV", "The window opens every data connection itself; the Passive check box chooses the mode."},
    {"EPSV", "The window opens every data connection itself; the Passive check box chooses the mode."},
    {"PORT", "The window opens every data connection itself; the Passive check box chooses the mode."},
    {"EPRT", "The window opens every data connection itself; the Passive check box chooses the mode."},
    {"RETR", "Download with the copy arrow (Ctrl+D) or \"Download as...\"."},
    {"STOR", "Upload with the copy arrow (Ctrl+U) or by dropping files on the remote list."},
    {"STOU", "Upload with the copy arrow (Ctrl+U) or by dropping files on the remote list."},
    {"APPE", "Upload with the copy arrow (Ctrl+U); the queue resumes an upload when asked."},
    {"REST", "The queue resumes a transfer when asked about an existing file."},
    {"LIST", "The remote lists show the listing; Refresh (F5) reads it again."},
    {"NLST", "The remote lists show the listing; Refresh (F5) reads it again."},
    {"MLSD", "The remote lists show the listing; Refresh (F5) reads it again."},
    {"RNFR", "Rename with the remote \"Rename\" button (F2)."},
    {"RNTO", "Rename with the remote \"Rename\" button (F2)."},
    {"AUTH", "The encryption is chosen when connecting: the site's security, or ftps:// for implicit TLS."},
    {"PROT", "The encryption is chosen when connecting: the site's security, or ftps:// for implicit TLS."},
    {"PBSZ", "The encryption is chosen when connecting: the site's security, or ftps:// for implicit TLS."},
    {"USER", "Log in with \"Connect\" or a site of the Sites list."},
    {"PASS", "Log in with \"Connect\" or a site of the Sites list."},
    {"REIN", "Log in again with \"Disconnect\" and \"Connect\"."},
    {"QUIT", "End the session with \"Disconnect\"."},
};

} // namespace

QString CommandLineRefusal(const QByteArray& Line) {
    // Tested on Line itself, before trimming: trimmed() would drop a CR LF at the end and hide it
    // from this check.
    if (Line.contains('\r') || Line.contains('\n') || Line.contains('\0'))
        return QStringLiteral("A command is one line: line breaks would send further commands the window "
                              "does not know of.");
    const QByteArray Trimmed = Line.trimmed();
    if (Trimmed.isEmpty())
        return QStringLiteral("Type the command to send.");
    // The verb ends at the first blank, or fills the whole line: " retr a.txt" is trimmed to "retr
    // a.txt", Blank is 4 and Verb becomes "RETR".
    const qsizetype Blank = Trimmed.indexOf(' ');
    const QByteArray Verb = (Blank < 0 ? Trimmed : Trimmed.first(Blank)).toUpper();
    // Whole verbs are compared, not beginnings, so "PASSX" does not match "PASS".
    for (const TGuardedCommand& Guarded : GuardedCommands)
        if (Verb == Guarded.Verb)
            return QStringLiteral("%1 is the window's own: %2")
                .arg(QString::fromLatin1(Verb), QLatin1String(Guarded.Instead));
    return QString();
}
