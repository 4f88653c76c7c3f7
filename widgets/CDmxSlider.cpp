// The channel strip keeps its spin box and fader on the same level and reports every change.
#include "CDmxSlider.h"

#include "LevelSpinBoxStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

CDmxSlider::CDmxSlider(int channel, QWidget* parent)
    : QWidget(parent)
    , channel(channel)
{
    setFixedWidth(48);

    spinBox = new QSpinBox(this);
    spinBox->setRange(0, 255);
    spinBox->setAlignment(Qt::AlignLeft);
    spinBox->setFixedWidth(40);
    // Three digits must fit in the 40 px: the strip's own layout of the box, drawn by the application's style.
    auto* levelStyle = new LevelSpinBoxStyle;
    levelStyle->setParent(this);
    spinBox->setStyle(levelStyle);
    spinBox->setAccessibleName(tr("Channel %1 level").arg(channel + 1));
    connect(spinBox, SIGNAL(valueChanged(int)), this, SLOT(SpinBoxValueChanged(int)));

    slider = new QSlider(Qt::Vertical, this);
    slider->setRange(0, 255);
    slider->setTickPosition(QSlider::NoTicks);
    slider->setFixedWidth(20);
    slider->setAccessibleName(tr("Channel %1 fader").arg(channel + 1));
    connect(slider, SIGNAL(valueChanged(int)), this, SLOT(SliderValueChanged(int)));

    auto* spinBoxRow = new QHBoxLayout;
    spinBoxRow->setContentsMargins(0, 0, 0, 0);
    spinBoxRow->addWidget(spinBox);

    auto* sliderRow = new QHBoxLayout;
    sliderRow->setContentsMargins(0, 0, 0, 0);
    sliderRow->addWidget(slider);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addSpacing(2);
    column->addLayout(spinBoxRow);
    column->addLayout(sliderRow);

    auto* numberLabel = new QLabel(tr("%1").arg(channel + 1));
    numberLabel->setAlignment(Qt::AlignCenter);
    numberLabel->setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
    column->addWidget(numberLabel);

    setLayout(column);
}

// Each editor mirrors the other; the mirrored set is a no-op for the editor that started the
// change, so the recursion stops after one round and the strip emits twice.
void CDmxSlider::SpinBoxValueChanged(int value)
{
    slider->setValue(value);
    emit valueChanged(value);
}

void CDmxSlider::SliderValueChanged(int value)
{
    spinBox->setValue(value);
    emit valueChanged(value);
}
