// What an operator's click does to a button, for every test that drives the real dialog.
#pragma once

#include <QAbstractButton>
#include <QTest>

// The dialog's buttons act on pressed(): the press alone runs the slot; the release follows as a click would.
inline void press(QAbstractButton* button)
{
    QTest::mousePress(button, Qt::LeftButton);
    QTest::mouseRelease(button, Qt::LeftButton);
}
