// The client's 8-bit code page (windows-1251 unless $KS_CODEPAGE names another) and text decoding.
#pragma once

#include <QByteArray>
#include <QString>

namespace Platform {

// The code page name (iconv form, e.g. "WINDOWS-1251").
QByteArray ClientCodePage();
// Text -> bytes in the code page; characters it lacks become "?".
QByteArray ToCodePage(const QString& AText, const QByteArray& ACodePage = ClientCodePage());
QString FromCodePage(const QByteArray& ABytes, const QByteArray& ACodePage = ClientCodePage());
// Local text: a byte-order mark selects UTF-8 or UTF-16; else valid UTF-8 is UTF-8; else the
// client code page.
QString DecodeLocalText(const QByteArray& ABytes);

} // namespace Platform
