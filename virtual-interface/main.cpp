// orvelan-virtual-interface: an emulated interface for trying and testing the demo application without hardware.
#include "LockedApplication.h"
#include "Options.h"
#include "StateFile.h"
#include "VirtualInterface.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void forwardSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(signalPipe[0], &byte, 1);
}

// SIGINT and SIGTERM end the event loop, so that the links close and the socket file goes.
void quitOnSignals(QCoreApplication& application)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [&application] {
        char byte;
        [[maybe_unused]] const ssize_t ignored = ::read(signalPipe[1], &byte, 1);
        application.quit();
    });
    struct sigaction action = {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace

int main(int argc, char* argv[])
{
    // Qt's own event dispatcher, not GLib's: a node wakes once a period and does little each time, so the
    // dispatcher's own cost per wake-up is much of its CPU, and GLib's is the heavier.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    orvelan::LockedApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvelan-virtual-interface"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVELAN_VERSION));
    QTextStream out(stdout);
    QTextStream err(stderr);

    const orvelan::ParseResult parsed = orvelan::parseOptions(QCoreApplication::arguments());
    switch (parsed.outcome) {
    case orvelan::ParseResult::ShowHelp:
        out << parsed.message;
        return 0;
    case orvelan::ParseResult::ShowVersion:
        out << QCoreApplication::applicationName() << ' ' << QCoreApplication::applicationVersion() << '\n';
        return 0;
    case orvelan::ParseResult::Error:
        err << "orvelan-virtual-interface: " << parsed.message << '\n';
        return 2;
    case orvelan::ParseResult::Run:
        break;
    }
    if (parsed.options.factoryReset) {
        // The serial stays, so that hosts know the interface again; their pairings are revoked, so that each learns
        // so with proof and pairs again with the key.
        const orvelan::StateLoad before = orvelan::loadState(parsed.options.stateFile);
        const orvelan::DeviceMemory reset = before.outcome == orvelan::StateLoad::Loaded ? orvelan::factoryReset(before.memory)
                                                                                       : orvelan::factoryMemory();
        QString error;
        if (!orvelan::saveState(parsed.options.stateFile, reset, &error)) {
            err << "orvelan-virtual-interface: cannot reset " << parsed.options.stateFile << ": " << error << '\n';
            return 1;
        }
        out << "orvelan-virtual-interface: " << parsed.options.stateFile
            << " is back to factory state: the empty key, default DMX timings, no show\n";
        return 0;
    }

    quitOnSignals(application);
    // A write to a peer that has gone (olad, a socket) must be an error to handle, not the end of the process.
    ::signal(SIGPIPE, SIG_IGN);
    orvelan::VirtualInterface interface(parsed.options, out, ::isatty(STDOUT_FILENO) == 1);
    QString error;
    if (!interface.start(error)) {
        err << "orvelan-virtual-interface: " << error << '\n';
        return 1;
    }
    return application.exec();
}
