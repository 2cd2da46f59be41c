// A private home for one test: application data and settings in a temporary folder, the boot
// log path recomputed there, and everything put back afterwards.
#pragma once

#include "common/Utils.h"

#include <QByteArray>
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
        qputenv("XDG_DATA_HOME", (FHome.path() + QStringLiteral("/data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (FHome.path() + QStringLiteral("/config")).toUtf8());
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
    }

    QString Home() const { return FHome.path(); }

    QTemporaryDir FHome;

private:
    QByteArray FOldData, FOldConfig;
    bool FHadData = false, FHadConfig = false;
    QString FOldAppID, FOldPrefix;
};
