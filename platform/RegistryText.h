// The registry store's text: the export format ("Windows Registry Editor Version 5.00") parsed
// into keys and values and written back, without files or locks (Registry_posix.cpp holds those).
#pragma once

#include "platform/Registry.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

namespace Platform::RegistryText {

struct TStoredValue {
    QString Name;          // case as created; empty = the default value ("@")
    TRegValue Value;
    int RawKind = -1;      // hex(n) kind of a value type we do not model, kept as is
};

struct TStoredKey {
    QString Path;          // case as created, "\" separated, "" = the scope's root
    QList<TStoredValue> Values;

    TStoredValue* FindValue(const QString& AName);
};

// All keys of a store by folded path; parents sort before their children. The root key ("")
// is always there.
using TStore = QMap<QString, TStoredKey>;

QString Fold(const QString& APath);
// "\Software\\X\" -> "Software\X".
QString NormalizeKey(const QString& AKey);
QString ParentOf(const QString& APath);
QString LastPart(const QString& APath);
// The key with its parents, created where missing; existing keys keep their case.
TStoredKey& EnsureKey(TStore& AStore, const QString& APath);
// Keys strictly below AFolded, in order.
QList<QString> Descendants(const TStore& AStore, const QString& AFolded);

// Raises EConvertError when a key or value name cannot be written so that it reads back (a line
// break or NUL in it).
void CheckKeyName(const QString& APath);
void CheckValueName(const QString& AName);

// The store as text: a header, then each key that has values or is not the root, as "[root\path]"
// and its value lines; UTF-8, LF line ends.
QByteArray Serialize(TRegScope AScope, const TStore& AStore);

// Parses a store leniently: blank lines, ";" comments, CRLF, "\" line continuations, a missing
// header, the older "REGEDIT4" form, the import forms "[-key]" and "name"=- are accepted. Text is
// UTF-16 or UTF-8 by its byte-order mark, else UTF-8 when valid, else the client code page, decided
// on the text before the cut-off last line (so a cut inside a character costs only that line). A line
// that makes no sense is skipped; a key line that cannot be read is skipped with the values under
// it (they never land in the key above); a last line without its line end was cut off and is
// skipped (a value written whole always ends with one).
TStore Parse(const QByteArray& ABytes);

} // namespace Platform::RegistryText
