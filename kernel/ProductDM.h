// The product's data modules that the host creates at start-up beside the system and standard
// modules (sign, budget, expense, income, source, client, planning, analysis, spreadsheet), the
// report profile, the resource module, the analytical-reports module and the document-processing
// visibility handler. Each module writes its creation to the boot log, and the cache manager its
// enrolment, so the order the host keeps is visible there.
#pragma once

#include "kernel/ClientHostIntf.h"
#include "kernel/SysDM.h"

#include <QString>
#include <functional>

// A product module filled from the local cache; no data of its own here.
class TCachedDataModule : public TDataModule {
public:
    // Logs "Data module created: <AName>".
    explicit TCachedDataModule(const QString& AName);
};

// Component names of the product modules, in the order the host creates them.
namespace ProductModules {
inline constexpr char Sign[] = "SignDM";
inline constexpr char Budget[] = "BudgetDM";
inline constexpr char Expense[] = "ExpenseDM";
inline constexpr char Income[] = "IncomeDM";
inline constexpr char Source[] = "SourceDM";
inline constexpr char Client[] = "ClientDM";
inline constexpr char Planning[] = "PlanningDM";
inline constexpr char Analysis[] = "AnalysisDM";
inline constexpr char Spreadsheet[] = "SpreadsheetDM";
} // namespace ProductModules

// The report kit's profile: Init loads it once per process (later calls do nothing).
class TReportProfile {
public:
    static void Init();
    static bool Initialized();
};

// The product's resources (pictures and texts of its forms).
class TResourceModule {
public:
    TResourceModule();
    ~TResourceModule();
    TResourceModule(const TResourceModule&) = delete;
    TResourceModule& operator=(const TResourceModule&) = delete;
};

// The analytical reports: they open their forms through the local kernel the host hands them.
class TAnalyticalReportsModule {
public:
    TAnalyticalReportsModule();
    ~TAnalyticalReportsModule();
    TAnalyticalReportsModule(const TAnalyticalReportsModule&) = delete;
    TAnalyticalReportsModule& operator=(const TAnalyticalReportsModule&) = delete;

    void SetLocalKernel(const ComPtr<ILocalKernel>& AKernel) { FLocalKernel = AKernel; }
    const ComPtr<ILocalKernel>& LocalKernel() const { return FLocalKernel; }

private:
    ComPtr<ILocalKernel> FLocalKernel;
};

// The process-wide analytical-reports module; null while none exists.
extern TAnalyticalReportsModule* AnalyticalReports;

namespace Docprocessing {

// Whether the document-processing commands of a document class are shown to the user.
using TVisibilityHandler = std::function<bool(const QString& ADocumentClass)>;
// The handler in force; empty: every command is shown.
void SetVisibilityHandler(TVisibilityHandler AHandler);
const TVisibilityHandler& VisibilityHandler();
// The product's handler: processing is shown for the document classes the system data module
// knows (SysDM's document classes) and hidden for others; everything is shown without SysDM.
bool ProductVisibility(const QString& ADocumentClass);

} // namespace Docprocessing
