// The file URI a file manager writes back when remote rows are dropped on it: only a local file URI of
// this machine whose folder exists gives a folder, decoded byte for byte; everything else is refused.
#include "support/ScratchFiles.h"
#include "ui/desktop/DirectSaveUri.h"
#include "ui/disk/LocalDisk.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

// The rows of folder_data() run against one real tree made by initTestCase(), so a row can tell a
// folder that exists from one that does not.
class TestDirectSaveUri : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // Takes the tree down by its byte path, since it holds a name that is not valid UTF-8.
    void cleanupTestCase() { removeTree(base()); }
    void folder_data();
    void folder();

private:
    QTemporaryDir FBase;
    QByteArray base() const { return QFile::encodeName(FBase.path()); }
    // Slashes stay as they are, so the result can go straight into a URI as its path.
    QByteArray encodedBase() const { return QUrl::toPercentEncoding(FBase.path(), "/"); }
};

void TestDirectSaveUri::initTestCase() {
    QVERIFY(FBase.isValid());
    QVERIFY(CreateLocalDirectory(base() + "/with space"));
    // Two lone E9 bytes around a t: the escape ends at t, which is no hex digit, and the name is
    // not valid UTF-8.
    QVERIFY(CreateLocalDirectory(base() + "/\xE9t\xE9"));
    QVERIFY(CreateLocalDirectory(base() + "/sub"));
    QVERIFY(writeBytes(base() + "/plain.txt", "a file"));
}

// An empty folder column means the URI is refused.
void TestDirectSaveUri::folder_data() {
    QTest::addColumn<QByteArray>("uri");
    QTest::addColumn<QByteArray>("folder");
    const QByteArray encoded = encodedBase();

    QTest::newRow("no host") << "file://" + encoded + "/name.txt" << base();
    QTest::newRow("localhost") << "file://localhost" + encoded + "/name.txt" << base();
    QTest::newRow("LOCALHOST") << "FILE://LOCALHOST" + encoded + "/name.txt" << base();
    // Differs from the name folder() passes, quayhost, only in case.
    QTest::newRow("this machine") << "file://QuayHost" + encoded + "/name.txt" << base();
    QTest::newRow("the root folder") << QByteArray("file:///name.txt") << QByteArray("/");
    QTest::newRow("a line end after it") << "file://" + encoded + "/name.txt\r\n" << base();
    QTest::newRow("a zero after it") << "file://" + encoded + "/name.txt" + QByteArray(1, '\0') << base();
    QTest::newRow("percent-encoded space")
        << "file://" + encoded + "/with%20space/name.txt" << base() + "/with space";
    QTest::newRow("not UTF-8") << "file://" + encoded + "/%E9t%e9/name.txt" << base() + "/\xE9t\xE9";

    QTest::newRow("another host") << "file://elsewhere" + encoded + "/name.txt" << QByteArray();
    // Begins with this machine's name, but the whole host has to match.
    QTest::newRow("host of another name")
        << "file://quayhost.example" + encoded + "/name.txt" << QByteArray();
    QTest::newRow("relative path") << QByteArray("file:name.txt") << QByteArray();
    QTest::newRow("host only") << QByteArray("file://name.txt") << QByteArray();
    QTest::newRow("bare path") << base() + "/name.txt" << QByteArray();
    QTest::newRow("http") << "http://localhost" + encoded + "/name.txt" << QByteArray();
    QTest::newRow("ftp") << "ftp://localhost" + encoded + "/name.txt" << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("missing folder") << "file://" + encoded + "/missing/name.txt" << QByteArray();
    QTest::newRow("a file as folder") << "file://" + encoded + "/plain.txt/name.txt" << QByteArray();
    // The folder sub exists, so only the missing name after the slash can refuse this.
    QTest::newRow("no file name") << "file://" + encoded + "/sub/" << QByteArray();
    // Resolved, this would be the base folder, which exists; the step itself is refused.
    QTest::newRow("dot-dot step") << "file://" + encoded + "/sub/../name.txt" << QByteArray();
    QTest::newRow("encoded dot-dot step") << "file://" + encoded + "/sub/%2E%2E/name.txt" << QByteArray();
    QTest::newRow("dot step") << "file://" + encoded + "/./name.txt" << QByteArray();
    QTest::newRow("query") << "file://" + encoded + "/name.txt?x=1" << QByteArray();
    QTest::newRow("fragment") << "file://" + encoded + "/name.txt#top" << QByteArray();
    // Cut at the decoded zero, the path would name the existing folder sub.
    QTest::newRow("encoded zero byte") << "file://" + encoded + "/sub%00/name.txt" << QByteArray();
    QTest::newRow("bad escape") << "file://" + encoded + "/%G0/name.txt" << QByteArray();
    // The broken escape is in the file name, while the folder before it is good.
    QTest::newRow("cut escape") << "file://" + encoded + "/name%2" << QByteArray();
}

void TestDirectSaveUri::folder() {
    QFETCH(QByteArray, uri);
    QFETCH(QByteArray, folder);
    // The host name is fixed here, so the rows do not depend on the machine running them.
    const std::optional<QByteArray> found = DirectSaveFolder(uri, "quayhost");
    // For the message, found is dereferenced only when it holds a value, as the message can be
    // evaluated on success too.
    if (folder.isEmpty())
        QVERIFY2(!found, found ? found->constData() : "");
    else
        QCOMPARE(found.value_or("<refused>"), folder);
}

QTEST_GUILESS_MAIN(TestDirectSaveUri)
#include "tst_directsaveuri.moc"
