// Tests that need the private network made by in-network-namespace.sh skip, saying why, anywhere else.
#pragma once

#include <QTest>

// For use in initTestCase: QSKIP returns from the calling function.
#define ORVELAN_SKIP_OUTSIDE_NETWORK_NAMESPACE()                                                                      \
    do {                                                                                                              \
        const QByteArray unavailable = qgetenv("ORVELAN_NETNS_UNAVAILABLE");                                         \
        if (!unavailable.isEmpty())                                                                                   \
            QSKIP(qPrintable(QStringLiteral("no private network namespace: %1").arg(QString::fromLocal8Bit(unavailable)))); \
        if (qEnvironmentVariableIsEmpty("ORVELAN_NETNS"))                                                             \
            QSKIP("run through in-network-namespace.sh: the test's network exists only there");                     \
    } while (false)
