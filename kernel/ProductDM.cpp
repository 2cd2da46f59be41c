// The product's data modules, report profile, resource and analytical-reports modules.
#include "kernel/ProductDM.h"

#include "common/BootLog.h"

// Holds process-wide state shared by the product modules: the current analytical-reports module,
// the profile's loaded flag and the visibility handler. The reports module publishes itself here
// on construction and withdraws on destruction. Constructors and the profile's first Init write to
// the log, which thus shows their order.
TAnalyticalReportsModule* AnalyticalReports = nullptr;

namespace {
bool ReportProfileLoaded = false;
Docprocessing::TVisibilityHandler TheVisibilityHandler;
} // namespace

TCachedDataModule::TCachedDataModule(const QString& AName) : TDataModule(AName)
{
    LogRecord(QStringLiteral("Data module created: ") + AName);
}

void TReportProfile::Init()
{
    if (ReportProfileLoaded)
        return;
    ReportProfileLoaded = true;
    LogRecord(QStringLiteral("Report profile initialized"));
}

bool TReportProfile::Initialized() { return ReportProfileLoaded; }

TResourceModule::TResourceModule() { LogRecord(QStringLiteral("Resource module created")); }
TResourceModule::~TResourceModule() = default;

TAnalyticalReportsModule::TAnalyticalReportsModule()
{
    AnalyticalReports = this;
    LogRecord(QStringLiteral("Analytical reports module created"));
}

TAnalyticalReportsModule::~TAnalyticalReportsModule()
{
    // If a newer module has taken the pointer, destroying an older one must not clear it.
    if (AnalyticalReports == this)
        AnalyticalReports = nullptr;
}

namespace Docprocessing {

void SetVisibilityHandler(TVisibilityHandler AHandler) { TheVisibilityHandler = std::move(AHandler); }
const TVisibilityHandler& VisibilityHandler() { return TheVisibilityHandler; }

bool ProductVisibility(const QString& ADocumentClass)
{
    // Until the class table is open nothing can be looked up, so every class counts as visible.
    if (!SysDM || !SysDM->DocumentClasses.Active())
        return true;
    return SysDM->DocumentClasses.Locate(QStringLiteral("NAME"), ADocumentClass) >= 0;
}

} // namespace Docprocessing
