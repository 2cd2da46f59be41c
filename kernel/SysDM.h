// The kernel's data modules: the system data module (work date, budget, user, financial year and
// the client-object store) and the standard and product modules, each filled from the local cache.
#pragma once

#include "kernel/MemDataSet.h"
#include "platform/DateTime.h"

#include <QString>

// A named module of the kernel's data; the cache manager fills the modules enrolled with it.
class TDataModule {
public:
    explicit TDataModule(const QString& AName) : FName(AName) {}
    virtual ~TDataModule() = default;
    TDataModule(const TDataModule&) = delete;
    TDataModule& operator=(const TDataModule&) = delete;

    const QString& Name() const { return FName; }
    // Reads what the module keeps from the cache folder (native path with a trailing "/").
    virtual void LoadCache(const QString& AFolder) {}
    // Forgets what LoadCache read.
    virtual void ClearCache() {}

private:
    QString FName;
};

// Cache files of the system data module, each the reply of one server task.
inline constexpr char SysInfoCacheFile[] = "sysinfo.xml";
inline constexpr char ClientObjectsCacheFile[] = "clientobjects.xml";
inline constexpr char DocumentClassesCacheFile[] = "documentclasses.xml";

class TSysDM : public TDataModule {
public:
    // Sets the process-wide SysDM; the destructor clears it.
    TSysDM();
    ~TSysDM() override;

    TDateTime CurDate = 0;
    qint64 Budget_ID = 0;
    qint64 User_ID = 0;
    int FinYear = 0;

    // The client-object store: ID, OBJ_ID, NAME, OBJ_TYPE, CLASS_GUID, PARAMS, CAPTION, ACCESS_COUNT.
    TMemDataSet ClientObjects;
    // The document classes: ID, NAME, CLIENTDOCUMENT_ID (the client object of the class).
    TMemDataSet DocumentClasses;

    // Read-only while browsing; the local kernel lifts it to add the shell's documents.
    void SetAppendable(bool AValue);

    void LoadCache(const QString& AFolder) override;
    void ClearCache() override;
};

// The standard module and the product modules: named modules without data of their own here.
class TStdDM : public TDataModule {
public:
    TStdDM();
    ~TStdDM() override;
};

class TProductDM : public TDataModule {
public:
    explicit TProductDM(const QString& AName) : TDataModule(AName) {}
};

// Process-wide modules; null while not created.
extern TSysDM* SysDM;
extern TStdDM* StdDM;
