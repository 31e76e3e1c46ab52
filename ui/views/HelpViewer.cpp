/*
 * Opens an HTML help page at a numbered anchor in a separate window: ShowTopic has HelpFilePath
 * find the file, makes it the source and raises the window, while sourceChanged copies the page's
 * title to the title bar.
 */
#include "ui/views/HelpViewer.h"

#include "ui/Version.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

THelpViewer::THelpViewer(QWidget* Parent) : QTextBrowser(Parent) {
    setObjectName(QStringLiteral("HelpViewer"));
    setWindowFlag(Qt::Window);
    setAttribute(Qt::WA_QuitOnClose, false);
    setOpenExternalLinks(true);
    resize(560, 600);
    connect(this, &QTextBrowser::sourceChanged, this, [this] { setWindowTitle(documentTitle()); });
}

bool THelpViewer::ShowTopic(const QString& HelpFile, int Context) {
    const QString Path = HelpFilePath(HelpFile);
    if (!QFileInfo(Path).isFile())
        return false;
    QUrl Topic = QUrl::fromLocalFile(Path);
    // Context 12 gives a source ending in "#context-12".
    Topic.setFragment(QStringLiteral("context-%1").arg(Context));
    setSource(Topic);
    show();
    // show() alone would leave a window that is already open behind the others.
    raise();
    activateWindow();
    return true;
}

QString THelpViewer::HelpFilePath(const QString& HelpFile) {
    return HelpFilePathFrom(QCoreApplication::applicationDirPath(), HelpFile);
}

QString THelpViewer::HelpFilePathFrom(const QString& ExecutableDir, const QString& HelpFile) {
    const QDir Beside(ExecutableDir);
    // An absolute HelpFile comes through absoluteFilePath unchanged, so both lookups then test the
    // same file.
    const QString BesidePath = Beside.absoluteFilePath(HelpFile);
    if (QFileInfo(BesidePath).isFile())
        return BesidePath;
    const QString Installed = QDir::cleanPath(
        QDir(Beside.absoluteFilePath(QLatin1String(FtpquayDataFromBin))).absoluteFilePath(HelpFile));
    return QFileInfo(Installed).isFile() ? Installed : BesidePath;
}
