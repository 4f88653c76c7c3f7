// How much room a level box leaves for its digits, measured as the line edit draws them.
#pragma once

#include <QLineEdit>
#include <QSpinBox>

struct LevelFit
{
    int needed = 0; // "255" at the box's font
    int room = -1;  // the edit field's width for text
};

inline LevelFit levelFit(const QSpinBox* spinBox)
{
    LevelFit fit;
    const auto* edit = spinBox->findChild<QLineEdit*>();
    if (!edit)
        return fit;
    // QLineEdit keeps 2 px on each side of its text, inside its contents and text margins.
    const int lineEditInnerMargin = 2;
    const QMargins margins = edit->textMargins();
    fit.room = edit->contentsRect().width() - margins.left() - margins.right() - 2 * lineEditInnerMargin;
    fit.needed = edit->fontMetrics().horizontalAdvance(QStringLiteral("255"));
    return fit;
}
