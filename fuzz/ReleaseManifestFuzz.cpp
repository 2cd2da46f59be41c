// Harness: the release manifest a server or share publishes beside the image, read before its
// signature is known to be good (the signature covers these bytes, so they are parsed first only
// to the extent of the format; anything accepted must read back the same from its own text,
// every name found again as it is spelt).
#include "fuzz/FuzzTarget.h"

#include "common/ReleaseManifest.h"

#include <cstdlib>

KS_FUZZ_TARGET(release_manifest)
{
    const QByteArray input = Fuzz::Bytes(AData, ASize);
    Fuzz::Expect([&] {
        const TReleaseManifest manifest = TReleaseManifest::Parse(input);
        const TReleaseManifest again = TReleaseManifest::Parse(manifest.Text());
        if (again.Release != manifest.Release || again.Expires != manifest.Expires
            || again.Files().size() != manifest.Files().size())
            std::abort();
        for (const TManifestEntry& entry : manifest.Files()) {
            const TManifestEntry* found = again.Find(entry.Name);
            if (!found || found->Size != entry.Size || found->Sha256 != entry.Sha256)
                std::abort();
        }
        (void)TReleaseManifest::IsOwnFile(QString::fromUtf8(input.left(64)));
    });
    return 0;
}
