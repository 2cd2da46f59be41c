// The POSIX side of TDurableFile: the temporary's descriptor, for metadata (fchmod, futimens)
// before Commit. For the platform's _posix sources only.
#pragma once

#include "platform/DurableFile.h"

namespace Platform {

struct TDurableFileNative {
    static int Descriptor(const TDurableFile& AFile);
};

} // namespace Platform
