/* ftplimit: the machine's limit for compare.sh, a plain FTP client with no event loop and nothing
 * between the system calls: it logs in, asks for one file (RETR) or stores one (STOR) over a passive or
 * active data connection, and moves the bytes in a blocking loop of large calls (recv + write for a
 * download, read + send for an upload, 1 MiB each). It checks the replies it needs and nothing else, and
 * exits 0 only when the transfer's final reply is positive.
 *
 * put-ceiling stores as many bytes as LOCAL holds, but reads only its first MiB and sends that one
 * cached buffer over and over: no client can hand the server an upload for less work of its own, so its
 * time is the fastest the server takes any upload. The stored file is not LOCAL.
 *
 *   ftplimit HOST PORT USER PASSWORD get|put|put-ceiling REMOTE LOCAL [--active]
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

enum { ChunkSize = 1024 * 1024 };

static char Chunk[ChunkSize];

static void Fail(const char* What) {
    fprintf(stderr, "ftplimit: %s%s%s\n", What, errno ? ": " : "", errno ? strerror(errno) : "");
    exit(1);
}

/* Reads one reply (the last line of a multi-line one is "ddd "), returns its code. */
static int ReadReply(FILE* Control, char* Last, size_t Size) {
    char Line[4096];
    int Code = 0;
    while (fgets(Line, sizeof Line, Control)) {
        if (strlen(Line) >= 4 && Line[3] == ' ' && Line[0] >= '1' && Line[0] <= '5') {
            Code = atoi(Line);
            if (Last)
                snprintf(Last, Size, "%s", Line);
            return Code;
        }
    }
    errno = 0;
    Fail("the control connection ended");
    return Code;
}

/* Replies are read through the stream, commands written straight to the descriptor. */
static int ControlFd = -1;

static int Command(FILE* Control, const char* Text, char* Last, size_t Size) {
    if (dprintf(ControlFd, "%s\r\n", Text) < 0)
        Fail("send a command");
    return ReadReply(Control, Last, Size);
}

static int ConnectTo(in_addr_t Address, int Port) {
    struct sockaddr_in To = {.sin_family = AF_INET, .sin_port = htons((uint16_t)Port)};
    To.sin_addr.s_addr = Address;
    const int Fd = socket(AF_INET, SOCK_STREAM, 0);
    if (Fd < 0 || connect(Fd, (struct sockaddr*)&To, sizeof To) != 0)
        Fail("connect");
    return Fd;
}

/* Passive: the port of the 227 reply, connected at once. */
static int OpenPassive(FILE* Control, in_addr_t Server) {
    char Reply[4096];
    if (Command(Control, "PASV", Reply, sizeof Reply) != 227)
        Fail("PASV refused");
    const char* Open = strchr(Reply, '(');
    int H1, H2, H3, H4, P1, P2;
    if (!Open || sscanf(Open, "(%d,%d,%d,%d,%d,%d)", &H1, &H2, &H3, &H4, &P1, &P2) != 6)
        Fail("PASV reply without an address");
    return ConnectTo(Server, P1 * 256 + P2);
}

/* Active: a listener on the control connection's local address, announced with PORT. */
static int ListenActive(FILE* Control) {
    struct sockaddr_in Local;
    socklen_t Length = sizeof Local;
    getsockname(ControlFd, (struct sockaddr*)&Local, &Length);
    Local.sin_port = 0;
    const int Listener = socket(AF_INET, SOCK_STREAM, 0);
    if (Listener < 0 || bind(Listener, (struct sockaddr*)&Local, sizeof Local) != 0 || listen(Listener, 1) != 0)
        Fail("listen");
    Length = sizeof Local;
    getsockname(Listener, (struct sockaddr*)&Local, &Length);
    const unsigned char* A = (const unsigned char*)&Local.sin_addr.s_addr;
    const int Port = ntohs(Local.sin_port);
    char Text[64];
    snprintf(Text, sizeof Text, "PORT %d,%d,%d,%d,%d,%d", A[0], A[1], A[2], A[3], Port / 256, Port % 256);
    if (Command(Control, Text, NULL, 0) != 200)
        Fail("PORT refused");
    return Listener;
}

static void Download(int Data, int File) {
    for (;;) {
        const ssize_t Received = recv(Data, Chunk, ChunkSize, 0);
        if (Received < 0 && errno == EINTR)
            continue;
        if (Received < 0)
            Fail("recv");
        if (Received == 0)
            return;
        for (ssize_t Done = 0; Done < Received;) {
            const ssize_t Written = write(File, Chunk + Done, (size_t)(Received - Done));
            if (Written <= 0)
                Fail("write");
            Done += Written;
        }
    }
}

static void SendAll(int Data, const char* Bytes, ssize_t Size) {
    for (ssize_t Done = 0; Done < Size;) {
        const ssize_t Sent = send(Data, Bytes + Done, (size_t)(Size - Done), MSG_NOSIGNAL);
        if (Sent <= 0)
            Fail("send");
        Done += Sent;
    }
}

static void Upload(int Data, int File) {
    for (;;) {
        const ssize_t Got = read(File, Chunk, ChunkSize);
        if (Got < 0)
            Fail("read");
        if (Got == 0)
            return;
        SendAll(Data, Chunk, Got);
    }
}

static void UploadCeiling(int Data, int File) {
    struct stat Status;
    if (fstat(File, &Status) != 0)
        Fail("fstat");
    const ssize_t Got = read(File, Chunk, ChunkSize);
    if (Got < 0)
        Fail("read");
    for (off_t Left = Status.st_size; Left > 0 && Got > 0;) {
        const ssize_t Size = Got < Left ? Got : (ssize_t)Left;
        SendAll(Data, Chunk, Size);
        Left -= Size;
    }
}

int main(int argc, char** argv) {
    if (argc < 8 || (strcmp(argv[5], "get") != 0 && strcmp(argv[5], "put") != 0 && strcmp(argv[5], "put-ceiling") != 0)) {
        fputs("usage: ftplimit HOST PORT USER PASSWORD get|put|put-ceiling REMOTE LOCAL [--active]\n", stderr);
        return 2;
    }
    const int Get = strcmp(argv[5], "get") == 0;
    const int Ceiling = strcmp(argv[5], "put-ceiling") == 0;
    const int Active = argc > 8 && strcmp(argv[8], "--active") == 0;
    const in_addr_t Server = inet_addr(argv[1]);
    ControlFd = ConnectTo(Server, atoi(argv[2]));
    FILE* Control = fdopen(dup(ControlFd), "r");
    char Text[4096];
    if (ReadReply(Control, NULL, 0) != 220)
        Fail("no greeting");
    snprintf(Text, sizeof Text, "USER %s", argv[3]);
    if (Command(Control, Text, NULL, 0) != 331)
        Fail("USER refused");
    snprintf(Text, sizeof Text, "PASS %s", argv[4]);
    if (Command(Control, Text, NULL, 0) != 230)
        Fail("PASS refused");
    if (Command(Control, "TYPE I", NULL, 0) != 200)
        Fail("TYPE refused");

    const int File = Get ? open(argv[7], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : open(argv[7], O_RDONLY | O_CLOEXEC);
    if (File < 0)
        Fail(argv[7]);
    const int Listener = Active ? ListenActive(Control) : -1;
    const int Passive = Active ? -1 : OpenPassive(Control, Server);
    snprintf(Text, sizeof Text, "%s %s", Get ? "RETR" : "STOR", argv[6]);
    const int Preliminary = Command(Control, Text, NULL, 0);
    if (Preliminary != 150 && Preliminary != 125)
        Fail("transfer command refused");
    const int Data = Active ? accept(Listener, NULL, NULL) : Passive;
    if (Data < 0)
        Fail("accept");
    if (Get)
        Download(Data, File);
    else if (Ceiling)
        UploadCeiling(Data, File);
    else
        Upload(Data, File);
    close(Data);
    if (close(File) != 0)
        Fail("close");
    if (ReadReply(Control, NULL, 0) != 226)
        Fail("transfer not confirmed");
    Command(Control, "QUIT", NULL, 0);
    return 0;
}
