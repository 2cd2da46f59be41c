// The settings dialog with real widgets (offscreen): what it shows for a kind and a description,
// its enabling rules under clicks and typing, OK and Cancel, and a screenshot.
#include "updater/forms/Main_Form.h"

#include "updater/tests/SettingsTestKit.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using MainForm = TSettingsFixture<TConsolePresenter>;

// Turns each row into one string, so a whole list can be compared at once: caption, then " [x]"
// for fully checked or " [ ]" for anything else, then " locked" when the item lacks ItemIsEnabled.
// A checked row the user cannot change reads "Клиентское приложение [x] locked".
QStringList Lines(const TMainForm& AForm)
{
    QStringList lines;
    for (int i = 0; i < AForm.lstList->count(); ++i) {
        const QListWidgetItem* item = AForm.lstList->item(i);
        lines << item->text() + (item->checkState() == Qt::Checked ? QStringLiteral(" [x]") : QStringLiteral(" [ ]"))
                + ((item->flags() & Qt::ItemIsEnabled) ? QString() : QStringLiteral(" locked"));
    }
    return lines;
}

} // namespace

// What the form shows for the effective kind and the description, and whether OK starts enabled.
TEST_F(MainForm, ShowsTheKindAndTheComponents)
{
    struct TCase {
        int Kind;
        QString Client, Ini;
        const char* Checked; // object name of the checked radio button, or ""
        QStringList Lines;
        bool OkEnabled;
    };
    // Client "1" checks and locks the second row and Ini "1" the first, while "0" leaves a row
    // free. OK needs both a complete source and a checked component: the two rows of kind 2 differ
    // only in Client, and OK goes from enabled to disabled. Kinds 1 and 4 have components but are
    // given no path here, and kinds 3 and 0 select no button.
    const TCase cases[] = {
        {3, QStringLiteral("1"), QStringLiteral("0"), "", {QStringLiteral("Конфигурация подключения [ ]"), QStringLiteral("Клиентское приложение [x] locked")}, false},
        {2, QStringLiteral("1"), QStringLiteral("0"), "cmbCORBA", {QStringLiteral("Конфигурация подключения [ ]"), QStringLiteral("Клиентское приложение [x] locked")}, true},
        {2, QStringLiteral("0"), QStringLiteral("0"), "cmbCORBA", {QStringLiteral("Конфигурация подключения [ ]"), QStringLiteral("Клиентское приложение [ ]")}, false},
        {1, QStringLiteral("1"), QStringLiteral("1"), "cmbShare", {QStringLiteral("Конфигурация подключения [x] locked"), QStringLiteral("Клиентское приложение [x] locked")}, false},
        {4, QStringLiteral("1"), QStringLiteral("0"), "cmbExPathes", {QStringLiteral("Конфигурация подключения [ ]"), QStringLiteral("Клиентское приложение [x] locked")}, false},
        {0, QStringLiteral("1"), QStringLiteral("0"), "", {QStringLiteral("Конфигурация подключения [ ]"), QStringLiteral("Клиентское приложение [x] locked")}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Kind);
        // Params outlives each form in the loop, so kind and description are both set again before
        // the next form is built; the checks then look at its state straight after construction.
        Params->Set_UpdateKind(c.Kind);
        Params->SetResData(Description(c.Client, c.Ini));
        TMainForm form(*State);
        // All three buttons are compared, so an empty Checked demands that none of them is on.
        for (QRadioButton* button : {form.cmbShare, form.cmbCORBA, form.cmbExPathes})
            EXPECT_EQ(button->isChecked(), button->objectName() == QLatin1String(c.Checked)) << button->objectName().toStdString();
        EXPECT_EQ(Lines(form), c.Lines);
        EXPECT_EQ(form.btnOK->isEnabled(), c.OkEnabled);
        // The edit boxes follow the kind alone: kind 1 opens edtPath even though OK is still
        // disabled.
        EXPECT_EQ(form.edtPath->isEnabled(), c.Kind == 1);
        EXPECT_EQ(form.edtExPathes->isEnabled(), c.Kind == 4);
    }
}

TEST_F(MainForm, EnablingRulesFollowClicksAndTyping)
{
    // With "0" for both, the two rows start unchecked and unlocked, so the test can toggle them
    // itself.
    Params->SetResData(Description(QStringLiteral("0"), QStringLiteral("0")));
    TMainForm form(*State);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_FALSE(form.btnOK->isEnabled());

    // A source alone is not enough while no component is checked.
    QTest::mouseClick(form.cmbCORBA, Qt::LeftButton, {}, QPoint(5, form.cmbCORBA->height() / 2));
    // The click lands 5 pixels from the left edge, on the round indicator, because the middle of a
    // wide radio button can lie outside its clickable area. Every later check depends on this hit,
    // hence the ASSERT.
    ASSERT_TRUE(form.cmbCORBA->isChecked());
    EXPECT_FALSE(form.btnOK->isEnabled());
    form.lstList->item(1)->setCheckState(Qt::Checked);
    // The model must follow a change made in the list widget, here from 0 to 1 and back.
    EXPECT_EQ(form.Model().CountChecked(), 1);
    EXPECT_TRUE(form.btnOK->isEnabled());
    form.lstList->item(1)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(form.Model().CountChecked(), 0);
    EXPECT_FALSE(form.btnOK->isEnabled());
    // This row stays checked to the end, so from here on OK depends only on the source and its
    // text.
    form.lstList->item(0)->setCheckState(Qt::Checked);
    EXPECT_TRUE(form.btnOK->isEnabled());

    // The shared folder needs its path; its edit and label are enabled only with it.
    QTest::mouseClick(form.cmbShare, Qt::LeftButton, {}, QPoint(5, form.cmbShare->height() / 2));
    EXPECT_TRUE(form.edtPath->isEnabled());
    EXPECT_TRUE(form.lblPath->isEnabled());
    EXPECT_FALSE(form.edtExPathes->isEnabled());
    EXPECT_FALSE(form.lblExPathes->isEnabled());
    EXPECT_FALSE(form.btnOK->isEnabled());
    QTest::keyClicks(form.edtPath, QStringLiteral("/srv/share"));
    EXPECT_TRUE(form.btnOK->isEnabled());

    // The folder list likewise.
    QTest::mouseClick(form.cmbExPathes, Qt::LeftButton, {}, QPoint(5, form.cmbExPathes->height() / 2));
    EXPECT_FALSE(form.edtPath->isEnabled());
    EXPECT_FALSE(form.lblPath->isEnabled());
    EXPECT_TRUE(form.edtExPathes->isEnabled());
    // The path typed for the shared folder does not count for this source, so OK goes off again.
    EXPECT_FALSE(form.btnOK->isEnabled());
    QTest::keyClicks(form.edtExPathes, QStringLiteral("/a; /b"));
    EXPECT_TRUE(form.btnOK->isEnabled());

    // The picture is taken last, with the folder list chosen and filled in; saving does not create
    // folders, so the path is made first.
    const QString folder = QStringLiteral(KS_BINARY_DIR) + QStringLiteral("/screens");
    QDir().mkpath(folder);
    EXPECT_TRUE(form.grab().save(folder + QStringLiteral("/MainForm.png")));
}

// Every label is as wide as its text and ends before its edit box; the component list shows its
// longest caption whole.
TEST_F(MainForm, TextsAreNotClipped)
{
    Params->Set_UpdateKind(4);
    TMainForm form(*State);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // QRect::right() is left + width - 1, so a label at x 10 that is 50 wide ends at 59 and its
    // edit box may start at 60.
    for (const auto& [label, edit] : {std::pair{form.lblPath, form.edtPath}, std::pair{form.lblExPathes, form.edtExPathes}}) {
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_GE(label->width(), label->sizeHint().width());
        EXPECT_LT(label->geometry().right(), edit->geometry().left());
    }
    for (QRadioButton* button : {form.cmbShare, form.cmbCORBA, form.cmbExPathes})
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
    // The viewport is what remains for rows inside the frame and any scroll bar, so it is the
    // width a caption really has.
    for (int i = 0; i < form.lstList->count(); ++i)
        EXPECT_LE(form.lstList->sizeHintForIndex(form.lstList->model()->index(i, 0)).width(), form.lstList->viewport()->width())
            << form.lstList->item(i)->text().toStdString();
    EXPECT_GE(form.width(), 507);
    EXPECT_GE(form.height(), 206);
}

// A failed run keeps the form open with the settings already saved; Cancel closes it.
TEST_F(MainForm, FailedRunKeepsTheFormAndTheSavedSettings)
{
    // The starting kind differs from the 1 expected in storage below, so that value must come from
    // the click.
    Params->Set_UpdateKind(2);
    TMainForm form(*State);
    QSignalSpy closed(&form, &TMainForm::Closed);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(form.cmbShare, Qt::LeftButton, {}, QPoint(5, form.cmbShare->height() / 2));
    // Any text satisfies the enabling rule, so a folder that does not exist still lets OK be
    // pressed and makes the run itself fail.
    const QString missing = Home() + QStringLiteral("/no such share");
    QTest::keyClicks(form.edtPath, missing);
    ASSERT_TRUE(form.btnOK->isEnabled());
    QTest::mouseClick(form.btnOK, Qt::LeftButton);

    // Nothing is waited for after the click, so these checks rely on the run having ended by the
    // time the click returns.
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(closed.count(), 0);
    EXPECT_FALSE(form.Model().RunSucceeded());
    EXPECT_TRUE(form.btnOK->isEnabled());
    // A separate object loaded from storage shows what was really saved, not what the fixture's
    // Params holds in memory.
    TUpdaterParams stored;
    stored.Load();
    EXPECT_EQ(stored.Get_UpdateKind(), 1);
    EXPECT_EQ(stored.Path(), missing);

    QTest::mouseClick(form.btnCancel, Qt::LeftButton);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(form.isVisible());
}
