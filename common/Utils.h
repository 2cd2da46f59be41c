// The process's identity (names, registry paths, INI file), the boot log, the message box with
// the application title and the login password digest.
#pragma once

#include "common/BootLog.h"
#include "common/Identity.h"

#include <QString>

// Shows a message box with the application title as caption through the current presenter;
// AFlags are MB_* bits; returns the ID* of the button pressed. Main thread.
int ShowMessage(const QString& AText, unsigned AFlags = 0);

// "ver3:" + the MD5 digest, 32 upper-case hex digits, of the password's bytes in the client
// code page (the digest a Windows client sends for the same password).
QString HashPassword(const QString& APassword);
