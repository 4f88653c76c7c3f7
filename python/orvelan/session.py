"""Finding interfaces and a session with one of them: list_usb(), list_ethernet() and Session."""

from __future__ import annotations

import ctypes
from dataclasses import dataclass, field
from typing import Any, Sequence

from ._c import UNIVERSE_SIZE, DmxConfigRecord, FirmwareVersionRecord, InterfaceInfoRecord, RdmDeviceInfoRecord, RdmUidRecord, lib
from .failure import Failure, OrvelanError
from .rdm import RdmDeviceInfo, RdmPersonalityDescription, RdmUid
from .show import Show

MAX_KEY_SIZE = 256
# A line's most responders, and the most parameter data an RDM response carries (ACK_OVERFLOW's parts joined).
MAX_RDM_RESPONDERS = 512
MAX_RDM_RESPONSE = 1024
RDM_LABEL_BUFFER = 33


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

    def discover_rdm(self, universe: int = 0, incremental: bool = False) -> list[RdmUid]:
        """The RDM responders on a universe's line, ascending. A discovery that did not finish raises OrvelanError
        with Failure.RDM_DISCOVERY_INCOMPLETE; its found attribute holds the responders found."""
        uids = (RdmUidRecord * MAX_RDM_RESPONDERS)()
        count = ctypes.c_int(0)
        done = lib.orvelan_session_discover_rdm(self._handle, universe, int(incremental), uids, MAX_RDM_RESPONDERS,
                                                ctypes.byref(count))
        found = [RdmUid(uid.manufacturer, uid.device) for uid in uids[: min(count.value, MAX_RDM_RESPONDERS)]]
        try:
            self._check(done)
        except OrvelanError as error:
            error.found = found  # type: ignore[attr-defined]
            raise
        return found

    def rdm_get(self, universe: int, uid: RdmUid, parameter: int, data: bytes = b"", sub_device: int = 0) -> bytes:
        """GETs any parameter: the response's parameter data. A NACK raises OrvelanError with Failure.RDM_NACK
        (last_rdm_nack_reason says why)."""
        response = (ctypes.c_uint8 * MAX_RDM_RESPONSE)()
        length = ctypes.c_int(0)
        self._check(lib.orvelan_session_rdm_get(self._handle, universe, uid._record(), sub_device, parameter, bytes(data),
                                                len(data), response, MAX_RDM_RESPONSE, ctypes.byref(length)))
        return bytes(response[: length.value])

    def rdm_set(self, universe: int, uid: RdmUid, parameter: int, data: bytes = b"", sub_device: int = 0) -> None:
        """SETs any parameter of a responder, or of every responder (a broadcast UID)."""
        self._check(lib.orvelan_session_rdm_set(self._handle, universe, uid._record(), sub_device, parameter, bytes(data),
                                                len(data)))

    @property
    def last_rdm_nack_reason(self) -> int:
        """After Failure.RDM_NACK the responder's reason; after Failure.RDM_DEFERRED its delay in 100 ms; else 0."""
        return lib.orvelan_session_last_rdm_nack_reason(self._handle)

    def rdm_device_info(self, universe: int, uid: RdmUid) -> RdmDeviceInfo:
        """DEVICE_INFO."""
        record = RdmDeviceInfoRecord()
        self._check(lib.orvelan_session_rdm_device_info(self._handle, universe, uid._record(), ctypes.byref(record)))
        return RdmDeviceInfo(*(getattr(record, name) for name, _ in RdmDeviceInfoRecord._fields_))

    def rdm_start_address(self, universe: int, uid: RdmUid) -> int:
        """DMX_START_ADDRESS: 1-512, or 0xffff for a responder that takes no slots."""
        address = ctypes.c_uint16(0)
        self._check(lib.orvelan_session_rdm_start_address(self._handle, universe, uid._record(), ctypes.byref(address)))
        return address.value

    def set_rdm_start_address(self, universe: int, uid: RdmUid, address: int) -> None:
        """Sets DMX_START_ADDRESS (1-512)."""
        if not 1 <= address <= 512:
            raise OrvelanError(Failure.BAD_ARGUMENT)
        self._check(lib.orvelan_session_set_rdm_start_address(self._handle, universe, uid._record(), address))

    def rdm_identify(self, universe: int, uid: RdmUid) -> bool:
        """IDENTIFY_DEVICE: whether the responder is identifying itself."""
        on = ctypes.c_int(0)
        self._check(lib.orvelan_session_rdm_identify(self._handle, universe, uid._record(), ctypes.byref(on)))
        return bool(on.value)

    def set_rdm_identify(self, universe: int, uid: RdmUid, on: bool) -> None:
        """Starts or stops IDENTIFY_DEVICE."""
        self._check(lib.orvelan_session_set_rdm_identify(self._handle, universe, uid._record(), int(on)))

    def _rdm_label(self, universe: int, uid: RdmUid, which: int) -> str:
        buffer = ctypes.create_string_buffer(RDM_LABEL_BUFFER)
        self._check(lib.orvelan_session_rdm_label(self._handle, universe, uid._record(), which, buffer, len(buffer)))
        return buffer.value.decode("ascii", "replace")

    def rdm_device_label(self, universe: int, uid: RdmUid) -> str:
        """DEVICE_LABEL."""
        return self._rdm_label(universe, uid, 0)

    def set_rdm_device_label(self, universe: int, uid: RdmUid, label: str) -> None:
        """Sets DEVICE_LABEL: up to 32 characters of printable ASCII."""
        try:
            data = label.encode("ascii")
        except UnicodeEncodeError:
            raise OrvelanError(Failure.BAD_ARGUMENT) from None
        self._check(lib.orvelan_session_set_rdm_device_label(self._handle, universe, uid._record(), data))

    def rdm_software_version_label(self, universe: int, uid: RdmUid) -> str:
        """SOFTWARE_VERSION_LABEL."""
        return self._rdm_label(universe, uid, 1)

    def rdm_supported_parameters(self, universe: int, uid: RdmUid) -> list[int]:
        """SUPPORTED_PARAMETERS: the parameters the responder knows beyond the ones E1.20 requires."""
        capacity = MAX_RDM_RESPONSE // 2
        parameters = (ctypes.c_uint16 * capacity)()
        count = ctypes.c_int(0)
        self._check(lib.orvelan_session_rdm_supported_parameters(self._handle, universe, uid._record(), parameters,
                                                                 capacity, ctypes.byref(count)))
        return list(parameters[: count.value])

    def rdm_personality(self, universe: int, uid: RdmUid) -> tuple[int, int]:
        """DMX_PERSONALITY: the current one (from 1) and how many there are."""
        current = ctypes.c_int(0)
        count = ctypes.c_int(0)
        self._check(lib.orvelan_session_rdm_personality(self._handle, universe, uid._record(), ctypes.byref(current),
                                                        ctypes.byref(count)))
        return current.value, count.value

    def set_rdm_personality(self, universe: int, uid: RdmUid, personality: int) -> None:
        """Chooses a personality (from 1)."""
        self._check(lib.orvelan_session_set_rdm_personality(self._handle, universe, uid._record(), personality))

    def rdm_personality_description(self, universe: int, uid: RdmUid, personality: int) -> RdmPersonalityDescription:
        """DMX_PERSONALITY_DESCRIPTION of one personality."""
        footprint = ctypes.c_int(0)
        buffer = ctypes.create_string_buffer(RDM_LABEL_BUFFER)
        self._check(lib.orvelan_session_rdm_personality_description(self._handle, universe, uid._record(), personality,
                                                                    ctypes.byref(footprint), buffer, len(buffer)))
        return RdmPersonalityDescription(personality, footprint.value, buffer.value.decode("ascii", "replace"))
