// The kernel's forms inside the shell's native windows: one site per shell window, with a
// container window of its own when the shell window is an XEmbed socket.
#include "deskbridge/library/FormEmbedding.h"

#include "common/NError.h"
#include "platform/Display.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QGuiApplication>
#include <QHash>
#include <algorithm>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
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
    // A socket's one XEmbed client: an X window of ours that the socket sizes, held by Qt as a
    // foreign window (so that each form inside is a window of its own to Qt, which it activates
    // and gives the keyboard like any other).
    QPointer<QWindow> Container;
    xcb_window_t ContainerWindow = 0;
    QList<QPointer<QWidget>> Forms;
    // The form that has the keyboard, or had it last, in a socket's container; the form opened
    // last until a form is clicked.
    QPointer<QWidget> Current;
    // The _XEMBED atom (XEmbed's messages) and the shell's top-level window that holds the socket,
    // which gets the keyboard back when a form gives it up.
    xcb_atom_t XEmbed = XCB_ATOM_NONE;
    xcb_window_t ShellTopLevel = 0;

    // The form that takes the keyboard: the current one while it lives, else the one opened last.
    QWidget* KeyboardForm()
    {
        Forms.removeIf([](const QPointer<QWidget>& AForm) { return AForm.isNull(); });
        if (!Current || !Forms.contains(Current))
            Current = Forms.isEmpty() ? nullptr : Forms.last().data();
        return Current;
    }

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

// XEmbed's messages (the protocol's numbers) and the details of XEMBED_FOCUS_IN.
enum : uint32_t {
    XEmbedEmbeddedNotify = 0,
    XEmbedRequestFocus = 3,
    XEmbedFocusIn = 4,
    XEmbedFocusOut = 5,
    XEmbedFocusNext = 6,
    XEmbedFocusPrev = 7,
};
enum : uint32_t { XEmbedFocusCurrent = 0, XEmbedFocusFirst = 1, XEmbedFocusLast = 2 };

xcb_atom_t InternAtom(xcb_connection_t* AConnection, const char* AName)
{
    TReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(AConnection, xcb_intern_atom(AConnection, 0, uint16_t(strlen(AName)), AName), nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The top-level window (a child of the root) that holds AWindow; AWindow itself when it is one.
xcb_window_t TopLevelOf(xcb_connection_t* AConnection, xcb_window_t AWindow)
{
    xcb_window_t window = AWindow;
    for (int depth = 0; depth < 64; ++depth) {
        TReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(AConnection, xcb_query_tree(AConnection, window), nullptr),
                                            &std::free);
        if (!tree || tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE)
            break;
        window = tree->parent;
    }
    return window;
}

// Sends the XEmbed message AMessage to the socket of ASite (the embedder's side).
void SendXEmbed(xcb_connection_t* AConnection, const TEmbedSite& ASite, uint32_t AMessage, uint32_t ADetail = 0)
{
    if (ASite.XEmbed == XCB_ATOM_NONE)
        return;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(ASite.Parent);
    event.type = ASite.XEmbed;
    event.data.data32[0] = XCB_CURRENT_TIME;
    event.data.data32[1] = AMessage;
    event.data.data32[2] = ADetail;
    xcb_send_event(AConnection, 0, xcb_window_t(ASite.Parent), XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(AConnection);
}

// The X window that has the keyboard.
xcb_window_t InputFocus(xcb_connection_t* AConnection)
{
    TReply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(AConnection, xcb_get_input_focus(AConnection), nullptr),
                                              &std::free);
    return focus ? focus->focus : xcb_window_t(XCB_WINDOW_NONE);
}

// Gives the keyboard to the X window AWindow, when it still exists (an error is not reported).
void SetInputFocus(xcb_connection_t* AConnection, xcb_window_t AWindow)
{
    if (AWindow == XCB_WINDOW_NONE)
        return;
    if (xcb_generic_error_t* error =
            xcb_request_check(AConnection, xcb_set_input_focus_checked(AConnection, XCB_INPUT_FOCUS_PARENT, AWindow, XCB_CURRENT_TIME)))
        std::free(error);
}

// Gives AWindow's X window the X input focus as soon as it can be seen (at once when it can, else
// when the X server has shown it, within a second), at the server's current time: Qt's own
// request carries the time of the last event it read, which the server may refuse as stale.
void GiveInputFocus(QWidget* AWindow, int ATries = 50)
{
    xcb_connection_t* connection = X11Connection();
    if (!AWindow || !connection)
        return;
    QWindow* handle = AWindow->windowHandle();
    if (handle && handle->isExposed() && AWindow->isVisible()) {
        SetInputFocus(connection, xcb_window_t(AWindow->internalWinId()));
        xcb_flush(connection);
        return;
    }
    if (ATries > 0)
        QTimer::singleShot(20, AWindow, [AWindow, ATries] { GiveInputFocus(AWindow, ATries - 1); });
}

// The fields of AForm that Tab visits, in its focus chain's order.
QList<QWidget*> TabFields(QWidget* AForm)
{
    QList<QWidget*> fields;
    for (QWidget* w = AForm->nextInFocusChain(); w && w != AForm; w = w->nextInFocusChain())
        if (AForm->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(AForm)
            && !w->focusProxy() && !fields.contains(w))
            fields.append(w);
    return fields;
}

// Gives the keyboard to AForm: its field for AReason (Tab: the first, Backtab: the last, else the
// one it had, or the first), and its window the X input focus.
void FocusForm(TEmbedSite& ASite, QWidget* AForm, Qt::FocusReason AReason)
{
    if (!AForm)
        return;
    ASite.Current = AForm;
    const QList<QWidget*> fields = TabFields(AForm);
    QWidget* field = AForm->focusWidget();
    if (AReason == Qt::TabFocusReason || (!field && !fields.isEmpty()))
        field = fields.value(0);
    else if (AReason == Qt::BacktabFocusReason)
        field = fields.isEmpty() ? nullptr : fields.last();
    if (field)
        field->setFocus(AReason);
    AForm->activateWindow();
    GiveInputFocus(AForm);
}

// Hands the keyboard from the site's forms back to the shell: the socket is told to move its
// focus on (AMessage: XEMBED_FOCUS_NEXT or _PREV; 0: nothing to tell) and the shell's top-level
// window gets the X input focus again, when one of the site's windows had it.
void GiveBackKeyboard(xcb_connection_t* AConnection, TEmbedSite& ASite, uint32_t AMessage)
{
    if (AMessage)
        SendXEmbed(AConnection, ASite, AMessage);
    const xcb_window_t focus = InputFocus(AConnection);
    bool ours = ASite.ContainerWindow && focus == ASite.ContainerWindow;
    for (const QPointer<QWidget>& form : ASite.Forms)
        ours = ours || (form && form->internalWinId() && focus == xcb_window_t(form->internalWinId()));
    if (ours && ASite.ShellTopLevel)
        SetInputFocus(AConnection, ASite.ShellTopLevel);
    xcb_flush(AConnection);
}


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
            if (configure->event != configure->window)
                break;
            TEmbedSite* site = Sites().value(configure->window);
            if (site && !site->Container && event->full_sequence >= site->Since)
                site->Fit(QSize(configure->width, configure->height));
            for (TEmbedSite* socketSite : std::as_const(Sites()))
                if (socketSite->ContainerWindow == configure->window)
                    socketSite->Fit(QSize(configure->width, configure->height));
            break;
        }
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE: {
            // Keys the socket forwards to its client (while the shell's window has the X input
            // focus) go to the form that has the keyboard, once: the event is readdressed.
            auto* key = static_cast<xcb_key_press_event_t*>(AMessage);
            for (TEmbedSite* site : std::as_const(Sites()))
                if (site->ContainerWindow && key->event == site->ContainerWindow) {
                    if (QWidget* form = site->KeyboardForm(); form && form->internalWinId())
                        key->event = xcb_window_t(form->internalWinId());
                    break;
                }
            break;
        }
        case XCB_CLIENT_MESSAGE: {
            // What the socket tells its client about the keyboard (Qt reads the same message for
            // the container itself): it passes to the form that has the keyboard, or back.
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            for (TEmbedSite* site : std::as_const(Sites())) {
                if (!site->ContainerWindow || message->type != site->XEmbed || message->window != site->ContainerWindow)
                    continue;
                const uint32_t what = message->data.data32[1];
                if (what == XEmbedFocusIn) {
                    const uint32_t detail = message->data.data32[2];
                    FocusForm(*site, site->KeyboardForm(),
                              detail == XEmbedFocusFirst  ? Qt::TabFocusReason
                              : detail == XEmbedFocusLast ? Qt::BacktabFocusReason
                                                          : Qt::OtherFocusReason);
                } else if (what == XEmbedFocusOut) {
                    GiveBackKeyboard(X11Connection(), *site, 0);
                }
                break;
            }
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto* destroy = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
            TEmbedSite* site = destroy->event == destroy->window ? Sites().value(destroy->window) : nullptr;
            if (site && event->full_sequence >= site->Since) {
                Sites().remove(destroy->window);
                // The container's X window is gone with its parent; its foreign window object is
                // left alone (the forms' windows are its children).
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


TEmbedSite* SocketSiteOf(const QWidget* AForm)
{
    for (TEmbedSite* site : std::as_const(Sites()))
        if (site->Container && site->Forms.contains(const_cast<QWidget*>(AForm)))
            return site;
    return nullptr;
}

// The person's keyboard and mouse in the forms of a socket's container, as far as the socket
// cannot see them: a click into a form gives that form the keyboard (and asks the socket for
// the shell's focus); Tab and Shift+Tab move through the form's fields and, past the last or
// the first, hand the keyboard back to the shell's next or previous widget; a dialog of the
// library shown while the shell runs takes the keyboard and, when it closes, gives it back to
// where it was (a form of ours, or the shell's window). Main thread; installed with the first
// socket's site.
class TKeyboardKeeper final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override
    {
        switch (AEvent->type()) {
        case QEvent::MouseButtonPress:
            if (auto* widget = qobject_cast<QWidget*>(AWatched);
                widget && std::exchange(FLastClick, static_cast<QMouseEvent*>(AEvent)->timestamp())
                              != static_cast<QMouseEvent*>(AEvent)->timestamp())
                Clicked(widget);
            break;
        case QEvent::KeyPress:
            if (auto* widget = qobject_cast<QWidget*>(AWatched))
                return Tabbed(widget, static_cast<QKeyEvent*>(AEvent));
            break;
        case QEvent::Show:
            if (auto* dialog = qobject_cast<QDialog*>(AWatched); dialog && dialog->isWindow())
                DialogShown(dialog);
            break;
        case QEvent::Hide:
            if (auto* dialog = qobject_cast<QDialog*>(AWatched); dialog && dialog->isWindow())
                DialogHidden(dialog);
            break;
        default:
            break;
        }
        return false;
    }

private:
    void Clicked(QWidget* AWidget)
    {
        QWidget* form = AWidget->window();
        TEmbedSite* site = SocketSiteOf(form);
        if (!site)
            return;
        site->Current = form;
        if (!form->isActiveWindow() || InputFocus(X11Connection()) != xcb_window_t(form->internalWinId())) {
            form->activateWindow();
            GiveInputFocus(form);
            SendXEmbed(X11Connection(), *site, XEmbedRequestFocus);
        }
    }

    // Tab and Shift+Tab inside a socket's form; true when the key was used.
    bool Tabbed(QWidget* AWidget, const QKeyEvent* AKey)
    {
        if (AKey->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
            return false;
        const bool back = AKey->key() == Qt::Key_Backtab || (AKey->key() == Qt::Key_Tab && (AKey->modifiers() & Qt::ShiftModifier));
        if (!back && AKey->key() != Qt::Key_Tab)
            return false;
        QWidget* form = AWidget->window();
        TEmbedSite* site = SocketSiteOf(form);
        if (!site)
            return false;
        const QList<QWidget*> fields = TabFields(form);
        const qsizetype at = fields.indexOf(form->focusWidget());
        const qsizetype next = at < 0 ? (back ? fields.size() - 1 : 0) : at + (back ? -1 : 1);
        if (next >= 0 && next < fields.size()) {
            fields[next]->setFocus(back ? Qt::BacktabFocusReason : Qt::TabFocusReason);
            return true;
        }
        GiveBackKeyboard(X11Connection(), *site, back ? XEmbedFocusPrev : XEmbedFocusNext);
        return true;
    }

    void DialogShown(QDialog* ADialog)
    {
        xcb_connection_t* connection = X11Connection();
        if (!connection || FDialogs.contains(ADialog) || std::none_of(Sites().cbegin(), Sites().cend(), [](const TEmbedSite* ASite) {
                return ASite->Container;
            }))
            return;
        FDialogs.insert(ADialog, InputFocus(connection));
        ADialog->raise();
        ADialog->activateWindow();
        GiveInputFocus(ADialog);
    }

    void DialogHidden(QDialog* ADialog)
    {
        const auto it = FDialogs.find(ADialog);
        if (it == FDialogs.end())
            return;
        const xcb_window_t before = it.value();
        FDialogs.erase(it);
        xcb_connection_t* connection = X11Connection();
        if (!connection)
            return;
        for (TEmbedSite* site : std::as_const(Sites()))
            for (const QPointer<QWidget>& form : site->Forms)
                if (form && form->internalWinId() && xcb_window_t(form->internalWinId()) == before) {
                    FocusForm(*site, form, Qt::OtherFocusReason);
                    return;
                }
        SetInputFocus(connection, before);
        xcb_flush(connection);
    }

    quint64 FLastClick = 0; // the time of the press last seen (one press reaches every parent)
    QHash<QDialog*, xcb_window_t> FDialogs; // where the keyboard was before each dialog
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
        qGuiApp->installEventFilter(new TKeyboardKeeper(qGuiApp));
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
        // A plain X window of ours, marked as an XEmbed client that wants to be mapped; the
        // socket adopts it, maps it and sets its size.
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(AConnection)).data;
        const xcb_window_t window = xcb_generate_id(AConnection);
        const uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(AConnection, XCB_COPY_FROM_PARENT, window, xcb_window_t(AParent), 0, 0, uint16_t(qMax(1, size.width())),
                          uint16_t(qMax(1, size.height())), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        const xcb_atom_t info = InternAtom(AConnection, "_XEMBED_INFO");
        const uint32_t xembedInfo[] = {0, 1}; // version 0, XEMBED_MAPPED
        xcb_change_property(AConnection, XCB_PROP_MODE_REPLACE, window, info, info, 32, 2, xembedInfo);
        xcb_map_window(AConnection, window);
        xcb_flush(AConnection);
        site->ContainerWindow = window;
        site->Container = QWindow::fromWinId(WId(window));
        site->XEmbed = InternAtom(AConnection, "_XEMBED");
        site->ShellTopLevel = TopLevelOf(AConnection, xcb_window_t(AParent));
    }
    xcb_flush(AConnection);
    if (TEmbedSite* old = Sites().value(AParent))
        delete old;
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
    const QSize size = ClientSize(connection, site.ContainerWindow ? WId(site.ContainerWindow) : AParent);
    AForm->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    AForm->winId(); // the form's own native window, to be made a child of the holder
    AForm->windowHandle()->setParent(holder);
    AForm->setGeometry(QRect(QPoint(0, 0), size));
    if (!site.Forms.contains(AForm))
        site.Forms.append(AForm);
    if (site.Container)
        site.Current = AForm; // the form opened last is on top
}

QWindow* EmbeddingContainer(WId AParent)
{
    const TEmbedSite* site = Sites().value(AParent);
    return site ? site->Container.data() : nullptr;
}
