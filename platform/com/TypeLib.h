// Type libraries: the description of the classes and interfaces a plug-in library serves, kept
// as XML in the library's ".ks_typelib" section (see ks_type_library in CMake) or in a
// standalone ".tlb" file with the same XML:
//   <typelib name="ServLib" libid="{...}" helpstring="...">
//     <coclass name="Orb" clsid="{...}" progid="ServLib.Orb"/>
//     <interface name="IOrb" iid="{...}"/>
//   </typelib>
// Read from the file alone: the library is neither loaded nor run.
#pragma once

#include "platform/com/Com.h"

#include <QByteArray>
#include <QList>

namespace Platform {

inline constexpr char TypeLibSectionName[] = ".ks_typelib";

enum class TTypeKind { CoClass, Interface };

struct TTypeDescription {
    TTypeKind Kind = TTypeKind::CoClass;
    QString Name;
    GUID Guid; // CLSID of a coclass, IID of an interface
    QString ProgID; // a coclass's program ID: "progid", else "<library>.<coclass>"
};

struct TTypeLibrary {
    QString Name;
    GUID LibID;         // "libid"; null when not given
    QString HelpString; // "helpstring"
    QList<TTypeDescription> Types; // in the order they are described
};

// Reads the type library of a library or .tlb file. S_OK; STG_E_FILENOTFOUND when the file is
// missing; TYPE_E_CANTLOADLIBRARY when it cannot be read or holds no description;
// TYPE_E_INVDATAREAD when the description is malformed. Never throws.
HRESULT LoadTypeLib(const QString& AFileName, TTypeLibrary& AResult);
// The description from its XML text (the same results for a malformed one).
HRESULT ParseTypeLib(const QByteArray& AXml, TTypeLibrary& AResult);
// The contents of a named section of an ELF file, read without loading it; false when the file
// is not ELF of this machine's byte order, is damaged, or has no such section.
bool ReadElfSection(const uchar* AData, qint64 ASize, const char* ASectionName, QByteArray& AResult);

} // namespace Platform
