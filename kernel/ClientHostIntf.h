// The client-object interfaces of the "ClientHost" type library and the event codes they carry:
// what the kernel's objects, the local kernel and the shell-backed objects implement.
#pragma once

#include "platform/com/Com.h"

#include <QMetaType>
#include <QString>
#include <QVariant>

// Event codes a client object dispatches to its sinks (6 and 7 are not used).
enum TEventCode : int {
    coCloseOK = 0,
    coCloseCancel = 1,
    coDestroy = 2,
    coCreateObject = 3,
    coShow = 4,
    coRefresh = 5,
    coRefreshDocuments = 8,
    coObjectParamsChanged = 9,
    coFormFree = 10,
    coFormRelease = 11,
    coFormClosed = 12,
    coUser = 13,
    coCloseNext = 14,
};

struct IClientObject;
struct ILocalKernel;

// Every method returns S_OK or a failure result with its message left for the caller
// (ComSafeCall / OleCheck); out-parameters are set only on success. Interface pointers handed
// out carry a reference the caller releases (use ComPtr::ReleaseAndGetAddressOf).

struct INotifySink : IUnknown {
    static constexpr IID IID_ = MakeGuid("{9CA8A8AC-1F1B-40C1-AC26-31F231BFACA5}");
    // An event of ASender; a sink that handled it sets AProcessed.
    virtual HRESULT NotifyEvent(IClientObject* ASender, TEventCode AEventCode, const QVariant& AData, bool& AProcessed) = 0; // 1
    virtual HRESULT RegisterProducer(IClientObject* AObj) = 0;   // 201
    virtual HRESULT UnRegisterProducer(IClientObject* AObj) = 0; // 202

protected:
    ~INotifySink() = default;
};

struct IClientObject : INotifySink {
    static constexpr IID IID_ = MakeGuid("{FCB772D7-A6DB-4492-AD72-F520D25AAB32}");
    virtual HRESULT Init(ILocalKernel* AApplication, IClientObject* AParent, const QString& AName, const QString& AParams,
                         const QString& AObjName) = 0;                                  // 2
    virtual HRESULT get_Visible(bool& AValue) = 0;                                      // 4
    // A child of that name, or null when there is none.
    virtual HRESULT get_Children(const QString& AName, IClientObject** AValue) = 0;    // 5
    // Places AValue as the child of that name (null removes the child).
    virtual HRESULT put_Children(const QString& AName, IClientObject* AValue) = 0;
    virtual HRESULT get_Caption(QString& AValue) = 0;                                   // 6
    virtual HRESULT put_Caption(const QString& AValue) = 0;
    virtual HRESULT Show() = 0;                                                         // 7
    virtual HRESULT Close(bool AChildren) = 0;                                          // 8
    virtual HRESULT get_Application(ILocalKernel** AValue) = 0;                         // 9
    virtual HRESULT get_Parent(IClientObject** AValue) = 0;                             // 10
    virtual HRESULT CloseQuery(bool AChildren, bool& AResult) = 0;                      // 11
    virtual HRESULT AddNotifySink(INotifySink* ASink) = 0;                              // 12
    virtual HRESULT DeleteNotifySink(INotifySink* ASink) = 0;                           // 13
    // Offers the event to the handlers, then to the sinks; AResult: one of them processed it.
    virtual HRESULT DispatchEvent(TEventCode AEventCode, const QVariant& AData, bool& AResult) = 0; // 14
    // The children's names, comma-delimited.
    virtual HRESULT GetChildNames(QString& AValue) = 0;                                 // 15
    virtual HRESULT get_Name(QString& AValue) = 0;                                      // 27
    virtual HRESULT put_Name(const QString& AValue) = 0;
    virtual HRESULT ShowModal(qint64& AResult) = 0;                                     // 301
    virtual HRESULT get_ObjName(QString& AValue) = 0;                                   // 302
    virtual HRESULT put_ObjName(const QString& AValue) = 0;
    virtual HRESULT AddNotifyHandler(INotifySink* AHandler) = 0;                        // 303
    virtual HRESULT DeleteNotifyHandler(INotifySink* AHandler) = 0;                     // 304

protected:
    ~IClientObject() = default;
};

struct IDocument;
struct IReference;
struct IProcessor;

struct ILocalKernel : IClientObject {
    static constexpr IID IID_ = MakeGuid("{0C1B2B2B-5EB9-4D21-B064-774D7F72A0C3}");
    // Identifiers are fixed point: the integer times 10000.
    virtual HRESULT get_SysUser_ID(qint64& AValue) = 0;                                 // 16
    virtual HRESULT CreateDocument(const QString& AName, IClientObject* AParent, const QString& AChildName,
                                   const QString& AParams, IDocument** AResult) = 0;    // 17
    virtual HRESULT CreateReference(const QString& AName, IClientObject* AParent, const QString& AChildName,
                                    const QString& AParams, IReference** AResult) = 0;  // 18
    virtual HRESULT CreateProcessor(const QString& AName, IClientObject* AParent, const QString& AChildName,
                                    const QString& AParams, IProcessor** AResult) = 0;  // 19
    virtual HRESULT CreateObject(const QString& AName, IClientObject* AParent, const QString& AChildName,
                                 const QString& AParams, IClientObject** AResult) = 0;  // 20
    // The three providers of the server library; this kernel has none and answers null.
    virtual HRESULT get_SessionProvider(IUnknown** AValue) = 0;                         // 21
    virtual HRESULT get_DataSetProvider(IUnknown** AValue) = 0;                         // 22
    virtual HRESULT get_TransactEngine(IUnknown** AValue) = 0;                          // 23
    virtual HRESULT get_Budget_ID(qint64& AValue) = 0;                                  // 24
    virtual HRESULT get_CurDate(double& AValue) = 0;                                    // 25
    virtual HRESULT get_Objects(const QString& ANamePath, IClientObject** AValue) = 0;   // 26
    virtual HRESULT put_Objects(const QString& ANamePath, IClientObject* AValue) = 0;
    virtual HRESULT CreateModule(const QString& AName, const QString& AParams, IClientObject** AResult) = 0; // 401

protected:
    ~ILocalKernel() = default;
};

struct IDocument : IClientObject {
    static constexpr IID IID_ = MakeGuid("{797E538F-01E6-4A30-ADA9-7C59F042038A}");
    virtual HRESULT Load(qint64 AID, qint64 AVersion, qint64& ALoadedVersion) = 0;      // 16
    virtual HRESULT Update() = 0;                                                       // 17
    virtual HRESULT Insert() = 0;                                                       // 18
    virtual HRESULT Delete() = 0;                                                       // 19
    virtual HRESULT get_XMLData(QString& AValue) = 0;                                   // 20
    virtual HRESULT put_XMLData(const QString& AValue) = 0;
    virtual HRESULT get_ID(qint64& AValue) = 0;                                         // 401

protected:
    ~IDocument() = default;
};

struct IReference : IClientObject {
    static constexpr IID IID_ = MakeGuid("{0FE98B3F-ED3C-4608-90AD-C7BC034430AF}");
    virtual HRESULT Select(const QString& AKeyFields, const QVariant& AKeyValues, bool& AResult) = 0; // 16
    virtual HRESULT get_FieldNames(QString& AValue) = 0;                                // 17
    // One field: its value; several (";"-separated): an array of the values.
    virtual HRESULT get_FieldValues(const QString& AFieldNames, QVariant& AValue) = 0;  // 18
    virtual HRESULT get_ReadOnly(bool& AValue) = 0;                                     // 401
    virtual HRESULT put_ReadOnly(bool AValue) = 0;

protected:
    ~IReference() = default;
};

struct IProcessor : IClientObject {
    static constexpr IID IID_ = MakeGuid("{4D1B2D20-95A5-4222-9A7F-E14FABD0F1F7}");
    virtual HRESULT Process(const QVariant& AIDs, const QVariant& AVersions, const QVariant& AClasses, QString& AParams,
                            bool& AResult) = 0;                                         // 16

protected:
    ~IProcessor() = default;
};

struct IReferenceCursor : IReference {
    static constexpr IID IID_ = MakeGuid("{54E02D62-3060-46D0-B15A-3024BD34281C}");
    virtual HRESULT SelectRecord(int AIndex, bool& AResult) = 0;                        // 501
    virtual HRESULT SelectNext(bool& AResult) = 0;                                      // 502
    virtual HRESULT HasNext(bool& AResult) = 0;                                         // 503

protected:
    ~IReferenceCursor() = default;
};

struct IClientObjectExt : IUnknown {
    static constexpr IID IID_ = MakeGuid("{D167873A-94F8-4B26-827C-D29B8C20DC1B}");
    virtual HRESULT AddNotifySinkExt(IClientObject* AObj, INotifySink* ASink) = 0;      // 201
    virtual HRESULT DeleteNotifySinkExt(IClientObject* AObj, INotifySink* ASink) = 0;   // 202

protected:
    ~IClientObjectExt() = default;
};

// A client object travelling in an event's data (coCreateObject carries the new object).
Q_DECLARE_METATYPE(ComPtr<IClientObject>)
