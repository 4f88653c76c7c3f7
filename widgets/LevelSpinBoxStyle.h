// The strip's level box: narrow arrows and a one-pixel frame, so that three digits fit the strip's fixed width.
#pragma once

#include <QProxyStyle>

class LevelSpinBoxStyle : public QProxyStyle
{
    Q_OBJECT

public:
    // Draws with the application's style; only the spin box's inner layout is its own.
    LevelSpinBoxStyle();

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                         const QWidget* widget) const override;
};
