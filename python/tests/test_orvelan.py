"""The orvelan package against a virtual interface (tests/with-virtual-interface.sh starts one): listing, a session
as a context manager, live levels, timings, the key, the show, and failures as OrvelanError with code and sentence."""

import os
import re
from pathlib import Path

import pytest

import orvelan
from orvelan import Failure, OrvelanError


def test_imports_the_installed_package():
    # Under python-check.sh the package comes from pip's install, not from the tree beside these tests.
    if "ORVELAN_SOURCE_DIR" in os.environ:
        assert not Path(orvelan.__file__).resolve().is_relative_to(Path(__file__).resolve().parents[1])


@pytest.fixture
def listed():
    """The one virtual interface the test runs beside; its absence fails the test rather than skipping it."""
    found = orvelan.list_usb()
    assert len(found) == 1, "no virtual interface is listed: run the tests through with-virtual-interface.sh"
    return found[0]


def test_failure_codes_are_the_headers_table():
    # The enum is read from the library; the header's table must say the same names and numbers.
    source = Path(os.environ.get("ORVELAN_SOURCE_DIR", Path(__file__).resolve().parents[2]))
    header = source / "devkit" / "include" / "orvelan" / "Failure.h"
    table = {name: int(number) for name, number in re.findall(r"X\((\w+), \w+, (\d+),", header.read_text())}
    assert {code.name: code.value for code in Failure} == table
    assert orvelan.failure_text(Failure.NO_ANSWER) == "The interface did not answer in time."
    assert orvelan.failure_text(Failure.NONE) == ""
    assert orvelan.failure_advice(Failure.NOT_OPEN)


def test_versions_agree():
    assert orvelan.library_version() == orvelan.__version__


def test_lists_the_virtual_interface(listed):
    assert listed.link == "usb"
    assert listed.is_virtual and listed.answering
    assert str(listed.firmware) == "1.2.3.4"
    assert listed.universes == 2
    assert listed.endpoint.endswith(".socket")


@pytest.mark.parametrize(
    "call, failure, sentence",
    [
        (lambda s: s.read_firmware_version(), Failure.NOT_OPEN, "No interface is open."),
        (lambda s: s.close(), Failure.NOT_OPEN, "No interface is open."),
        (lambda s: s.open_usb(7), Failure.NO_SUCH_INTERFACE, "There is no interface with that number."),
        (lambda s: s.open_ethernet("192.0.2.77"), Failure.NOT_LOCAL_ADDRESS,
         "That address belongs to none of this computer's network interfaces."),
        (lambda s: s.open_usb(0, b"k" * 257), Failure.KEY_TOO_LONG, "The key is longer than the 256 bytes an interface keeps."),
    ],
    ids=["firmware with none open", "close with none open", "a number past the listing", "an address not ours",
         "a key too long"],
)
def test_failures_carry_code_and_sentence(listed, call, failure, sentence):
    with orvelan.Session() as session:
        with pytest.raises(OrvelanError) as raised:
            call(session)
    assert raised.value.failure is failure
    assert raised.value.sentence == sentence
    assert str(raised.value) == sentence


def test_session_reads_back_what_it_sent(listed):
    with orvelan.Session() as session:
        session.open(listed)
        assert session.is_open and session.universes == 2
        with pytest.raises(OrvelanError) as raised:
            session.open(listed)
        assert raised.value.failure is Failure.ALREADY_OPEN
        assert session.read_firmware_version() == orvelan.FirmwareVersion(1, 2, 3, 4)

        session.write_dmx_universe(1, [255] + [0] * 510 + [7])
        # Live frames are not answered: read until the interface has taken it, a bounded number of times.
        for _ in range(50):
            live = session.read_live_levels(1)
            if live[511] == 7:
                break
        assert live[0] == 255 and live[511] == 7 and len(live) == 512
        with pytest.raises(OrvelanError) as raised:
            session.read_live_levels(2)
        assert raised.value.failure is Failure.NO_SUCH_UNIVERSE

        timings = orvelan.DmxConfig(50, 5, 30, 2)
        session.write_dmx_config(timings)
        assert session.read_dmx_config() == timings

        session.write_key("lamp")
        assert session.read_key() == b"lamp"
        session.write_key(b"")
        assert session.read_key() == b""
    # Leaving the block closed the session: another opens at once.
    with orvelan.Session() as again:
        again.open(listed)
        again.close()
        assert not again.is_open


def test_show_round_trip(listed):
    show = orvelan.Show()
    show.device = orvelan.Device(512, 16, 1, 1)
    for scene in range(2):
        assert show.add_scene(orvelan.Triggers(button=scene + 1)) == scene
        assert show.add_step(scene, 1000 * (scene + 1), 500, bytes([0] * scene + [200])) == 0
    with orvelan.Session() as session:
        session.open_usb(0)
        session.write_show(show)
        stored = session.read_show()
    assert stored.scene_count == 2
    assert stored.device == orvelan.Device(512, 16, 1, 1)
    assert stored.triggers(1).button == 2
    step = stored.step(1, 0)
    assert (step.fade_ms, step.hold_ms, step.levels[1]) == (2000, 500, 200)
    assert stored.stored_size == show.stored_size
    assert orvelan.Show.from_json(stored.to_json()).to_json() == stored.to_json()
    with pytest.raises(IndexError):
        stored.step(2, 0)


def test_json_errors_say_where():
    with pytest.raises(ValueError, match=r"line 1, column \d+: scenes"):
        orvelan.Show.from_json('{"format": "orvelan-show", "version": 1, "scenes": 3}')


def test_messages_only_when_asked(listed, capfd):
    heard = []
    with orvelan.Session() as session:
        with pytest.raises(OrvelanError):
            session.read_dmx_config()
        orvelan.set_message_handler(lambda failure, message: heard.append((failure, message)))
        try:
            with pytest.raises(OrvelanError):
                session.read_firmware_version()
        finally:
            orvelan.set_message_handler(None)
        with pytest.raises(OrvelanError):
            session.read_key()
    assert heard == [(Failure.NOT_OPEN, "readFirmwareVersion failed: No interface is open.")]
    assert capfd.readouterr().err == ""


def test_pairings_can_be_switched_off():
    assert orvelan.pairings_enabled()
    orvelan.set_pairings_enabled(False)
    try:
        assert not orvelan.pairings_enabled()
    finally:
        orvelan.set_pairings_enabled(True)
    assert orvelan.pairings_enabled()


@pytest.fixture
def pairings_folder():
    """The pairings' folder, inside the data folder the test runs with, emptied before and after."""
    folder = Path(orvelan.pairings_directory())
    assert folder.is_relative_to(Path(os.environ["XDG_DATA_HOME"])), "pairings outside the test's data folder"
    orvelan.forget_all_pairings()
    yield folder
    orvelan.forget_all_pairings()


ENTRY = ('{"serial": "%s", "identity": "0201020304%s", "credential": "00112233445566778899aabbccddeeff", '
         '"secret": "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", "label": "ana@studio-pc", '
         '"pairedAt": "2026-12-18T01:02:03Z"}')


def plant(folder: Path, serial: str, text: str) -> None:
    folder.mkdir(mode=0o700, parents=True, exist_ok=True)
    (folder / f"{serial}.json").write_text(text)


def test_pairings_are_listed_and_forgotten(pairings_folder):
    plant(pairings_folder, "0011aabb", ENTRY % ("0011aabb", "0011aabb"))
    plant(pairings_folder, "00000002", ENTRY % ("00000002", "00000002"))
    plant(pairings_folder, "00000003", "{ damaged")
    listed = orvelan.pairings()
    assert [(p.serial, p.label) for p in listed] == [(2, "ana@studio-pc"), (0x0011AABB, "ana@studio-pc")]
    assert listed[0].paired_at.isoformat() == "2026-12-18T01:02:03+00:00"
    orvelan.forget_pairing(0x0011AABB)
    assert [p.serial for p in orvelan.pairings()] == [2]
    orvelan.forget_pairing(0x0011AABB)  # nothing left to forget is no error
    assert orvelan.forget_all_pairings() == 2  # the damaged file goes too
    assert orvelan.pairings() == []


def test_an_open_pairs_unless_switched_off(listed, pairings_folder):
    orvelan.set_pairings_enabled(False)
    try:
        with orvelan.Session() as session:
            session.open(listed)
    finally:
        orvelan.set_pairings_enabled(True)
    assert orvelan.pairings() == []
    assert not pairings_folder.exists() or not any(pairings_folder.iterdir())
    for _ in range(2):
        with orvelan.Session() as session:
            session.open(listed)
            assert session.read_firmware_version() == orvelan.FirmwareVersion(1, 2, 3, 4)
    paired = orvelan.pairings()
    assert [pairing.serial for pairing in paired] == [listed.serial]
    assert "@" in paired[0].label
    assert (pairings_folder / f"{listed.serial:08x}.json").stat().st_mode & 0o777 == 0o600


@pytest.mark.parametrize("problem, said, kept", [("link", "could not be kept", 0), ("damaged", "was passed over", 1)],
                         ids=["the folder is a link", "a damaged entry"])
def test_pairing_problems_never_fail_the_open(listed, tmp_path, monkeypatch, problem, said, kept):
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path))
    folder = tmp_path / "orvelan" / "pairings"
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    folder.parent.mkdir()
    if problem == "link":
        folder.symlink_to(elsewhere)
    else:
        plant(folder, f"{listed.serial:08x}", '{"serial": ')
    heard = []
    orvelan.set_message_handler(lambda failure, message: heard.append(message))
    try:
        with orvelan.Session() as session:
            session.open(listed)
            assert session.read_firmware_version() == orvelan.FirmwareVersion(1, 2, 3, 4)
    finally:
        orvelan.set_message_handler(None)
    # Each sentence names the interface; the last says what became of the pairing.
    assert heard and said in heard[-1] and all(f"{listed.serial:08x}" in message for message in heard), heard
    assert len(orvelan.pairings()) == kept
    assert list(elsewhere.iterdir()) == []


@pytest.mark.parametrize(
    "text, uid",
    [("7ff0:0000002a", orvelan.RdmUid(0x7FF0, 0x2A)), ("7FF0:2A", orvelan.RdmUid(0x7FF0, 0x2A)),
     ("ffff:ffffffff", orvelan.RdmUid(0xFFFF, 0xFFFFFFFF))],
)
def test_rdm_uids_read_and_write_as_rdm_tools_do(text, uid):
    assert orvelan.RdmUid.parse(text) == uid
    assert str(uid) == text.lower() if len(text) == 13 else str(uid) == "7ff0:0000002a"
    assert uid.is_broadcast == (uid.device == 0xFFFFFFFF)


@pytest.mark.parametrize("text", ["", "7ff0", "7ff0:", "7ff0:1:2", "17ff0:2a", "7ff0:1234567890", "g000:1", "é:1"])
def test_rdm_uid_text_that_is_none(text):
    with pytest.raises(ValueError):
        orvelan.RdmUid.parse(text)


def test_rdm_nack_reasons_in_words():
    assert orvelan.nack_reason_text(0x0000) == orvelan.nack_reason_text(0)
    assert orvelan.nack_reason_text(0x0006) != orvelan.nack_reason_text(0x0000)
    assert orvelan.nack_reason_text(0x1234) == "reason 0x1234"


def test_rdm_on_a_line_without_it(listed):
    # The virtual interface the tests start has no RDM line: each call says so, and a wrong argument is refused
    # before the interface is asked.
    fixture = orvelan.RdmUid(0x7FF0, 1)
    with orvelan.Session() as session:
        session.open(listed)
        with pytest.raises(OrvelanError) as raised:
            session.discover_rdm(0)
        assert raised.value.failure is Failure.RDM_NOT_AVAILABLE
        assert raised.value.found == []
        with pytest.raises(OrvelanError) as raised:
            session.rdm_device_info(0, fixture)
        assert raised.value.failure is Failure.RDM_NOT_AVAILABLE
        for call in (lambda: session.set_rdm_start_address(0, fixture, 513),
                     lambda: session.set_rdm_device_label(0, fixture, "x" * 33),
                     lambda: session.rdm_get(0, orvelan.RdmUid(0xFFFF, 0xFFFFFFFF), orvelan.rdm.DEVICE_INFO),
                     lambda: session.rdm_set(0, fixture, 0x8000, bytes(232))):
            with pytest.raises(OrvelanError) as raised:
                call()
            assert raised.value.failure is Failure.BAD_ARGUMENT
        with pytest.raises(OrvelanError) as raised:
            session.rdm_identify(2, fixture)
        assert raised.value.failure is Failure.NO_SUCH_UNIVERSE

