// A second process for the platform tests: "hold-mutex NAME" creates the named mutex, prints
// "owned" or "existed", then waits until it is killed.
#include "platform/NamedMutex.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "hold-mutex") == 0) {
        bool existed = false;
        auto mutex = Platform::TNamedMutex::Create(QString::fromUtf8(argv[2]), existed);
        if (!mutex) {
            std::printf("failed\n");
            return 1;
        }
        std::printf(mutex->Owned() ? "owned\n" : "existed\n");
        std::fflush(stdout);
        for (;;)
            ::pause();
    }
    std::fprintf(stderr, "usage: %s hold-mutex NAME\n", argv[0]);
    return 2;
}
