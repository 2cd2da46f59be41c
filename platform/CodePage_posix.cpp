// Code page conversions through iconv and the decoding of local text files.
#include "platform/CodePage.h"

#include "platform/Exceptions.h"

#include <QList>
#include <QStringDecoder>

#include <cerrno>
#include <iconv.h>

namespace Platform {

namespace {

// One iconv descriptor for one conversion; descriptors are not shared between threads.
class TIconv {
public:
    TIconv(const QByteArray& ATo, const QByteArray& AFrom)
        : FHandle(::iconv_open(ATo.constData(), AFrom.constData()))
    {
        // iconv_open signals failure with -1 cast to the handle type, so a null test would miss
        // it.
        if (FHandle == reinterpret_cast<iconv_t>(-1)) {
            // errno is copied first because building the message may change it.
            int error = errno;
            throw EOSError(error, QStringLiteral("Unknown code page conversion %1 -> %2: %3")
                                      .arg(QString::fromLatin1(AFrom), QString::fromLatin1(ATo), SysErrorMessage(error)));
        }
    }
    ~TIconv() { ::iconv_close(FHandle); }
    TIconv(const TIconv&) = delete;
    TIconv& operator=(const TIconv&) = delete;

    // Converts AIn; on a unit that cannot be converted, skips AInSkip bytes of input and
    // appends AReplacement instead.
    QByteArray Convert(const QByteArray& AIn, int AInSkip, const QByteArray& AReplacement)
    {
        QByteArray out;
        out.reserve(AIn.size() * 2 + 16);
        // iconv takes a non-const pointer but only moves it along; the input bytes are not
        // written.
        char* in = const_cast<char*>(AIn.constData());
        size_t inLeft = static_cast<size_t>(AIn.size());
        char buffer[4096];
        while (inLeft > 0) {
            char* outPtr = buffer;
            size_t outLeft = sizeof buffer;
            size_t rc = ::iconv(FHandle, &in, &inLeft, &outPtr, &outLeft);
            // Output made before a stop is kept even when the call failed, so a replacement lands
            // after the text that precedes it.
            out.append(buffer, static_cast<qsizetype>(outPtr - buffer));
            if (rc != static_cast<size_t>(-1))
                continue;
            // The buffer is full; in and inLeft already stand at the first unconverted byte, and
            // the next pass resumes there.
            if (errno == E2BIG)
                continue;
            // EILSEQ or EINVAL (an incomplete sequence at the end): replace and go on.
            size_t skip = std::min(inLeft, static_cast<size_t>(AInSkip));
            in += skip;
            // skip is capped at inLeft, as the unsigned count would otherwise wrap and the loop
            // would run past the input.
            inLeft -= skip;
            out.append(AReplacement);
        }
        // A call without input writes whatever closing sequence a stateful code page needs to
        // return to its initial state.
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        ::iconv(FHandle, nullptr, nullptr, &outPtr, &outLeft);
        out.append(buffer, static_cast<qsizetype>(outPtr - buffer));
        return out;
    }

private:
    iconv_t FHandle;
};

} // namespace

QByteArray ClientCodePage()
{
    // An unset variable and one holding only blanks both give the default.
    QByteArray name = qgetenv("KS_CODEPAGE").trimmed();
    return name.isEmpty() ? QByteArrayLiteral("WINDOWS-1251") : name.toUpper();
}

QByteArray ToCodePage(const QString& AText, const QByteArray& ACodePage)
{
    if (AText.isEmpty())
        return QByteArray();
    // UTF-32 input makes one unconvertible character exactly four bytes to skip.
    const QList<uint> ucs4 = AText.toUcs4();
    // The units are copied in host byte order, which the name UTF-32LE takes to be little-endian.
    QByteArray in(reinterpret_cast<const char*>(ucs4.constData()), ucs4.size() * 4);
    TIconv conv(ACodePage, QByteArrayLiteral("UTF-32LE"));
    return conv.Convert(in, 4, QByteArrayLiteral("?"));
}

QString FromCodePage(const QByteArray& ABytes, const QByteArray& ACodePage)
{
    if (ABytes.isEmpty())
        return QString();
    // Naming the byte order keeps iconv from putting a byte-order mark in front of the text.
    TIconv conv(QByteArrayLiteral("UTF-16LE"), ACodePage);
    static const char replacement[] = {'\xFD', '\xFF'}; // U+FFFD
    // One byte is skipped per failure, so decoding picks up again at the very next byte.
    QByteArray out = conv.Convert(ABytes, 1, QByteArray(replacement, 2));
    return QString(reinterpret_cast<const QChar*>(out.constData()), out.size() / 2);
}

QString DecodeLocalText(const QByteArray& ABytes)
{
    if (ABytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(ABytes.mid(3));
    if (ABytes.startsWith("\xFF\xFE")) {
        QStringDecoder decoder(QStringDecoder::Utf16LE);
        return decoder.decode(ABytes.mid(2));
    }
    if (ABytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(QStringDecoder::Utf16BE);
        return decoder.decode(ABytes.mid(2));
    }
    // Stateless makes a sequence cut off at the end an error; otherwise it would be held back for
    // more input and the text could pass as UTF-8.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Assigning to QString runs the decoder, so hasError is meaningful only afterwards. Bytes CF
    // F0 fail, since F0 cannot follow the lead byte CF, and go to the code page.
    QString text = utf8.decode(ABytes);
    if (!utf8.hasError())
        return text;
    return FromCodePage(ABytes);
}

} // namespace Platform
