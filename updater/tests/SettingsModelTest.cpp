// The settings dialog's model without windows: what it starts from, its enabling rules under the
// user's choices, and OK (the choices saved before a run that fails, the connection for the server
// kind refused with the headline of the server configured).
#include "updater/SettingsModel.h"

#include "common/IniFiles.h"
#include "server/tests/NServerTestKit.h"
#include "updater/tests/SettingsTestKit.h"

#include <gtest/gtest.h>

namespace {

// The lines as "caption [x]" / "caption [ ]", " required" added for a required line.
QStringList Lines(const TSettingsModel& AModel)
{
    QStringList lines;
    for (const TSettingsLine& line : AModel.Lines())
        lines << line.Caption + (line.Checked ? QStringLiteral(" [x]") : QStringLiteral(" [ ]"))
                + (line.Required ? QStringLiteral(" required") : QString());
    return lines;
}

using SettingsModel = TSettingsFixture<TScriptedPresenter>;

} // namespace

TEST_F(SettingsModel, StartsFromTheEffectiveKindAndTheDescription)
{
    struct TCase {
        int Kind;
        QString Client, Ini;
        TUpdateKind Shown;
        QStringList Lines;
        bool OkEnabled;
    };
    const QString ini = QStringLiteral("Конфигурация подключения"), client = QStringLiteral("Клиентское приложение");
    const TCase cases[] = {
        {3, QStringLiteral("1"), QStringLiteral("0"), ukNone, {ini + " [ ]", client + " [x] required"}, false},
        {0, QStringLiteral("1"), QStringLiteral("0"), ukNone, {ini + " [ ]", client + " [x] required"}, false},
        {2, QStringLiteral("1"), QStringLiteral("1"), ukServer, {ini + " [x] required", client + " [x] required"}, true},
        // Only the updater itself required: nothing checked, so no OK yet.
        {2, QStringLiteral("0"), QStringLiteral("0"), ukServer, {ini + " [ ]", client + " [ ]"}, false},
        // The shared folder and the folder list need their texts.
        {1, QStringLiteral("1"), QStringLiteral("0"), ukShare, {ini + " [ ]", client + " [x] required"}, false},
        {4, QStringLiteral("1"), QStringLiteral("0"), ukExPathes, {ini + " [ ]", client + " [x] required"}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Kind);
        Params->Set_UpdateKind(c.Kind);
        Params->SetResData(Description(c.Client, c.Ini));
        const TSettingsModel model(*State);
        EXPECT_EQ(model.Kind(), c.Shown);
        EXPECT_EQ(Lines(model), c.Lines);
        EXPECT_EQ(model.CountChecked(), c.Lines.filter(QStringLiteral("[x]")).size());
        EXPECT_EQ(model.OkEnabled(), c.OkEnabled);
        EXPECT_EQ(model.PathEnabled(), c.Kind == 1);
        EXPECT_EQ(model.ExPathesEnabled(), c.Kind == 4);
    }

    Params->SetResData(QStringLiteral("<RESOURCELIST><RESOURCE"));
    EXPECT_ANY_THROW(TSettingsModel{*State});
}

TEST_F(SettingsModel, EnablingRulesFollowTheChoices)
{
    Params->Set_UpdateKind(3);
    Params->SetResData(Description(QStringLiteral("0"), QStringLiteral("1")));
    TSettingsModel model(*State);
    ASSERT_EQ(model.CountChecked(), 1);

    model.SetKind(ukServer);
    EXPECT_TRUE(model.OkEnabled());
    // A required line stays checked.
    model.SetChecked(0, false);
    EXPECT_TRUE(model.Lines()[0].Checked);
    EXPECT_EQ(model.CountChecked(), 1);
    // A line reported twice in the same state counts once.
    model.SetChecked(1, true);
    model.SetChecked(1, true);
    EXPECT_EQ(model.CountChecked(), 2);
    model.SetChecked(1, false);
    model.SetChecked(1, false);
    EXPECT_EQ(model.CountChecked(), 1);

    model.SetKind(ukShare);
    EXPECT_FALSE(model.OkEnabled());
    model.SetPath(QStringLiteral("/srv/share"));
    EXPECT_TRUE(model.OkEnabled());
    model.SetKind(ukExPathes);
    EXPECT_FALSE(model.OkEnabled());
    model.SetExPathes(QStringLiteral("/a; /b"));
    EXPECT_TRUE(model.OkEnabled());
}

// OK saves the choices first; a run that fails keeps them, and the model tells its view when the
// run starts (OK disabled) and ends.
TEST_F(SettingsModel, ChoicesAreSavedBeforeARunThatFails)
{
    Params->Set_UpdateKind(2);
    TSettingsModel model(*State);
    QList<bool> running;
    model.OnChanged = [&] { running << model.Running() << model.OkEnabled(); };

    model.SetKind(ukShare);
    EXPECT_FALSE(model.Execute()); // no path: OK is not enabled, nothing is saved
    EXPECT_TRUE(running.isEmpty());
    EXPECT_EQ(Params->Get_UpdateKind(), 2);

    const QString missing = Home() + QStringLiteral("/no such share");
    model.SetPath(missing);
    EXPECT_FALSE(model.Execute());
    EXPECT_EQ(running, (QList<bool>{true, false, false, true}));
    EXPECT_FALSE(model.RunSucceeded());
    ASSERT_EQ(Presenter->Messages.size(), 1);
    EXPECT_TRUE(Presenter->Messages[0].startsWith(QStringLiteral("Ошибка в процессе обновления."))) << Presenter->Messages[0].toStdString();
    TUpdaterParams stored;
    stored.Load();
    EXPECT_EQ(stored.Get_UpdateKind(), 1);
    EXPECT_EQ(stored.Path(), missing);
}

TEST_F(SettingsModel, ServerKindThatCannotConnectShowsTheHeadlineOfItsServer)
{
    TMemIniFile ini;
    ini.SetText(QStringLiteral("[SERVER]\nServerMode=HTTP\n[HTTP]\nHttpLib=INDY\nURL=http://127.0.0.1:%1/\n").arg(ClosedPort()));
    NServer().Init(&ini);
    const std::pair<QString, QString> cases[] = {
        {QString(), QStringLiteral("Не удалось подключиться к серверу приложения. \r\r")},
        {QStringLiteral("[HTTP]\nURL=http://127.0.0.1:1/\n"), QStringLiteral("Не удалось подключиться к серверу обновлений.\r\r")},
    };
    for (const auto& [connectionIni, headline] : cases) {
        SCOPED_TRACE(headline.toStdString());
        Presenter->Messages.clear();
        Params->SetConnectionIni(connectionIni);
        Params->Set_UpdateKind(3);
        TSettingsModel model(*State);
        model.SetKind(ukServer);
        EXPECT_FALSE(model.Execute());
        EXPECT_FALSE(model.Running());
        EXPECT_TRUE(model.OkEnabled());
        ASSERT_EQ(Presenter->Messages.size(), 1); // no run after it
        EXPECT_TRUE(Presenter->Messages[0].startsWith(headline)) << Presenter->Messages[0].toStdString();
        EXPECT_GT(Presenter->Messages[0].size(), headline.size());
        EXPECT_EQ(Params->Get_UpdateKind(), 2);
    }
}
