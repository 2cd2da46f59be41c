// The process-wide registry of COM classes read from the type libraries of plug-in files, and
// creation of objects straight from those files through their class-factory export. Classes not
// registered here are created the ordinary way, through the registry store. Main thread only.
#pragma once

#include "platform/com/Com.h"
#include "platform/com/TypeLib.h"

#include <QString>

// Registers the classes of every entry of folder ADir matching AMask ("*.ocx", "libs\*.ocx").
// Matches in a relative folder (an empty ADir: the current one) are registered under their full
// paths. The first file that fails stops the enumeration and its exception propagates; earlier
// ones stay registered.
void ProcessFiles(const QString& ADir, const QString& AMask);
// Registers all coclasses of the file's type library as "LIBRARY.COCLASS" (upper case) -> CLSID
// and CLSID -> AFileName; a later registration of the same name or CLSID replaces the earlier one.
void RegisterTypeLibClasses(const QString& AFileName);
// The type library of a file, read without loading it. Raises EOleSysError with the failure code and
// that code's text.
Platform::TTypeLibrary LoadTypeLibrary(const QString& AFileName);
// The CLSID registered for "Library.Class" (case-insensitive). Raises EOleSysError
// "Класс <AName> не зарегистрирован." when there is none.
CLSID ResolveComObj(const QString& AName);
// ResolveComObj, then CreateComObjByClassID.
ComPtr<IUnknown> CreateComObj(const QString& AName);
// A new object of the class: from its file when registered here, else through the registry
// store. Raises EOleSysError "Класс {CLSID} не зарегистрирован." when neither knows the class.
ComPtr<IUnknown> CreateComObjByClassID(const CLSID& AClassID);
// The file registered here for a class.
bool FindComObjLibrary(const CLSID& AClassID, QString& AFileName);
// A new object of the class from the named library file (loaded by path if it is not loaded
// yet, never unloaded here). Raises EOSError when the file cannot be loaded or has no
// DllGetClassObject, EOleSysError when it has no factory for the class or the factory fails;
// the message then ends with the library and the class the object was created from.
ComPtr<IUnknown> CreateComObjFromLibrary(const CLSID& AClassID, const QString& AFileName);
