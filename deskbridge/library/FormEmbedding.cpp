// The kernel's forms inside the shell's native windows: one site per shell window, with a
// container window of its own when the shell window is an XEmbed socket.
#include "deskbridge/library/FormEmbedding.h"

#include "common/NError.h"
#include "platform/Display.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QResizeEvent>
#include <QWidget>
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

namespace {

// The X server connection of the application's X11 platform; null on another platform.
xcb_connection_t* X11Connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

template <class T>
using TReply = std::unique_ptr<T, decltype(&std::free)>;

ENError WindowNotFound(WId AWindow)
{
    return ENError(QStringLiteral("Окно %1 оболочки не найдено").arg(AWindow), -1);
}

// The client size of an X11 window, asked of the X server (a window of another toolkit is
// unknown to Qt until then).
QSize ClientSize(xcb_connection_t* AConnection, WId AWindow)
{
    TReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(AConnection, xcb_get_geometry(AConnection, xcb_drawable_t(AWindow)), nullptr), &std::free);
    if (!geometry)
        throw WindowNotFound(AWindow);
    return QSize(geometry->width, geometry->height);
}

// The forms embedded in one shell window. A socket's forms live in the container, whose size
// the socket sets; a plain window's forms are its children and follow its size as the X server
// reports it.
struct TEmbedSite {
    WId Parent = 0;
    // The request that found the window: what the X server reported before it is about an
    // earlier window of the same id.
    uint32_t Since = 0;
    QPointer<QWindow> Foreign;
    QPointer<QWindow> Container;
    QList<QPointer<QWidget>> Forms;

    void Fit(const QSize& ASize)
    {
        Forms.removeIf([](const QPointer<QWidget>& AForm) { return AForm.isNull(); });
        for (const QPointer<QWidget>& form : Forms)
            if (form->geometry() != QRect(QPoint(0, 0), ASize))
                form->setGeometry(QRect(QPoint(0, 0), ASize));
    }
};

// The sites by shell window. Made once and never destroyed: the process may end on a thread
// that is not the one Qt runs on.
QHash<WId, TEmbedSite*>& Sites()
{
    static auto* sites = new QHash<WId, TEmbedSite*>;
    return *sites;
}

// The one XEmbed client of a socket: a plain native window whose size the socket sets; the
// forms inside follow it.
class TEmbedContainer final : public QWindow {
public:
    explicit TEmbedContainer(TEmbedSite* ASite) : FSite(ASite) {}

    void Forget() { FSite = nullptr; }

protected:
    void resizeEvent(QResizeEvent* AEvent) override
    {
        QWindow::resizeEvent(AEvent);
        if (FSite)
            FSite->Fit(AEvent->size());
    }

private:
    TEmbedSite* FSite;
};

// Follows the shell windows the X server reports on: a plain window's new size goes to its
// forms; a destroyed window's site is forgotten (its windows went with it).
class TShellWindowWatcher final : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& AType, void* AMessage, qintptr*) override
    {
        if (AType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(AMessage);
        switch (event->response_type & ~0x80) {
        case XCB_CONFIGURE_NOTIFY: {
            const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
            TEmbedSite* site = configure->event == configure->window ? Sites().value(configure->window) : nullptr;
            if (site && !site->Container && event->full_sequence >= site->Since)
                site->Fit(QSize(configure->width, configure->height));
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto* destroy = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
            TEmbedSite* site = destroy->event == destroy->window ? Sites().value(destroy->window) : nullptr;
            if (site && event->full_sequence >= site->Since) {
                Sites().remove(destroy->window);
                // The container's X window is gone with its parent: the object is left alone,
                // as asking Qt to destroy it would address a window that no longer exists.
                if (auto* container = static_cast<TEmbedContainer*>(site->Container.data()))
                    container->Forget();
                delete site;
            }
            break;
        }
        default:
            break;
        }
        return false;
    }
};

// The site of a shell window, made on its first form: the window is watched for its size and
// its end, and a socket gets its container.
TEmbedSite& SiteOf(xcb_connection_t* AConnection, WId AParent)
{
    const xcb_get_window_attributes_cookie_t asked = xcb_get_window_attributes(AConnection, xcb_window_t(AParent));
    TReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(AConnection, asked, nullptr), &std::free);
    if (!attributes)
        throw WindowNotFound(AParent);
    // A window whose owner redirects its children's map and configure requests manages its
    // children, as an XEmbed socket manages its one client: it gets one window of ours.
    const bool socket = attributes->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    // A site is the window's while this client still watches it: a window made anew under the
    // id of one that went (before its end was read) is not.
    if (TEmbedSite* site = Sites().value(AParent);
        site && site->Foreign && bool(site->Container) == socket && (attributes->your_event_mask & XCB_EVENT_MASK_STRUCTURE_NOTIFY))
        return *site;
    const QSize size = ClientSize(AConnection, AParent);
    static TShellWindowWatcher* watcher = [] {
        auto* made = new TShellWindowWatcher;
        qGuiApp->installNativeEventFilter(made);
        return made;
    }();
    Q_UNUSED(watcher);

    auto site = std::make_unique<TEmbedSite>();
    site->Parent = AParent;
    site->Since = asked.sequence;
    site->Foreign = QWindow::fromWinId(AParent);
    if (!site->Foreign)
        throw WindowNotFound(AParent);
    // This client's own interest in the window (other clients' selections are theirs): its
    // size and its end, besides what was selected before.
    const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(AConnection, xcb_window_t(AParent), XCB_CW_EVENT_MASK, &mask);
    if (socket) {
        auto* container = new TEmbedContainer(site.get());
        container->setFlags(Qt::Window | Qt::FramelessWindowHint);
        container->setParent(site->Foreign);
        container->setGeometry(QRect(QPoint(0, 0), size));
        container->create();
        container->show();
        site->Container = container;
    }
    xcb_flush(AConnection);
    if (TEmbedSite* old = Sites().value(AParent)) {
        if (auto* container = static_cast<TEmbedContainer*>(old->Container.data()))
            container->Forget();
        delete old;
    }
    TEmbedSite* made = site.release();
    Sites().insert(AParent, made);
    return *made;
}

} // namespace

void ChooseWindowSystem()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return;
    if (!Platform::HasDisplay()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return;
    }
    // An X server that answers (XWayland under a Wayland desktop) holds the forms.
    xcb_connection_t* probe = xcb_connect(nullptr, nullptr);
    const bool x11 = probe && xcb_connection_has_error(probe) == 0;
    if (probe)
        xcb_disconnect(probe);
    qputenv("QT_QPA_PLATFORM", x11 ? "xcb" : "wayland;offscreen");
}

void EmbedForm(QWidget* AForm, WId AParent)
{
    if (!AForm || !AParent)
        return;
    xcb_connection_t* connection =
        QGuiApplication::platformName() == QLatin1String("xcb") ? X11Connection() : nullptr;
    if (!connection) {
        if (!Platform::HasDisplay())
            return; // no window system to embed in: the handle is taken as it is
        throw ENError(QStringLiteral("Форма не может быть встроена в окно %1 оболочки: нет соединения с сервером X11 "
                                     "(платформа %2)")
                          .arg(AParent)
                          .arg(QGuiApplication::platformName()),
                      -1);
    }
    TEmbedSite& site = SiteOf(connection, AParent);
    QWindow* holder = site.Container ? site.Container.data() : site.Foreign.data();
    const QSize size = site.Container ? site.Container->size() : ClientSize(connection, AParent);
    AForm->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    AForm->winId(); // the form's own native window, to be made a child of the holder
    AForm->windowHandle()->setParent(holder);
    AForm->setGeometry(QRect(QPoint(0, 0), size));
    if (!site.Forms.contains(AForm))
        site.Forms.append(AForm);
}

QWindow* EmbeddingContainer(WId AParent)
{
    const TEmbedSite* site = Sites().value(AParent);
    return site ? site->Container.data() : nullptr;
}
