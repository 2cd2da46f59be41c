// Client objects whose user interface is in the Java shell: a reference shown by the shell's
// LegacyReferenceController, a document edited in the shell's edit form.
#pragma once

#include "deskbridge/jni/JNIEnvWrapper.h"
#include "kernel/Clientobject.h"

#include <memory>

// Program ID "ClientHost._RcpReference". Created on the shell's UI thread (it keeps that thread's
// JNIEnv); raises EJNIError "A Java exception occurred" when there is none.
class TRcpReference final : public TStdReference {
public:
    static constexpr CLSID ClassID = MakeGuid("{FF59DEBC-7CC6-4D15-9701-132731785CAE}");
    TRcpReference();

    // Shows the object, then the controller's browse.
    HRESULT Show() override;
    HRESULT ShowModal(qint64& AResult) override;
    // Always true, nothing changes: the shell's frame selects.
    HRESULT Select(const QString& AKeyFields, const QVariant& AKeyValues, bool& AResult) override;
    HRESULT get_FieldNames(QString& AValue) override;
    // The controller's getFieldValues: none gives Null, one a text, more a list of texts.
    HRESULT get_FieldValues(const QString& AFieldNames, QVariant& AValue) override;

protected:
    ~TRcpReference() override;
    // Creates the controller with the reference's name and its path in the naming tree.
    void DoInit() override;

private:
    std::unique_ptr<TJNIEnv> FEnv;
    jobject FController = nullptr; // global
};

// Program ID "ClientHost._RcpDocument". Load keeps the ID only; Show opens the shell's edit form.
class TRcpDocument final : public TStdDocument {
public:
    static constexpr CLSID ClassID = MakeGuid("{6321A3DD-AD28-4474-8C5A-97B4C780F2ED}");
    TRcpDocument();

    HRESULT Load(qint64 AID, qint64 AVersion, qint64& ALoadedVersion) override;
    HRESULT get_ID(qint64& AValue) override;
    // Shows the object, then JNIAppImpl.openEditForm(ObjName, ID, Name).
    HRESULT Show() override;
    HRESULT ShowModal(qint64& AResult) override;

private:
    std::unique_ptr<TJNIEnv> FEnv;
    qint64 FDocumentID = 0; // whole number
};
