#!/usr/bin/python3
"""A second host, written from docs/protocol.md alone, against a real virtual interface process over UDP.

It checks that a wrong key is refused, opens with CPace and the key, pairs (Pair), closes, opens again paired (its
credential and the key), reads the firmware, streams live frames and reads them back, and checks that a credential
the interface does not hold is told Unpaired: if the document and the interface part ways, this test fails. Every primitive is libsodium's, called
through ctypes (Debian's python3-nacl 1.5 has no ristretto255); HMAC-SHA-512 and SHA-512 are libsodium's too.

Usage: second_host.py PATH-TO-orvelan-virtual-interface
"""

import base64
import ctypes
import hmac
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sodium = ctypes.CDLL("libsodium.so.23")
if sodium.sodium_init() < 0:
    sys.exit("libsodium does not start")

MAGIC = b"ORVL"
VERSION = 4
DISCOVER, HELLO, OPEN, CLOSE, READ_FIRMWARE, WRITE_KEY, DMX_FRAME, READ_LIVE, PAIR = 0x01, 0x02, 0x03, 0x04, 0x05, 0x07, 0x0A, 0x0F, 0x10
RDM_DISCOVER, RDM_UIDS, RDM_COMMAND = 0x11, 0x12, 0x13
ERROR = 0xFF
KEY_REJECTED, UNPAIRED = 4, 12
KIND_REQUEST, KIND_LIVE_FRAME, KIND_REPLY = 1, 2, 3


def buffer(size):
    return ctypes.create_string_buffer(size)


# Section 5's notation: prepend_len, lv_cat, H.
def prepend_len(data):
    length, out = len(data), b""
    while True:
        byte = length & 0x7F
        length >>= 7
        if length:
            out += bytes([byte | 0x80])
        else:
            return out + bytes([byte]) + data


def lv_cat(*parts):
    return b"".join(prepend_len(part) for part in parts)


def sha512(data):
    out = buffer(64)
    sodium.crypto_hash_sha512(out, data, ctypes.c_ulonglong(len(data)))
    return out.raw


def hmac_sha512(key, message):
    state = buffer(sodium.crypto_auth_hmacsha512_statebytes())
    out = buffer(64)
    sodium.crypto_auth_hmacsha512_init(state, key, ctypes.c_size_t(len(key)))
    sodium.crypto_auth_hmacsha512_update(state, message, ctypes.c_ulonglong(len(message)))
    sodium.crypto_auth_hmacsha512_final(state, out)
    return out.raw


def blake2b(message, key, size):
    out = buffer(size)
    sodium.crypto_generichash(out, ctypes.c_size_t(size), message, ctypes.c_ulonglong(len(message)), key, ctypes.c_size_t(len(key)))
    return out.raw


def kdf(size, subkey_id, context, master):
    out = buffer(size)
    if sodium.crypto_kdf_derive_from_key(out, ctypes.c_size_t(size), ctypes.c_uint64(subkey_id), context, master) != 0:
        raise RuntimeError("crypto_kdf_derive_from_key failed")
    return out.raw


def generator(key, sid):
    dsi = b"CPaceRistretto255"
    ci = lv_cat(b"ORVL protocol 4", b"initiator: host", b"responder: interface")
    z = max(0, 128 - len(prepend_len(key)) - len(prepend_len(dsi)) - 1)
    point = buffer(32)
    sodium.crypto_core_ristretto255_from_hash(point, sha512(lv_cat(dsi, key, bytes(z), ci, sid)))
    return point.raw


def scalar_mult(scalar, point):
    out = buffer(32)
    if sodium.crypto_scalarmult_ristretto255(out, scalar, point) != 0:
        return None
    return out.raw


def crc(data):
    return zlib.crc32(data) & 0xFFFFFFFF


def encode(message_type, session, sequence, payload):
    header = MAGIC + struct.pack(">BBIIH", VERSION, message_type, session, sequence, len(payload))
    body = header + payload
    return body + struct.pack(">I", crc(body))


def decode(datagram):
    if len(datagram) < 20 or datagram[:4] != MAGIC:
        return None
    version, message_type, session, sequence, length = struct.unpack(">BBIIH", datagram[4:16])
    if length > 1200 or len(datagram) != 20 + length or struct.unpack(">I", datagram[-4:])[0] != crc(datagram[:-4]):
        return None
    return {"version": version, "type": message_type, "session": session, "sequence": sequence,
            "payload": datagram[16:16 + length]}


def nonce(kind, counter):
    return bytes([kind, 0, 0, 0]) + struct.pack(">Q", counter)


def seal(message_type, session, sequence, payload, key, kind, counter):
    sealed_length = len(payload) + 16
    additional = MAGIC + struct.pack(">BBII", VERSION, message_type, session, sequence)
    out = buffer(sealed_length)
    out_length = ctypes.c_ulonglong(0)
    sodium.crypto_aead_chacha20poly1305_ietf_encrypt(out, ctypes.byref(out_length), payload, ctypes.c_ulonglong(len(payload)),
                                                     additional, ctypes.c_ulonglong(len(additional)), None,
                                                     nonce(kind, counter), key)
    return encode(message_type, session, sequence, out.raw[:out_length.value])


def unseal(message, key, counter):
    additional = MAGIC + struct.pack(">BBII", message["version"], message["type"], message["session"], message["sequence"])
    sealed = message["payload"]
    out = buffer(max(1, len(sealed)))
    out_length = ctypes.c_ulonglong(0)
    if sodium.crypto_aead_chacha20poly1305_ietf_decrypt(out, ctypes.byref(out_length), None, sealed, ctypes.c_ulonglong(len(sealed)),
                                                        additional, ctypes.c_ulonglong(len(additional)),
                                                        nonce(KIND_REPLY, counter), key) != 0:
        return None
    return out.raw[:out_length.value]


class Host:
    def __init__(self, address):
        self.address = address
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sequence = struct.unpack(">I", os.urandom(4))[0] & 0x3FFFFFFF
        self.session = 0
        self.unpaired_proof = None

    # Section 6: one request at a time, 100 ms a try, the same bytes again up to 3 more times.
    def exchange(self, datagram, sequence, want=None, tries=4):
        for _ in range(tries):
            self.sock.sendto(datagram, self.address)
            deadline = time.monotonic() + 0.1
            while time.monotonic() < deadline:
                self.sock.settimeout(max(0.001, deadline - time.monotonic()))
                try:
                    data, sender = self.sock.recvfrom(2048)
                except socket.timeout:
                    break
                reply = decode(data)
                if sender != self.address or reply is None or reply["sequence"] != sequence:
                    continue
                if want is None or want(reply):
                    return reply
        return None

    def next_sequence(self):
        self.sequence = (self.sequence + 1) & 0xFFFFFFFF
        return self.sequence

    def discover(self):
        sequence = self.next_sequence()
        reply = self.exchange(encode(DISCOVER, 0, sequence, b""), sequence)
        if reply is None or reply["type"] != DISCOVER | 0x80 or len(reply["payload"]) != 9:
            return None
        return reply["payload"]

    # Section 5, Opening: returns True when opened, the Error code when refused, None when nothing answered. With a
    # credential (id, secret) the opening is paired (section 5, Pairing): PRS = lv_cat(secret, key), the Hello carries
    # the id and the hello tag, the Open the id; a paired Hello is retried with a fresh nonce and share, never resent.
    def open(self, key, credential=None):
        for _ in range(4 if credential else 1):
            sid = os.urandom(32)
            ya = buffer(32)
            sodium.crypto_core_ristretto255_scalar_random(ya)
            ya = ya.raw
            prs = lv_cat(credential[1], key) if credential else key
            share_a = scalar_mult(ya, generator(prs, sid))
            hello = sid + share_a
            if credential:
                hello += credential[0] + blake2b(b"ORVL paired hello" + sid + share_a, credential[1], 32)
            sequence = self.next_sequence()
            reply = self.exchange(encode(HELLO, 0, sequence, hello), sequence, tries=1 if credential else 4)
            if reply is not None:
                break
        self.last_nonce = sid
        if reply is not None and reply["type"] == ERROR and len(reply["payload"]) >= 2:
            self.unpaired_proof = reply["payload"][2:]
            return reply["payload"][0]
        if reply is None or reply["type"] != HELLO | 0x80 or len(reply["payload"]) != (77 if credential else 45):
            return None
        if credential and not hmac.compare_digest(
                reply["payload"][45:], blake2b(b"ORVL paired reply" + sid + reply["payload"][:45], credential[1], 32)):
            return None
        slot, share_b, identity = reply["payload"][:4], reply["payload"][4:36], reply["payload"][36:45]
        shared = scalar_mult(ya, share_b)
        if shared is None:
            return None
        isk = sha512(lv_cat(b"CPaceRistretto255_ISK", sid, shared) + lv_cat(share_a, b"") + lv_cat(share_b, identity))
        mac_key = sha512(b"CPaceMac" + sid + isk)
        tag_a = hmac_sha512(mac_key, lv_cat(share_a, b""))
        tag_b = hmac_sha512(mac_key, lv_cat(share_b, identity))
        master = blake2b(b"orvelan session", isk, 32)
        keys = (kdf(32, 1, b"ORVLsess", master), kdf(32, 2, b"ORVLsess", master))
        session = struct.unpack(">I", kdf(16, 3, b"ORVLsess", master)[:4])[0] or 1
        sequence = self.next_sequence()
        open_payload = sid + slot + share_a + tag_a + (credential[0] if credential else b"")
        answer = self.exchange(encode(OPEN, 0, sequence, open_payload), sequence,
                               lambda r: r["type"] == ERROR or (r["type"] == OPEN | 0x80 and r["session"] == session
                                                                and r["payload"] == tag_b))
        if answer is None:
            return None
        if answer["type"] == ERROR:
            return answer["payload"][0]
        self.session, self.keys, self.open_sequence, self.frame_counter = session, keys, sequence, 0
        return True

    def request(self, message_type, payload=b""):
        sequence = self.next_sequence()
        datagram = seal(message_type, self.session, sequence, payload, self.keys[0], KIND_REQUEST, sequence)
        reply = self.exchange(datagram, sequence, lambda r: r["session"] == self.session)
        if reply is None:
            return None
        opened = unseal(reply, self.keys[1], sequence)
        if opened is None or reply["type"] != message_type | 0x80:
            return None
        return opened

    def live_frame(self, universe, levels):
        self.frame_counter += 1
        payload = bytes([universe]) + struct.pack(">I", self.frame_counter) + bytes(levels)
        self.sock.sendto(seal(DMX_FRAME, self.session, self.frame_counter, payload, self.keys[0], KIND_LIVE_FRAME,
                              self.frame_counter), self.address)


def free_udp_port():
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def main():
    program = sys.argv[1]
    key = b"Python-host"
    failures = []

    def check(condition, what):
        print(("ok    " if condition else "FAIL  ") + what)
        if not condition:
            failures.append(what)

    with tempfile.TemporaryDirectory() as scratch:
        state = os.path.join(scratch, "state")
        with open(state, "w") as file:
            json.dump({"format": 1, "key": base64.b64encode(key).decode(), "dmxConfig": [46, 4, 25, 0], "show": ""}, file)
        os.chmod(state, 0o600)
        port = free_udp_port()
        environment = dict(os.environ, XDG_RUNTIME_DIR=scratch)
        interface = subprocess.Popen([program, "--no-usb", "--listen", "127.0.0.1:%d" % port, "--state", state,
                                      "--firmware", "3.1.4.1", "--universes", "2"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=environment)
        try:
            host = Host(("127.0.0.1", port))
            identity = None
            started = time.monotonic()
            while identity is None and time.monotonic() - started < 10:
                identity = host.discover()
            check(identity is not None and identity[:5] == bytes([2, 3, 1, 4, 1]), "Discover: 2 universes, firmware 3.1.4.1")

            refused = Host(("127.0.0.1", port)).open(b"not the key")
            check(refused == KEY_REJECTED, "a wrong key is KeyRejected (got %r)" % (refused,))

            check(host.open(key) is True, "Hello and Open with the key")
            # Pairing: a credential of 16 + 32 bytes, issued in the session; then a paired open with it and the key.
            issued = host.request(PAIR, b"python@second-host")
            check(issued is not None and len(issued) == 48, "Pair: a credential of 48 bytes")
            credential = (issued[:16], issued[16:]) if issued else (bytes(16), bytes(32))
            check(host.request(CLOSE) == b"", "Close")
            check(host.open(b"not the key", credential) == KEY_REJECTED, "the credential with a wrong key is KeyRejected")
            check(host.open(key, credential) is True, "paired Hello and Open with the credential and the key")
            stranger = Host(("127.0.0.1", port))
            unknown = stranger.open(key, (os.urandom(16), os.urandom(32)))
            check(unknown == UNPAIRED and stranger.unpaired_proof == b"",
                  "a credential the interface does not hold is told Unpaired, without proof (got %r)" % (unknown,))
            firmware = host.request(READ_FIRMWARE)
            check(firmware == bytes([3, 1, 4, 1]), "ReadFirmware: 3.1.4.1 (got %r)" % (firmware,))

            for level in range(1, 26):
                levels = [0] * 512
                levels[0], levels[511] = level, 255 - level
                host.live_frame(0, levels)
                time.sleep(0.04)
            live = None
            deadline = time.monotonic() + 2
            while time.monotonic() < deadline:
                live = host.request(READ_LIVE, bytes([0]))
                if live is not None and live[1] == 25:
                    break
                time.sleep(0.05)
            check(live is not None and len(live) == 513 and live[0] == 0 and live[1] == 25 and live[512] == 230,
                  "25 live frames streamed, the last one read back")

            # RDM (section 12) on an interface whose lines carry none: each request answered at once, saying so.
            discovered = host.request(RDM_DISCOVER, bytes([0, 0]) + struct.pack(">I", 0xA1B2C3D4))
            check(discovered == bytes([0]) + struct.pack(">I", 0xA1B2C3D4) + bytes([4]) + struct.pack(">H", 0),
                  "RdmDiscover: status 4, not available (got %r)" % (discovered,))
            page = host.request(RDM_UIDS, bytes([1]) + struct.pack(">H", 0))
            check(page == bytes([1, 1, 0, 0, 0, 0, 0]), "RdmUids: no discovery yet, complete with none (got %r)" % (page,))
            get = bytes([0]) + struct.pack(">HB", 0x1234, 0x20) + struct.pack(">HI", 0x7FF0, 1) + struct.pack(">HHB", 0, 0x0060, 0)
            answered = host.request(RDM_COMMAND, get)
            check(answered == bytes([0]) + struct.pack(">HBHBHH", 0x1234, 7, 0, 0, 0, 0),
                  "RdmCommand: GET DEVICE_INFO answered status 7, not available (got %r)" % (answered,))
            check(host.request(RDM_COMMAND, bytes([2]) + get[1:]) is None, "RdmCommand for universe 3 is refused")
            check(host.request(CLOSE) == b"", "Close")

            # A new key, written in an unpaired session, revokes the credential: its Hello is told so with proof.
            writer = Host(("127.0.0.1", port))
            check(writer.open(key) is True, "another host opens unpaired with the key")
            record = struct.pack(">H", len(b"new key")) + b"new key" + bytes(256 - len(b"new key"))
            check(writer.request(WRITE_KEY, record) == b"", "WriteKey")
            revoked = Host(("127.0.0.1", port))
            refusal = revoked.open(b"new key", credential)
            expected = blake2b(b"ORVL revoked" + revoked.last_nonce, credential[1], 32)
            check(refusal == UNPAIRED and revoked.unpaired_proof is not None and len(revoked.unpaired_proof) == 32
                  and hmac.compare_digest(revoked.unpaired_proof, expected),
                  "the revoked credential is told Unpaired with a proof that checks (got %r)" % (refusal,))
        finally:
            interface.terminate()
            interface.wait(10)
    if failures:
        sys.exit("%d of the document's steps failed" % len(failures))


if __name__ == "__main__":
    main()
