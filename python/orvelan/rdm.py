"""RDM (ANSI E1.20) as the package names it: a responder's UID, the parameters known by name and what they hold."""

from __future__ import annotations

import ctypes
from dataclasses import dataclass

from ._c import RdmUidRecord, lib

# The parameters (PIDs) known by name; any other is asked for by its number.
SUPPORTED_PARAMETERS = 0x0050
DEVICE_INFO = 0x0060
DEVICE_MODEL_DESCRIPTION = 0x0080
MANUFACTURER_LABEL = 0x0081
DEVICE_LABEL = 0x0082
SOFTWARE_VERSION_LABEL = 0x00C0
DMX_PERSONALITY = 0x00E0
DMX_PERSONALITY_DESCRIPTION = 0x00E1
DMX_START_ADDRESS = 0x00F0
IDENTIFY_DEVICE = 0x1000


@dataclass(frozen=True, order=True)
class RdmUid:
    """A responder's unique id: its maker's ESTA manufacturer id and a device id of that maker's; ordered as
    discovery lists them."""

    manufacturer: int
    device: int

    @staticmethod
    def parse(text: str) -> "RdmUid":
        """A UID as RDM tools write it ("7ff0:0000002a", fewer digits or upper case too); ValueError otherwise."""
        record = RdmUidRecord()
        if not lib.orvelan_rdm_uid_parse(text.encode("ascii", "replace"), ctypes.byref(record)):
            raise ValueError(f"not an RDM UID: {text!r} (write it as 7ff0:0000002a)")
        return RdmUid(record.manufacturer, record.device)

    def __str__(self) -> str:
        buffer = ctypes.create_string_buffer(16)
        lib.orvelan_rdm_uid_text(self._record(), buffer, len(buffer))
        return buffer.value.decode("ascii")

    @property
    def is_broadcast(self) -> bool:
        """Every responder (ffff:ffffffff), or every responder of one maker."""
        return self.device == 0xFFFFFFFF

    def _record(self) -> RdmUidRecord:
        return RdmUidRecord(self.manufacturer, self.device)


def nack_reason_text(reason: int) -> str:
    """A NACK reason as a person reads it ("reason 0x1234" for one E1.20 does not define)."""
    buffer = ctypes.create_string_buffer(160)
    lib.orvelan_rdm_nack_reason_text(reason, buffer, len(buffer))
    return buffer.value.decode("ascii", "replace")


@dataclass(frozen=True)
class RdmDeviceInfo:
    """DEVICE_INFO: the current personality's footprint and the start address among the rest."""

    protocol_version: int
    model: int
    product_category: int
    software_version: int
    footprint: int
    personality: int
    personalities: int
    start_address: int
    sub_devices: int
    sensors: int


@dataclass(frozen=True)
class RdmPersonalityDescription:
    """DMX_PERSONALITY_DESCRIPTION: one personality's footprint and name."""

    personality: int
    footprint: int
    description: str
