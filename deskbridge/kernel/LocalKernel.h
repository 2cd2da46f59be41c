// The local kernel object: the root of the naming tree and the registry of client-object
// classes (from the Java shell and from the system data module), creating modules, documents,
// references, processors and objects by name.
#pragma once

#include "deskbridge/jni/JNIEnvWrapper.h"
#include "kernel/Clientobject.h"

#include <QMap>
#include <QString>
#include <QStringList>

// One client-object class of the registry.
struct TObjectDef {
    QString ClassID;  // "{class ID}" or a program ID
    QString Params;
    QString Caption;
    bool Access = true;
};

// Created once through the library's class factory on the shell's UI thread; Initialize loads the
// registries and publishes the object as Clientobject::LocalKernel.
class TLocalKernel final : public TClientObjectImpl<ILocalKernel> {
public:
    static constexpr CLSID ClassID = MakeGuid("{BD8B3BE2-6C63-4BA0-8CB7-203AB7A0A1D1}");
    static constexpr char ShellClassName[] = "com/zevcom/client/swt/rcp/JNIAppImpl";

    // Names the object, loads the registries (the shell's first, so its definitions win) and
    // publishes it. Load errors are shown one per entry and do not stop the load.
    void Initialize();

    // The kernel's form is the host's hidden main form (not owned; null forgets it).
    void SetMainForm(QWidget* AForm) { AdoptForm(AForm); }

    // The definition of a name in a kind's list (names compare without regard to case); null
    // when absent.
    const TObjectDef* FindDef(TClientObjectKind AKind, const QString& AName) const;
    // The names of a kind's list, sorted.
    QStringList Names(TClientObjectKind AKind) const;
    // Document classes the shell added to the data store get local IDs -1, -2, ...
    qint64 LastLocalID() const { return FLocalID; }

    HRESULT get_SysUser_ID(qint64& AValue) override;
    HRESULT CreateDocument(const QString& AName, IClientObject* AParent, const QString& AChildName, const QString& AParams,
                           IDocument** AResult) override;
    HRESULT CreateReference(const QString& AName, IClientObject* AParent, const QString& AChildName, const QString& AParams,
                            IReference** AResult) override;
    HRESULT CreateProcessor(const QString& AName, IClientObject* AParent, const QString& AChildName, const QString& AParams,
                            IProcessor** AResult) override;
    HRESULT CreateObject(const QString& AName, IClientObject* AParent, const QString& AChildName, const QString& AParams,
                         IClientObject** AResult) override;
    HRESULT get_SessionProvider(IUnknown** AValue) override;
    HRESULT get_DataSetProvider(IUnknown** AValue) override;
    HRESULT get_TransactEngine(IUnknown** AValue) override;
    HRESULT get_Budget_ID(qint64& AValue) override;
    HRESULT get_CurDate(double& AValue) override;
    HRESULT get_Objects(const QString& ANamePath, IClientObject** AValue) override;
    HRESULT put_Objects(const QString& ANamePath, IClientObject* AValue) override;
    HRESULT CreateModule(const QString& AName, const QString& AParams, IClientObject** AResult) override;

    // The value of a descriptor key ("guid=", "params=", "caption="): from its first occurrence
    // to the next ";"; empty when the key is missing.
    static QString DescriptorValue(const QString& ADescriptor, const QString& AKey);
    // Decodes the character and entity references of XML-escaped text.
    static QString DecodeXMLText(const QString& AText);

protected:
    ~TLocalKernel() override;
    ComPtr<IClientObject> GetChild(const QString& AName) override;

private:
    void LoadFromShell();
    void LoadFromDataStore();
    void ParseDescriptor(const QString& AName, const QString& ADescriptor, TClientObjectKind AKind);
    void AddDef(TClientObjectKind AKind, const QString& AName, const TObjectDef& ADef);
    // The definition of Name in the kind's list with access allowed; raises the missing-class or
    // access-denied ENError.
    const TObjectDef& AccessibleDef(TClientObjectKind AKind, const QString& AName, const char* AMissingText) const;
    ComPtr<IClientObject> CreateOfKind(TClientObjectKind AKind, const IID& AIID, const QString& AName, IClientObject* AParent,
                                       const QString& AChildName, const QString& AParams, const char* AMissingText);
    static void ShowLoadError(const QString& AName, const QString& AKind, const QString& AMessage);

    QMap<QString, std::pair<QString, TObjectDef>> FLists[okKindCount]; // upper-cased name -> (name, definition)
    qint64 FLocalID = 0;
    jmethodID FGetClobj = nullptr;
    jmethodID FGetClobjProp = nullptr;
};

// The creator of the class _LocalKernel: a new kernel, initialised and published as
// Clientobject::LocalKernel, or the published one while it lives (one instance per process).
IUnknown* CreateLocalKernel();
// Makes the classes of the "ClientHost" type library known in this process by program ID and
// serves them here: _LocalKernel, _RcpReference and _RcpDocument.
void RegisterClientHostClasses();
// The type library description of the bridge (the XML embedded in the library).
const char* ClientHostTypeLibText();
