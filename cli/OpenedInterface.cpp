// Opening the interface a command names, the key read from its file.
#include "OpenedInterface.h"

namespace cli {

// Does all the opening in the constructor and keeps any failure for ready() to hand over, so a
// command must call ready() before it uses session(). The key is read first, and a key file that
// cannot be read stops it before the interface is touched. An empty keyFile skips the reading and
// leaves the key empty.
OpenedInterface::OpenedInterface(const Target& target, std::optional<int> universe)
{
    QByteArray key;
    QString error;
    if (!target.keyFile.isEmpty() && !readSecret(target.keyFile, key, error)) {
        openFailure = Failed{exitUsage, error};
        return;
    }
    const bool open = target.ethernet.isEmpty() ? opened.openUsb(target.index, key.toStdString())
                                                : opened.openEthernet(target.ethernet.toStdString(), target.index, key.toStdString());
    // The universe can be compared only once the session is open. It counts from 0, so 1 on an
    // interface with one universe fails and is reported as universe 2.
    if (!open)
        openFailure = failure(QStringLiteral("cannot open the interface"));
    else if (universe && *universe >= opened.universes())
        openFailure = Failed{exitUsage, QStringLiteral("this interface has no universe %1").arg(*universe + 1)};
}

bool OpenedInterface::ready(Failed& failed) const
{
    if (openFailure)
        failed = *openFailure;
    return !openFailure;
}

OpenedInterface::~OpenedInterface()
{
    if (opened.isOpen())
        opened.close();
}

Failed OpenedInterface::failure(const QString& what) const
{
    const QString reason = QString::fromUtf8(opened.lastFailureText());
    return {exitFailure, reason.isEmpty() ? what : what + QStringLiteral(": ") + reason};
}

} // namespace cli
