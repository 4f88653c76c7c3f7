// Qt 5 scales nothing for high-DPI screens unless asked before the application object exists; Qt 6 always scales.
#pragma once

#include <QGuiApplication>

// Fixed pixel sizes (the 160 px buttons, the 48 px strips) then grow with the screen and its fonts.
// Fractional factors pass through: Qt 5 would round 1.25 (120 DPI) down to 1, growing the fonts but not the sizes.
inline void enableHighDpiScaling()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#endif
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}
