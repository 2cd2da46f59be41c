// Small helpers of the updater tests: write, read and date files inside a temporary folder.
#pragma once

#include "platform/DateTime.h"
#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <ostream>
#include <functional>
#include <gtest/gtest.h>
#include "platform/tests/TestSupport.h"

namespace TestFiles {

// Writes AContent to AFolder/ARelPath ("/" or "\" separators), creating folders.
inline QString Write(const QString& AFolder, const QString& ARelPath, const QByteArray& AContent)
{
    const QString path = AFolder + u'/' + QString(ARelPath).replace(u'\\', u'/');
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(AContent);
    return path;
}

// Content of a file, or "<missing>" / "<folder>" when there is no file.
inline QByteArray Read(const QString& APath)
{
    const QString path = QString(APath).replace(u'\\', u'/');
    if (QFileInfo(path).isDir())
        return "<folder>";
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll();
}

// ASize bytes that differ with ASeed and repeat no short period, for files of several chunks.
inline QByteArray Pattern(int ASize, int ASeed)
{
    QByteArray data(ASize, '\0');
    for (int i = 0; i < ASize; ++i)
        data[i] = char((i * 131 + ASeed * 7 + (i >> 8)) & 0xFF);
    return data;
}

inline TDateTime Time(int ADay, int AHour, int AMSec = 0)
{
    TDateTime t = 0;
    EXPECT_TRUE(Platform::TryEncodeDateTime(2023, 5, ADay, AHour, 0, 0, AMSec, t));
    return t;
}

inline void SetTime(const QString& APath, TDateTime ATime)
{
    EXPECT_TRUE(Platform::SetLastWriteTime(APath, ATime)) << APath.toStdString();
}

// Every file below AFolder as "relative/path=content", in code-point order of the paths; the
// picture a test compares.
inline QStringList Snapshot(const QString& AFolder)
{
    QList<QPair<QString, QString>> files;
    const QDir root(AFolder);
    std::function<void(const QString&)> walk = [&](const QString& dir) {
        for (const QFileInfo& fi : QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            if (fi.isDir())
                walk(fi.filePath());
            else
                files.append({root.relativeFilePath(fi.filePath()), QString::fromUtf8(Read(fi.filePath()))});
        }
    };
    walk(AFolder);
    std::sort(files.begin(), files.end());
    QStringList result;
    for (const auto& [path, content] : files)
        result << path + u'=' + content;
    return result;
}

} // namespace TestFiles
