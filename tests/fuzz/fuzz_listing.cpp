// Fuzz target for the listing parsers: the first byte picks the server type (255: a machine listing,
// MLSD), the rest is a listing, cut into lines at CR LF as the data side cuts it and parsed in order
// with one waiting VMS line, as one listing is. Besides finding crashes, it checks what every entry
// must hold: a name cut from the text is part of its line (or of the lines it was joined to), and a
// machine listing's name is the exact end of its line.
#include "ftp/FtpListing.h"
#include "ftp/FtpMlsd.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size == 0)
        return 0;
    const bool Machine = Data[0] == 255;
    const auto Type = static_cast<TFTPServerType>(Data[0] % (ftpstVMVPS + 1));
    const QByteArray Listing(reinterpret_cast<const char*>(Data + 1), static_cast<qsizetype>(Size - 1));
    QByteArray PendingVmsLine;
    QByteArray Joined; // every line of the listing so far, for the VMS joins
    qsizetype Start = 0;
    for (qsizetype End; (End = Listing.indexOf("\r\n", Start)) >= 0; Start = End + 2) {
        const QByteArray Line = Listing.sliced(Start, End - Start);
        if (Machine) {
            // A machine listing's name is the exact end of its line.
            TFtpListEntry Entry;
            if (ParseMlsdLine(Line, Entry) && (Entry.Name.isEmpty() || !Line.endsWith(Entry.Name)))
                std::abort();
            continue;
        }
        Joined += Line;
        QByteArray Name;
        bool IsDir = false;
        if (!ParseListingLine(PendingVmsLine, Type, Line, Name, IsDir))
            continue;
        // VM names are built from two fields with a dot between them; the others are cut from the text.
        const bool Built = Type == ftpstVM || Type == ftpstVMVPS;
        if (!Built && !Joined.contains(Name))
            std::abort();
    }
    return 0;
}
