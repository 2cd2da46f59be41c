// One merged, read-only view of the client INI file: sections COMMON, SERVER and the one that
// ServerMode names (HTTP or CORBA), or all lines of a file without sections.
#pragma once

#include <QString>
#include <QStringList>

class TMemIniFile;

// The value of AName (case-insensitive) in the merged view; empty when absent. The first call
// builds the view from the file IniFileName names at that moment; it is never refreshed. When
// several merged lines carry the name, the one whose whole "name=value" text sorts first
// (case-insensitive, Russian collation, as the Windows client sorts them) wins.
// The first call raises EFOpenError when the file is missing; the view then stays empty and later
// calls return empty without raising. Main thread (the first call happens during start-up).
QString GetClientIniParam(const QString& AName);

// The value of AName in section ASection of AIniFile, or in the merged view (GetClientIniParam)
// when no file is given: how a connection reads its settings from a file of its own or from the
// client INI. Empty when absent.
QString ClientIniValue(const TMemIniFile* AIniFile, const QString& ASection, const QString& AName);

// The merged view's lines in their sorted order (builds it like GetClientIniParam).
QStringList ClientIniLines();

// Forgets the view, so that the next lookup builds it again from IniFileName (tests).
void ResetClientIniParams();
