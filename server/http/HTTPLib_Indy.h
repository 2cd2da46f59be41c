// The pooled HTTP back end on libcurl: reusable connections (keep-alive) chosen under a lock.
#pragma once

#include "server/http/HTTPClient.h"
#include <QBuffer>
#include <QList>
#include <QMutex>

// A transport failure of the pooled back end. ErrorCode is the system error number for socket
// failures (ECONNREFUSED, ECONNRESET, ECONNABORTED, ...), else 0; CurlCode is libcurl's code.
class EIdSocketError : public Exception {
public:
    EIdSocketError(const QString& AMessage, int AErrorCode, int ACurlCode)
        : Exception(AMessage), FErrorCode(AErrorCode), FCurlCode(ACurlCode) {}
    int ErrorCode() const { return FErrorCode; }
    int CurlCode() const { return FCurlCode; }
    QString ClassName() const override { return QStringLiteral("EIdSocketError"); }

private:
    int FErrorCode;
    int FCurlCode;
};

// A non-2xx answer of the pooled back end; the message is the status line.
class EIdHTTPProtocolException : public Exception {
public:
    EIdHTTPProtocolException(const QString& AMessage, int AErrorCode) : Exception(AMessage), FErrorCode(AErrorCode) {}
    int ErrorCode() const { return FErrorCode; }
    QString ClassName() const override { return QStringLiteral("EIdHTTPProtocolException"); }

private:
    int FErrorCode;
};

namespace HTTPLib_Indy {

// One pooled connection: a libcurl easy handle with its live socket and cookie store.
class TfxHttpConnection {
public:
    TfxHttpConnection();
    ~TfxHttpConnection();
    TfxHttpConnection(const TfxHttpConnection&) = delete;
    TfxHttpConnection& operator=(const TfxHttpConnection&) = delete;

    void* FHttp;                  // CURL*
    bool FRequestState = false;   // serving a request (guarded by the pool lock)
};

class TfxHttpResponse : public TComObject<IfxHttpResponse> {
public:
    QIODevice* Document() override { return &FDocument; }
    QStringList Headers() override { return FHeaders; }
    QString Cookies() override { return FCookies; }
    int StatusCode() override { return FStatusCode; }
    QString StatusText() override { return FStatusText; }

    int FStatusCode = 0;
    QString FStatusText;
    QStringList FHeaders;
    QString FCookies;
    QBuffer FDocument;
};

class TfxHttpLib : public TComObject<IfxHttpLib> {
public:
    TfxHttpLib();
    ~TfxHttpLib() override;
    void DoRequest(const TfxHttpRequestParams& AParams, IfxHttpResponsePtr& AResponse) override;
    bool SameError(const std::exception& AError, int AErrCode) override;
    // Number of pooled connections (the pool only grows).
    int ConnectionCount();

private:
    TfxHttpConnection* Acquire();
    void ReleaseConnection(TfxHttpConnection* AConnection);
    void Perform(TfxHttpConnection& AConnection, const TfxHttpRequestParams& AParams, TfxHttpResponse& AResponse);

    QMutex FLock;
    QList<TfxHttpConnection*> FConnections;
};

} // namespace HTTPLib_Indy
