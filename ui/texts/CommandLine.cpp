#include "ui/texts/CommandLine.h"

#include "ui/Version.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QUrl>

namespace {

const QString ProgramName = QStringLiteral("ftpquay");

// Bytes that would end or split a command line on the control connection (RFC 959 ends every command
// with CR LF); the engine refuses them too, but an address that holds them is simply wrong.
bool HoldsLineBreak(const QByteArray& Value) {
    return Value.contains('\r') || Value.contains('\n') || Value.contains('\0');
}

// QUrl quietly turns a stray "%" into "%25"; in an address typed by hand it is a mistake.
bool HasBadPercentEscape(const QString& Text) {
    static const QRegularExpression BadEscape(QStringLiteral("%(?![0-9A-Fa-f]{2})"));
    return BadEscape.match(Text).hasMatch();
}

QByteArray Decoded(const QString& Encoded) {
    return QByteArray::fromPercentEncoding(Encoded.toLatin1());
}

// The URL path without the one slash that separates it from the host, and without a trailing slash,
// which names the same directory.
QByteArray DirectoryOf(const QString& EncodedPath) {
    QString Path = EncodedPath;
    if (Path.startsWith(QLatin1Char('/')))
        Path.remove(0, 1);
    if (Path.endsWith(QLatin1Char('/')))
        Path.chop(1);
    return Decoded(Path);
}

QString ErrorLine(const QString& Message) {
    return QStringLiteral("%1: %2 (try %1 --help)").arg(ProgramName, Message);
}

} // namespace

std::optional<TStartAddress> ParseStartAddress(const QString& Text, QString& Error) {
    const QUrl Url(Text, QUrl::StrictMode);
    const QString Scheme = Url.scheme().toLower();
    if (HasBadPercentEscape(Text)) {
        Error = QStringLiteral("a %-escape must be two hex digits");
        return std::nullopt;
    }
    // QUrl's own error text quotes the whole address, password and all: it stays unused.
    if (!Url.isValid()) {
        Error = QStringLiteral("not a valid address: ftp://[user[:password]@]host[:port][/path]");
        return std::nullopt;
    }
    if (Scheme != QLatin1String("ftp") && Scheme != QLatin1String("ftps")) {
        Error = QStringLiteral("the address must start with ftp:// or ftps://");
        return std::nullopt;
    }
    if (Url.host().isEmpty()) {
        Error = QStringLiteral("the address names no host");
        return std::nullopt;
    }
    if (Url.port() == 0) {
        Error = QStringLiteral("the port must be 1 to 65535");
        return std::nullopt;
    }
    if (Url.hasQuery() || Url.hasFragment()) {
        Error = QStringLiteral("an FTP address has no query (?) or fragment (#)");
        return std::nullopt;
    }
    TStartAddress Address;
    Address.Scheme = Scheme;
    Address.Host = Url.host(QUrl::FullyEncoded).toLatin1();
    Address.Port = Url.port() < 0 ? 0 : std::uint16_t(Url.port());
    Address.User = Decoded(Url.userName(QUrl::FullyEncoded));
    Address.Password = Decoded(Url.password(QUrl::FullyEncoded));
    Address.Path = DirectoryOf(Url.path(QUrl::FullyEncoded));
    if (HoldsLineBreak(Address.User) || HoldsLineBreak(Address.Password) || HoldsLineBreak(Address.Path)) {
        Error = QStringLiteral("the address holds a line break or NUL");
        return std::nullopt;
    }
    return Address;
}

TCommandLine ParseCommandLine(const QStringList& Arguments) {
    QCommandLineParser Parser;
    Parser.setApplicationDescription(QStringLiteral(
        "A desktop FTP client: the local disk on the left, the FTP server on the right.\n"
        "Given an address, connects at start, asks for what the address leaves out and opens its "
        "directory."));
    const QCommandLineOption Help = Parser.addHelpOption();
    const QCommandLineOption Version = Parser.addVersionOption();
    Parser.addPositionalArgument(QStringLiteral("address"),
                                 QStringLiteral("The server to connect to at start: "
                                                "ftp://[user[:password]@]host[:port][/path] or ftps://..., "
                                                "special characters %-escaped."),
                                 QStringLiteral("[address]"));

    TCommandLine Result;
    if (!Parser.parse(Arguments)) {
        Result.Action = claError;
        Result.Text = ErrorLine(Parser.errorText());
        return Result;
    }
    // --help-all comes with the help option; Qt's own options it would list are not taken here, so it
    // shows the same help.
    if (Parser.isSet(Help) || Parser.isSet(QStringLiteral("help-all"))) {
        Result.Action = claHelp;
        Result.Text = Parser.helpText();
        return Result;
    }
    if (Parser.isSet(Version)) {
        Result.Action = claVersion;
        Result.Text = QStringLiteral("%1 %2\n").arg(ProgramName, QLatin1String(FtpquayVersion));
        return Result;
    }
    const QStringList Positional = Parser.positionalArguments();
    if (Positional.size() > 1) {
        Result.Action = claError;
        Result.Text = ErrorLine(QStringLiteral("only one address, not %1").arg(Positional.size()));
        return Result;
    }
    if (Positional.size() == 1) {
        QString Error;
        Result.Address = ParseStartAddress(Positional.first(), Error);
        if (!Result.Address) {
            Result.Action = claError;
            Result.Text = ErrorLine(Error);
        }
    }
    return Result;
}
