// Every kept input runs through its harness: the inputs that once crashed, hung or exhausted a
// parser (regressions/<harness>/) and the seed corpus (corpus/<harness>/). A fault shows as a
// crash of this program, or under the sanitizer build as its report, naming the input last run.
#include "fuzz/FuzzTarget.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

// Runs every file below AFolder/<harness>/ through that harness; returns how many ran.
int RunKeptInputs(const QString& AFolder)
{
    int count = 0;
    const QDir root(QStringLiteral(KS_FUZZ_DIR "/") + AFolder);
    for (const QString& harness : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const TFuzzTarget target = FindFuzzTarget(harness);
        EXPECT_NE(target, nullptr) << "no harness named " << harness.toStdString() << " for " << AFolder.toStdString();
        if (!target)
            continue;
        QDirIterator it(root.filePath(harness), QDir::Files);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            const QByteArray data = file.readAll();
            std::fprintf(stderr, "input %s\n", qPrintable(path));
            std::fflush(stderr);
            target(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()));
            ++count;
        }
    }
    return count;
}

} // namespace

TEST(FuzzKeptInputs, RegressionInputsPassTheirHarnesses)
{
    EXPECT_GT(RunKeptInputs(QStringLiteral("regressions")), 0);
}

TEST(FuzzKeptInputs, SeedCorpusPassesTheHarnesses)
{
    EXPECT_GT(RunKeptInputs(QStringLiteral("corpus")), 0);
}
