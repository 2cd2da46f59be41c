// Test support of the settings dialog and its model: a resource description with three components
// and a fixture with a private home, the given presenter, and the parameters and state the dialog
// works on.
#pragma once

#include "common/Presenter.h"
#include "common/tests/TestHome.h"
#include "server/session/NServerMain.h"
#include "startup/KsParamStr.h"
#include "updater/Main_Proc.h"
#include "updater/params/Updater_Params.h"

#include <memory>

// The components "Конфигурация подключения" (INI, required when AIniRequired is "1"), the updater
// itself (always required, never listed) and "Клиентское приложение" (CLIENT, AClientRequired).
inline QString Description(const QString& AClientRequired, const QString& AIniRequired)
{
    return QStringLiteral("<RESOURCELIST><RESOURCE>"
                          "<RESOURCE NAME=\"INI\" CAPTION=\"Конфигурация подключения\" REQUIRED=\"%2\"><ITEM><ITEM PATH=\"*.INI\"/></ITEM></RESOURCE>"
                          "<RESOURCE NAME=\"UPDATER\" CAPTION=\"Обновление клиентской части\" REQUIRED=\"1\"><ITEM><ITEM PATH=\"UPDATER\"/></ITEM></RESOURCE>"
                          "<RESOURCE NAME=\"CLIENT\" CAPTION=\"Клиентское приложение\" REQUIRED=\"%1\"><ITEM><ITEM PATH=\"*.BPL\"/></ITEM></RESOURCE>"
                          "</RESOURCE></RESOURCELIST>")
        .arg(AClientRequired, AIniRequired);
}

// Parameters loaded in a private home with the description of a required client, and a
// TPresenter in place of the presenter; the session is closed down after each test.
template <class TPresenter>
class TSettingsFixture : public TTestHome {
protected:
    void SetUp() override
    {
        TTestHome::SetUp();
        auto presenter = std::make_unique<TPresenter>();
        Presenter = presenter.get();
        FOldPresenter = SetPresenter(std::move(presenter));
        SetParamList(QStringList());
        Params = TUpdaterParams::Loaded();
        Params->SetResData(Description(QStringLiteral("1"), QStringLiteral("0")));
        State = std::make_unique<TUpdaterState>(TUpdaterState{*Params});
    }
    void TearDown() override
    {
        NServer().Done();
        State.reset();
        Params.reset();
        SetPresenter(std::move(FOldPresenter));
        TTestHome::TearDown();
    }

    TPresenter* Presenter = nullptr;
    std::unique_ptr<TUpdaterParams> Params;
    std::unique_ptr<TUpdaterState> State;

private:
    std::unique_ptr<IPresenter> FOldPresenter;
};
