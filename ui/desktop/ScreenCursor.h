// The application-wide cursor. Besides showing the user that a remote command is running, the wait
// cursor is the main window's lock against starting a second one, so the cursor must read back exactly
// as it was last set: at most one application override cursor is ever active, and the default cursor
// means none. While a modal dialog is up the arrow shows over it; when the last dialog closes, the
// cursor last set comes back (TModalCursor), even one set while the dialog was up: a session that
// ended under a question leaves the window idle, not locked.
#pragma once

enum TCursor : int {
    crDefault = 0,
    crHourGlass = -11,
};

TCursor ScreenCursor();
void SetScreenCursor(TCursor Cursor);

// The main window's lock: the wait cursor shows, so a remote command is running and no other may start.
inline bool RemoteCommandRunning() {
    return ScreenCursor() == crHourGlass;
}

// Shows the arrow for its lifetime and then the cursor last set. Put one around every modal dialog.
class TModalCursor {
public:
    TModalCursor();
    ~TModalCursor();

    TModalCursor(const TModalCursor&) = delete;
    TModalCursor& operator=(const TModalCursor&) = delete;
};
