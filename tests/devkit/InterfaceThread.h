// An interface (DeviceCore and DeviceServer) on a thread of its own, so that blocking host calls can reach it.
#pragma once

#include "core/DeviceCore.h"
#include "core/DeviceServer.h"

#include <QThread>

#include <memory>

class InterfaceThread
{
public:
    explicit InterfaceThread(const orvelan::DeviceIdentity& identity = {},
                             const orvelan::DeviceMemory& memory = orvelan::factoryMemory())
    {
        context = new QObject;
        context->moveToThread(&thread);
        thread.start();
        run([&] {
            core = std::make_unique<orvelan::DeviceCore>(identity, memory);
            server = std::make_unique<orvelan::DeviceServer>(*core);
        });
    }

    ~InterfaceThread()
    {
        run([&] {
            server.reset();
            core.reset();
        });
        QMetaObject::invokeMethod(context, [this] { delete context; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }

    // Runs f on the interface's thread and waits for it.
    template <typename F> void run(F f) { QMetaObject::invokeMethod(context, f, Qt::BlockingQueuedConnection); }
    // Hands f to the interface's thread and returns at once (f may keep that thread busy).
    template <typename F> void post(F f) { QMetaObject::invokeMethod(context, f, Qt::QueuedConnection); }

    bool listenLocal(const QString& path)
    {
        bool ok = false;
        run([&] { ok = server->listenLocal(path); });
        return ok;
    }

    bool listenUdp(const QHostAddress& address, quint16 port)
    {
        bool ok = false;
        run([&] { ok = server->listenUdp(address, port); });
        return ok;
    }

    quint16 udpPort()
    {
        quint16 port = 0;
        run([&] { port = server->udpPort(); });
        return port;
    }

    orvelan::DeviceMemory memory()
    {
        orvelan::DeviceMemory copy;
        run([&] { copy = core->memory(); });
        return copy;
    }

    quint8 liveLevel(int universe, int channel)
    {
        quint8 level = 0;
        run([&] { level = core->liveUniverse(universe)[size_t(channel)]; });
        return level;
    }

    quint64 wrongKeysChecked()
    {
        quint64 checked = 0;
        run([&] { checked = core->wrongKeysChecked(); });
        return checked;
    }

    bool sessionOpen()
    {
        bool open = false;
        run([&] { open = core->sessionOpen(); });
        return open;
    }

    QThread thread;
    QObject* context = nullptr;
    std::unique_ptr<orvelan::DeviceCore> core;
    std::unique_ptr<orvelan::DeviceServer> server;
};
