// The command-line switch list: "/NAME" or "/NAME:value" items; names compare without case.
#pragma once

#include <QString>
#include <QStringList>

// The items, argument 1 onwards. Empty until the program sets it. Main thread.
QStringList& ParamList();
// Sets the list from main()'s arguments (argv[0] is skipped; arguments are taken as UTF-8).
void SetParamList(int argc, char** argv);
void SetParamList(const QStringList& AItems);

// True when an item's name (the text before its first ":") or a whole item equals ASwitch.
bool ParamExists(const QString& ASwitch);
// The text after the first ":" of the first item whose name equals ASwitch (empty for a bare
// switch), or ADefault when the switch is absent.
QString GetParamValue(const QString& ASwitch, const QString& ADefault = QString());
// Deletes the first item that equals ASwitch as a whole.
void RemoveParam(const QString& ASwitch);
// The items joined with single blanks; an item that is empty or holds a blank, a control
// character or '"' is quoted with inner quotes doubled (SplitDelimitedText with ' ' restores
// the items).
QString ParamsText();
