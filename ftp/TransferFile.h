// TTransferFile: the local file of a download or upload, opened by its path's exact bytes (a name that
// is not valid in any encoding still opens) and accessed with byte-granular reads and writes at the
// current position. Closing is idempotent; the destructor closes. It remembers whether opening created
// the file, so a download that never started can take back a file that was not there before. Small
// writes wait in a write-behind buffer and reach the file together (when it is full, at Flush, at
// Close); large ones go straight through. Emptying a file that holds bytes runs on a thread of its own
// (the file system may take a tenth of a second to free a large file), so the loop goes on meanwhile.
#pragma once

#include "net/PageBuffer.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class TTransferFile {
public:
    TTransferFile() = default;
    ~TTransferFile();

    TTransferFile(const TTransferFile&) = delete;
    TTransferFile& operator=(const TTransferFile&) = delete;

    // Opens a file for writing without emptying it, creating it when it does not exist (Created()).
    bool OpenWrite(const QByteArray& Path);
    // Opens an existing file for reading and writing without truncating it.
    bool OpenReadWrite(const QByteArray& Path);
    // Opens an existing file for reading only.
    bool OpenRead(const QByteArray& Path);

    bool IsOpen() const { return FFd >= 0; }
    bool Created() const { return FCreated; }
    std::int64_t Size() const; // as the file system has it, -1 on failure
    bool Seek(std::int64_t Offset);
    // Empties the file and writes from its start. A device or an empty file is done with at once; a
    // regular file that holds bytes is emptied on a thread, Emptying() is true until then, and
    // OnEmptied says how it went, later, from the loop of this thread (not when the file was closed
    // first). Nothing may be written while it runs. False when the file could not be emptied at once.
    bool BeginEmptying();
    bool Emptying() const { return FEmptier.joinable(); }
    // Waits for a running emptying and calls OnEmptied now.
    void WaitUntilEmptied();
    std::function<void(bool Emptied)> OnEmptied;
    // Reads up to Len bytes; returns the count, 0 at the end, -1 on failure. Retries interrupted calls.
    std::int64_t Read(char* Buf, std::int64_t Len);
    // Takes all Len bytes; returns how many were taken (fewer only when the file refused bytes, in which
    // case the bytes that waited are dropped too).
    std::int64_t Write(const char* Buf, std::int64_t Len);
    // Moves Len bytes that wait in a pipe into the file at its position, inside the kernel, after the
    // bytes that wait in the write-behind buffer. Returns how many went (fewer only when the file
    // refused bytes), or -1 when the system refuses to splice into this file: the bytes still wait in
    // the pipe then.
    std::int64_t WriteFromPipe(int PipeFd, std::int64_t Len);
    // Writes what waits in the write-behind buffer; false when the file did not take all of it (the
    // bytes are dropped then, so the failure is seen once).
    bool Flush();
    // Writes what waits (a failure there is the caller's to have seen with Flush) and closes; a file
    // being emptied is closed once it is empty.
    void Close();
    // The modification time of the file at Path (UTC), invalid when it cannot be read; and setting it.
    static QDateTime ModificationTime(const QByteArray& Path);
    static bool SetModificationTime(const QByteArray& Path, const QDateTime& Utc);
    // Closes the file and deletes it when this object created it.
    void CloseAndRemoveCreated();

private:
    bool Open(const QByteArray& Path, int Flags);
    bool EmptyNow();
    void EmptyingEnded(bool Emptied);
    void JoinEmptier();
    std::int64_t WriteThrough(const char* Buf, std::int64_t Len);
    void DropWriteBehind();

    int FFd = -1;
    TPageBuffer FWriteBehind; // held only while bytes wait in it
    std::int64_t FWaiting = 0;
    bool FCreated = false;
    QByteArray FPath;
    std::thread FEmptier;
    bool FEmptied = false; // the emptier's outcome, written by it before it ends
    // Lives on this thread and takes the emptier's end from it; destroyed with the file's closing, it
    // takes along an end not yet handed on.
    std::unique_ptr<QObject> FEmptierEnd;
};
