// Helpers for driving modal dialogs in widget tests: wait for the window, act on it, screenshots.
#pragma once

#include "platform/tests/TestSupport.h"
#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "common/forms/WidgetsPresenter.h"
#include <gtest/gtest.h>

namespace dlgtest {

// Tests of real windows: the Qt Widgets presenter is current while the test runs.
class TWidgetsTest : public ::testing::Test {
protected:
    void SetUp() override { FPrevious = SetPresenter(std::make_unique<TWidgetsPresenter>()); }
    void TearDown() override { SetPresenter(std::move(FPrevious)); }

private:
    std::unique_ptr<IPresenter> FPrevious;
};

// Runs AShow, which opens a modal window and returns its result; once that window is active,
// AAct is called with it (AAct closes it, e.g. by clicking). Fails and closes the window when it
// does not appear within the deadline.
inline int RunModal(const std::function<int()>& AShow, const std::function<void(QWidget*)>& AAct)
{
    QDeadlineTimer deadline(10000);
    bool acted = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible() && !acted) {
            acted = true;
            poll.stop();
            AAct(modal);
        } else if (deadline.hasExpired()) {
            poll.stop();
            ADD_FAILURE() << "no modal window appeared";
            if (modal)
                modal->close();
        }
    });
    poll.start();
    const int result = AShow();
    EXPECT_TRUE(acted);
    return result;
}

// Waits until ACondition holds, processing events; false when the deadline passes first.
// The button of AWindow showing ACaption and visible to it, or null.
inline QAbstractButton* ButtonByCaption(QWidget* AWindow, const QString& ACaption)
{
    for (QAbstractButton* button : AWindow->findChildren<QAbstractButton*>())
        if (button->text() == ACaption && button->isVisibleTo(AWindow))
            return button;
    return nullptr;
}

// Captions of the buttons visible in AWindow, in creation order.
inline QStringList VisibleCaptions(QWidget* AWindow)
{
    QStringList captions;
    for (QAbstractButton* button : AWindow->findChildren<QAbstractButton*>())
        if (button->isVisibleTo(AWindow) && !button->text().isEmpty() && button->inherits("QPushButton"))
            captions << button->text();
    return captions;
}

// Clicks the visible button of AWindow with ACaption (a test failure when there is none).
inline void Click(QWidget* AWindow, const QString& ACaption)
{
    QAbstractButton* button = ButtonByCaption(AWindow, ACaption);
    if (!button) {
        ADD_FAILURE() << "no visible button " << ACaption.toStdString();
        AWindow->close();
        return;
    }
    QTest::mouseClick(button, Qt::LeftButton);
}

// Saves what AWindow shows as build/screens/<AName>.png.
inline void SaveScreen(QWidget* AWindow, const QString& AName)
{
    const QString folder = QStringLiteral(KS_BINARY_DIR "/screens");
    QDir().mkpath(folder);
    EXPECT_TRUE(AWindow->grab().save(folder + QLatin1Char('/') + AName + QStringLiteral(".png")));
}

} // namespace dlgtest
