// A private home for one test: application data, settings and the runtime folder in a temporary
// folder, the boot log path recomputed there, and everything put back afterwards.
#pragma once

#include "common/Utils.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

class TTestHome : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FHome.isValid());
        FOldData = qgetenv("XDG_DATA_HOME");
        FOldConfig = qgetenv("XDG_CONFIG_HOME");
        FHadData = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        FHadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        FOldRuntime = qgetenv("XDG_RUNTIME_DIR");
        FHadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        qputenv("XDG_DATA_HOME", (FHome.path() + QStringLiteral("/data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (FHome.path() + QStringLiteral("/config")).toUtf8());
        // Mutexes and instance channels of this test stay apart from tests running beside it.
        const QString runtime = FHome.path() + QStringLiteral("/runtime");
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        FOldAppID = ApplicationID;
        FOldPrefix = LogPrefix;
        LogPath.clear();
    }

    void TearDown() override
    {
        ApplicationID = FOldAppID;
        LogPrefix = FOldPrefix;
        LogPath.clear();
        FHadData ? (void)qputenv("XDG_DATA_HOME", FOldData) : (void)qunsetenv("XDG_DATA_HOME");
        FHadConfig ? (void)qputenv("XDG_CONFIG_HOME", FOldConfig) : (void)qunsetenv("XDG_CONFIG_HOME");
        FHadRuntime ? (void)qputenv("XDG_RUNTIME_DIR", FOldRuntime) : (void)qunsetenv("XDG_RUNTIME_DIR");
    }

    QString Home() const { return FHome.path(); }

    QTemporaryDir FHome;

private:
    QByteArray FOldData, FOldConfig, FOldRuntime;
    bool FHadData = false, FHadConfig = false, FHadRuntime = false;
    QString FOldAppID, FOldPrefix;
};
