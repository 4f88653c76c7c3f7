// The time edit: each field wraps on its own, with no carry into the other.
#include "CTimeEdit.h"

#include <QHBoxLayout>
#include <QSpinBox>

CTimeEdit::CTimeEdit(QWidget* parent)
    : QWidget(parent)
{
    hourSpin = new QSpinBox;
    hourSpin->setRange(0, 23);
    hourSpin->setSingleStep(1);
    hourSpin->setWrapping(true);
    hourSpin->setSuffix(QStringLiteral(" h"));
    hourSpin->setMaximumHeight(18);
    // The string form picks the int overload of valueChanged and is matched by name at run time,
    // so renaming the slot breaks it without a compile error.
    connect(hourSpin, SIGNAL(valueChanged(int)), this, SLOT(EditHourChanged(int)));

    minuteSpin = new QSpinBox;
    minuteSpin->setRange(0, 59);
    minuteSpin->setSingleStep(1);
    // Stepping up from 10:59 gives 10:00.
    minuteSpin->setWrapping(true);
    minuteSpin->setSuffix(QStringLiteral(" m"));
    minuteSpin->setMaximumHeight(18);
    connect(minuteSpin, SIGNAL(valueChanged(int)), this, SLOT(EditMinChanged(int)));

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(hourSpin);
    row->addWidget(minuteSpin);
    // Installing the layout makes this widget the parent of both boxes, which then die with it.
    setLayout(row);
}

QTime CTimeEdit::time() const
{
    return QTime(hourSpin->value(), minuteSpin->value(), 0, 0);
}

void CTimeEdit::setTime(const QTime& time)
{
    // Each box signals only if its value changes, so 10:59 to 11:00 emits timeChanged twice, first
    // with 11:59.
    hourSpin->setValue(time.hour());
    minuteSpin->setValue(time.minute());
}

void CTimeEdit::EditHourChanged(int)
{
    emit timeChanged(time());
}

void CTimeEdit::EditMinChanged(int)
{
    emit timeChanged(time());
}
