// The per-exchange HTTP back end on Qt Network: every exchange a request of its own on the calling
// thread, over a connection that thread keeps alive; redirects left to the request object, no
// transfer compression.
#pragma once

#include "server/http/HTTPClient.h"
#include <QBuffer>

namespace HTTPLib_WinHttp {

// Error codes the back end raises (as EOleSysError), in the form the request object's errors had.
inline constexpr HRESULT E_WINHTTP_CANNOT_CONNECT = HRESULT(0x80072EFD);
inline constexpr HRESULT E_WINHTTP_NAME_NOT_RESOLVED = HRESULT(0x80072EE7);
inline constexpr HRESULT E_WINHTTP_CONNECTION_ERROR = HRESULT(0x80072EFE);
inline constexpr HRESULT E_WINHTTP_SECURE_FAILURE = HRESULT(0x80072F8F);
inline constexpr HRESULT E_WINHTTP_TIMEOUT = HRESULT(0x80072EE2);
inline constexpr HRESULT E_WINHTTP_FAILED = HRESULT(0x80004005);

class TfxHttpResponse : public TComObject<IfxHttpResponse> {
public:
    QIODevice* Document() override { return &FDocument; }
    QStringList Headers() override { return FHeaders; }
    QString Cookies() override { return HttpHeaderValue(FHeaders, QStringLiteral("Set-Cookie")); }
    int StatusCode() override { return FStatusCode; }
    QString StatusText() override { return FStatusText; }

    int FStatusCode = 0;
    QString FStatusText;
    QStringList FHeaders;
    QBuffer FDocument;
};

// Stateless; each DoRequest performs its exchange on the calling thread, over the connections that
// thread keeps (HTTPLib_WinHttp.Exchange.h).
class TfxHttpLib : public TComObject<IfxHttpLib> {
public:
    void DoRequest(const TfxHttpRequestParams& AParams, IfxHttpResponsePtr& AResponse) override;
    bool SameError(const std::exception& AError, int AErrCode) override;
};

} // namespace HTTPLib_WinHttp
