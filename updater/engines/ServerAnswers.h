// The application server's answers to the update engine, read: the entries of a compare answer,
// and a "get_file" answer with its chunk.
#pragma once

#include "common/XMLUtils.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The largest chunk a "get_file" request asks for.
constexpr qint64 MaxChunkSize = 100000;

// The text of the attribute AName of an answer's element ANode; empty when it has none.
QString AnswerAttr(const TXMLNode& ANode, const QString& AName);
// Every element named FILE below ARoot, in document order (the entries of a compare answer).
QList<TXMLNode> FileElements(const TXMLNode& ARoot);
// The CRC-32 a compare answer's CRC attribute gives: its low 32 bits; 0 when missing or not a
// number.
quint32 ServerCRC(const TXMLNode& AEntry);
// The file size a compare answer's optional SIZE attribute gives; -1 when missing or not a
// size. Only the progress shown during a download uses it.
qint64 ServerSize(const TXMLNode& AEntry);
// A Boolean text as the server writes it: "0"/"1", "true"/"false" in any case, or a number
// (true when not 0). Raises EConvertError for anything else.
bool StrToBoolText(const QString& AText);

// One "get_file" answer, read in two steps so that a download can send its next request before
// the chunk is decoded: the construction reads what the next request depends on (the end mark,
// part_size, the time) on the requesting thread, and Decode turns the chunk into bytes later, on
// whichever single thread writes it. Copies share the answer's document, which Decode alone
// reads after the construction.
class TChunkAnswer {
public:
    // ARoot: the answer's root; AName: the file asked for (named in the errors). Raises ENError
    // (-1, logged) "Сервер не передал данные файла: <name>" when the answer has no FILE element.
    TChunkAnswer(const TXMLNode& ARoot, const QString& AName);

    const QString& Name() const { return FName; }
    // The first FILE element holds more than blanks: a chunk to decode. Without one the round
    // brings no bytes and part_size is not read.
    bool HasData() const { return FHasData; }
    // part_size (when there is data) and finished convert; otherwise CheckFields raises.
    bool FieldsValid() const { return FSizeValid && FFinishedValid; }
    // Raises EConvertError for the first of part_size (when there is data) and finished that does
    // not convert.
    void CheckFields() const;
    // The end mark; false when it does not convert.
    bool Finished() const { return FFinished; }
    // The chunk's length as part_size gives it; 0 without data or when it does not convert.
    qint64 Size() const { return FSize; }
    // The file's last-write time text ("time").
    const QString& Time() const { return FTime; }
    // Decodes the chunk's base64 text into ABytes (which keeps its capacity from call to call) and
    // holds it to part_size: false when the text is no base64. Raises EConvertError for a
    // part_size that does not convert, and Exception "Assertion failure: ..." when the bytes
    // differ from part_size in length or exceed AMaxSize.
    bool Decode(QByteArray& ABytes, qint64 AMaxSize) const;

private:
    QString FName;
    TXMLNode FData; // the first FILE element
    QString FPartSize, FFinishedText, FTime;
    qint64 FSize = 0;
    bool FHasData = false;
    bool FFinished = false;
    bool FSizeValid = true;
    bool FFinishedValid = true;
};
