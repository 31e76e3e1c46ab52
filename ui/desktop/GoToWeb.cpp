/*
 * Passes only an address that parses as a URL to the desktop's opener.
 */
#include "ui/desktop/GoToWeb.h"

#include <QDesktopServices>
#include <QUrl>

bool TGoToWeb::Execute() const {
    const QUrl Target = QUrl::fromUserInput(FAddress);
    return Target.isValid() && QDesktopServices::openUrl(Target);
}
