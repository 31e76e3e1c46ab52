// Remote rows dragged out of the window onto a file manager, on a real X server: the test starts Xvfb,
// runs the window there, drags rows of the remote list and plays the file manager's side of X Direct
// Save on a window of its own (XdndAware, the status replies, the drop, the URI written back, the
// selection converted to XdndDirectSave0, XdndFinished). A folder of this machine gets "S" and the
// rows, folders whole, byte for byte; a URI of another host gets "E", a line in the log and no
// download. Without Xvfb the test is skipped.
#include "ListTexts.h"
#include "PlainServerWindowFixture.h"
#include "PrivateHome.h"
#include "support/ScratchFiles.h"
#include "support/WaitUntil.h"
#include "ui/disk/LocalDisk.h"
#include "ui/jobs/TransferQueue.h"
#include "ui/views/FileView.h"
#include "ui/window/Ftpmain.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

constexpr int StepTimeoutMs = 20000;

// An X server for this test process only: Xvfb on a display number it picks itself (-displayfd), no
// TCP listener. Started before the application, which must connect to it.
class Xvfb {
public:
    Xvfb() {
        const QByteArray program = QFile::encodeName(QStandardPaths::findExecutable("Xvfb"));
        if (program.isEmpty())
            return;
        FInstalled = true;
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0)
            return;
        const std::string fd = std::to_string(pipeEnds[1]);
        FPid = ::fork();
        if (FPid == 0) {
            ::close(pipeEnds[0]);
            const int devNull = ::open("/dev/null", O_WRONLY);
            ::dup2(devNull, STDOUT_FILENO);
            ::dup2(devNull, STDERR_FILENO);
            ::execl(program.constData(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "2560x1024x24",
                    "-nolisten", "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipeEnds[1]);
        QByteArray number;
        pollfd waiting{pipeEnds[0], POLLIN, 0};
        while (FPid > 0 && !number.endsWith('\n') && ::poll(&waiting, 1, 10000) > 0) {
            char byte = 0;
            if (::read(pipeEnds[0], &byte, 1) != 1)
                break;
            number.append(byte);
        }
        ::close(pipeEnds[0]);
        if (number.endsWith('\n'))
            FDisplay = ':' + number.trimmed();
    }
    ~Xvfb() {
        if (FPid <= 0)
            return;
        // Killed outright when it has not ended a few seconds after being asked to.
        ::kill(FPid, SIGTERM);
        bool ended = false;
        for (int tries = 0; tries < 50 && !ended; ++tries) {
            ended = ::waitpid(FPid, nullptr, WNOHANG) == FPid;
            if (!ended)
                ::usleep(100 * 1000);
        }
        if (!ended) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
    }

    bool installed() const { return FInstalled; }
    // Empty when Xvfb is missing or did not start.
    QByteArray display() const { return FDisplay; }

private:
    bool FInstalled = false;
    pid_t FPid = -1;
    QByteArray FDisplay;
};

// The file manager's side of the drop, on a connection of its own: a window that takes drags and,
// when dropped on, asks for the file by X Direct Save with a URI for its name in its folder.
class FileManager {
public:
    FileManager(const QByteArray& display, QRect geometry, QByteArray uriStart)
        : FUriStart(std::move(uriStart)), FConnection(xcb_connect(display.constData(), nullptr)) {
        if (xcb_connection_has_error(FConnection))
            return;
        for (auto [atom, name] : {std::pair{&FAware, "XdndAware"},
                                  {&FEnter, "XdndEnter"},
                                  {&FPosition, "XdndPosition"},
                                  {&FStatus, "XdndStatus"},
                                  {&FDrop, "XdndDrop"},
                                  {&FFinished, "XdndFinished"},
                                  {&FCopy, "XdndActionCopy"},
                                  {&FTypeList, "XdndTypeList"},
                                  {&FSelection, "XdndSelection"},
                                  {&FDirectSave, "XdndDirectSave0"},
                                  {&FTextPlain, "text/plain"}})
            *atom = internAtom(name);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data;
        FWindow = xcb_generate_id(FConnection);
        xcb_create_window(FConnection, XCB_COPY_FROM_PARENT, FWindow, screen->root, qint16(geometry.x()),
                          qint16(geometry.y()), quint16(geometry.width()), quint16(geometry.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const xcb_atom_t version = 5;
        xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, FWindow, FAware, XCB_ATOM_ATOM, 32, 1,
                            &version);
        xcb_map_window(FConnection, FWindow);
        // With no window manager the window is viewable once the server has taken the map.
        free(xcb_get_input_focus_reply(FConnection, xcb_get_input_focus(FConnection), nullptr));
    }
    ~FileManager() { xcb_disconnect(FConnection); }

    bool ready() const { return xcb_connection_has_error(FConnection) == 0; }
    int positions() const { return FPositions; }
    bool offered() const { return FOffered; }
    QByteArray offeredName() const { return FOfferedName; }
    bool dropped() const { return FDropped; }
    bool finished() const { return FFinishedSent; }
    QByteArray answer() const { return FAnswer; }

    // Everything the drag source has sent so far, answered as a file manager does.
    void poll() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(FConnection)) {
            const quint8 type = event->response_type & 0x7f;
            if (type == XCB_CLIENT_MESSAGE)
                clientMessage(*reinterpret_cast<xcb_client_message_event_t*>(event));
            else if (type == XCB_SELECTION_NOTIFY)
                selectionNotify(*reinterpret_cast<xcb_selection_notify_event_t*>(event));
            free(event);
        }
        xcb_flush(FConnection);
    }

private:
    xcb_atom_t internAtom(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            FConnection, xcb_intern_atom(FConnection, 0, quint16(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply != nullptr ? reply->atom : XCB_NONE;
        free(reply);
        return atom;
    }

    QByteArray property(xcb_window_t window, xcb_atom_t atom) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            FConnection, xcb_get_property(FConnection, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
            nullptr);
        QByteArray value;
        if (reply != nullptr && reply->format == 8)
            value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        free(reply);
        return value;
    }

    void send(xcb_window_t to, xcb_atom_t type, std::array<quint32, 5> data) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = to;
        message.type = type;
        std::copy(data.begin(), data.end(), message.data.data32);
        xcb_send_event(FConnection, 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    }

    void clientMessage(const xcb_client_message_event_t& message) {
        const quint32* data = message.data.data32;
        if (message.type == FEnter) {
            FSource = data[0];
            QList<xcb_atom_t> types{data[2], data[3], data[4]};
            if (data[1] & 1) {
                const QByteArray list = property32(FSource, FTypeList);
                types = QList<xcb_atom_t>(reinterpret_cast<const xcb_atom_t*>(list.constData()),
                                          reinterpret_cast<const xcb_atom_t*>(list.constData()) +
                                              list.size() / 4);
            }
            FOffered = types.contains(FDirectSave);
        } else if (message.type == FPosition) {
            ++FPositions;
            send(FSource, FStatus, {FWindow, 1, 0, 0, FCopy});
        } else if (message.type == FDrop) {
            FDropped = true;
            if (!FOffered)
                return;
            FOfferedName = property(FSource, FDirectSave);
            const QByteArray uri = FUriStart + QUrl::toPercentEncoding(QString::fromUtf8(FOfferedName));
            xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, FSource, FDirectSave, FTextPlain, 8,
                                quint32(uri.size()), uri.constData());
            xcb_convert_selection(FConnection, FWindow, FSelection, FDirectSave, FDirectSave, data[2]);
        }
    }

    QByteArray property32(xcb_window_t window, xcb_atom_t atom) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            FConnection, xcb_get_property(FConnection, 0, window, atom, XCB_ATOM_ATOM, 0, 1024), nullptr);
        QByteArray value;
        if (reply != nullptr && reply->format == 32)
            value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply) * 4);
        free(reply);
        return value;
    }

    void selectionNotify(const xcb_selection_notify_event_t& notify) {
        FAnswer =
            notify.property == XCB_NONE ? QByteArray("<no answer>") : property(FWindow, notify.property);
        send(FSource, FFinished, {FWindow, 1, FCopy, 0, 0});
        FFinishedSent = true;
    }

    const QByteArray FUriStart;
    xcb_connection_t* FConnection;
    xcb_window_t FWindow = XCB_NONE;
    xcb_window_t FSource = XCB_NONE;
    xcb_atom_t FAware = XCB_NONE, FEnter = XCB_NONE, FPosition = XCB_NONE, FStatus = XCB_NONE,
               FDrop = XCB_NONE, FFinished = XCB_NONE, FCopy = XCB_NONE, FTypeList = XCB_NONE,
               FSelection = XCB_NONE, FDirectSave = XCB_NONE, FTextPlain = XCB_NONE;
    int FPositions = 0;
    bool FOffered = false;
    bool FDropped = false;
    bool FFinishedSent = false;
    QByteArray FOfferedName;
    QByteArray FAnswer;
};

} // namespace

class TestDesktopDrag : public PlainServerWindowFixture {
    Q_OBJECT
public:
    explicit TestDesktopDrag(const Xvfb& server) : FXvfb(server) {}

private slots:
    void cleanupTestCase() { returnToStartDirectory(); }
    void init();
    void cleanup() { closeWithServer(); }

    void dropOnFileManager_data();
    void dropOnFileManager();

private:
    const Xvfb& FXvfb;
};

void TestDesktopDrag::init() {
    if (!FXvfb.installed())
        QSKIP("Xvfb is not installed (Debian package xvfb): there is no X server to drag on");
    QVERIFY2(!FXvfb.display().isEmpty(), "Xvfb did not start");
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY(openWithServer());
    FForm->PassiveCheckBox->setChecked(true);
}

void TestDesktopDrag::dropOnFileManager_data() {
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("a folder here") << QByteArray() << QByteArray("S");
    QTest::newRow("another host") << QByteArray("elsewhere.example") << QByteArray("E");
}

void TestDesktopDrag::dropOnFileManager() {
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, answer);
    const QByteArray big = randomBytes(300 * 1024, 7);
    QVERIFY(writeBytes(QFile::encodeName(FServer->rootPath()) + "/big.bin", big));
    QVERIFY(CreateLocalDirectory(QFile::encodeName(FServer->rootPath()) + "/sub"));
    QVERIFY(writeBytes(QFile::encodeName(FServer->rootPath()) + "/sub/inner.txt", "inner"));
    QVERIFY(connectToServer(StepTimeoutMs));

    QTemporaryDir desktop;
    const QByteArray folder = QFile::encodeName(desktop.path()) + "/Desk top";
    QVERIFY(CreateLocalDirectory(folder));
    // Beside the window, which Xvfb shows without a window manager where Qt puts it.
    const QRect managerPlace(FForm->frameGeometry().right() + 100, 100, 200, 200);
    FileManager manager(FXvfb.display(), managerPlace,
                        "file://" + host + QUrl::toPercentEncoding(QFile::decodeName(folder), "/") + '/');
    QVERIFY(manager.ready());

    TFileView& remote = *FForm->ListBox2;
    QCOMPARE(texts(remote), (QStringList{"sub", "big.bin"}));
    remote.selectAll();
    const QPoint pressed = remote.visualRect(remote.model()->index(1, 0)).center();

    // The drag runs its own event loop inside the mouse move that starts it: the pointer's way to the
    // file manager comes from this timer, as the platform's mouse events. A second position from the
    // file manager means the drag has taken its first status reply, so the release drops.
    QWindow* window = FForm->windowHandle();
    const QPoint targets[2] = {managerPlace.center(), managerPlace.center() + QPoint(10, 10)};
    int moves = 0;
    bool released = false;
    QTimer driver;
    driver.setInterval(10);
    connect(&driver, &QTimer::timeout, this, [&] {
        manager.poll();
        if (released)
            return;
        const QPoint at = targets[moves % 2];
        // A drag that never reaches the file manager is cancelled rather than left to run for ever.
        if (moves == StepTimeoutMs / 10) {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, {});
            QCoreApplication::sendEvent(window, &escape);
        }
        if (manager.positions() >= 2) {
            QMouseEvent release(QEvent::MouseButtonRelease, window->mapFromGlobal(at), at, Qt::LeftButton,
                                Qt::NoButton, {});
            QCoreApplication::sendEvent(window, &release);
            released = true;
            return;
        }
        QMouseEvent move(QEvent::MouseMove, window->mapFromGlobal(at), at, Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(window, &move);
        ++moves;
    });
    driver.start();
    QTest::mousePress(remote.viewport(), Qt::LeftButton, {}, pressed);
    // The view takes the first move as the drag's beginning and starts the drag on the second.
    QTest::mouseMove(remote.viewport(), pressed + QPoint(5, 0));
    QTest::mouseMove(remote.viewport(), pressed + QPoint(40, 0));
    QTest::mouseRelease(remote.viewport(), Qt::LeftButton, {}, pressed + QPoint(40, 0));
    QVERIFY2(released, "the drag did not reach the file manager");
    QVERIFY(WaitUntil([&] { return manager.dropped(); }, StepTimeoutMs));
    QVERIFY2(manager.offered(), "the drag did not offer XdndDirectSave0");
    QVERIFY(WaitUntil([&] { return manager.finished(); }, StepTimeoutMs));
    driver.stop();
    QCOMPARE(manager.offeredName(), QByteArray("sub"));
    QCOMPARE(manager.answer(), answer);
    if (answer == "S") {
        QVERIFY(WaitUntil(
            [&] {
                return FForm->TransferQueue->rowCount() == 3 && !FForm->TransferQueue->Active() &&
                       !FForm->Ftp1->Busy();
            },
            StepTimeoutMs));
        for (int row = 0; row < FForm->TransferQueue->rowCount(); ++row)
            QCOMPARE(FForm->TransferQueue->Item(row).State, tsDone);
        QCOMPARE(readBytes(folder + "/big.bin"), big);
        QCOMPARE(readBytes(folder + "/sub/inner.txt"), QByteArray("inner"));
    } else {
        QVERIFY(FForm->Log->toPlainText().contains("not a folder on this machine: nothing was downloaded"));
        // Rows the answer takes join the queue on the next round of the loop.
        QCoreApplication::processEvents();
        QCOMPARE(FForm->TransferQueue->rowCount(), 0);
        QVERIFY(ReadLocalDirectory(folder).isEmpty());
    }
}

int main(int argc, char** argv) {
    const Xvfb server;
    if (!server.display().isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("DISPLAY", server.display());
        // On xcb Qt asks the session bus for desktop settings, and with no bus named libdbus would try
        // to start one through the X server. This window talks to no bus: the address leads nowhere.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(PrivateHomePath()) + "/no-bus");
    }
    QApplication application(argc, argv);
    TestDesktopDrag test(server);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktopdrag.moc"
