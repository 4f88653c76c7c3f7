// The opening handshake, as host and interface both compute it: CPace with explicit confirmation, unpaired (the key
// alone) or paired (a credential's secret and the key).
#pragma once

#include "Crypto.h"

#include <QByteArray>

namespace orvelan::protocol::handshake {

// CPace's channel identifier: the protocol and its version, then each role's name, the initiator's first.
QByteArray channelIdentifier();

// The generator both sides compute from the password-related string (the access key, or pairedPassword's) and the
// host's nonce (sid).
QByteArray generator(const QByteArray& passwordString, const QByteArray& hostNonce);

// A paired opening's password-related string: lv_cat(secret, key). A guess at the key needs the secret first.
QByteArray pairedPassword(const QByteArray& secret, const QByteArray& key);

// What a paired Hello carries after its nonce and share: BLAKE2b-256 under the credential's secret of
// "ORVL paired hello" || Nh || Ya, which the interface checks before any other work.
QByteArray helloTag(const QByteArray& secret, const QByteArray& hostNonce, const QByteArray& hostShare);

// What a paired Hello's reply carries after the 45 bytes of every Hello reply: BLAKE2b-256 under the credential's
// secret of "ORVL paired reply" || Nh || those 45 bytes. Without it, anyone on the link could race a forged reply
// whose Open the interface would count against that credential's own guesses.
QByteArray pairedReplyTag(const QByteArray& secret, const QByteArray& hostNonce, const QByteArray& replyBody);

// An Unpaired error's proof that the interface itself revoked the credential: BLAKE2b-256 under the revoked secret of
// "ORVL revoked" || Nh. Only the interface and the host that held the credential can make it.
QByteArray revokedTag(const QByteArray& secret, const QByteArray& hostNonce);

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
