// The kernel's server access through the Java shell: every task, job, fetch and metadata request
// becomes a call of a static method of the shell's RcpIntfMethodsImpl.
#pragma once

#include "deskbridge/jni/JNIEnvWrapper.h"
#include "kernel/Srvlink.h"
#include "platform/com/ComObject.h"

#include <memory>

// Created once at start-up on the shell's UI thread and used only there (it keeps that thread's
// JNIEnv). Text crosses as exact UTF-16 both ways. A Java exception in a call becomes the failure
// result with the text of TJNIEnv::CheckJavaException; outputs are then not set.
class TRCPIntf final : public TComObject<ISrvLink, IBinarySrvLink> {
public:
    // The shell class the calls go to.
    static constexpr char ShellClassName[] = "com/zevcom/client/swt/rcp/invocation/RcpIntfMethodsImpl";

    // Finds the shell class and its nine methods; sets CurrentUserName to AUserName. Raises
    // EJNIError "Can't find class: <dotted name>" or "Can't find method <name> (<signature>)".
    TRCPIntf(JNIEnv* AEnv, const QString& AUserName, qint64 ASessionValue);

    HRESULT GetSessionValue(int& AValue) override;
    HRESULT Login(const QString& AUserName, const QVariant& AValues) override;
    HRESULT Reserved3() override { return S_OK; }
    HRESULT Reserved4() override { return S_OK; }
    HRESULT IsInitialized(bool& AValue) override;
    HRESULT ProcessTransactJob(const QString& ARequest, QString& AResponse) override;
    HRESULT StartTransactJob(const QString& ARequest, int& AJobNumber) override;
    HRESULT FetchResult(int AJobNumber, QString& AResponse) override;
    HRESULT GetTransactStatus(int AJobNumber, QVariant& AStatus) override;
    HRESULT CancelTransactJob(int AJobNumber, bool& AResult) override;
    HRESULT Fetch(const QString& AProviderName, const QVariant& AParamNames, const QVariant& AParamValues,
                  const QVariant& AFields, const QVariant& AIndexFieldNames, const QVariant& AIndexFieldValues,
                  int AMaxRows, const QVariant& AHeadFields, QVariant& AHeader, bool& AFinished, qint64& ADataVersion,
                  int& ARecordCount, QVariant& ADeletedRecords, QVariant& AResult) override;
    HRESULT GetMetadata(const QString& AName, QVariant& AMetadata) override;
    HRESULT Reserved13(int& AValue) override { AValue = 0; return S_OK; }
    HRESULT Reserved14() override { return S_OK; }

    HRESULT FetchResultEx(int AJobNumber, int& ASize, void*& AData) override;
    HRESULT ProcessTransactJobEx(int ASize, const void* AData, int& AOutSize, void*& AOutData) override;

private:
    ~TRCPIntf() override;

    enum TMethod { mProcess, mProcessEx, mStatus, mFetchResult, mFetchResultEx, mStart, mCancel, mFetch, mMetadata, mCount };

    jclass FindGlobalClass(const char* AName);
    // A Java String[] of the variant's elements (a scalar: one element; null: none), local ref.
    jobjectArray ToStringArray(const QVariant& AValue);
    // The bytes of a Java byte array in a task-allocator block.
    void TakeBytes(jbyteArray AArray, int& ASize, void*& AData);

    std::unique_ptr<TJNIEnv> FEnv;
    jclass FClass = nullptr;       // global
    jclass FStringClass = nullptr; // global
    jmethodID FMethods[mCount] = {};
    int FSessionValue = 0;
    bool FInitialized = false;
};
