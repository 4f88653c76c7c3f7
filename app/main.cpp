// Entry point: one demo dialog, shown until it is closed.
#include "DevKitTest.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    application.setWindowIcon(QIcon(QStringLiteral(":/orvelan.png")));
    DevKitTest dialog;
    dialog.show();
    return application.exec();
}
