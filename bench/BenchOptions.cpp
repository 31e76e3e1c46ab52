/*
 * Turns the command line into a filled TBenchOptions, or into a one-line reason when it cannot.
 * One loop over the arguments takes the options wherever they stand and gathers the remaining
 * words, which are then read by position as server, user, password and action. Checks that weigh
 * one setting against another run after both steps, so the order of the options does not matter.
 * The helpers write straight into the caller's struct, which is dropped as a whole when one of
 * them fails.
 */
#include "BenchOptions.h"

#include <QList>
#include <limits>

namespace {

// The whole text must be a number: empty text, trailing letters or a value too large for long long
// clear ok. Value is written even when the result is false, so callers must not use it then.
bool ParseNumber(const QByteArray& Text, long long Min, long long Max, long long& Value) {
    bool ok = false;
    Value = Text.toLongLong(&ok);
    return ok && Value >= Min && Value <= Max;
}

// "host:port" or "host" (the port then follows from the security mode).
bool ParseServer(const QByteArray& Text, TBenchOptions& Options) {
    // The last colon splits the text: "box:2121" gives host "box" and port 2121. Without a colon
    // Port stays 0, which ParseBenchOptions later replaces by the default.
    const qsizetype colon = Text.lastIndexOf(':');
    Options.Host = colon < 0 ? Text : Text.left(colon);
    if (Options.Host.isEmpty())
        return false;
    if (colon < 0)
        return true;
    long long port = 0;
    // Zero is refused because it marks a port not yet chosen; "box:" fails too, as the empty rest
    // is no number. The upper bound makes the cast below lossless.
    if (!ParseNumber(Text.mid(colon + 1), 1, 65535, port))
        return false;
    Options.Port = static_cast<std::uint16_t>(port);
    return true;
}

// The action word and its operands, from the positional arguments after the credentials.
bool ParseAction(const QList<QByteArray>& Words, TBenchOptions& Options, QByteArray& Error) {
    // Words must not be empty; the caller's minimum of four positional words guarantees the action
    // word.
    const QByteArray& verb = Words[0];
    // The word count is part of the match, so a missing or surplus operand ends in the error below
    // instead of being ignored.
    if (verb == "get" && Words.size() == 3) {
        Options.Action = TBenchAction::baGet;
        Options.Remote = Words[1];
        Options.Local = Words[2];
    } else if (verb == "put" && Words.size() == 3) {
        Options.Action = TBenchAction::baPut;
        Options.Local = Words[1];
        Options.Remote = Words[2];
    } else if (verb == "list" && Words.size() <= 2) {
        Options.Action = TBenchAction::baList;
        Options.Remote = Words.size() == 2 ? Words[1] : QByteArray();
    } else {
        Error = "expected 'get REMOTE LOCAL', 'put LOCAL REMOTE' or 'list [DIR]'";
        return false;
    }
    return true;
}

bool ParseSecurity(const QByteArray& Text, TFtpSecurity& Security) {
    if (Text == "plain")
        Security = ftpsecPlain;
    else if (Text == "if-offered")
        Security = ftpsecTlsIfOffered;
    else if (Text == "required")
        Security = ftpsecTlsRequired;
    else if (Text == "implicit")
        Security = ftpsecImplicitTls;
    else
        return false;
    return true;
}

// No word selects ftptlsAny; it stays in force when the option is left out.
bool ParseTlsVersion(const QByteArray& Text, TFtpTlsVersion& Version) {
    if (Text == "1.2")
        Version = ftptls12;
    else if (Text == "1.3")
        Version = ftptls13;
    else
        return false;
    return true;
}

// Refuses options that do not fit the chosen action or security mode. Error must be empty on
// entry, since the result is read from it; the first conflict found is the one reported.
bool CheckCombination(const TBenchOptions& Options, QByteArray& Error) {
    if (!Options.Verify.isEmpty() && Options.Action != TBenchAction::baGet)
        Error = "--verify belongs to get";
    else if (!Options.VerifyRoot.isEmpty() && Options.Action != TBenchAction::baPut)
        Error = "--verify-root belongs to put";
    else if (Options.ExpectEntries >= 0 && Options.Action != TBenchAction::baList)
        Error = "--expect-entries belongs to list";
    else if (Options.Security == ftpsecPlain &&
             (Options.TlsVersion != ftptlsAny || !Options.TrustedCertificates.isEmpty()))
        Error = "--tls-version and --ca need --tls";
    return Error.isEmpty();
}

} // namespace

const char* BenchUsage() {
    return "usage: ftpbench [options] HOST[:PORT] USER PASSWORD ACTION\n"
           "actions:\n"
           "  get REMOTE LOCAL     download REMOTE into LOCAL\n"
           "  put LOCAL REMOTE     upload LOCAL as REMOTE\n"
           "  list [DIR]           list DIR (default: the login directory)\n"
           "options:\n"
           "  -n N                 repeat the action N times (default 1)\n"
           "  --passive            passive (PASV) data connections instead of active (PORT)\n"
           "  --verify FILE        get: after each run LOCAL must equal FILE byte for byte\n"
           "  --verify-root DIR    put: after each run DIR/REMOTE must equal LOCAL byte for byte\n"
           "  --expect-entries N   list: each listing must yield N names\n"
           "  --timeout SECONDS    time allowed for one operation (default 600)\n"
           "  --tls MODE           plain (default), if-offered, required (AUTH TLS) or implicit\n"
           "  --tls-version V      offer only TLS 1.2 or only TLS 1.3\n"
           "  --ca FILE            trust the certificates of this PEM file instead of the system's\n"
           "Prints bytes, milliseconds and MB/s (10^6 bytes per second) of each run, then the\n"
           "median. Exits 1 when an operation fails or a check does not hold, 2 on a usage error.\n";
}

std::optional<TBenchOptions> ParseBenchOptions(int argc, char** argv, QByteArray& Error) {
    TBenchOptions options;
    QList<QByteArray> positional;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        // An option that ends the line without its value matches no branch of its own and falls
        // through to the unknown-option error.
        const bool hasValue = i + 1 < argc;
        long long number = 0;
        if (arg == "--passive") {
            options.Passive = true;
        } else if (arg == "-n" && hasValue) {
            if (!ParseNumber(argv[++i], 1, 1000000, number)) {
                Error = "-n wants a count of at least 1";
                return std::nullopt;
            }
            options.Runs = static_cast<int>(number);
        } else if (arg == "--verify" && hasValue) {
            options.Verify = argv[++i];
        } else if (arg == "--verify-root" && hasValue) {
            options.VerifyRoot = argv[++i];
        } else if (arg == "--expect-entries" && hasValue) {
            // Zero is a valid expectation, an empty listing; the default of -1 means no check.
            if (!ParseNumber(argv[++i], 0, std::numeric_limits<int>::max(), options.ExpectEntries)) {
                Error = "--expect-entries wants a count";
                return std::nullopt;
            }
        } else if (arg == "--timeout" && hasValue) {
            // One day at most: the runner's 86400 * 1000 milliseconds still fit an int.
            if (!ParseNumber(argv[++i], 1, 86400, number)) {
                Error = "--timeout wants seconds, 1 to 86400";
                return std::nullopt;
            }
            options.TimeoutSeconds = static_cast<int>(number);
        } else if (arg == "--tls" && hasValue) {
            if (!ParseSecurity(argv[++i], options.Security)) {
                Error = "--tls wants plain, if-offered, required or implicit";
                return std::nullopt;
            }
        } else if (arg == "--tls-version" && hasValue) {
            if (!ParseTlsVersion(argv[++i], options.TlsVersion)) {
                Error = "--tls-version wants 1.2 or 1.3";
                return std::nullopt;
            }
        } else if (arg == "--ca" && hasValue) {
            options.TrustedCertificates = argv[++i];
        } else if (arg.startsWith('-') && arg.size() > 1) {
            Error = "unknown option or missing value: " + arg;
            return std::nullopt;
        } else {
            positional.append(arg);
        }
    }
    if (positional.size() < 4) {
        Error = "too few arguments";
        return std::nullopt;
    }
    if (!ParseServer(positional[0], options)) {
        Error = "cannot read the server address: " + positional[0];
        return std::nullopt;
    }
    options.User = positional[1];
    options.Password = positional[2];
    // The action must be read first, as CheckCombination compares the options with it.
    if (!ParseAction(positional.mid(3), options, Error) || !CheckCombination(options, Error))
        return std::nullopt;
    // This waits until the loop has ended because --tls may stand after the server. "box" with
    // --tls implicit gets 990, "box:2121" keeps 2121.
    if (options.Port == 0)
        options.Port = options.Security == ftpsecImplicitTls ? 990 : 21;
    return options;
}
