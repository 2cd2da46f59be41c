// The process's clipboard for copied message and error texts.
//
// The Windows client also stores the Russian locale clipboard format while the clipboard is open,
// so that the system converts Unicode text to the Cyrillic code page for programs that read the
// 8-bit text form. That format has no meaning here: Qt places Unicode text, and converting it to
// an 8-bit code page is not the system's business on this platform. What remains is one place
// through which every clipboard use of the process goes.
#pragma once

#include <QString>

class TNClipboard {
public:
    // Places the text on the system clipboard as Unicode text (main thread, needs a Qt GUI
    // application object; without one the text is dropped).
    void SetAsText(const QString& AText);
    // The clipboard's text, or empty.
    QString AsText() const;
};

// The process-wide clipboard object.
TNClipboard& Clipboard();
