// TTextViewer: the program's own read-only text window for "View", used when the desktop has no text
// editor to offer for a file. It shows the file's bytes as text (UTF-8 when valid, otherwise code page
// 1251, like every name in the window), at most the first MaxBytes of a large file. Each view is a
// window of its own that stays with its parent, deletes itself when closed and does not keep the
// program running.
#pragma once

#include <QPlainTextEdit>

class TTextViewer : public QPlainTextEdit {
public:
    static constexpr qint64 MaxBytes = 16 * 1024 * 1024;

    TTextViewer(const QByteArray& Path, QWidget* Parent);
};
