// The runtime's exception classes; system messages come from strerror.
#include "platform/Exceptions.h"

#include <cerrno>
#include <cstring>

// Builds the exception objects and turns errno values into text. Constructors pass their message
// down to the base, which stores it through SetMessage. The Raise functions wrap an error number
// and the system's wording in an EOSError, while SysErrorReason supplies Russian wording and falls
// back on SysErrorMessage.
Exception::Exception(const QString& AMessage) { SetMessage(AMessage); }

void Exception::SetMessage(const QString& AMessage)
{
    FMessage = AMessage;
    // what() returns a pointer into this member, so the UTF-8 form is stored with the message.
    // Changing one without the other would make Message() and what() disagree, and a pointer taken
    // from what() earlier does not outlast this assignment.
    FUtf8 = AMessage.toUtf8();
}

EAbort::EAbort(const QString& AMessage) : Exception(AMessage) {}

EOSError::EOSError(int AErrorCode, const QString& AMessage, const QString& AFileName)
    : Exception(AMessage), FErrorCode(AErrorCode), FFileName(AFileName)
{
}

EOleSysError::EOleSysError(const QString& AMessage, HRESULT AErrorCode) : Exception(AMessage), FErrorCode(AErrorCode) {}

QString SysErrorMessage(int AErrorCode)
{
    char buf[256];
    // This form of strerror_r returns the text's address, which may be a static string instead of
    // buf, so only the returned pointer is read.
    const char* text = strerror_r(AErrorCode, buf, sizeof buf);
    return QString::fromLocal8Bit(text);
}

QString SysErrorReason(int AErrorCode)
{
    // The failures a file operation of an update meets, worded as a Russian system words them.
    switch (AErrorCode) {
    case ENOSPC: return QStringLiteral("На устройстве не осталось свободного места");
    case EDQUOT: return QStringLiteral("Превышена дисковая квота");
    case EACCES: return QStringLiteral("Отказано в доступе");
    case EPERM: return QStringLiteral("Операция не позволена");
    case EROFS: return QStringLiteral("Файловая система доступна только для чтения");
    case ETXTBSY: return QStringLiteral("Файл занят: он выполняется как программа");
    case EBUSY: return QStringLiteral("Файл или устройство занято");
    case ENOENT: return QStringLiteral("Нет такого файла или каталога");
    case ENOTDIR: return QStringLiteral("Часть пути не является каталогом");
    case EISDIR: return QStringLiteral("Это каталог");
    case EEXIST: return QStringLiteral("Файл уже существует");
    case EIO: return QStringLiteral("Ошибка ввода-вывода");
    case EFBIG: return QStringLiteral("Файл слишком велик");
    case ENAMETOOLONG: return QStringLiteral("Слишком длинное имя файла");
    case ELOOP: return QStringLiteral("Слишком много уровней символьных ссылок");
    case EMLINK: return QStringLiteral("Слишком много ссылок на файл");
    case EXDEV: return QStringLiteral("Файлы на разных файловых системах");
    case EMFILE:
    case ENFILE: return QStringLiteral("Открыто слишком много файлов");
    case ENOMEM: return QStringLiteral("Недостаточно памяти");
    case EINVAL: return QStringLiteral("Недопустимый аргумент");
    case EAGAIN: return QStringLiteral("Ресурс временно недоступен");
    // An unlisted number keeps its code in the text, so the log can still tell it apart.
    default: return QStringLiteral("%1 (код %2)").arg(SysErrorMessage(AErrorCode)).arg(AErrorCode);
    }
}

// errno is read here, so nothing that may change it can run between the failed call and this one.
void RaiseLastOSError() { RaiseOSError(errno); }

void RaiseOSError(int AErrorCode)
{
    // No file name is passed, so FileName() stays empty; CopyFile then reports its target's name
    // instead.
    throw EOSError(AErrorCode, QStringLiteral("System Error.  Code: %1.\n%2").arg(AErrorCode).arg(SysErrorMessage(AErrorCode)));
}
