// The splash window: the picture of the installation folder (any format, whatever its
// extension), the gauge at its bottom, progress for any gauge range, hidden at 100, a screenshot.
#include "deskbridge/forms/SplashForm.h"

#include "deskbridge/tests/FormsTestKit.h"

#include <QImage>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QTemporaryDir>

namespace {

// The gauge's own range and the position expected for a percentage of it.
struct TGaugeCase {
    const char* Name;
    int Percent, Min, Max, Expected;
};

TEST(SplashForm, GaugePositionFollowsTheGaugeRange)
{
    // A percentage is mapped onto the range from its lower end: 50 in 100..200 gives 100 + 50 =
    // 150. Outside 0 to 100 it stops at the nearer end. An empty or reversed range gives Min, so
    // 10..5 yields 10.
    const TGaugeCase cases[] = {
        {"percent range", 40, 0, 100, 40},
        {"wide range scales up", 40, 0, 1000, 400},
        {"narrow range scales down", 40, 0, 10, 4},
        {"offset range", 50, 100, 200, 150},
        {"empty range", 40, 0, 0, 0},
        {"reversed range", 40, 10, 5, 10},
        {"above 100", 150, 0, 100, 100},
        {"below 0", -5, 0, 100, 0},
    };
    for (const TGaugeCase& c : cases)
        EXPECT_EQ(TSplashForm::GaugePosition(c.Percent, c.Min, c.Max), c.Expected) << c.Name;
}

// Each test gets an empty temporary folder in place of the installation folder, removed again with
// the fixture.
class SplashFormFolder : public ::testing::Test {
protected:
    // A picture written in AFormat under the splash file's name.
    void WritePicture(const char* AFormat, QSize ASize)
    {
        QImage image(ASize, QImage::Format_RGB32);
        image.fill(QColor(0x1F, 0x4E, 0x79));
        QPainter painter(&image);
        painter.setPen(Qt::white);
        QFont font = painter.font();
        font.setPointSize(24);
        painter.setFont(font);
        painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Ядро"));
        // Painting has to be finished before the image is saved.
        painter.end();
        // The format is passed explicitly, so Qt does not derive it from the file name and the
        // content may differ from what the extension says.
        ASSERT_TRUE(image.save(FDir.filePath(QString::fromLatin1(TSplashForm::PictureFileName)), AFormat));
    }
    QTemporaryDir FDir;
};

TEST_F(SplashFormFolder, SizesItselfToThePictureWithTheGaugeAtItsBottom)
{
    WritePicture("BMP", QSize(420, 260));
    TSplashForm splash(FDir.path());
    EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
    splash.show();
    EXPECT_EQ(splash.size(), QSize(420, 260));
    const QRect gauge = splash.Gauge()->geometry();
    // QRect::bottom() is the last row inside the rectangle, not the one after it: in a window 260
    // high the gauge ends at row 259.
    EXPECT_EQ(gauge.bottom(), splash.height() - 1);
    EXPECT_EQ(gauge.width(), splash.width());
    EXPECT_EQ(splash.Gauge()->format(), QStringLiteral("Загрузка ..."));
    // Centred in the work area of its screen.
    const QRect area = splash.screen()->availableGeometry();
    // One pixel of tolerance, because halving an odd size in whole pixels rounds.
    EXPECT_LE(std::abs(splash.geometry().center().x() - area.center().x()), 1);
    EXPECT_LE(std::abs(splash.geometry().center().y() - area.center().y()), 1);

    splash.Progress(40, QStringLiteral("Загрузка справочников"));
    EXPECT_TRUE(splash.Gauge()->isVisible());
    EXPECT_EQ(splash.Gauge()->value(), 40);
    // The message replaces the initial text in the gauge, which shows no percentage beside it.
    EXPECT_EQ(splash.Gauge()->text(), QStringLiteral("Загрузка справочников"));
    SaveScreen(&splash, QStringLiteral("Splash"));

    splash.Progress(100, QStringLiteral("Готово"));
    // At 100 the gauge disappears, although the window itself has not been closed.
    EXPECT_FALSE(splash.Gauge()->isVisible());
}

TEST_F(SplashFormFolder, MissingOrUnreadablePictureLeavesTheGaugeAlone)
{
    {
        // First case: the folder does not exist. The window still opens and lays out its gauge.
        TSplashForm splash(FDir.path() + QStringLiteral("/nowhere"));
        EXPECT_TRUE(splash.Picture().isNull());
        splash.show();
        EXPECT_EQ(splash.Gauge()->geometry().bottom(), splash.height() - 1);
    }
    QFile file(FDir.filePath(QString::fromLatin1(TSplashForm::PictureFileName)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture at all");
    // Closing writes the buffered bytes out before the form reads the file.
    file.close();
    TSplashForm splash(FDir.path());
    // Second case: the file is there under the right name but cannot be decoded, which gives the
    // same null picture as a missing one.
    EXPECT_TRUE(splash.Picture().isNull());
    // Progress also works on a window that has not been shown yet.
    splash.Progress(10, QStringLiteral("Загрузка ..."));
    EXPECT_EQ(splash.Gauge()->value(), 10);
}

} // namespace
