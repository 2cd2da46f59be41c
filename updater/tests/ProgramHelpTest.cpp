// The program's answers to "--help", "/?" and "--version", and what the help names.
#include "updater/ProgramHelp.h"

#include <gtest/gtest.h>

// Argument lists go through ProgramInfoRequest and are compared with the expected request; the
// help text is only searched for fragments, while the version text is compared whole.
TEST(ProgramHelp, RequestFromTheArguments)
{
    struct TCase {
        QStringList Args;
        TProgramInfoRequest Request;
    };
    // Help wins over version even when it comes later: "--version" followed by "-h" gives Help. A
    // request is also found after ordinary switches.
    const TCase cases[] = {
        {{}, TProgramInfoRequest::None},
        {{QStringLiteral("/UPDATEMODE"), QStringLiteral("/ROOTPROCESS:12")}, TProgramInfoRequest::None},
        {{QStringLiteral("--help")}, TProgramInfoRequest::Help},
        {{QStringLiteral("/UPDATEMODE"), QStringLiteral("/?")}, TProgramInfoRequest::Help},
        {{QStringLiteral("--HELP")}, TProgramInfoRequest::Help},
        {{QStringLiteral("--version")}, TProgramInfoRequest::Version},
        {{QStringLiteral("--version"), QStringLiteral("-h")}, TProgramInfoRequest::Help},
        // A switch value is never taken for a request.
        {{QStringLiteral("/INI:--help")}, TProgramInfoRequest::None},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ProgramInfoRequest(c.Args), c.Request) << c.Args.join(u' ').toStdString();
}

TEST(ProgramHelp, NamesEverySwitchExitCodeAndTheProgramsFiles)
{
    // The folder ends in a slash, so the name expected below has just one before Vkt2Clnt.ini.
    const QString text = UpdaterHelpText(QStringLiteral("/opt/ksclient/"));
    // The blanks around 4 keep it from matching a digit inside a longer number.
    for (const char* item : {"/UPDATEMODE", "/ROOTPROCESS:", "/UPDATESHAREPATH:", "/INI:", "/PREFIX:", "/CACHE:",
                             "/REGNAME:", "/INSTANCE", "--help", "--version", "Коды завершения", "  4  ",
                             "/opt/ksclient/Vkt2Clnt.ini", "VktBoot.log", "user.reg", "system.reg"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(item))) << item;
    // An exact match, so the final line break counts too.
    EXPECT_EQ(UpdaterVersionText(QStringLiteral("2.3.0.1")), QStringLiteral("updater 2.3.0.1\nОбновление клиентской части\n"));
}
