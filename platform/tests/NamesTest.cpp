// This platform's file names for the system's program and library names.
#include "platform/Names.h"

#include <gtest/gtest.h>

using namespace Platform;

// Runs a table of names through PlatformFileName: a final .exe is dropped whatever its case, a
// final .dll becomes .so, or .SO when all capitals, and other names, even a bare .exe, come back
// unchanged.
TEST(NamesTest, PlatformFileName)
{
    const struct {
        const char* System;
        const char* Expected;
    } cases[] = {
        {"ClientHost.exe", "ClientHost"},
        {"updater.EXE", "updater"},
        {"srvlink.dll", "srvlink.so"},
        {"_SRVLINK.DLL", "_SRVLINK.SO"},
        {"SrvLink.Dll", "SrvLink.so"},
        {"*.ocx", "*.ocx"},
        {"Vkt2Clnt.ini", "Vkt2Clnt.ini"},
        {"srvlink.dll.!!!", "srvlink.dll.!!!"},
        {"noextension", "noextension"},
        {".exe", ".exe"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlatformFileName(QString::fromUtf8(c.System)), QString::fromUtf8(c.Expected)) << c.System;
}
