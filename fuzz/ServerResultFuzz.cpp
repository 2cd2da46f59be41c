// Harness: classification of a job's result and the error documents, job notices, job status and
// metadata answers. An input holding a NUL is split there into a TASK batch and its result.
#include "fuzz/FuzzTarget.h"

#include "common/NError.h"
#include "common/XMLPr.h"
#include "server/documents/NServerDocs.h"
#include "server/errors/NServerResult.h"

KS_FUZZ_TARGET(server_result)
{
    const QString text = Fuzz::Text(AData, ASize);
    const qsizetype split = text.indexOf(QChar(0));
    if (split >= 0) {
        // A batch and its answer: pair them and read the first failed item as GetJobError does.
        Fuzz::Expect([&] {
            const TXMLNode batch = LoadXMLRoot(text.left(split));
            const TXMLNode result = LoadXMLRoot(text.mid(split + 1));
            for (const auto& pair : PairBatchResults(batch, result)) {
                if (pair.first.IsNull() || pair.second.IsNull())
                    break;
                QString errorText;
                if (BatchItemFailed(pair.second, errorText)) {
                    (void)TNServerErrorIntf::CreateFromXML(errorText)->CreateException();
                    break;
                }
            }
        });
        return 0;
    }
    Fuzz::Expect([&] {
        switch (ClassifyResult(text)) {
        case TNServerResultClass::rcJobNotice:
            (void)JobNoticeID(text);
            break;
        case TNServerResultClass::rcServerError:
        case TNServerResultClass::rcClientError: {
            (void)ReadErrorDocument(text);
            const INServerErrorPtr error = TNServerErrorIntf::CreateFromXML(text);
            for (int i = 0; i < error->GetIgnoreParamCount(); ++i)
                (void)error->GetIgnoreParamCode(i);
            (void)error->GetErrorXML();
            (void)error->CreateException();
            break;
        }
        case TNServerResultClass::rcCodedError:
            (void)TNServerErrorIntf::CreateFromVKT(text)->CreateException();
            break;
        case TNServerResultClass::rcDocument:
            break;
        }
    });
    Fuzz::Expect([&] { (void)ReadJobStatus(text).Completed(); });
    Fuzz::Expect([&] { (void)ReadMetadata(text); });
    return 0;
}
