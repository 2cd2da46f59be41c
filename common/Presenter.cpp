// The presenter seam and the console presenter that answers with the default buttons.
#include "common/Presenter.h"

#include "common/BootLog.h"
#include "common/DlgModels.h"
#include "platform/Terminal.h"
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QList>
#include <QGuiApplication>
#include <QStringList>

namespace {

const char* TypeName(TMsgDlgType AType)
{
    switch (AType) {
    case mtWarning:
        return "warning";
    case mtError:
        return "error";
    case mtInformation:
        return "information";
    case mtConfirmation:
        return "confirmation";
    default:
        return "message";
    }
}

// Each line of AText (CR LF, CR or LF breaks) indented by two blanks.
QString Indented(const QString& AText)
{
    QString text = AText;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line.prepend(QLatin1String("  "));
    return lines.join(QLatin1Char('\n'));
}

std::unique_ptr<IPresenter>& Current()
{
    static std::unique_ptr<IPresenter> presenter;
    return presenter;
}

// A line on the stream (if any) and in the log.
void WriteLine(std::FILE* AOut, const QString& AText)
{
    if (AOut) {
        const QByteArray line = (AText + QLatin1Char('\n')).toUtf8();
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), AOut);
        std::fflush(AOut);
    }
    LogRecord(AText);
}

// The status window without a display: its texts go to the stream and the log when they change;
// ShowModal waits in an event loop until Close ends it (the work it shows does that), never for
// a person.
class TConsoleStatusForm : public TComObject<IStatusForm> {
public:
    explicit TConsoleStatusForm(std::FILE* AOut) : FOut(AOut) {}

    QString GetCaption() override { return FCaption; }
    void SetCaption(const QString& AValue) override { Change(FCaption, AValue); }
    QString GetInfo() override { return FInfo; }
    void SetInfo(const QString& AValue) override { Change(FInfo, AValue); }
    bool GetProgressMode() override { return FProgressMode; }
    void SetProgressMode(bool AValue) override { FProgressMode = AValue; }
    int GetMax() override { return FMax; }
    void SetMax(int AValue) override { FMax = AValue; }
    int GetPosition() override { return FPosition; }
    void SetPosition(int AValue) override { FPosition = AValue; }
    int ShowModal() override
    {
        Show();
        FModalResult = 0;
        QEventLoop loop;
        FLoop = &loop;
        const int result = loop.exec();
        FLoop = nullptr;
        FVisible = false;
        return result;
    }
    void Show() override
    {
        if (!FVisible)
            WriteLine(FOut, Line());
        FVisible = true;
    }
    void Hide() override { FVisible = false; }
    void Close() override
    {
        if (FLoop)
            FLoop->exit(8);
        else if (FModal)
            FModalResult = 8;
        else
            FVisible = false;
    }
    void setModal() override
    {
        FModal = true;
        Show();
    }
    void unsetModal() override
    {
        FModal = false;
        Close();
    }

private:
    QString Line() const { return FInfo.isEmpty() ? FCaption : FCaption + QStringLiteral(": ") + FInfo; }
    void Change(QString& AField, const QString& AValue)
    {
        if (AField == AValue)
            return;
        AField = AValue;
        if (FVisible)
            WriteLine(FOut, Line());
    }

    std::FILE* FOut;
    QString FCaption = QStringLiteral("Выполнение...");
    QString FInfo;
    bool FProgressMode = true;
    int FMax = 100;
    int FPosition = 0;
    bool FVisible = false;
    bool FModal = false;
    int FModalResult = 0;
    QEventLoop* FLoop = nullptr;
};

// The progress window without a display: each status line goes to the stream and the log. On a
// terminal the download under way is one more line, redrawn in place at most five times a second
// and cleared before the next status line; it never goes to the log.
class TConsoleProgressForm : public IProgressForm {
public:
    explicit TConsoleProgressForm(std::FILE* AOut) : FOut(AOut), FTerminal(Platform::IsTerminal(AOut)) {}
    ~TConsoleProgressForm() override { ClearTransfer(); }

    void SetCaption(const QString& AValue) override { FCaption = AValue; }
    void SetStatusText(const QString& AValue) override { FStatus = AValue; }
    void SetStatus(const QString& AValue) override
    {
        FPosition = qMin(FPosition + 1, FMax);
        FStatus = AValue;
        ClearTransfer();
        WriteLine(FOut, FCaption + QStringLiteral(": ") + FStatus);
    }
    int Max() const override { return FMax; }
    void SetMax(int AValue) override { FMax = AValue; }
    int Position() const override { return FPosition; }
    void Show() override
    {
        ClearTransfer();
        WriteLine(FOut, FCaption + QStringLiteral(": ") + FStatus);
    }
    void SetTransfer(const QString& AName, qint64 ADone, qint64 ATotal) override
    {
        if (!FTerminal)
            return;
        if (!FLineShown || AName != FTransferName) {
            FTransferName = AName;
            FClock.start();
            FLastDraw = -1;
        }
        const qint64 now = FClock.elapsed();
        const bool complete = ATotal >= 0 && ADone >= ATotal;
        if (FLastDraw >= 0 && now - FLastDraw < 200 && !complete)
            return;
        FLastDraw = now;
        const int columns = Platform::TerminalColumns(FOut);
        // One column short of the edge, so that the cursor never wraps to a new line.
        const QString line = TransferLine(AName, ADone, ATotal, double(now) / 1000.0, columns > 1 ? columns - 1 : 0);
        const QByteArray bytes = "\r" + line.toUtf8() + "\x1b[K";
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), FOut);
        std::fflush(FOut);
        FLineShown = true;
    }

private:
    void ClearTransfer()
    {
        if (!FLineShown)
            return;
        std::fputs("\r\x1b[K", FOut);
        std::fflush(FOut);
        FLineShown = false;
    }

    std::FILE* FOut;
    bool FTerminal;
    QString FCaption = QStringLiteral("Подготовка к запуску VKT2");
    QString FStatus;
    int FMax = 100;
    int FPosition = 0;
    QString FTransferName;
    QElapsedTimer FClock;
    qint64 FLastDraw = -1;
    bool FLineShown = false;
};

// "512 Б", "1,5 КБ", "450,0 МБ", "1,0 ГБ" (binary multiples, one decimal).
QString ByteSize(double ABytes)
{
    static const char* const units[] = {"КБ", "МБ", "ГБ", "ТБ"};
    if (ABytes < 1024)
        return QString::number(qint64(ABytes)) + QStringLiteral(" Б");
    int unit = -1;
    while (ABytes >= 1024 && unit < 3) {
        ABytes /= 1024;
        ++unit;
    }
    return QString::number(ABytes, 'f', 1).replace(u'.', u',') + u' ' + QString::fromUtf8(units[unit]);
}

// "0:49", "12:05", "1:02:03".
QString Duration(qint64 ASeconds)
{
    const qint64 h = ASeconds / 3600, m = ASeconds / 60 % 60, s = ASeconds % 60;
    const QString tail = QStringLiteral("%1:%2").arg(m, h ? 2 : 1, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return h ? QString::number(h) + u':' + tail : tail;
}

} // namespace

QString TransferLine(const QString& AName, qint64 ADone, qint64 ATotal, double ASeconds, int AWidth)
{
    const QString prefix = QStringLiteral("Копируется файл: ");
    QString fields;
    if (ATotal >= 0) {
        const qint64 percent = ATotal > 0 ? qMin<qint64>(100, ADone * 100 / ATotal) : 100;
        fields += QStringLiteral("  %1%").arg(percent, 3);
        fields += QStringLiteral("  ") + ByteSize(double(ADone)) + QStringLiteral(" из ") + ByteSize(double(ATotal));
    } else {
        fields += QStringLiteral("  ") + ByteSize(double(ADone));
    }
    if (ASeconds >= 0.1) {
        const double rate = double(ADone) / ASeconds;
        fields += QStringLiteral("  ") + ByteSize(rate) + QStringLiteral("/с");
        if (ATotal >= 0 && rate > 0)
            fields += QStringLiteral("  осталось ") + Duration(qint64(double(qMax<qint64>(0, ATotal - ADone)) / rate + 0.5));
    }
    QString name = AName;
    if (AWidth > 0 && prefix.size() + name.size() + fields.size() > AWidth) {
        // The end of a long name says more than its folders: its head gives way first.
        const qsizetype room = AWidth - prefix.size() - fields.size() - 1;
        name = room > 0 ? QStringLiteral("…") + name.right(room) : QString();
    }
    QString line = prefix + name + fields;
    if (AWidth > 0 && line.size() > AWidth)
        line.truncate(AWidth);
    return line;
}

QList<int> MessageBoxButtons(unsigned AFlags)
{
    switch (AFlags & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
        return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
        return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
        return {IDYES, IDNO};
    case MB_RETRYCANCEL:
        return {IDRETRY, IDCANCEL};
    default:
        return {IDOK};
    }
}

int DefaultButton(unsigned AFlags)
{
    const QList<int> buttons = MessageBoxButtons(AFlags);
    const qsizetype index = (AFlags & MB_DEFMASK) >> 8;
    return index < buttons.size() ? buttons.at(index) : buttons.first();
}

void TConsolePresenter::Write(const QString& AText)
{
    if (!FOut)
        return;
    const QByteArray line = (AText + QLatin1Char('\n')).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), FOut);
    std::fflush(FOut);
}

int TConsolePresenter::ShowMessage(const QString& AText, const QString& ACaption, unsigned AFlags)
{
    const int answer = DefaultButton(AFlags);
    Write(ACaption + QStringLiteral(": ") + AText);
    LogRecord(QStringLiteral("Message \"%1\": %2").arg(ACaption, AText));
    return answer;
}

int TConsolePresenter::ShowMsgDlg(const TMsgDlgRequest& ARequest)
{
    const QString caption = ARequest.Caption.isEmpty() ? QGuiApplication::applicationDisplayName() : ARequest.Caption;
    // The buttons a person would see, the default one marked.
    QStringList buttons;
    QString answer;
    const bool side = !ARequest.Standard && TMsgDlgModel::IsDetailsMode(ARequest.DlgType, ARequest.Info, ARequest.Buttons);
    if (side) {
        buttons << QStringLiteral("[OK]");
        answer = QStringLiteral("OK");
    } else {
        for (int kind = 0; kind < MsgDlgBtnCount; ++kind) {
            if (!HasButton(ARequest.Buttons, TMsgDlgBtn(kind)))
                continue;
            const TMsgDlgBtn btn = TMsgDlgBtn(kind);
            const QString name = ARequest.Standard ? TStdDlgModel::ButtonCaption(btn) : TMsgDlgModel::ButtonCaption(btn);
            const int result = ARequest.Standard ? TStdDlgModel::ButtonResult(btn) : TMsgDlgModel::ButtonResult(btn);
            if (result == ARequest.DefaultResult && answer.isEmpty()) {
                answer = name;
                buttons << QLatin1Char('[') + name + QLatin1Char(']');
            } else {
                buttons << name;
            }
        }
    }
    Write(caption + QStringLiteral(": ") + ARequest.Msg);
    if (!ARequest.Info.isEmpty())
        Write(Indented(ARequest.Info));
    if (!buttons.isEmpty())
        Write(QStringLiteral("  ") + buttons.join(QLatin1Char(' ')));
    LogRecord(QStringLiteral("Dialog \"%1\" (%2): %3%4; answered %5")
                  .arg(caption, QString::fromLatin1(TypeName(ARequest.DlgType)), ARequest.Msg,
                       ARequest.Info.isEmpty() ? QString() : QStringLiteral(" | ") + ARequest.Info,
                       answer.isEmpty() ? QString::number(ARequest.DefaultResult) : answer));
    return ARequest.DefaultResult;
}

int TConsolePresenter::ShowErrorDlg(const TNErrorDlgData& AData)
{
    const QString caption = QGuiApplication::applicationDisplayName();
    QString title = QStringLiteral("Ошибки при выполнении операции.");
    if (AData.CanIgnore)
        title += QStringLiteral(" Игнорировать?");
    Write(caption + QStringLiteral(": ") + title);
    QStringList rows;
    for (const auto& row : TNErrorDlgModel::ParseRows(AData.ResponseData, AData.Message, AData.CanIgnore))
        rows << row.first;
    for (const QString& row : rows)
        Write(QStringLiteral("  - ") + Indented(row).mid(2));
    if (!AData.ExInfo.isEmpty())
        Write(Indented(AData.ExInfo));
    const int answer = TNErrorDlgModel::DefaultResult(AData);
    QStringList buttons;
    if (AData.CanIgnore) {
        buttons << QStringLiteral("[Да]");
        if (AData.CanIgnoreAll)
            buttons << QStringLiteral("Да для всех");
        buttons << QStringLiteral("Нет");
    } else {
        buttons << QStringLiteral("[OK]");
    }
    Write(QStringLiteral("  ") + buttons.join(QLatin1Char(' ')));
    LogRecord(QStringLiteral("Server error dialog: %1%2; answered %3")
                  .arg(rows.join(QStringLiteral(" | ")),
                       AData.ExInfo.isEmpty() ? QString() : QStringLiteral(" | ") + AData.ExInfo,
                       AData.CanIgnore ? QStringLiteral("Да") : QStringLiteral("OK")));
    return answer;
}

IPresenter& Presenter()
{
    std::unique_ptr<IPresenter>& current = Current();
    if (!current)
        current = std::make_unique<TConsolePresenter>();
    return *current;
}

std::unique_ptr<IPresenter> SetPresenter(std::unique_ptr<IPresenter> APresenter)
{
    std::unique_ptr<IPresenter> previous = std::move(Current());
    Current() = std::move(APresenter);
    return previous;
}

ComPtr<IStatusForm> IPresenter::CreateStatusForm(int)
{
    return ComPtr<IStatusForm>(new TConsoleStatusForm(stderr));
}

std::unique_ptr<IProgressForm> IPresenter::CreateProgressForm()
{
    return std::make_unique<TConsoleProgressForm>(stderr);
}

ComPtr<IStatusForm> TConsolePresenter::CreateStatusForm(int)
{
    Platform::AssertMainThread();
    return ComPtr<IStatusForm>(new TConsoleStatusForm(FOut));
}

std::unique_ptr<IProgressForm> TConsolePresenter::CreateProgressForm()
{
    Platform::AssertMainThread();
    return std::make_unique<TConsoleProgressForm>(FOut);
}

ComPtr<IStatusForm> CreateStatusForm(int AFlags)
{
    return Presenter().CreateStatusForm(AFlags);
}
