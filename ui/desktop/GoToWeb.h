// TGoToWeb: the web link. Given an address, it asks the desktop's URL opener to show it in the default
// web browser and reports whether that worked. The maker's e-mail address and the wished browser
// window state are kept with it; the desktop's opener takes no window state, so the browser decides.
#pragma once

#include <QString>

enum TBrowserState : int {
    gwNormal = 0,
    gwMinimized = 1,
    gwMaximized = 2,
};

class TGoToWeb {
public:
    const QString& Address() const { return FAddress; }
    void SetAddress(const QString& Value) { FAddress = Value; }
    const QString& EMail() const { return FEMail; }
    void SetEMail(const QString& Value) { FEMail = Value; }
    TBrowserState BrowserState() const { return FBrowserState; }
    void SetBrowserState(TBrowserState Value) { FBrowserState = Value; }

    // Opens Address; false when no browser could be found or started, or the address is empty.
    bool Execute() const;

private:
    QString FAddress;
    QString FEMail;
    TBrowserState FBrowserState = gwNormal;
};
