// Styles lay a spin box out for a roomy field; at 40 px they leave two digits of edit field, and "255" reads "25".
#include "LevelSpinBoxStyle.h"

#include <QApplication>
#include <QStyleFactory>
#include <QStyleOptionSpinBox>

namespace {

constexpr int frameWidth = 1;
constexpr int arrowWidth = 8;

} // namespace

// A style of the application's own kind to draw with: a proxy without one would fall back to the desktop's.
LevelSpinBoxStyle::LevelSpinBoxStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->objectName())) {}

QRect LevelSpinBoxStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                        SubControl subControl, const QWidget* widget) const
{
    const auto* spinBox = qstyleoption_cast<const QStyleOptionSpinBox*>(option);
    if (control != CC_SpinBox || !spinBox)
        return QProxyStyle::subControlRect(control, option, subControl, widget);

    const QRect whole = spinBox->rect;
    const int frame = spinBox->frame ? frameWidth : 0;
    const bool arrows = spinBox->buttonSymbols != QAbstractSpinBox::NoButtons;
    const int arrowsWidth = arrows ? arrowWidth : 0;
    const int arrowsLeft = whole.width() - frame - arrowsWidth;
    const int middle = whole.height() / 2;
    QRect rect;
    switch (subControl) {
    case SC_SpinBoxUp:
        rect = arrows ? QRect(arrowsLeft, frame, arrowsWidth, middle - frame) : QRect();
        break;
    case SC_SpinBoxDown:
        rect = arrows ? QRect(arrowsLeft, middle, arrowsWidth, whole.height() - middle - frame) : QRect();
        break;
    case SC_SpinBoxEditField:
        rect = QRect(frame, frame, arrowsLeft - frame, whole.height() - 2 * frame);
        break;
    case SC_SpinBoxFrame:
        rect = whole;
        break;
    default:
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    }
    return visualRect(spinBox->direction, whole, rect);
}
