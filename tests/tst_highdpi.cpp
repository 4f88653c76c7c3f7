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
};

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

QTEST_MAIN(HighDpiTest)
#include "tst_highdpi.moc"
