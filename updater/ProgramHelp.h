// The updater's answers to "--help", "/?" and "--version": what the program does, its switches,
// exit codes and where its files lie, in Russian like the program's other texts.
#pragma once

#include <QString>
#include <QStringList>

enum class TProgramInfoRequest { None, Help, Version };

// Help when any argument is "--help", "-h" or "/?" (any case), else Version for "--version" or
// "-V", else None. The update switches never take these forms.
TProgramInfoRequest ProgramInfoRequest(const QStringList& AArgs);

// The help text for the program in AProgramFolder (with a trailing "/"): usage, switches, exit
// codes, files and environment, with the paths this user's run would use.
QString UpdaterHelpText(const QString& AProgramFolder);
// "updater <major.minor.release.build>" of the program's version block (AVersion), then the product line.
QString UpdaterVersionText(const QString& AVersion);
