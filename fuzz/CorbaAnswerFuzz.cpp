// Harness: the CORBA services' answers as the connection reads them once the ORB has unmarshalled
// them: octet texts (any bytes, as UTF-8), sequences of longs and of texts with lengths that do
// not match each other, the metadata arrays, a job status and a task answer text. The first byte
// picks the answer. The ORB's own unmarshalling is not part of it: omniORB's memory stream checks
// a sequence length against the bytes left with a 32-bit product, so a length such as 0x40000001
// of longs passes the check and is allocated whole (its GIOP stream is its concern, not ours).
#include "fuzz/FuzzTarget.h"

#include "server/documents/NServerDocs.h"
#include "server/session/NServerMain.h"
#include "srvlink/ServiceCore.h"

namespace {

// Reads the input front to back; past its end every read gives zeros.
class TReader {
public:
    TReader(const uint8_t* AData, size_t ASize) : FData(AData), FSize(ASize) {}
    uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }
    CORBA::Long Long()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = value << 8 | Byte();
        return CORBA::Long(value);
    }
    KsSrvLink::Bytes Text()
    {
        const size_t length = std::min<size_t>(Byte(), FSize - std::min(FPos, FSize));
        const KsSrvLink::Bytes text = ToBytes(QByteArray(reinterpret_cast<const char*>(FData + std::min(FPos, FSize)), qsizetype(length)));
        FPos += length;
        return text;
    }
    void Longs(KsSrvLink::Longs& ALongs)
    {
        ALongs.length(Byte() % 32);
        for (CORBA::ULong i = 0; i < ALongs.length(); ++i)
            ALongs[i] = Long();
    }
    void FieldDefs(KsSrvLink::FieldDefs& ADefs)
    {
        Longs(ADefs.types);
        ADefs.names.length(Byte() % 32);
        for (CORBA::ULong i = 0; i < ADefs.names.length(); ++i)
            ADefs.names[i] = Text();
        Longs(ADefs.lengths);
        Longs(ADefs.scales);
    }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
};

} // namespace

KS_FUZZ_TARGET(corba_answer)
{
    if (ASize < 1)
        return 0;
    TReader reader(AData + 1, ASize - 1);
    Fuzz::Expect([&] {
        switch (AData[0] % 3) {
        case 0: {
            KsSrvLink::Metadata metadata;
            reader.FieldDefs(metadata.fields);
            reader.FieldDefs(metadata.header);
            reader.FieldDefs(metadata.params);
            (void)MetadataOfAnswer(QVariant(MetadataArrays(metadata)));
            break;
        }
        case 1: {
            KsSrvLink::JobStatus status;
            status.globalWorkAmount = reader.Long();
            status.globalCompletionStatus = reader.Long();
            status.globalTaskName = reader.Text();
            status.localWorkAmount = reader.Long();
            status.localCompletionStatus = reader.Long();
            status.localTaskName = reader.Text();
            (void)JobStatusOfAnswer(QVariant(JobStatusArray(status))).Completed();
            break;
        }
        default: {
            const QString text = TextFromBytes(ToBytes(Fuzz::Bytes(AData + 1, ASize - 1)));
            if (ClassifyResult(text) == TNServerResultClass::rcJobNotice)
                (void)JobNoticeID(text);
            (void)JobStatusOfAnswer(QVariant(text));
            (void)MetadataOfAnswer(QVariant(text));
            break;
        }
        }
    });
    return 0;
}
