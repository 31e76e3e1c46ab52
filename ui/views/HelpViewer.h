// THelpViewer: the window in which the help key shows the program's help. The help file is an HTML
// page: beside the executable in the build tree, in the data folder (share/ftpquay/ from bin/) once
// installed. A help context is a topic, the page's anchor "context-<n>".
#pragma once

#include <QTextBrowser>

class THelpViewer : public QTextBrowser {
public:
    // A window of its own that stays with Parent and does not keep the program running.
    explicit THelpViewer(QWidget* Parent);

    // Shows topic Context of HelpFile, a relative name being looked up as HelpFilePath says, and
    // brings the window to the front. Returns false, showing nothing, when the file does not exist.
    bool ShowTopic(const QString& HelpFile, int Context);

    // Where ShowTopic looks for HelpFile: HelpFilePathFrom for the running executable's folder.
    static QString HelpFilePath(const QString& HelpFile);
    // A relative HelpFile beside an executable in ExecutableDir if it is there, otherwise in the
    // installed data folder relative to ExecutableDir; when neither holds it, the place beside the
    // executable, so that a message names where the build puts it.
    static QString HelpFilePathFrom(const QString& ExecutableDir, const QString& HelpFile);
};
