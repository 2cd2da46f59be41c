// The progress of a download on the console: one line redrawn in place on a terminal (a real
// pseudo-terminal here), nothing more where standard error is a file, and never in the log.
#include "common/tests/TestHome.h"
#include "common/BootLog.h"
#include "common/Presenter.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>

#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

TEST(TransferProgress, LineOfADownload)
{
    constexpr qint64 MiB = 1024 * 1024;
    struct TCase {
        const char* Name;
        qint64 Done;
        qint64 Total;
        double Seconds;
        const char* Line;
    };
    const TCase cases[] = {
        {"first chunk, no rate yet", 0, 1000, 0, "Копируется файл: core.bpl    0%  0 Б из 1000 Б"},
        {"under way", 450 * MiB, 1024 * MiB, 45, "Копируется файл: core.bpl   43%  450,0 МБ из 1,0 ГБ  10,0 МБ/с  осталось 0:57"},
        {"done", 1024 * MiB, 1024 * MiB, 64, "Копируется файл: core.bpl  100%  1,0 ГБ из 1,0 ГБ  16,0 МБ/с  осталось 0:00"},
        {"hours left", MiB, 10240 * MiB, 1, "Копируется файл: core.bpl    0%  1,0 МБ из 10,0 ГБ  1,0 МБ/с  осталось 2:50:39"},
        {"size unknown", 2048, -1, 2, "Копируется файл: core.bpl  2,0 КБ  1,0 КБ/с"},
        {"empty file", 0, 0, 0, "Копируется файл: core.bpl  100%  0 Б из 0 Б"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TransferLine(QStringLiteral("core.bpl"), c.Done, c.Total, c.Seconds, 0), QString::fromUtf8(c.Line)) << c.Name;
}

TEST(TransferProgress, ALongNameGivesWayFromItsHead)
{
    const QString name = QStringLiteral("MODULES\\Отчеты\\квартальные\\сводный отчет по исполнению.bpl");
    const QString line = TransferLine(name, 50, 100, 1, 70);
    EXPECT_EQ(line, QStringLiteral("Копируется файл: …ению.bpl   50%  50 Б из 100 Б  50 Б/с  осталось 0:01"));
    EXPECT_EQ(line.size(), 70);
    // Narrower than the figures: cut at the edge, never wrapped.
    EXPECT_EQ(TransferLine(name, 50, 100, 1, 20).size(), 20);
}

namespace {

// A pseudo-terminal 120 columns wide: the console form writes to its terminal side, the test reads
// what a terminal would receive from the other.
class TPseudoTerminal {
public:
    TPseudoTerminal()
    {
        FMaster = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (FMaster < 0 || ::grantpt(FMaster) != 0 || ::unlockpt(FMaster) != 0)
            return;
        winsize size{};
        size.ws_col = 120;
        size.ws_row = 20;
        ::ioctl(FMaster, TIOCSWINSZ, &size);
        const int slave = ::open(::ptsname(FMaster), O_RDWR | O_NOCTTY);
        if (slave >= 0)
            FTerminal = ::fdopen(slave, "w");
    }
    ~TPseudoTerminal()
    {
        if (FTerminal)
            std::fclose(FTerminal);
        if (FMaster >= 0)
            ::close(FMaster);
    }
    std::FILE* Terminal() const { return FTerminal; }
    // What arrived until AEnd is in it (or 5 s passed). The terminal turns "\n" into "\r\n".
    QByteArray ReadUntil(const QByteArray& AEnd)
    {
        QDeadlineTimer deadline(5000);
        while (!FReceived.endsWith(AEnd) && !deadline.hasExpired()) {
            pollfd p{FMaster, POLLIN, 0};
            if (::poll(&p, 1, int(qMax<qint64>(1, deadline.remainingTime()))) <= 0)
                break;
            char buffer[4096];
            const ssize_t n = ::read(FMaster, buffer, sizeof buffer);
            if (n <= 0)
                break;
            FReceived.append(buffer, n);
        }
        return FReceived;
    }

private:
    int FMaster = -1;
    std::FILE* FTerminal = nullptr;
    QByteArray FReceived;
};

} // namespace

class ConsoleTransfer : public TTestHome {};

TEST_F(ConsoleTransfer, OnATerminalOneLineIsRedrawnAndClearedBeforeTheNextStatus)
{
    TPseudoTerminal pty;
    ASSERT_NE(pty.Terminal(), nullptr);
    TConsolePresenter presenter(pty.Terminal());
    std::unique_ptr<IProgressForm> form = presenter.CreateProgressForm();
    form->SetCaption(QStringLiteral("Обновление файлов программы"));
    form->SetStatusText(QStringLiteral("Процесс обновления.."));
    form->Show();
    form->SetTransfer(QStringLiteral("core.bpl"), 40, 100);
    form->SetTransfer(QStringLiteral("core.bpl"), 100, 100); // complete: always drawn
    form->SetStatus(QStringLiteral("Копируется файл: core.bpl"));
    form->SetTransfer(QStringLiteral("Отчеты.bpl"), 10, 100);
    form.reset(); // a form that ends mid-download leaves a clean line

    const QByteArray expected = QByteArray("Обновление файлов программы: Процесс обновления..\r\n")
        + "\rКопируется файл: core.bpl   40%  40 Б из 100 Б\x1b[K"
        + "\rКопируется файл: core.bpl  100%  100 Б из 100 Б\x1b[K"
        + "\r\x1b[KОбновление файлов программы: Копируется файл: core.bpl\r\n"
        + "\rКопируется файл: Отчеты.bpl   10%  10 Б из 100 Б\x1b[K"
        + "\r\x1b[K";
    QString received = QString::fromUtf8(pty.ReadUntil(expected.right(4)));
    // The rate and the time left appear once a tenth of a second has passed: a slow machine may
    // show them.
    received.remove(QRegularExpression(QStringLiteral("  [0-9,]+ [КМГТ]?Б/с(  осталось [0-9:]+)?")));
    EXPECT_EQ(received, QString::fromUtf8(expected));

    QFile log(LogPath + LogFileName());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(logged.contains(QStringLiteral("Копируется файл: core.bpl")));
    EXPECT_FALSE(logged.contains(u'%')) << logged.toStdString();
}

TEST_F(ConsoleTransfer, ElsewhereOnlyTheLinesOfOldAppear)
{
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        TConsolePresenter presenter(out);
        std::unique_ptr<IProgressForm> form = presenter.CreateProgressForm();
        form->SetCaption(QStringLiteral("Обновление файлов программы"));
        form->SetTransfer(QStringLiteral("core.bpl"), 40, 100);
        form->SetTransfer(QStringLiteral("core.bpl"), 100, 100);
        form->SetStatus(QStringLiteral("Копируется файл: core.bpl"));
    }
    std::rewind(out);
    char buffer[512] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, out);
    std::fclose(out);
    EXPECT_EQ(QString::fromUtf8(buffer, qsizetype(n)), QStringLiteral("Обновление файлов программы: Копируется файл: core.bpl\n"));
}
