// The message box with the application title and the password digest.
#include "common/Utils.h"

#include "common/Presenter.h"
#include "platform/CodePage.h"

#include <QCryptographicHash>
#include <QGuiApplication>

int ShowMessage(const QString& AText, unsigned AFlags)
{
    return Presenter().ShowMessage(AText, QGuiApplication::applicationDisplayName(), AFlags);
}

QString HashPassword(const QString& APassword)
{
    const QByteArray digest = QCryptographicHash::hash(Platform::ToCodePage(APassword), QCryptographicHash::Md5);
    return QStringLiteral("ver3:") + QString::fromLatin1(digest.toHex().toUpper());
}
