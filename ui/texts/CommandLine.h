// The program's command line: --help, --version and at most one address of a server to connect to
// at start, ftp://[user[:password]@]host[:port][/path] (ftps:// too). A pure reading of the argument
// list: main prints and exits, or hands the address to the window. No Qt application object is needed
// except for the help text, whose usage line names the running program.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

// A server address from the command line, every part as the engine wants it.
struct TStartAddress {
    QString Scheme;         // "ftp" or "ftps" (implicit TLS), lower case
    QByteArray Host;        // a name (IDNs in their ASCII form), an IPv4 address or an IPv6 literal
                            // (without the brackets the address writes it in)
    std::uint16_t Port = 0; // 0 when the address names none: the FTP port
    // Percent-decoded to the exact bytes; empty when the address gives none, and then asked.
    QByteArray User;
    QByteArray Password;
    // Percent-decoded; relative to the login directory (RFC 1738 3.2.2: the slash after the host only
    // separates), absolute when it starts with an encoded slash ("%2F"). Empty: stay where the login
    // puts the session.
    QByteArray Path;
};

enum TCommandLineAction {
    claStart,   // open the window, and connect when Address holds a server
    claHelp,    // print Text (the help) to standard output, exit 0
    claVersion, // print Text (the version line) to standard output, exit 0
    claError    // print Text (one line) to standard error, exit 2
};

struct TCommandLine {
    TCommandLineAction Action = claStart;
    QString Text;
    std::optional<TStartAddress> Address;
};

// Arguments as QCoreApplication::arguments() gives them: the program first.
TCommandLine ParseCommandLine(const QStringList& Arguments);

// One address, or nothing with Error saying in a few words what is wrong with it.
std::optional<TStartAddress> ParseStartAddress(const QString& Text, QString& Error);

// The exit status of a command line that cannot be used.
constexpr int CommandLineErrorStatus = 2;
