// The kernel's forms in shell windows of another toolkit on a real X server (Xvfb, in a child run
// of this program): a plain window holds them directly at its client size, an XEmbed socket gets
// one container of ours whatever forms come and go, and both are followed when they are resized.
// Also the choice of the window system, and embedding where there is no X11.
#include "deskbridge/library/FormEmbedding.h"

#include "common/NError.h"
#include "deskbridge/tests/JvmFixture.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QLineEdit>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <memory>
#include <xcb/xcb.h>

namespace {

bool InX11Child() { return qEnvironmentVariableIsSet("KS_EMBED_CHILD"); }

// A window of another toolkit, on a connection of its own to the same X server. As a socket it
// does what GTK's XEmbed socket does: it redirects its children's map and configure requests,
// takes the first child as its one client, sizes it to itself and maps it when asked, leaves
// any other child unmapped, and has lost its client for good when that window goes.
class TOtherToolkitWindow {
public:
    TOtherToolkitWindow(bool ASocket, QSize ASize) : FSocket(ASocket), FSize(ASize)
    {
        FConnection = xcb_connect(nullptr, nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data;
        FWindow = xcb_generate_id(FConnection);
        const uint32_t values[] = {screen->white_pixel,
                                   XCB_EVENT_MASK_STRUCTURE_NOTIFY
                                       | (ASocket ? XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY : 0u)};
        xcb_create_window(FConnection, XCB_COPY_FROM_PARENT, FWindow, screen->root, 30, 20, uint16_t(ASize.width()),
                          uint16_t(ASize.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        xcb_map_window(FConnection, FWindow);
        // A round trip: the window exists for every other client from here on.
        std::free(xcb_get_input_focus_reply(FConnection, xcb_get_input_focus(FConnection), nullptr));
    }
    ~TOtherToolkitWindow() { xcb_disconnect(FConnection); }

    WId Id() const { return FWindow; }
    xcb_window_t Client() const { return FClient; }
    // The XEmbed messages the client sent the socket (their numbers), in order.
    const QList<uint32_t>& XEmbedMessages() const { return FMessages; }

    // As GTK's socket does when it gets the shell's focus: XEMBED_FOCUS_IN to the client, with
    // ADetail 0 (the current field), 1 (the first) or 2 (the last).
    void FocusIn(uint32_t ADetail) { SendXEmbed(4, ADetail); }
    void FocusOut() { SendXEmbed(5, 0); }

    // The X window that has the keyboard.
    xcb_window_t InputFocus() const
    {
        xcb_window_t focus = 0;
        if (auto* reply = xcb_get_input_focus_reply(FConnection, xcb_get_input_focus(FConnection), nullptr)) {
            focus = reply->focus;
            std::free(reply);
        }
        return focus;
    }
    bool LostClient() const { return FLostClient; }
    int IgnoredMapRequests() const { return FIgnoredMaps; }

    // Handles what the X server reported to this toolkit.
    void Pump()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(FConnection)) {
            Handle(event);
            std::free(event);
        }
        xcb_flush(FConnection);
    }

    // The user resizes the window; a socket sizes its client along.
    void Resize(QSize ASize)
    {
        FSize = ASize;
        const uint32_t size[] = {uint32_t(ASize.width()), uint32_t(ASize.height())};
        xcb_configure_window(FConnection, FWindow, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        if (FClient)
            xcb_configure_window(FConnection, FClient, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        xcb_flush(FConnection);
    }

    // What the X server says of a window: its parent, its size, and whether it can be seen.
    struct TState {
        xcb_window_t Parent = 0;
        QSize Size;
        bool Viewable = false;
    };
    TState Query(WId AWindow) const
    {
        TState state;
        const auto window = xcb_window_t(AWindow);
        if (auto* tree = xcb_query_tree_reply(FConnection, xcb_query_tree(FConnection, window), nullptr)) {
            state.Parent = tree->parent;
            std::free(tree);
        }
        if (auto* geometry = xcb_get_geometry_reply(FConnection, xcb_get_geometry(FConnection, window), nullptr)) {
            state.Size = QSize(geometry->width, geometry->height);
            std::free(geometry);
        }
        if (auto* attributes = xcb_get_window_attributes_reply(FConnection, xcb_get_window_attributes(FConnection, window), nullptr)) {
            state.Viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
        }
        return state;
    }

    QList<xcb_window_t> Children() const
    {
        QList<xcb_window_t> children;
        if (auto* tree = xcb_query_tree_reply(FConnection, xcb_query_tree(FConnection, FWindow), nullptr)) {
            const xcb_window_t* ids = xcb_query_tree_children(tree);
            children = QList<xcb_window_t>(ids, ids + xcb_query_tree_children_length(tree));
            std::free(tree);
        }
        return children;
    }

private:
    xcb_atom_t XEmbedAtom()
    {
        if (!FXEmbed)
            if (auto* reply = xcb_intern_atom_reply(FConnection, xcb_intern_atom(FConnection, 0, 7, "_XEMBED"), nullptr)) {
                FXEmbed = reply->atom;
                std::free(reply);
            }
        return FXEmbed;
    }

    void SendXEmbed(uint32_t AMessage, uint32_t ADetail)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = FClient;
        event.type = XEmbedAtom();
        event.data.data32[1] = AMessage;
        event.data.data32[2] = ADetail;
        xcb_send_event(FConnection, 0, FClient, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(FConnection);
    }

    void Adopt(xcb_window_t AWindow)
    {
        if (FClient || FLostClient)
            return;
        FClient = AWindow;
        const uint32_t size[] = {0, 0, uint32_t(FSize.width()), uint32_t(FSize.height())};
        xcb_configure_window(FConnection, FClient,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    }

    void Handle(xcb_generic_event_t* AEvent)
    {
        if (!FSocket)
            return;
        switch (AEvent->response_type & ~0x80) {
        case XCB_CREATE_NOTIFY: {
            auto* e = reinterpret_cast<xcb_create_notify_event_t*>(AEvent);
            if (e->parent == FWindow)
                Adopt(e->window);
            break;
        }
        case XCB_REPARENT_NOTIFY: {
            auto* e = reinterpret_cast<xcb_reparent_notify_event_t*>(AEvent);
            if (e->parent == FWindow)
                Adopt(e->window);
            break;
        }
        case XCB_MAP_REQUEST: {
            auto* e = reinterpret_cast<xcb_map_request_event_t*>(AEvent);
            if (e->window == FClient)
                xcb_map_window(FConnection, e->window);
            else
                ++FIgnoredMaps;
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            auto* e = reinterpret_cast<xcb_destroy_notify_event_t*>(AEvent);
            if (e->window == FClient) {
                FClient = 0;
                FLostClient = true;
            }
            break;
        }
        case XCB_CLIENT_MESSAGE: {
            auto* e = reinterpret_cast<xcb_client_message_event_t*>(AEvent);
            if (e->type == XEmbedAtom())
                FMessages.append(e->data.data32[1]);
            break;
        }
        default:
            break; // configure requests: the socket alone sizes its client
        }
    }

    bool FSocket;
    QSize FSize;
    xcb_connection_t* FConnection = nullptr;
    xcb_window_t FWindow = 0;
    xcb_window_t FClient = 0;
    bool FLostClient = false;
    int FIgnoredMaps = 0;
    xcb_atom_t FXEmbed = 0;
    QList<uint32_t> FMessages;
};

// Runs both event loops until ACondition holds, ten seconds at most.
bool WaitFor(TOtherToolkitWindow& AWindow, const std::function<bool()>& ACondition)
{
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        AWindow.Pump();
        QTest::qWait(10);
        AWindow.Pump();
        if (ACondition())
            return true;
    }
    return ACondition();
}

TEST(FormEmbedding, RunsItsX11CasesOnAnXServerOfItsOwn)
{
    if (InChildRun())
        GTEST_SKIP();
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "Xvfb is not installed";
    QProcess server;
    server.setProgram(xvfb);
    server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                         QStringLiteral("800x600x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    server.start();
    ASSERT_TRUE(server.waitForStarted());
    QByteArray display;
    QDeadlineTimer deadline(20000);
    while (!display.contains('\n') && !deadline.hasExpired() && server.state() == QProcess::Running) {
        server.waitForReadyRead(100);
        display += server.readAllStandardOutput();
    }
    ASSERT_TRUE(display.contains('\n')) << "Xvfb gave no display";
    const TChildRun run = RunChild(QStringLiteral("FormEmbeddingX11.*"),
                                   {QStringLiteral("KS_CHILD_RUN=1"), QStringLiteral("KS_EMBED_CHILD=1"),
                                    QStringLiteral("QT_QPA_PLATFORM=xcb"),
                                    QStringLiteral("DISPLAY=:") + QString::fromLatin1(display.trimmed())});
    server.terminate();
    server.waitForFinished(5000);
    EXPECT_EQ(run.ExitCode, 0) << qPrintable(run.Output);
    EXPECT_TRUE(run.Output.contains(QStringLiteral("[  PASSED  ] 4 tests"))) << qPrintable(run.Output);
}

TEST(FormEmbeddingX11, APlainWindowHoldsTheFormAtItsClientSizeAndIsFollowed)
{
    if (!InX11Child())
        GTEST_SKIP();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    TOtherToolkitWindow shell(false, QSize(420, 310));
    const WId handle = shell.Id();
    QWidget form;
    form.setWindowTitle(QStringLiteral("Форма"));
    form.resize(100, 100);
    EmbedForm(&form, handle);
    form.show();
    EXPECT_TRUE(WaitFor(shell, [&] {
        const auto state = shell.Query(form.winId());
        return state.Parent == handle && state.Size == QSize(420, 310) && state.Viewable;
    }));
    const auto state = shell.Query(form.winId());
    EXPECT_EQ(state.Parent, xcb_window_t(handle));
    EXPECT_EQ(state.Size, QSize(420, 310));
    EXPECT_EQ(form.geometry(), QRect(0, 0, 420, 310));
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(EmbeddingContainer(handle), nullptr);

    // The user makes the window smaller, then larger: no strip of the shell shows.
    for (const QSize size : {QSize(300, 200), QSize(640, 480)}) {
        shell.Resize(size);
        EXPECT_TRUE(WaitFor(shell, [&] { return shell.Query(form.winId()).Size == size; })) << size.width() << "x" << size.height();
        EXPECT_EQ(form.geometry(), QRect(QPoint(0, 0), size));
    }
}

TEST(FormEmbeddingX11, ASocketKeepsOneClientWhileFormsComeAndGoAndItsSizeIsFollowed)
{
    if (!InX11Child())
        GTEST_SKIP();
    TOtherToolkitWindow socket(true, QSize(400, 300));
    const WId handle = socket.Id();
    const auto shows = [&](QWidget& AForm, QSize ASize) {
        return WaitFor(socket, [&] {
            const auto state = socket.Query(AForm.winId());
            return state.Viewable && state.Size == ASize;
        });
    };
    const auto open = [&] {
        auto form = std::make_unique<QWidget>();
        EmbedForm(form.get(), handle);
        form->show();
        return form;
    };

    auto module = open();
    QWindow* container = EmbeddingContainer(handle);
    ASSERT_NE(container, nullptr);
    EXPECT_TRUE(shows(*module, QSize(400, 300)));
    auto object = open();
    EXPECT_TRUE(shows(*object, QSize(400, 300)));
    EXPECT_EQ(socket.Query(object->winId()).Parent, xcb_window_t(container->winId()));

    // The first form closes; another opens; the socket never loses its client.
    module.reset();
    auto again = open();
    EXPECT_TRUE(shows(*again, QSize(400, 300)));
    EXPECT_TRUE(shows(*object, QSize(400, 300)));
    object.reset();
    object = open();
    EXPECT_TRUE(shows(*object, QSize(400, 300)));

    socket.Resize(QSize(520, 360));
    EXPECT_TRUE(shows(*again, QSize(520, 360)));
    EXPECT_TRUE(shows(*object, QSize(520, 360)));

    EXPECT_FALSE(socket.LostClient());
    EXPECT_EQ(socket.Client(), xcb_window_t(container->winId()));
    EXPECT_EQ(socket.Children(), QList<xcb_window_t>{xcb_window_t(container->winId())});
    EXPECT_EQ(socket.IgnoredMapRequests(), 0);
    EXPECT_EQ(EmbeddingContainer(handle), container) << "one container per socket";
}

// Types through the X server's input, as a person does (XTEST, to whatever has the keyboard).
void TypeAsAPerson(const QStringList& AArguments)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), AArguments);
    ASSERT_TRUE(xdotool.waitForFinished(20000));
    ASSERT_EQ(xdotool.exitCode(), 0) << qPrintable(QString::fromUtf8(xdotool.readAllStandardError()));
}

// A form of two fields in a socket: the socket's focus gives the
// form the keyboard (its first field, or its last), keys typed through the X server reach the
// field once, Tab moves on and past the last field hands the keyboard back to the shell (and
// Shift+Tab past the first), a click asks the socket for the focus, and a dialog shown meanwhile
// takes the keyboard and gives it back to the field that had it.
TEST(FormEmbeddingX11, TheKeyboardFollowsThePersonThroughASocketsForms)
{
    if (!InX11Child())
        GTEST_SKIP();
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool is not installed";
    TOtherToolkitWindow socket(true, QSize(400, 300));
    const WId handle = socket.Id();
    QWidget below, form;
    QLineEdit* first = new QLineEdit(&form);
    QLineEdit* second = new QLineEdit(&form);
    first->setGeometry(10, 10, 200, 30);
    second->setGeometry(10, 60, 200, 30);
    EmbedForm(&below, handle);
    below.show();
    EmbedForm(&form, handle);
    form.show();
    ASSERT_TRUE(WaitFor(socket, [&] { return socket.Client() && socket.Query(form.winId()).Viewable; }));

    socket.FocusIn(1);
    EXPECT_TRUE(WaitFor(socket, [&] { return QApplication::focusWidget() == first && socket.InputFocus() == form.winId(); }));
    TypeAsAPerson({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("Privet")});
    EXPECT_TRUE(WaitFor(socket, [&] { return first->text() == QStringLiteral("Privet"); })) << qPrintable(first->text());
    TypeAsAPerson({QStringLiteral("key"), QStringLiteral("Tab")});
    EXPECT_TRUE(WaitFor(socket, [&] { return QApplication::focusWidget() == second; }));
    TypeAsAPerson({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("mir")});
    EXPECT_TRUE(WaitFor(socket, [&] { return second->text() == QStringLiteral("mir"); })) << qPrintable(second->text());
    EXPECT_EQ(first->text(), QStringLiteral("Privet")) << "typed once, into the field that had the keyboard";

    // Past the last field: the socket is told to move on, and the shell has the keyboard again.
    TypeAsAPerson({QStringLiteral("key"), QStringLiteral("Tab")});
    EXPECT_TRUE(WaitFor(socket, [&] { return socket.XEmbedMessages().contains(6u) && socket.InputFocus() == socket.Id(); }));
    socket.FocusOut();
    // The shell's Shift+Tab brings it back to the last field; Shift+Tab past the first goes out.
    socket.FocusIn(2);
    EXPECT_TRUE(WaitFor(socket, [&] { return QApplication::focusWidget() == second && socket.InputFocus() == form.winId(); }));
    TypeAsAPerson({QStringLiteral("key"), QStringLiteral("shift+Tab")});
    EXPECT_TRUE(WaitFor(socket, [&] { return QApplication::focusWidget() == first; }));
    TypeAsAPerson({QStringLiteral("key"), QStringLiteral("shift+Tab")});
    EXPECT_TRUE(WaitFor(socket, [&] { return socket.XEmbedMessages().contains(7u) && socket.InputFocus() == socket.Id(); }));
    socket.FocusOut();

    // A click into the second field: the form asks the socket for the focus and has the keyboard.
    const QPoint at = second->mapToGlobal(QPoint(20, 10));
    TypeAsAPerson({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
                   QStringLiteral("1")});
    EXPECT_TRUE(WaitFor(socket, [&] {
        return socket.XEmbedMessages().contains(3u) && QApplication::focusWidget() == second && socket.InputFocus() == form.winId();
    }));

    // A dialog takes the keyboard and gives it back to the field that had it.
    QDialog dialog;
    QLineEdit* answer = new QLineEdit(&dialog);
    answer->setFocus();
    dialog.resize(200, 80);
    dialog.show();
    EXPECT_TRUE(WaitFor(socket, [&] { return socket.InputFocus() == dialog.winId(); }));
    TypeAsAPerson({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("da")});
    EXPECT_TRUE(WaitFor(socket, [&] { return answer->text() == QStringLiteral("da"); })) << qPrintable(answer->text());
    dialog.hide();
    EXPECT_TRUE(WaitFor(socket, [&] { return socket.InputFocus() == form.winId() && QApplication::focusWidget() == second; }));
    EXPECT_EQ(second->text(), QStringLiteral("mir"));
}

// The platform chosen before the application object exists, by what the session offers.
TEST(FormEmbeddingX11, TheWindowSystemIsX11WheneverAnXServerAnswers)
{
    if (!InX11Child())
        GTEST_SKIP();
    const QByteArray xServer = qgetenv("DISPLAY");
    struct TCase {
        const char* Name;
        QByteArray Preset, Display, Wayland;
        const char* Expected;
    } cases[] = {
        {"Wayland with XWayland", "", xServer, "wayland-0", "xcb"},
        {"X11", "", xServer, "", "xcb"},
        {"Wayland without an X server", "", ":4711", "wayland-0", "wayland;offscreen"},
        {"no display", "", "", "", "offscreen"},
        {"a platform asked for", "minimal", xServer, "wayland-0", "minimal"},
    };
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM"), wayland = qgetenv("WAYLAND_DISPLAY");
    const auto set = [](const char* AName, const QByteArray& AValue) {
        if (AValue.isEmpty())
            qunsetenv(AName);
        else
            qputenv(AName, AValue);
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        set("QT_QPA_PLATFORM", c.Preset);
        set("DISPLAY", c.Display);
        set("WAYLAND_DISPLAY", c.Wayland);
        ChooseWindowSystem();
        EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), QByteArray(c.Expected));
    }
    set("QT_QPA_PLATFORM", platform);
    set("DISPLAY", xServer);
    set("WAYLAND_DISPLAY", wayland);
}

TEST(FormEmbedding, OffscreenAHandleIsAcceptedAndNothingIsEmbedded)
{
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        GTEST_SKIP();
    QWidget form;
    EmbedForm(&form, WId(12345));
    EXPECT_FALSE(form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(form.windowHandle(), nullptr);
}

TEST(FormEmbedding, OnADisplayThatIsNotX11AFormIsNeverTakenAsEmbedded)
{
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        GTEST_SKIP();
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    QWidget form;
    QString message;
    try {
        EmbedForm(&form, WId(12345));
    } catch (const ENError& e) {
        message = e.Message();
    }
    if (wayland.isEmpty())
        qunsetenv("WAYLAND_DISPLAY");
    else
        qputenv("WAYLAND_DISPLAY", wayland);
    EXPECT_TRUE(message.startsWith(QStringLiteral("Форма не может быть встроена в окно 12345 оболочки"))) << qPrintable(message);
    EXPECT_EQ(form.windowHandle(), nullptr);
}

} // namespace
