// THelpViewer: the window in which the help key shows the program's help. The help file is an HTML
// page shipped beside the executable; a help context is a topic, the page's anchor "context-<n>".
#pragma once

#include <QTextBrowser>

class THelpViewer : public QTextBrowser {
public:
    // A window of its own that stays with Parent and does not keep the program running.
    explicit THelpViewer(QWidget* Parent);

    // Shows topic Context of HelpFile, a relative name being taken beside the executable, and brings
    // the window to the front. Returns false, showing nothing, when the file does not exist.
    bool ShowTopic(const QString& HelpFile, int Context);

    // Where ShowTopic looks for HelpFile.
    static QString HelpFilePath(const QString& HelpFile);
};
