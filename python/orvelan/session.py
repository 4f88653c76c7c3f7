"""Finding interfaces and a session with one of them: list_usb(), list_ethernet() and Session."""

from __future__ import annotations

import ctypes
from dataclasses import dataclass, field
from typing import Any, Sequence

from ._c import UNIVERSE_SIZE, DmxConfigRecord, FirmwareVersionRecord, InterfaceInfoRecord, lib
from .failure import Failure, OrvelanError
from .show import Show

MAX_KEY_SIZE = 256


@dataclass(frozen=True)
class FirmwareVersion:
    """An interface's firmware version, four numbers."""

    major: int
    minor: int
    revision: int
    build: int

    def __str__(self) -> str:
        return f"{self.major}.{self.minor}.{self.revision}.{self.build}"


@dataclass(frozen=True)
class DmxConfig:
    """The four DMX timings in the interface's units (Dmx.h): break and mark after break in 4 us, period and delay in ms."""

    break_time: int
    mab_time: int
    period: int
    delay: int


@dataclass(frozen=True)
class InterfaceInfo:
    """One interface as a listing found it; Session.open() opens exactly this one."""

    link: str  # "usb" or "ethernet"
    index: int
    endpoint: str
    port: int
    local_address: str
    is_virtual: bool
    answering: bool
    firmware: FirmwareVersion
    universes: int
    serial: int
    # The listing it came from and its entry there: what the library opens.
    _listing: Any = field(default=None, repr=False, compare=False)
    _entry: int = field(default=-1, repr=False, compare=False)


class _InterfaceList:
    """A listing's handle and what it holds, kept alive as long as an entry of it may be opened."""

    def __init__(self, handle: int):
        self.handle = handle

    def __del__(self) -> None:
        if self.handle:
            lib.orvelan_interface_list_free(self.handle)
            self.handle = None

    def entries(self) -> list[InterfaceInfo]:
        found = []
        record = InterfaceInfoRecord()
        for entry in range(lib.orvelan_interface_list_count(self.handle)):
            lib.orvelan_interface_list_get(self.handle, entry, ctypes.byref(record))
            f = record.firmware
            found.append(InterfaceInfo("usb" if record.link == 0 else "ethernet", record.index,
                                       record.endpoint.decode("utf-8"), record.port, record.local_address.decode("utf-8"),
                                       bool(record.is_virtual), bool(record.answering),
                                       FirmwareVersion(f.major, f.minor, f.revision, f.build), record.universes,
                                       record.serial, self, entry))
        return found


def list_usb() -> list[InterfaceInfo]:
    """Every USB endpoint (serial ports, then running virtual interfaces), each asked what it is."""
    handle = lib.orvelan_list_usb()
    if not handle:
        raise MemoryError("no memory for a listing")
    return _InterfaceList(handle).entries()


def list_ethernet(local_address: str) -> list[InterfaceInfo]:
    """The interfaces that answer on the network of one of this computer's IPv4 addresses (about 0.3 s)."""
    failure = ctypes.c_int(0)
    handle = lib.orvelan_list_ethernet(local_address.encode("ascii"), ctypes.byref(failure))
    if not handle:
        raise OrvelanError(failure.value)
    return _InterfaceList(handle).entries()


def _key_bytes(key: bytes | str) -> bytes:
    data = key.encode("utf-8") if isinstance(key, str) else bytes(key)
    if len(data) > MAX_KEY_SIZE:
        raise OrvelanError(Failure.KEY_TOO_LONG)
    return data


class Session:
    """A session with one interface. Use it in a with block, which closes it; every call is synchronous and bounded
    in time, and raises OrvelanError when it fails. One Session belongs to one thread."""

    def __init__(self) -> None:
        self._handle = lib.orvelan_session_new()
        if not self._handle:
            raise MemoryError("no memory for a session")

    def __enter__(self) -> "Session":
        return self

    def __exit__(self, *exception: object) -> None:
        self.free()

    def __del__(self) -> None:
        self.free()

    def free(self) -> None:
        """Closes the session if it is open and releases it; the object is unusable afterwards."""
        handle = getattr(self, "_handle", None)
        if handle:
            lib.orvelan_session_free(handle)
            self._handle = None

    def _check(self, done: int) -> None:
        if not done:
            raise OrvelanError(lib.orvelan_session_last_failure(self._handle),
                               lib.orvelan_session_last_failure_text(self._handle).decode("utf-8"))

    @property
    def last_failure(self) -> Failure:
        """Why the last call failed; Failure.NONE after a success."""
        return Failure(lib.orvelan_session_last_failure(self._handle))

    def open(self, which: InterfaceInfo, key: bytes | str = b"") -> None:
        """Opens exactly the interface a listing found; over Ethernet it must prove it is that one."""
        if which._listing is None:
            raise ValueError("open() takes an entry of list_usb() or list_ethernet()")
        data = _key_bytes(key)
        self._check(lib.orvelan_session_open(self._handle, which._listing.handle, which._entry, data, len(data)))

    def open_usb(self, index: int = 0, key: bytes | str = b"") -> None:
        """Opens USB endpoint number index, in list_usb()'s order."""
        data = _key_bytes(key)
        self._check(lib.orvelan_session_open_usb(self._handle, index, data, len(data)))

    def open_ethernet(self, local_address: str, index: int = 0, key: bytes | str = b"") -> None:
        """Opens the first interface from number index on, on the network of local_address, that holds the key."""
        data = _key_bytes(key)
        self._check(lib.orvelan_session_open_ethernet(self._handle, local_address.encode("ascii"), index, data, len(data)))

    @property
    def is_open(self) -> bool:
        """Whether a session is open, as far as this side knows."""
        return bool(lib.orvelan_session_is_open(self._handle))

    def close(self) -> None:
        """Ends the session; the interface goes back to its stand-alone show."""
        self._check(lib.orvelan_session_close(self._handle))

    @property
    def universes(self) -> int:
        """1 or 2; 0 when nothing is open."""
        return lib.orvelan_session_universes(self._handle)

    def read_firmware_version(self) -> FirmwareVersion:
        """The interface's firmware version."""
        record = FirmwareVersionRecord()
        self._check(lib.orvelan_session_read_firmware_version(self._handle, ctypes.byref(record)))
        return FirmwareVersion(record.major, record.minor, record.revision, record.build)

    def read_dmx_config(self) -> DmxConfig:
        """The four DMX timings."""
        record = DmxConfigRecord()
        self._check(lib.orvelan_session_read_dmx_config(self._handle, ctypes.byref(record)))
        return DmxConfig(record.breakTime, record.mabTime, record.period, record.delay)

    def write_dmx_config(self, timings: DmxConfig) -> None:
        """Writes the four DMX timings; the interface keeps them through a power cycle."""
        record = DmxConfigRecord(timings.break_time, timings.mab_time, timings.period, timings.delay)
        self._check(lib.orvelan_session_write_dmx_config(self._handle, ctypes.byref(record)))

    def read_key(self) -> bytes:
        """The interface's access key."""
        buffer = (ctypes.c_uint8 * MAX_KEY_SIZE)()
        length = ctypes.c_int(0)
        self._check(lib.orvelan_session_read_key(self._handle, buffer, MAX_KEY_SIZE, ctypes.byref(length)))
        return bytes(buffer[: length.value])

    def write_key(self, key: bytes | str) -> None:
        """Gives the interface a new access key, needed from the next opening on."""
        data = _key_bytes(key)
        self._check(lib.orvelan_session_write_key(self._handle, data, len(data)))

    def write_dmx_universe(self, universe: int, levels: Sequence[int] | bytes) -> None:
        """Sends one live frame: up to 512 levels from channel 1, the rest 0. Send it 25 times a second or so."""
        if len(levels) > UNIVERSE_SIZE:
            raise ValueError(f"a universe has {UNIVERSE_SIZE} channels")
        frame = (ctypes.c_uint8 * UNIVERSE_SIZE).from_buffer_copy(bytes(levels).ljust(UNIVERSE_SIZE, b"\0"))
        self._check(lib.orvelan_session_write_dmx_universe(self._handle, universe, frame))

    def read_live_levels(self, universe: int) -> bytes:
        """The 512 levels the interface is putting out live on a universe."""
        levels = (ctypes.c_uint8 * UNIVERSE_SIZE)()
        self._check(lib.orvelan_session_read_live_levels(self._handle, universe, levels))
        return bytes(levels)

    def write_show(self, show: Show) -> None:
        """Stores a stand-alone show, all or nothing."""
        self._check(lib.orvelan_session_write_show(self._handle, show._handle))

    def read_show(self) -> Show:
        """Reads the stored show back; OrvelanError with Failure.NO_SHOW_STORED when there is none."""
        show = Show()
        self._check(lib.orvelan_session_read_show(self._handle, show._handle))
        return show
