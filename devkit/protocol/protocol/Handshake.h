// The opening handshake of protocol 3, as host and interface both compute it: CPace with explicit confirmation.
#pragma once

#include "Crypto.h"

#include <QByteArray>

namespace orvelan::protocol::handshake {

// CPace's channel identifier: the protocol and its version, then each role's name, the initiator's first.
QByteArray channelIdentifier();

// The generator both sides compute from the access key (the password-related string) and the host's nonce (sid).
QByteArray generator(const QByteArray& key, const QByteArray& hostNonce);

// What one opening agrees: each side's confirmation tag, the session keys and the session number.
struct Outcome
{
    QByteArray hostTag;
    QByteArray interfaceTag;
    crypto::SessionKeys keys;
    quint32 session = 0;
    bool isValid() const { return session != 0 && keys.isValid(); }
};

// From the shared point (each side's scalar times the other's share) and the transcript: the host's nonce, the
// host's share (its associated data is empty), the interface's share and its associated data (its identity as
// Discover answers it). Invalid when the shared point is (an aborted scalar_mult_vfy).
Outcome complete(const QByteArray& sharedPoint, const QByteArray& hostNonce, const QByteArray& hostShare,
                 const QByteArray& interfaceShare, const QByteArray& interfaceData);

} // namespace orvelan::protocol::handshake
