// The dialog on a high-DPI screen: as it is, at twice the scale, and with fonts at 120 and 144 DPI, nothing is cut.
#include "DialogFixture.h"
#include "HighDpi.h"
#include "LevelFit.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionButton>

class HighDpiTest : public QObject, public DialogFixture
{
    Q_OBJECT

public:
    // Runs before the application object is built, as main() does.
    static void initMain() { enableHighDpiScaling(); }

private slots:
    void init() { createDialog(); }
    void cleanup() { destroyDialog(); }

    void buttonCaptionsFitTheirButtons();
    void levelsShowThreeDigits();
    void minimumSizeFitsTheScreen();
};

namespace {

// The screen each run stands for: what a person with that scale or font setting typically has.
struct TargetScreen
{
    QSize pixels;
    const char* name;
};

TargetScreen targetScreen()
{
    const double scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble() : 1.0;
    const int fontDpi = qEnvironmentVariableIntValue("QT_FONT_DPI");
    if (scale >= 2)
        return {{2560, 1440}, "2560x1440 at 2x"};
    if (scale >= 1.5 || fontDpi >= 144)
        return {{1920, 1080}, "1920x1080 at 1.5x or 144 DPI"};
    if (fontDpi >= 120)
        return {{1400, 1000}, "1400x1000 at 120 DPI"};
    return {{1366, 768}, "1366x768 at 1x"};
}

// What the window's frame, its title bar and a desktop's panel take from the screen, in pixels at 1x.
constexpr QSize desktopAllowance(16, 100);

} // namespace

void HighDpiTest::buttonCaptionsFitTheirButtons()
{
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    qInfo("device pixel ratio %.2f, logical DPI %.0f, font %d px",
          dialog->devicePixelRatioF(), dialog->screen()->logicalDotsPerInch(), dialog->fontInfo().pixelSize());

    const QList<QPushButton*> buttons = dialog->findChildren<QPushButton*>();
    QVERIFY(buttons.size() >= 9);
    for (QPushButton* button : buttons) {
        if (button->text().isEmpty())
            continue;
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        const int needed = button->fontMetrics().horizontalAdvance(button->text());
        QVERIFY2(needed <= contents.width(), qPrintable(QStringLiteral("\"%1\" needs %2 px, its button shows %3")
                                                            .arg(button->text()).arg(needed).arg(contents.width())));
    }
}

void HighDpiTest::levelsShowThreeDigits()
{
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    for (CDmxSlider* strip : probe->sliders()) {
        const LevelFit fit = levelFit(strip->spinBox);
        QVERIFY2(fit.needed <= fit.room, qPrintable(QStringLiteral("channel %1: \"255\" needs %2 px, the field leaves %3")
                                                        .arg(strip->channel + 1).arg(fit.needed).arg(fit.room)));
    }
}

// Nothing off-screen: the smallest the window can be, in the screen's own pixels, leaves room for its frame and a panel.
void HighDpiTest::minimumSizeFitsTheScreen()
{
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    const TargetScreen screen = targetScreen();
    const qreal ratio = dialog->devicePixelRatioF();
    const QSize minimum = dialog->minimumSize().isEmpty() ? dialog->minimumSizeHint() : dialog->minimumSize();
    const QSize minimumPixels = (QSizeF(minimum) * ratio).toSize();
    const QSize room = screen.pixels - desktopAllowance * ratio;
    qInfo("%s: minimum %dx%d px (%dx%d at ratio %.2f), room %dx%d px", screen.name, minimumPixels.width(), minimumPixels.height(),
          minimum.width(), minimum.height(), ratio, room.width(), room.height());
    QVERIFY2(minimumPixels.width() <= room.width() && minimumPixels.height() <= room.height(),
             qPrintable(QStringLiteral("the window needs %1x%2 px on %3").arg(minimumPixels.width()).arg(minimumPixels.height()).arg(QLatin1String(screen.name))));
}

QTEST_MAIN(HighDpiTest)
#include "tst_highdpi.moc"
