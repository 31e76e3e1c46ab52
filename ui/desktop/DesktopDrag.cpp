// X Direct Save (XdndDirectSave0) beside Qt's xcb plug-in. Qt owns the drag and offers no way to add a
// protocol to it, so this file talks to the X server on Qt's own connection: once the drag has begun it
// finds Qt's drag source window (the owner of the XdndSelection selection) and puts the offered file
// name there; when the file manager has written its file URI there and converts the selection to
// XdndDirectSave0, Qt asks the mime data for that format, and the answer is "S" when the rows were
// taken for download into the URI's folder, "E" otherwise. It is the only file that knows X11.
#include "ui/desktop/DesktopDrag.h"

#include "ui/desktop/DirectSaveUri.h"

#include <QGuiApplication>
#include <QMimeData>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QtGui/qguiapplication_platform.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <xcb/xcb.h>

namespace {

constexpr char DirectSaveFormat[] = "XdndDirectSave0";
// A file URI is far shorter; a longer property is not one.
constexpr std::uint32_t MaxUriBytes = 64 * 1024;

xcb_connection_t* XConnection() {
    auto* X11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return X11 != nullptr ? X11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* Connection, const char* Name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> Reply(
        xcb_intern_atom_reply(
            Connection, xcb_intern_atom(Connection, 0, static_cast<std::uint16_t>(std::strlen(Name)), Name),
            nullptr),
        &std::free);
    return Reply ? Reply->atom : XCB_NONE;
}

// A window this very connection made: the X server hands each client its own range of resource ids.
bool OwnWindow(xcb_connection_t* Connection, xcb_window_t Window) {
    const xcb_setup_t* Setup = xcb_get_setup(Connection);
    return Window != XCB_NONE && (Window & ~Setup->resource_id_mask) == Setup->resource_id_base;
}

class TDirectSaveData : public QMimeData {
public:
    TDirectSaveData(QByteArray OfferedName, TDesktopDrop Drop)
        : FOfferedName(std::move(OfferedName)), FDrop(std::move(Drop)) {
        // Qt claims XdndSelection when the drag starts, after this object is made and before the
        // drag's own event loop runs its first timer.
        QTimer::singleShot(0, this, [this] { Offer(); });
    }

    // The drag source window is Qt's and outlives the drag; the name goes with the last drag that set it.
    ~TDirectSaveData() override {
        xcb_connection_t* Connection = XConnection();
        if (LatestOffer != this || Connection == nullptr)
            return;
        LatestOffer = nullptr;
        xcb_delete_property(Connection, FWindow, FProperty);
        xcb_flush(Connection);
    }

    QStringList formats() const override {
        return QMimeData::formats() << QString::fromLatin1(DirectSaveFormat);
    }
    bool hasFormat(const QString& Format) const override { return formats().contains(Format); }

protected:
    // A file manager may convert the selection more than once; the rows are queued the first time only.
    QVariant retrieveData(const QString& Format, QMetaType Type) const override {
        if (Format != QLatin1String(DirectSaveFormat))
            return QMimeData::retrieveData(Format, Type);
        if (!FAnswer)
            FAnswer = Answer();
        return QByteArray(1, *FAnswer);
    }

private:
    void Offer() {
        xcb_connection_t* Connection = XConnection();
        if (Connection == nullptr)
            return;
        const xcb_atom_t Selection = Atom(Connection, "XdndSelection");
        std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> Owner(
            xcb_get_selection_owner_reply(Connection, xcb_get_selection_owner(Connection, Selection),
                                          nullptr),
            &std::free);
        if (!Owner || !OwnWindow(Connection, Owner->owner))
            return;
        FWindow = Owner->owner;
        FProperty = Atom(Connection, DirectSaveFormat);
        FTextType = Atom(Connection, "text/plain");
        xcb_change_property(Connection, XCB_PROP_MODE_REPLACE, FWindow, FProperty, FTextType, 8,
                            static_cast<std::uint32_t>(FOfferedName.size()), FOfferedName.constData());
        xcb_flush(Connection);
        LatestOffer = this;
    }

    // What the file manager wrote back into the property: the file URI it wants.
    QByteArray TargetUri() const {
        xcb_connection_t* Connection = XConnection();
        if (Connection == nullptr || FWindow == XCB_NONE)
            return {};
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> Reply(
            xcb_get_property_reply(Connection,
                                   xcb_get_property(Connection, 0, FWindow, FProperty,
                                                    XCB_GET_PROPERTY_TYPE_ANY, 0, MaxUriBytes / 4),
                                   nullptr),
            &std::free);
        if (!Reply || Reply->format != 8 || Reply->bytes_after > 0)
            return {};
        return QByteArray(static_cast<const char*>(xcb_get_property_value(Reply.get())),
                          xcb_get_property_value_length(Reply.get()));
    }

    char Answer() const {
        if (FWindow == XCB_NONE) {
            if (FDrop.OnRefused)
                FDrop.OnRefused(QStringLiteral("The drag's window on the X server was not found, so the file "
                                               "manager's folder is unknown: nothing was downloaded."));
            return 'E';
        }
        const QByteArray Uri = TargetUri();
        const std::optional<QByteArray> Folder = DirectSaveFolder(Uri, QSysInfo::machineHostName().toUtf8());
        if (!Folder) {
            if (FDrop.OnRefused)
                FDrop.OnRefused(
                    QStringLiteral("The file manager asked for the dragged files at \"%1\", which is not a "
                                   "folder on this machine: nothing was downloaded.")
                        .arg(QString::fromLatin1(QUrl::toPercentEncoding(Uri.left(1024), ":/@%~"))));
            return 'E';
        }
        return FDrop.OnSave && FDrop.OnSave(*Folder) ? 'S' : 'E';
    }

    static inline const TDirectSaveData* LatestOffer = nullptr;

    const QByteArray FOfferedName;
    const TDesktopDrop FDrop;
    xcb_window_t FWindow = XCB_NONE;
    xcb_atom_t FProperty = XCB_NONE;
    xcb_atom_t FTextType = XCB_NONE;
    mutable std::optional<char> FAnswer;
};

} // namespace

QMimeData* NewDesktopDragData(const QByteArray& OfferedName, TDesktopDrop Drop) {
    if (QGuiApplication::platformName() != QLatin1String("xcb") || OfferedName.isEmpty())
        return new QMimeData;
    return new TDirectSaveData(OfferedName, std::move(Drop));
}
