// A second process for the platform tests: "hold-mutex NAME" creates the named mutex (and
// "hold-folder-lock FILE" the lock of a shared folder, TNamedMutex::CreateInFolder), prints
// "owned" or "existed", then waits until it is killed.
#include "platform/NamedMutex.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv)
{
    const bool folder = argc == 3 && std::strcmp(argv[1], "hold-folder-lock") == 0;
    if (folder || (argc == 3 && std::strcmp(argv[1], "hold-mutex") == 0)) {
        bool existed = false;
        auto mutex = folder ? Platform::TNamedMutex::CreateInFolder(QString::fromUtf8(argv[2]), existed)
                            : Platform::TNamedMutex::Create(QString::fromUtf8(argv[2]), existed);
        if (!mutex) {
            std::printf("failed\n");
            return 1;
        }
        std::printf(mutex->Owned() ? "owned\n" : "existed\n");
        std::fflush(stdout);
        for (;;)
            ::pause();
    }
    std::fprintf(stderr, "usage: %s hold-mutex NAME | hold-folder-lock FILE\n", argv[0]);
    return 2;
}
