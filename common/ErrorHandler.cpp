// The application's error handler: the log and the message window.
#include "common/ErrorHandler.h"

#include "common/BootLog.h"
#include "common/Msg_Dlg.h"
#include "platform/EventGuard.h"
#include "platform/Exceptions.h"

#include <QString>

void ShowApplicationException(std::exception_ptr AError) noexcept
{
    try {
        try {
            std::rethrow_exception(AError);
        } catch (const EAbort&) {
            // ended by the user or a handler: nothing to tell
        } catch (const std::exception& e) {
            LogError(e);
            TMsgDlg::ShowException(nullptr, e);
        } catch (...) {
            LogRecord(QStringLiteral("Exception of an unknown type"));
            TMsgDlg::ShowException(nullptr, Exception(QStringLiteral("Exception of an unknown type")));
        }
    } catch (...) {
        // The message itself failed; the log line, if any, stays.
    }
}

void InstallApplicationErrorHandler()
{
    Platform::SetApplicationErrorHandler(&ShowApplicationException);
}
