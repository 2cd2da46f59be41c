// The writer of a download's chunks: bytes and CRC-32 of a file of several chunks written one
// chunk behind their answers, and where each kind of failure surfaces.
#include "updater/engines/ChunkWriter.h"

#include "common/XMLPr.h"
#include "platform/Exceptions.h"

#include <QBuffer>
#include <gtest/gtest.h>

#include <zlib.h>

namespace {

QString ChunkAnswer(const QByteArray& ABytes, bool AFinished)
{
    return QStringLiteral("<R part_size=\"%1\" finished=\"%2\" time=\"2024-01-02\"><FILE>%3</FILE></R>")
        .arg(ABytes.size())
        .arg(AFinished ? 1 : 0)
        .arg(QString::fromLatin1(ABytes.toBase64()));
}

quint32 Crc(const QByteArray& ABytes)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef*>(ABytes.constData()), uInt(ABytes.size())));
}

} // namespace

// A download resumed after a kept part: the chunks are appended in order on the writer's thread,
// and the CRC-32 covers the kept part and all of them.
TEST(ChunkWriter, ChunksAreWrittenInOrderAfterTheKeptPart)
{
    QBuffer file;
    file.setData("kept");
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(4));
    const QList<QByteArray> chunks = {"first chunk", "", "second", QByteArray(3000, 'x'), "last"};
    {
        TChunkWriter writer(QStringLiteral("f"), file, Crc("kept"));
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            const bool last = i + 1 == chunks.size();
            const TChunkAnswer answer = writer.Put(LoadXMLRoot(ChunkAnswer(chunks[i], last)));
            EXPECT_EQ(answer.Size(), chunks[i].size());
            EXPECT_EQ(answer.Finished(), last);
        }
        writer.Wait();
        EXPECT_EQ(writer.CRC(), Crc(file.data()));
    }
    EXPECT_EQ(file.data(), "kept" + chunks.join());
}

// A chunk's failure is raised when the answer after it is handed over (or at the final Wait),
// with its own message; the chunks after it are never written.
TEST(ChunkWriter, FailedChunkIsRaisedAtTheNextAnswerAndNothingAfterItIsWritten)
{
    struct TCase {
        const char* Name;
        QString Answer;
        bool ReadOnly;
        const char* Error; // start of the message
    };
    const TCase cases[] = {
        {"garbled", QStringLiteral("<R part_size=\"5\" finished=\"0\"><FILE>a$GVsbG8=</FILE></R>"), false,
         "Сервер передал искаженные данные файла: f"},
        {"part_size differs", QStringLiteral("<R part_size=\"4\" finished=\"0\"><FILE>aGVsbG8=</FILE></R>"), false,
         "Assertion failure"},
        {"device refuses", ChunkAnswer("hello", false), true, "Не удалось обновить файл: f"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QBuffer file;
        ASSERT_TRUE(file.open(c.ReadOnly ? QIODevice::ReadOnly : QIODevice::WriteOnly));
        TChunkWriter writer(QStringLiteral("f"), file, 0);
        if (!c.ReadOnly)
            writer.Put(LoadXMLRoot(ChunkAnswer("before", false)));
        writer.Put(LoadXMLRoot(c.Answer));
        try {
            writer.Put(LoadXMLRoot(ChunkAnswer("after", false)));
            ADD_FAILURE() << "the failed chunk was not raised at the next answer";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().startsWith(QString::fromUtf8(c.Error))) << e.Message().toStdString();
        }
        EXPECT_THROW(writer.Wait(), Exception);
        EXPECT_EQ(file.data(), c.ReadOnly ? QByteArray() : QByteArray("before"));
    }
}
