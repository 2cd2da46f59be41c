// The application's error handler: what an exception that reaches the event loop becomes.
#pragma once

#include <exception>

// Logs the exception (LogError) and shows it to the user through the presenter
// (TMsgDlg::ShowException); the silent abort (EAbort) passes without either. Never raises. Main
// thread.
void ShowApplicationException(std::exception_ptr AError) noexcept;
// Makes ShowApplicationException the handler behind the event-loop guard
// (Platform::SetApplicationErrorHandler). The start-up environment calls it; main thread.
void InstallApplicationErrorHandler();
