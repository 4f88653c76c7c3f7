// Entry point: one demo dialog, shown until it is closed.
#include "DevKitTest.h"
#include "HighDpi.h"

#include "orvelan/Messages.h"

#include <QApplication>
#include <QIcon>
#include <QLoggingCategory>

// The library prints nothing itself; the program logs each failure of it in one warning line of its category,
// which QT_LOGGING_RULES="orvelan.devkit.warning=false" silences.
Q_LOGGING_CATEGORY(lcDevKit, "orvelan.devkit", QtWarningMsg)

static void logDevKitMessage(void*, orvelan::Failure, const char* message)
{
    qCWarning(lcDevKit, "%s", message);
}

int main(int argc, char* argv[])
{
    orvelan::setMessageHandler(logDevKitMessage, nullptr);
    enableHighDpiScaling();
    QApplication application(argc, argv);
    application.setWindowIcon(QIcon(QStringLiteral(":/orvelan.png")));
    DevKitTest dialog;
    dialog.show();
    return application.exec();
}
