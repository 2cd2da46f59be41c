// A private home for one test: application data, settings and the runtime folder in a temporary
// folder, the boot log path recomputed there, and everything put back afterwards.
#pragma once

#include "common/Utils.h"
#include "platform/tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

class TTestHome : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FHome.isValid());
        FData.emplace("XDG_DATA_HOME", (FHome.path() + QStringLiteral("/data")).toUtf8());
        FConfig.emplace("XDG_CONFIG_HOME", (FHome.path() + QStringLiteral("/config")).toUtf8());
        // Mutexes and instance channels of this test stay apart from tests running beside it.
        const QString runtime = FHome.path() + QStringLiteral("/runtime");
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        FRuntime.emplace("XDG_RUNTIME_DIR", runtime.toUtf8());
        FOldAppID = ApplicationID;
        FOldPrefix = LogPrefix;
        LogPath.clear();
    }

    void TearDown() override
    {
        ApplicationID = FOldAppID;
        LogPrefix = FOldPrefix;
        LogPath.clear();
        FRuntime.reset();
        FConfig.reset();
        FData.reset();
    }

    QString Home() const { return FHome.path(); }

    QTemporaryDir FHome;

private:
    std::optional<TScopedEnv> FData, FConfig, FRuntime;
    QString FOldAppID, FOldPrefix;
};
