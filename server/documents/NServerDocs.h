// The task and result documents of the application server protocol: value text forms, the
// attributes added to every task, result classes, error documents, batch results, fetch results,
// job status and metadata documents, and builders for the tasks the client sends.
#pragma once

#include "common/XMLUtils.h"
#include "server/connection/NServerIntf.h"
#include "platform/DateTime.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <exception>

// Value text forms of task attributes.
QString BoolToTaskStr(bool AValue);                 // "1" / "0"
QString IntToTaskStr(qint64 AValue);                // decimal
// "YYYY-MM-DD" when the date part is positive, then "THH:MM:SS.ZZZ" when the time part is.
QString DateTimeToTaskStr(TDateTime AValue);
// Fixed point with 4 decimals (value x 10000) in the shortest form, with the process decimal separator.
QString CurrencyToTaskStr(qint64 AScaled);
// Reads the fixed-point text (either "." or "," as separator); EConvertError when it is not one.
qint64 TaskStrToCurrency(const QString& AText);

// A new task document with root AName and, when given, attribute action.
TXMLNode CreateTask(const QString& AName, const QString& AAction = QString());
// Sets an attribute in its text form by the variant's type: bool, integers, QDateTime (date-time),
// QVariantList/QStringList (list encoding), anything else as text.
void SetTaskAttribute(const TXMLNode& ATask, const QString& AName, const QVariant& AValue);

// MD5 (lower-case hex) of the root name followed by action, ID, VERSION, DOCUMENT_ID,
// DOCUMENTCLASS_ID and ref_name (absent ones contribute nothing), as UTF-8.
QString ComputeTrustCode(const TXMLNode& ATask);
// Sets TRUST_CODE (replacing an earlier one).
void SetTrustCode(const TXMLNode& ATask);

enum class TNServerResultClass { rcJobNotice, rcServerError, rcClientError, rcCodedError, rcDocument };
// Tested in this order: "job started:", "error:", "exception:", "VKT-", else a result document.
TNServerResultClass ClassifyResult(const QString& AResult);
// The job number of a "job started:" notice; EConvertError when it is not a number.
int JobNoticeID(const QString& AResult);

// The error text of a local failure: its message unchanged when it starts with "VKT-", otherwise
// "exception:" and an ERROR element with a CDATA MESSAGE and, for ENError or a COM error, code.
QString ExceptionResultText(const std::exception& AError);

// An error document (the text after "error:" or "exception:").
struct TNServerErrorDoc {
    QString Message;      // CDATA text of MESSAGE
    QString AlterMsg;     // CDATA text of ALTERMSG
    QString Params;       // CDATA text of PARAMS
    int Code = -1;        // attribute code; -1 when absent
    bool HasIgnoreParams = false;
    QList<QPair<QString, QString>> IgnoreParams; // CODE, PARAM of each inner IGNORE_PARAMS
};
// Reads an error document; AText may still carry its "error:"/"exception:" prefix.
TNServerErrorDoc ReadErrorDocument(const QString& AText);
// Writes the client's own error document (without prefix).
QString WriteErrorDocument(const QString& AMessage, const QVariant& ACode = QVariant());

// Pairs the sub-tasks of a TASK batch with the children of its result root, in order; children
// named ignore_exception on either side are skipped. Unpaired entries get a null partner.
QList<QPair<TXMLNode, TXMLNode>> PairBatchResults(const TXMLNode& ABatch, const TXMLNode& AResultRoot);
// For a batch result child with completed="false": true and the error text ("error:" + the CDATA
// of errStr). False for "true" or no attribute.
bool BatchItemFailed(const TXMLNode& AResultChild, QString& AErrorText);

// The answer to a fetch task, read as text.
struct TNServerFetchResult {
    int recordCount = 0;
    int fieldCount = 0;
    int rowCount = 0;
    int headerCount = 0;
    int deletedCount = 0;
    QString dataVersion;
    bool finished = false;
    QVariantList Result;   // [field][row]
    QVariantList Header;   // [0..headerCount-1]
    QVariantList Deleted;  // [0..deletedCount-1]
};
TNServerFetchResult ReadFetchResult(const QString& AText);

TNServerJobStatus ReadJobStatus(const QString& AText);
TNServerMetadata ReadMetadata(const QString& AText);

// Builders of the tasks of the catalogue. Each returns the task's root element.
TXMLNode BuildCheckSessionsCount(const QString& ALogin, const QString& ACertSN, const QString& ACertIssuerSN);
// APassword and ANewPassword are the digests in their "ver3:" form; ANewPassword empty: not sent.
TXMLNode BuildLogin(const QString& ALogin, const QString& APassword, const QString& ANewPassword, qint64 ABudgetID,
                    TDateTime ACurDate);
TXMLNode BuildCrtLogin(const QString& ALogin, const QString& AKeyPhrase, const QString& ASignedPhrase,
                       const QString& ACertSN, const QString& ACertIssuerSN, const QString& ACertificate,
                       qint64 ABudgetID, TDateTime ACurDate);
TXMLNode BuildLogout(qint64 ASessionID);
TXMLNode BuildVerifyCert(const QString& ACert);
TXMLNode BuildFetch(const QString& AProviderName, const QVariant& AParamNames, const QVariant& AParamValues,
                    const QVariant& AFields, const QVariant& AIndexFieldNames, const QVariant& AIndexFieldValues,
                    int AMaxRows, const QVariant& AHeadFields, qint64 ADataVersion, bool AZipResult);
TXMLNode BuildClientUpdate(const QString& AAction);
TXMLNode BuildGetFinYears();
TXMLNode BuildBudgetList(const QString& AFinYear);
TXMLNode BuildLoginParams();
