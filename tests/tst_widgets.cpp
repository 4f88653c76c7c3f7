// The channel strip and the time edit on their own.
#include "CDmxSlider.h"
#include "CTimeEdit.h"
#include "LevelFit.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionSpinBox>
#include <QLayout>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

// Drives CDmxSlider and CTimeEdit as a user or a caller would and checks their values, signals and
// pixel sizes. The strip's tests treat its spin box and slider as two views of one level: a change
// to either must show in both and be signalled twice. The time edit's tests treat hour and minute
// as separate fields that wrap on their own and signal separately. A QSignalSpy is attached after
// the starting value is set, so it counts only the change under test.
class WidgetsTest : public QObject
{
    Q_OBJECT

private slots:
    void stripStartsAtZeroShowingItsNumber();
    void stripMetaMethodsInOrder();
    void stripEmitsTwicePerChange_data();
    void stripEmitsTwicePerChange();
    void stripSizes();
    void stripShowsThreeDigitLevels_data();
    void stripShowsThreeDigitLevels();
    void timeEditWrapsWithoutCarry_data();
    void timeEditWrapsWithoutCarry();
    void timeEditSetTimeEmitsPerChangedField_data();
    void timeEditSetTimeEmitsPerChangedField();
    void timeEditLayout();
};

void WidgetsTest::stripStartsAtZeroShowingItsNumber()
{
    // Declared before the strip so that it is destroyed after it. The strip then leaves its parent
    // in time; the other way round, the parent would try to delete a child that lives on the
    // stack.
    QWidget parent;
    CDmxSlider strip(9, &parent);
    QSignalSpy spy(&strip, &CDmxSlider::valueChanged);
    QCOMPARE(strip.channel, 9);
    QCOMPARE(strip.spinBox->value(), 0);
    QCOMPARE(strip.slider->value(), 0);
    QCOMPARE(strip.spinBox->maximum(), 255);
    QCOMPARE(strip.slider->maximum(), 255);
    QCOMPARE(strip.slider->orientation(), Qt::Vertical);
    const QList<QLabel*> labels = strip.findChildren<QLabel*>();
    QCOMPARE(labels.size(), 1);
    // The strip's channel counts from 0 but its label from 1, so channel 9 reads "10".
    QCOMPARE(labels.first()->text(), QStringLiteral("10"));
    QCOMPARE(labels.first()->alignment(), Qt::AlignCenter);
    QCOMPARE(labels.first()->frameStyle(), int(QFrame::StyledPanel | QFrame::Plain));
    QCOMPARE(spy.count(), 0);
}

// Pins the signatures, the order and the number of the strip's own methods in Qt's meta-object.
// Their indexes start at methodOffset(), after the inherited ones, and signals come before slots,
// so adding or moving a signal or slot makes this fail.
void WidgetsTest::stripMetaMethodsInOrder()
{
    const QMetaObject& meta = CDmxSlider::staticMetaObject;
    QCOMPARE(meta.className(), "CDmxSlider");
    const int first = meta.methodOffset();
    QCOMPARE(meta.methodCount() - first, 3);
    QCOMPARE(meta.method(first).methodSignature(), QByteArray("valueChanged(int)"));
    QCOMPARE(meta.method(first).methodType(), QMetaMethod::Signal);
    QCOMPARE(meta.method(first + 1).methodSignature(), QByteArray("SpinBoxValueChanged(int)"));
    QCOMPARE(meta.method(first + 1).access(), QMetaMethod::Private);
    QCOMPARE(meta.method(first + 2).methodSignature(), QByteArray("SliderValueChanged(int)"));
    QCOMPARE(meta.method(first + 2).access(), QMetaMethod::Private);
}

// Requests outside 0 to 255 are clamped before they are signalled: 300 from level 0 gives 255, in
// two emissions. Requesting the level already held, 40 on 40, gives none.
void WidgetsTest::stripEmitsTwicePerChange_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("emissions");

    QTest::newRow("spin box up from 127") << "spinBox" << 127 << 128 << 128 << 2;
    QTest::newRow("slider to 255") << "slider" << 0 << 255 << 255 << 2;
    QTest::newRow("same level") << "spinBox" << 40 << 40 << 40 << 0;
    QTest::newRow("above range clamps to 255") << "spinBox" << 0 << 300 << 255 << 2;
    QTest::newRow("below range clamps to 0") << "spinBox" << 10 << -5 << 0 << 2;
    QTest::newRow("slider below range") << "slider" << 10 << -5 << 0 << 2;
}

void WidgetsTest::stripEmitsTwicePerChange()
{
    QFETCH(QString, source);
    QFETCH(int, start);
    QFETCH(int, requested);
    QFETCH(int, expected);
    QFETCH(int, emissions);

    QWidget parent;
    CDmxSlider strip(0, &parent);
    // Set before the spy exists, as moving away from 0 emits too and would spoil the count.
    strip.spinBox->setValue(start);
    QSignalSpy spy(&strip, &CDmxSlider::valueChanged);
    if (source == QLatin1String("spinBox"))
        strip.spinBox->setValue(requested);
    else
        strip.slider->setValue(requested);

    QCOMPARE(strip.spinBox->value(), expected);
    QCOMPARE(strip.slider->value(), expected);
    QCOMPARE(spy.count(), emissions);
    // Both emissions must carry the final, clamped level; neither may report the old or the
    // requested one.
    for (const QList<QVariant>& emission : qAsConst(spy))
        QCOMPARE(emission.at(0).toInt(), expected);
}

void WidgetsTest::stripSizes()
{
    QWidget parent;
    CDmxSlider strip(0, &parent);
    parent.resize(400, 400);
    parent.show();
    // Layouts give children their final geometry when the window is shown, so widths are read only
    // after this.
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    QCOMPARE(strip.width(), 48);
    QCOMPARE(strip.minimumWidth(), 48);
    QCOMPARE(strip.maximumWidth(), 48);
    QCOMPARE(strip.spinBox->width(), 40);
    QCOMPARE(strip.slider->width(), 20);
    QCOMPARE(strip.spinBox->alignment(), Qt::AlignLeft);

    // A key press on the spin box is a user change like any other.
    strip.spinBox->setValue(127);
    // Attached after the level is set to 127, so the count of 2 belongs to the key press alone.
    QSignalSpy spy(&strip, &CDmxSlider::valueChanged);
    strip.spinBox->setFocus();
    QTest::keyClick(strip.spinBox, Qt::Key_Up);
    QCOMPARE(strip.slider->value(), 128);
    QCOMPARE(spy.count(), 2);
}

void WidgetsTest::stripShowsThreeDigitLevels_data()
{
    QTest::addColumn<QString>("style");
    QTest::newRow("Fusion") << "Fusion";
    QTest::newRow("Windows") << "Windows";
}

// The desktop's default here: DejaVu Sans at 9 pt. At 40 px the style's own layout left 16 px for the digits.
void WidgetsTest::stripShowsThreeDigitLevels()
{
    QFETCH(QString, style);
    // setStyle deletes the style it replaces.
    const QString previousStyle = QApplication::style()->objectName();
    // The application takes ownership of the new style, so it is not deleted here.
    QApplication::setStyle(QStyleFactory::create(style));
    const QFont previousFont = QApplication::font();
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    {
        // The inner block destroys the widgets before the font and style are put back, so they
        // never see the change.
        QWidget parent;
        CDmxSlider strip(0, &parent);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        QCOMPARE(strip.spinBox->width(), 40);

        auto* edit = strip.spinBox->findChild<QLineEdit*>();
        QVERIFY(edit);
        // Compares the width that "255" needs with what the field leaves for it, in the current
        // style and font.
        const LevelFit fit = levelFit(strip.spinBox);
        QVERIFY2(fit.needed <= fit.room, qPrintable(QStringLiteral("\"255\" needs %1 px, the field leaves %2").arg(fit.needed).arg(fit.room)));

        // The arrows are still there, and still step the level.
        QStyleOptionSpinBox option;
        // QSpinBox's own initStyleOption is protected, so the option is filled by hand from public
        // getters. It has to describe the spin box as it is drawn, or the arrow rectangles below
        // would not be where the clicks must land.
        option.initFrom(strip.spinBox);
        option.rect = strip.spinBox->rect();
        option.frame = strip.spinBox->hasFrame();
        option.buttonSymbols = strip.spinBox->buttonSymbols();
        option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxEditField;
        option.stepEnabled = QAbstractSpinBox::StepUpEnabled;
        const QRect up = strip.spinBox->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, strip.spinBox);
        const QRect down = strip.spinBox->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxDown, strip.spinBox);
        QVERIFY(up.width() >= 6 && up.height() >= 6);
        QVERIFY(down.width() >= 6 && down.height() >= 6);
        // Both rectangles are in the spin box's coordinates, since the line edit is its child, and
        // can be compared directly.
        QVERIFY(!up.intersects(edit->geometry()));
        // The level starts at 0, so a click on the up arrow must give 1 and one on the down arrow
        // must bring it back to 0.
        QTest::mouseClick(strip.spinBox, Qt::LeftButton, {}, up.center());
        QCOMPARE(strip.spinBox->value(), 1);
        QTest::mouseClick(strip.spinBox, Qt::LeftButton, {}, down.center());
        QCOMPARE(strip.spinBox->value(), 0);
    }
    QApplication::setFont(previousFont);
    QApplication::setStyle(QStyleFactory::create(previousStyle));
}

// A field that wraps leaves the other alone: a minute up from 7:59 gives 7:00, not 8:00, and an
// hour down from 0:25 gives 23:25.
void WidgetsTest::timeEditWrapsWithoutCarry_data()
{
    QTest::addColumn<QTime>("start");
    QTest::addColumn<bool>("hourField");
    QTest::addColumn<int>("key");
    QTest::addColumn<QTime>("expected");

    QTest::newRow("minute up from 59") << QTime(7, 59) << false << int(Qt::Key_Up) << QTime(7, 0);
    QTest::newRow("hour down from 0") << QTime(0, 25) << true << int(Qt::Key_Down) << QTime(23, 25);
    QTest::newRow("hour up from 23") << QTime(23, 5) << true << int(Qt::Key_Up) << QTime(0, 5);
    QTest::newRow("minute down from 0") << QTime(12, 0) << false << int(Qt::Key_Down) << QTime(12, 59);
}

void WidgetsTest::timeEditWrapsWithoutCarry()
{
    QFETCH(QTime, start);
    QFETCH(bool, hourField);
    QFETCH(int, key);
    QFETCH(QTime, expected);

    CTimeEdit edit;
    edit.setTime(start);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    QList<QSpinBox*> fields = edit.findChildren<QSpinBox*>();
    QCOMPARE(fields.size(), 2);
    // findChildren returns the fields in child order, which need not be the order on screen.
    // Sorting by x puts the hour first, and works only once the window is shown and laid out.
    std::sort(fields.begin(), fields.end(), [](QSpinBox* a, QSpinBox* b) { return a->x() < b->x(); });
    QSpinBox* field = hourField ? fields.at(0) : fields.at(1);

    QSignalSpy spy(&edit, &CTimeEdit::timeChanged);
    field->setFocus();
    QTest::keyClick(field, Qt::Key(key));
    QCOMPARE(edit.time(), expected);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toTime(), expected);
}

void WidgetsTest::timeEditSetTimeEmitsPerChangedField_data()
{
    QTest::addColumn<QTime>("start");
    QTest::addColumn<QTime>("set");
    QTest::addColumn<QList<QTime>>("emitted");

    QTest::newRow("both fields") << QTime(0, 0) << QTime(12, 30, 45, 500) << QList<QTime>{QTime(12, 0), QTime(12, 30)};
    QTest::newRow("minute only") << QTime(12, 0) << QTime(12, 30) << QList<QTime>{QTime(12, 30)};
    QTest::newRow("hour only") << QTime(8, 30) << QTime(9, 30, 10) << QList<QTime>{QTime(9, 30)};
    QTest::newRow("unchanged, seconds differ") << QTime(12, 30) << QTime(12, 30, 59) << QList<QTime>{};
}

void WidgetsTest::timeEditSetTimeEmitsPerChangedField()
{
    QFETCH(QTime, start);
    QFETCH(QTime, set);
    QFETCH(QList<QTime>, emitted);

    CTimeEdit edit;
    edit.setTime(start);
    QSignalSpy spy(&edit, &CTimeEdit::timeChanged);
    edit.setTime(set);
    QList<QTime> seen;
    for (const QList<QVariant>& emission : qAsConst(spy))
        seen.append(emission.at(0).toTime());
    QCOMPARE(seen, emitted);
    QCOMPARE(edit.time(), QTime(set.hour(), set.minute()));
}

void WidgetsTest::timeEditLayout()
{
    CTimeEdit edit;
    QCOMPARE(edit.time(), QTime(0, 0));
    const QList<QSpinBox*> fields = edit.findChildren<QSpinBox*>();
    QCOMPARE(fields.size(), 2);
    for (QSpinBox* field : fields) {
        QCOMPARE(field->maximumHeight(), 18);
        QVERIFY(field->wrapping());
    }
    QCOMPARE(edit.layout()->spacing(), 0);
    QCOMPARE(edit.layout()->contentsMargins(), QMargins(0, 0, 0, 0));
    QStringList suffixes = {fields.at(0)->suffix(), fields.at(1)->suffix()};
    // Sorted so that the check does not depend on which field was created first.
    suffixes.sort();
    QCOMPARE(suffixes, (QStringList{" h", " m"}));

    const QMetaObject& meta = CTimeEdit::staticMetaObject;
    const int first = meta.methodOffset();
    QCOMPARE(meta.method(first).methodSignature(), QByteArray("timeChanged(QTime)"));
    QCOMPARE(meta.method(first + 1).methodSignature(), QByteArray("EditHourChanged(int)"));
    QCOMPARE(meta.method(first + 2).methodSignature(), QByteArray("EditMinChanged(int)"));
}

// The tests show real widgets, so they need the QApplication that this macro creates when Qt
// Widgets is in use.
QTEST_MAIN(WidgetsTest)
#include "tst_widgets.moc"
