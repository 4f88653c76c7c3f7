// Entry point: one demo dialog, shown until it is closed.
#include "DevKitTest.h"
#include "HighDpi.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    enableHighDpiScaling();
    QApplication application(argc, argv);
    application.setWindowIcon(QIcon(QStringLiteral(":/orvelan.png")));
    DevKitTest dialog;
    dialog.show();
    return application.exec();
}
