// A stand-in for the desktop's URL opener: registered with QDesktopServices::setUrlHandler(scheme,
// &catcher, "open"), it keeps the URLs the program would open instead of starting a browser or an
// application.
#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};
