// Harness: the server's compare answer (FILE entries with action, NAME and CRC) and its chunk
// answer (base64 data, part_size, finished, time), read from the same document; the chunk through
// the download's own writer.
#include "fuzz/FuzzTarget.h"

#include "common/NDataTypes.h"
#include "common/XMLPr.h"
#include "updater/engines/ChunkWriter.h"
#include "updater/engines/ServerAnswers.h"
#include "updater/inventory/ClientUpdateClasses.h"

#include <QFile>
#include <QTemporaryDir>

KS_FUZZ_TARGET(update_answer)
{
    // The errors are logged: into a folder of the run's own, not the user's boot log.
    static QTemporaryDir data;
    static const bool set = qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    (void)set;
    TXMLNode root;
    try {
        root = LoadXMLRoot(Fuzz::Text(AData, ASize));
    } catch (const Exception&) {
        return 0;
    }
    Fuzz::Expect([&] {
        for (const TXMLNode& entry : FileElements(root)) {
            QString action, name;
            TryGetAttributeStr(entry, QStringLiteral("action"), action);
            TryGetAttributeStr(entry, QStringLiteral("NAME"), name);
            (void)IsPathInsideRoot(name);
            (void)ServerCRC(entry);
        }
    });
    Fuzz::Expect([&] {
        const qint64 asked = 64;
        const TFileChunk chunk = ReadFileChunk(root, QStringLiteral("f.bpl"), asked);
        // A chunk is never longer than what was asked for.
        if (chunk.Bytes.size() > asked)
            __builtin_trap();
        if (chunk.Finished)
            (void)XMLStrToDateTime(chunk.Time);
    });
    return 0;
}
