// Harness: the CORBA services' answers as the ORB unmarshals them from a reply body (octet
// texts, sequences of longs and of texts, in either byte order) and as the connection reads
// them: metadata arrays, a job status, a task answer text. The first byte picks the answer and
// the byte order.
#include "fuzz/FuzzTarget.h"

#include "server/documents/NServerDocs.h"
#include "server/session/NServerMain.h"
#include "srvlink/ServiceCore.h"

#include <cstring>
#include <vector>

KS_FUZZ_TARGET(corba_answer)
{
    if (ASize < 1)
        return 0;
    // The ORB reads from an 8-byte aligned buffer, as its own receive buffers are.
    std::vector<std::uint64_t> buffer((ASize - 1) / 8 + 1);
    std::memcpy(buffer.data(), AData + 1, ASize - 1);
    cdrMemoryStream stream(buffer.data(), ASize - 1);
    stream.setByteSwapFlag(AData[0] & 1);
    try {
        switch ((AData[0] >> 1) % 3) {
        case 0: {
            KsSrvLink::Metadata metadata;
            metadata <<= stream;
            (void)MetadataOfAnswer(QVariant(MetadataArrays(metadata)));
            break;
        }
        case 1: {
            KsSrvLink::JobStatus status;
            status <<= stream;
            (void)JobStatusOfAnswer(QVariant(JobStatusArray(status))).Completed();
            break;
        }
        default: {
            KsSrvLink::Bytes answer;
            answer <<= stream;
            const QString text = TextFromBytes(answer);
            if (ClassifyResult(text) == TNServerResultClass::rcJobNotice)
                (void)JobNoticeID(text);
            break;
        }
        }
    } catch (const CORBA::SystemException&) {
        // A reply that does not unmarshal is the ORB's MARSHAL failure, raised to the caller.
    } catch (const Exception&) {
    }
    return 0;
}
