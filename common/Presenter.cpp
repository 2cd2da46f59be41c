// The presenter seam and the console presenter that answers with the default buttons.
#include "common/Presenter.h"

#include "common/BootLog.h"
#include "common/DlgModels.h"

#include <QCoreApplication>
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

// The progress window without a display: each status line goes to the stream and the log.
class TConsoleProgressForm : public IProgressForm {
public:
    explicit TConsoleProgressForm(std::FILE* AOut) : FOut(AOut) {}

    void SetCaption(const QString& AValue) override { FCaption = AValue; }
    void SetStatusText(const QString& AValue) override { FStatus = AValue; }
    void SetStatus(const QString& AValue) override
    {
        FPosition = qMin(FPosition + 1, FMax);
        FStatus = AValue;
        WriteLine(FOut, FCaption + QStringLiteral(": ") + FStatus);
    }
    int Max() const override { return FMax; }
    void SetMax(int AValue) override { FMax = AValue; }
    int Position() const override { return FPosition; }
    void Show() override { WriteLine(FOut, FCaption + QStringLiteral(": ") + FStatus); }

private:
    std::FILE* FOut;
    QString FCaption = QStringLiteral("Подготовка к запуску VKT2");
    QString FStatus;
    int FMax = 100;
    int FPosition = 0;
};

} // namespace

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
    return ComPtr<IStatusForm>(new TConsoleStatusForm(FOut));
}

std::unique_ptr<IProgressForm> TConsolePresenter::CreateProgressForm()
{
    return std::make_unique<TConsoleProgressForm>(FOut);
}

ComPtr<IStatusForm> CreateStatusForm(int AFlags)
{
    return Presenter().CreateStatusForm(AFlags);
}
