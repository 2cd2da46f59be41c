// Button tables, default answers and row parsing of the message windows.
#include "common/DlgModels.h"

#include "common/IntText.h"
#include "common/KsUtils.h"
#include "common/NError.h"
#include "common/XMLPr.h"
#include "common/XMLUtils.h"
#include "platform/Exceptions.h"

#include <sstream>

namespace {

struct TBtnLook {
    const char* Name;
    const char* Caption;
    int Result;
};

// The message window's captions and results by button kind; "ОK" is a Cyrillic О followed by a
// Latin K.
const TBtnLook MsgButtons[MsgDlgBtnCount] = {
    {"btnYes", "Да", mrYes},
    {"btnNo", "Нет", mrCancel},
    {"btnOK", "ОK", mrOk},
    {"btnCancel", "Нет", mrCancel},
    {"btnAbort", "Отмена", mrAbort},
    {"btnRetry", "Повторить", mrRetry},
    {"btnIgnore", "Игнорировать", mrIgnore},
    {"btnAll", "Все", mrAll},
    {"btnNoToAll", "Нет для всех", mrNoToAll},
    {"btnYesToAll", "Да для всех", mrYesToAll},
    {"btnHelp", "", mrNone},
    {"btnClose", "Закрыть", mrClose},
};

// The standard dialog's captions and results by button kind.
const TBtnLook StdButtons[MsgDlgBtnCount] = {
    {"", "Да", mrYes},
    {"", "Нет", mrNo},
    {"", "OK", mrOk},
    {"", "Отмена", mrCancel},
    {"", "Прервать", mrAbort},
    {"", "Повторить", mrRetry},
    {"", "Пропустить", mrIgnore},
    {"", "Все", mrAll},
    {"", "Нет для всех", mrNoToAll},
    {"", "Да для всех", mrYesToAll},
    {"", "Справка", mrHelp},
    {"", "Закрыть", mrClose},
};

// The element as XML text, one element a line, so that a developer can read a long response.
QString IndentedXML(const TXMLNode& AElement)
{
    std::ostringstream out;
    AElement.Handle().print(out, "  ", pugi::format_indent);
    return QString::fromStdString(out.str()).trimmed();
}

} // namespace

QString TStdDlgModel::ButtonCaption(TMsgDlgBtn AKind) { return QString::fromUtf8(StdButtons[AKind].Caption); }

int TStdDlgModel::ButtonResult(TMsgDlgBtn AKind) { return StdButtons[AKind].Result; }

TMsgDlgButtons TStdDlgModel::EffectiveButtons(TMsgDlgType ADlgType, TMsgDlgButtons AButtons)
{
    if (AButtons != 0)
        return AButtons;
    return ADlgType == mtConfirmation ? MsgDlgButtons({mbYes, mbNo}) : MsgDlgButtons({mbOK});
}

int TStdDlgModel::DefaultResult(TMsgDlgButtons AButtons)
{
    if (HasButton(AButtons, mbOK))
        return mrOk;
    if (HasButton(AButtons, mbYes))
        return mrYes;
    if (HasButton(AButtons, mbRetry))
        return mrRetry;
    for (int kind = 0; kind < MsgDlgBtnCount; ++kind)
        if (HasButton(AButtons, TMsgDlgBtn(kind)))
            return StdButtons[kind].Result;
    return mrNone;
}

int TStdDlgModel::EscapeResult(TMsgDlgButtons AButtons)
{
    if (HasButton(AButtons, mbCancel))
        return mrCancel;
    if (HasButton(AButtons, mbNo))
        return mrNo;
    if (HasButton(AButtons, mbOK))
        return mrOk;
    return mrNone;
}

QString TMsgDlgModel::ButtonCaption(TMsgDlgBtn AKind) { return QString::fromUtf8(MsgButtons[AKind].Caption); }

int TMsgDlgModel::ButtonResult(TMsgDlgBtn AKind) { return MsgButtons[AKind].Result; }

QString TMsgDlgModel::ButtonName(TMsgDlgBtn AKind) { return QString::fromLatin1(MsgButtons[AKind].Name); }

bool TMsgDlgModel::IsDetailsMode(TMsgDlgType ADlgType, const QString& AInfo, TMsgDlgButtons AButtons)
{
    return ADlgType == mtError || (!AInfo.isEmpty() && AButtons == 0);
}

int TMsgDlgModel::DefaultResult(TMsgDlgType ADlgType, const QString& AInfo, TMsgDlgButtons AButtons)
{
    if (IsDetailsMode(ADlgType, AInfo, AButtons))
        return mrOk; // the side OK button
    // Yes and OK are the default buttons of the generated row; the later one in the row wins.
    if (HasButton(AButtons, mbOK))
        return mrOk;
    if (HasButton(AButtons, mbYes))
        return mrYes;
    return mrCancel;
}

void TMsgDlgModel::ExceptionTexts(const std::exception& E, QString& AMsg, QString& AInfo)
{
    AInfo.clear();
    if (const auto* error = dynamic_cast<const Exception*>(&E))
        AMsg = error->Message();
    else
        AMsg = QString::fromUtf8(E.what());
    if (dynamic_cast<const EOleSysError*>(&E)) {
        // A COM error from the server connection carries the server's error document.
        // A text that is not an error document is shown as it is.
        const TXMLNode root = LoadXMLElement(AMsg, false);
        if (!root.IsNull()) {
            const TXMLNode doc = root.OwnerDocument();
            AMsg = GetCDATAText(doc, QStringLiteral("MESSAGE"));
            AInfo = GetCDATAText(doc, QStringLiteral("ALTERMSG"));
        }
    } else if (const auto* error = dynamic_cast<const ENError*>(&E)) {
        AMsg = error->Msg();
        AInfo = error->Info();
    }
    AMsg = NormalizeLineBreaks(AMsg);
    AInfo = NormalizeLineBreaks(AInfo);
}

QList<QPair<QString, int>> TNErrorDlgModel::ParseRows(const QString& AResponseData, const QString& AMessage,
                                                     bool ACanIgnore, QString* AResponseText)
{
    QList<QPair<QString, int>> rows;
    const int ownFlags = ACanIgnore ? RowIgnorable : 0;
    TXMLNode root;
    if (!AResponseData.isEmpty()) {
        try {
            root = LoadXMLRoot(AResponseData);
        } catch (const std::exception&) {
            // a response that is not XML is shown as it came
        }
    }
    if (root.IsNull()) {
        if (AResponseText)
            *AResponseText = AResponseData;
        rows.append({AMessage, ownFlags});
        return rows;
    }
    if (AResponseText)
        *AResponseText = IndentedXML(root);
    TXMLNode list;
    if (!FindChildNode(root, QStringLiteral("ERROR-LIST"), list)) {
        rows.append({AMessage, ownFlags});
        return rows;
    }
    for (const TXMLNode& item : ChildElements(list)) {
        const QVariant flags = item.Attribute(QStringLiteral("flags"));
        rows.append({GetChildCDATA(item, QStringLiteral("MESSAGE")).toString(), flags.isNull() ? 0 : StrToInt(flags.toString(), TIntForm::Runtime)});
    }
    return rows;
}
