// One DMX channel strip: a level spin box over a vertical fader, with the channel number below.
#pragma once

#include <QWidget>

class QSlider;
class QSpinBox;

class CDmxSlider : public QWidget
{
    Q_OBJECT

public:
    CDmxSlider(int channel, QWidget* parent);

    // 0-based: strip 0 drives DMX channel 1.
    const int channel;
    QSpinBox* spinBox;
    QSlider* slider;

signals:
    // Emitted twice per level change (once from each editor) and never for an unchanged level.
    void valueChanged(int value);

private slots:
    void SpinBoxValueChanged(int value);
    void SliderValueChanged(int value);
};
