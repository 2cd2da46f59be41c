// The dialogs under the console presenter: written to the stream and the log, default answers.
#include "common/tests/DialogTestKit.h"
#include "common/NError.h"
#include "common/NLib.Dlgs.h"
#include "common/Presenter.h"
#include "common/tests/TestHome.h"
#include "common/Msg_Dlg.h"
#include "common/NErrorDlg_Form.h"

#include <QApplication>
#include <QFile>
#include <cstdio>

namespace {

// Calls the dialog functions under a console presenter that writes to a temporary stream, then
// compares the text written, the answer returned and the log. The presenter is global, so the
// fixture swaps it in SetUp and puts the previous one back in TearDown. Written hands out only
// what was added since its last call, so it has to be called right after the dialog it checks.
QString Text(const char* AUtf8) { return QString::fromUtf8(AUtf8); }

// The console presenter writing to a temporary stream; no window may open meanwhile.
class ConsoleDialogs : public TTestHome {
protected:
    void SetUp() override
    {
        TTestHome::SetUp();
        FOut = std::tmpfile();
        ASSERT_NE(FOut, nullptr);
        FPrevious = SetPresenter(std::make_unique<TConsolePresenter>(FOut));
    }
    void TearDown() override
    {
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        // Must come before fclose: the console presenter still holds FOut until it is replaced
        // here.
        SetPresenter(std::move(FPrevious));
        std::fclose(FOut);
        TTestHome::TearDown();
    }
    // What was written since the last call.
    QString Written()
    {
        std::fflush(FOut);
        // The stream stands at its end after the writes, so this is the total length; FRead is the
        // part already handed out.
        const long end = std::ftell(FOut);
        QByteArray bytes(end - FRead, '\0');
        std::fseek(FOut, FRead, SEEK_SET);
        const size_t n = std::fread(bytes.data(), 1, size_t(bytes.size()), FOut);
        FRead = end;
        // C requires a positioning call between reading and writing the same stream, and the next
        // dialog's text must follow at the end.
        std::fseek(FOut, end, SEEK_SET);
        return QString::fromUtf8(bytes.constData(), qsizetype(n));
    }
    QString Log()
    {
        QFile log(LogPath + QStringLiteral("VktBoot.log"));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

    std::FILE* FOut = nullptr;
    long FRead = 0;
    std::unique_ptr<IPresenter> FPrevious;
};

} // namespace

TEST_F(ConsoleDialogs, MessageWindowWritesTextsAndAnswersDefault)
{
    QGuiApplication::setApplicationDisplayName(Text("Обновление"));
    EXPECT_EQ(TMsgDlg::ShowConfirmation(nullptr, Text("Заменить файл?"), MsgDlgButtons({mbYes, mbNo})), mrYes);
    EXPECT_EQ(Written(), Text("Обновление: Заменить файл?\n  [Да] Нет\n"));
    // Without a default button no caption is bracketed and the answer is mrCancel.
    EXPECT_EQ(TMsgDlg::ShowWarning(nullptr, Text("Повторить?"), MsgDlgButtons({mbAbort, mbRetry})), mrCancel);
    EXPECT_EQ(Written(), Text("Обновление: Повторить?\n  Отмена Повторить\n"));

    // The text before <ALTERMSG> is the message, the rest its details: the stream gets them as
    // indented lines, the log joins them to the message with " | ".
    EXPECT_EQ(TMsgDlg::ShowException(nullptr, ENError(Text("Сбой записи<ALTERMSG>Диск заполнен\nосталось 0 байт"), -1)), mrOk);
    EXPECT_EQ(Written(), Text("Обновление: Сбой записи\n  Диск заполнен\n  осталось 0 байт\n  [OK]\n"));
    EXPECT_TRUE(Log().contains(Text("Dialog \"Обновление\" (error): Сбой записи | Диск заполнен")));
    EXPECT_TRUE(Log().contains(Text("answered OK")));
}

TEST_F(ConsoleDialogs, StandardDialogAnswersDefault)
{
    QGuiApplication::setApplicationDisplayName(Text("Обновление"));
    EXPECT_TRUE(TDlg::Confirm(Text("Продолжить?"), true));
    EXPECT_EQ(Written(), Text("Обновление: Продолжить?\n  [Да] Нет Отмена\n"));
    EXPECT_EQ(TDlg::MsgBox(Text("Внимание"), mtWarning), mrOk);
    // Given true, Info ends in EAbort instead of returning.
    EXPECT_THROW(TDlg::Info(Text("Прервано"), true), EAbort);
    // the foundation's message box routine answers the same way
    EXPECT_EQ(ShowMessage(Text("Продолжить ?"), MB_OKCANCEL | MB_ICONQUESTION), IDOK);
}

TEST_F(ConsoleDialogs, ErrorWindowWritesRowsAndAnswersDefault)
{
    QGuiApplication::setApplicationDisplayName(Text("Обновление"));
    const QString list = Text("<E><ERROR-LIST><I flags=\"1\"><MESSAGE><![CDATA[Остаток отрицательный]]></MESSAGE></I>"
                              "<I><MESSAGE><![CDATA[Лимит превышен]]></MESSAGE></I></ERROR-LIST></E>");
    // The rows come from the list, so the message "m" appears nowhere in the output; the extended
    // information follows them without a dash.
    EXPECT_EQ(TNErrorDlg::ShowDlg(TNErrorDlgData{list, Text("m"), Text("стек"), true, true}), mrYes);
    EXPECT_EQ(Written(), Text("Обновление: Ошибки при выполнении операции. Игнорировать?\n"
                              "  - Остаток отрицательный\n  - Лимит превышен\n  стек\n  [Да] Да для всех Нет\n"));
    // An error without a list gives its own message as the single row. With false only OK is
    // offered, and its answer is mrCancel.
    EXPECT_EQ(TNErrorDlg::ShowDlg(ENError(Text("Нет доступа"), -1), false), mrCancel);
    EXPECT_EQ(Written(), Text("Обновление: Ошибки при выполнении операции.\n  - Нет доступа\n  [OK]\n"));
    EXPECT_TRUE(Log().contains(Text("Server error dialog: Нет доступа; answered OK")));
}
