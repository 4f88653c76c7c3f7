// An hour and minute editor made of two wrapping spin boxes, reporting each change as a QTime.
#pragma once

#include <QTime>
#include <QWidget>

class QSpinBox;

class CTimeEdit : public QWidget
{
    Q_OBJECT

public:
    explicit CTimeEdit(QWidget* parent = nullptr);

    QTime time() const;
    // Sets the hour, then the minute; seconds and milliseconds are dropped.
    void setTime(const QTime& time);

signals:
    void timeChanged(const QTime& time);

private slots:
    void EditHourChanged(int value);
    void EditMinChanged(int value);

private:
    QSpinBox* hourSpin;
    QSpinBox* minuteSpin;
};
