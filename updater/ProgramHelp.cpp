// The updater's help and version texts.
#include "updater/ProgramHelp.h"

#include "platform/Names.h"
#include "platform/Registry.h"

#include <QDir>
#include <QStandardPaths>

// Answers the command line's help and version requests with ready-made Russian text. One function
// scans the arguments and tells which text is wanted; the other two build a text and return it
// without printing, so the caller decides where it goes. The help repeats facts kept elsewhere,
// such as the values of TUpdaterExitCode and the 100-second limit of WaitForRootProcess, so a
// change there has to be made here too.
TProgramInfoRequest ProgramInfoRequest(const QStringList& AArgs)
{
    TProgramInfoRequest result = TProgramInfoRequest::None;
    for (const QString& arg : AArgs) {
        // Returns at once, so help wins wherever it stands: "--version --help" gives Help. Only
        // the long form ignores case: "--HELP" matches, "-H" does not.
        if (arg.compare(QLatin1String("--help"), Qt::CaseInsensitive) == 0 || arg == QLatin1String("-h")
            || arg == QLatin1String("/?"))
            return TProgramInfoRequest::Help;
        // Remembered rather than returned, because a later argument may still ask for help.
        if (arg.compare(QLatin1String("--version"), Qt::CaseInsensitive) == 0 || arg == QLatin1String("-V"))
            result = TProgramInfoRequest::Version;
    }
    return result;
}

// AProgramFolder must end with a separator, since the parameter file's name is appended directly:
// "/opt/app/" gives "/opt/app/Vkt2Clnt.ini", but "/opt/app" would give "/opt/appVkt2Clnt.ini".
QString UpdaterHelpText(const QString& AProgramFolder)
{
    const QString folder = QDir::toNativeSeparators(AProgramFolder);
    // writableLocation gives no trailing slash, hence the leading one here. On Linux the base
    // follows XDG_DATA_HOME: "/data" leads to "/data/ClientUpdater/ClientLog/VktBoot.log".
    const QString logFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/ClientUpdater/ClientLog/");
    // One arg call replaces all seven markers in a single pass; with chained calls a "%4" inside a
    // folder's name would itself be taken for a marker. Values match %1 to %7 by position, so a
    // new marker needs its value at the same place in the list.
    return QStringLiteral(
               "Использование: %1 [ключи]\n"
               "\n"
               "Обновление клиентской части. Приводит папку установки клиента (папку этой программы)\n"
               "в соответствие с тем, что публикует сервер приложений: читает файл параметров клиента,\n"
               "открывает анонимный сеанс по HTTP или CORBA, сравнивает файлы с сервером или общей папкой,\n"
               "переносит изменения в одной транзакции (все или ничего) и запускает клиентскую программу\n"
               "%2 снова. Без ключа /UPDATEMODE показывает диалог настроек обновления; без дисплея\n"
               "(DISPLAY, WAYLAND_DISPLAY) пишет сообщения и ход работы в стандартный поток ошибок.\n"
               "\n"
               "Ключи (/ИМЯ или /ИМЯ:значение, имена в любом регистре):\n"
               "  /UPDATEMODE              обновить без диалога, затем запустить клиента с /AFTERUPDATE\n"
               "  /ROOTPROCESS:<pid>       дождаться завершения процесса клиента (до 100 с)\n"
               "  /UPDATESHAREPATH:<папка> общая папка обновления (вид обновления 4)\n"
               "  /INI:<путь>              файл параметров клиента; /INI без значения - без файла\n"
               "  /PREFIX:<имя>            имя экземпляра: журнал VktBoot_<имя>.log, реестр, кэш\n"
               "  /CACHE:<имя>             имя кэша\n"
               "  /REGNAME:<имя>           имя ветви реестра\n"
               "  /INSTANCE                разрешить несколько копий программы\n"
               "  --help, /?               эта справка\n"
               "  --version                версия программы\n"
               "\n"
               "Коды завершения:\n"
               "  0  обновление выполнено\n"
               "  1  программа завершена необработанной ошибкой (сообщение показано)\n"
               "  2  обновление не удалось (в режиме /UPDATEMODE клиент все равно запущен)\n"
               "  3  уже работает другая копия программы\n"
               "  4  обновление не выполнялось (диалог настроек закрыт без него)\n"
               "\n"
               "Файлы:\n"
               "  папка программы (ее файлы заменяет обновление):\n"
               "      %3\n"
               "  файл параметров клиента:\n"
               "      %4\n"
               "  журнал запуска:\n"
               "      %5\n"
               "  настройки пользователя и компьютера:\n"
               "      %6\n"
               "      %7\n"
               "\n"
               "Переменные окружения:\n"
               "  DISPLAY, WAYLAND_DISPLAY        окна; без них - стандартный поток ошибок и ответы по умолчанию\n"
               "  XDG_DATA_HOME, XDG_CONFIG_HOME  папки журнала и настроек пользователя\n"
               "  KS_SYSTEM_REGISTRY_DIR          папка настроек компьютера (по умолчанию /etc/ksclient)\n"
               "  KS_CODEPAGE                     кодовая страница клиента (по умолчанию windows-1251)\n"
               "  http_proxy, https_proxy, all_proxy  прокси системы (ProxyEnable=TRUE без ProxyServer)\n"
               "  developer=1                     показывать исходный ответ сервера в окне ошибки\n"
               "\n"
               "Подробнее: man updater\n")
        .arg(Platform::UpdaterFileName, Platform::ClientHostFileName, folder,
             folder + QStringLiteral("Vkt2Clnt.ini"), QDir::toNativeSeparators(logFolder) + QStringLiteral("VktBoot.log"),
             QDir::toNativeSeparators(Platform::Registry::StoreFileName(Platform::TRegScope::User)),
             QDir::toNativeSeparators(Platform::Registry::StoreFileName(Platform::TRegScope::System)));
}

QString UpdaterVersionText(const QString& AVersion)
{
    // An empty version is replaced by a bracketed note, so the first line still has something
    // after the program's name.
    return QStringLiteral("%1 %2\nОбновление клиентской части\n")
        .arg(Platform::UpdaterFileName, AVersion.isEmpty() ? QStringLiteral("(версия не указана)") : AVersion);
}
