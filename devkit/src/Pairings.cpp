// Pairing's switch for the process, and the store's entries as the API gives them.
#include "orvelan/Pairings.h"

#include "Messages.h"
#include "PairingsInUse.h"

#include <QDir>
#include <QSysInfo>

#include <atomic>

namespace orvelan {

namespace {

// The program's half of the switch, atomic so that threads may set and read it without a lock.
// Pairing is on only while this is true and the environment does not say off.
std::atomic<bool> switchedOn{true};

bool offByEnvironment()
{
    // Read anew at each call. Off and OFF count as well; an unset variable or any other text
    // leaves the decision to switchedOn.
    return qEnvironmentVariable("ORVELAN_PAIRINGS").compare(QLatin1String("off"), Qt::CaseInsensitive) == 0;
}

void say(Failure failure, const QString& text)
{
    // The UTF-8 bytes live only until report() returns, so a handler that keeps the message must
    // copy it.
    report(failure, text.toUtf8().constData());
}

PairingStore store()
{
    return PairingStore(PairingStore::defaultDirectory());
}

} // namespace

std::optional<PairingStore> pairingStoreInUse()
{
    // list(), forget() and forgetAll() go to store() directly, so kept pairings can be seen and
    // removed while pairing is off.
    if (!Pairings::enabled())
        return std::nullopt;
    return store();
}

QString pairingLabel()
{
    QString user = qEnvironmentVariable("USER");
    // With neither variable set, the label is just @ and the host name.
    if (user.isEmpty())
        user = qEnvironmentVariable("USERNAME");
    return user + QLatin1Char('@') + QSysInfo::machineHostName();
}

bool Pairings::enabled()
{
    return switchedOn.load() && !offByEnvironment();
}

void Pairings::setEnabled(bool enabled)
{
    switchedOn.store(enabled);
}

std::vector<PairingInfo> Pairings::list()
{
    std::vector<PairingInfo> pairings;
    QStringList problems;
    for (const PairingEntry& entry : store().list(&problems)) {
        PairingInfo info;
        info.serial = entry.serial;
        info.label = entry.label.toStdString();
        info.pairedAtMs = entry.pairedAt.toMSecsSinceEpoch();
        info.pairedAt = entry.pairedAt.toString(Qt::ISODate).toStdString();
        pairings.push_back(info);
    }
    for (const QString& problem : problems)
        say(Failure::None, QStringLiteral("A pairing was passed over: %1").arg(problem));
    return pairings;
}

bool Pairings::forget(std::uint32_t serial)
{
    QString error;
    if (store().forget(serial, &error))
        return true;
    say(Failure::InternalError, QStringLiteral("Pairings::forget failed: %1").arg(error));
    return false;
}

int Pairings::forgetAll()
{
    QString error;
    const int forgotten = store().forgetAll(&error);
    // A negative count is the store's sign of failure and is passed on to the caller; 0 is not
    // reported.
    if (forgotten < 0)
        say(Failure::InternalError, QStringLiteral("Pairings::forgetAll failed: %1").arg(error));
    return forgotten;
}

std::string Pairings::directory()
{
    return QDir::toNativeSeparators(PairingStore::defaultDirectory()).toStdString();
}

} // namespace orvelan
