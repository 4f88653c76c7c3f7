// The C interface to listing, sessions and shows: each function forwards to Interfaces, Session or Show.
#include "orvelan/session_c.h"

#include "orvelan/Interfaces.h"
#include "orvelan/Pairings.h"
#include "orvelan/Rdm.h"
#include "orvelan/Session.h"
#include "orvelan/Show.h"

#include "CGuard.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using orvelan::Failure;

// Wraps C++ lists, sessions and shows in opaque handles that a C caller creates, passes back and
// frees with the matching function. Calls that make a session do something run through guarded(),
// which turns a null handle or an exception into 0 and keeps the reason in ownFailure. Calls
// without a session that may throw run through guardedValue(), where the return value alone tells
// of the failure. Arguments are checked before Session is reached, and results are mostly gathered
// in local objects before the caller's memory is written. The reason for a 0 should be fetched
// with orvelan_session_last_failure() before the next call on that session.
struct orvelan_interface_list
{
    std::vector<orvelan::InterfaceInfo> entries;
};

struct orvelan_pairing_list
{
    std::vector<orvelan::PairingInfo> entries;
};

struct orvelan_session
{
    // Held by value, so deleting the handle also destroys the Session.
    orvelan::Session session;
    // A failure this layer found before Session was called; None once Session answers.
    Failure ownFailure = Failure::None;
};

struct orvelan_show
{
    orvelan::Show show;
};

namespace {

// Runs a Session call; a null handle is the failure result.
template<typename Call>
int guarded(orvelan_session* handle, Call call)
{
    // With no handle there is nowhere to keep a reason; orvelan_session_last_failure() answers a
    // null handle with ORVELAN_FAILURE_NO_HANDLE instead.
    if (!handle)
        return 0;
    // The call's bool becomes 1 or 0 here, and 0 is also the result if it throws, so C callers
    // need to test for zero only.
    return orvelan::runGuarded(handle->ownFailure, 0, [&] { return int(call(handle->session)); });
}

// Runs a call of a value (list or show) that keeps no failure: anything thrown is the failure result.
template<typename Result, typename Call>
Result guardedValue(Result failed, Call call)
{
    // runGuarded() needs somewhere to put the failure; these calls have no handle to keep it in,
    // so it ends with this function.
    Failure ignored = Failure::None;
    return orvelan::runGuarded(ignored, failed, call);
}

// Takes a key as counted bytes, so a zero byte inside it is kept. Null with length 0 is accepted
// and gives the empty key; null with a positive length, or a negative length, is refused.
bool keyFrom(const unsigned char* key, int length, std::string& bytes)
{
    if (length < 0 || (length > 0 && !key))
        return false;
    bytes.assign(reinterpret_cast<const char*>(key), size_t(length));
    return true;
}

// A C string as std::string through assign(), which libstdc++ exports itself: the constructor from a pointer
// would instantiate a template of it here, and the shared library would export that as its own.
std::string textOf(const char* text)
{
    std::string copy;
    copy.assign(text, std::strlen(text));
    return copy;
}

// Text the caller releases with orvelan_free().
char* copyForCaller(const std::string& text)
{
    // malloc() pairs with the std::free() in orvelan_free(). The extra byte is for the NUL, and
    // when memory runs out the null pointer is handed on to the caller.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

orvelan::RdmUid uidOf(orvelan_rdm_uid uid)
{
    return {uid.manufacturer, uid.device};
}

// Bytes a caller hands in: null only with length 0.
bool bytesFrom(const unsigned char* data, int length, std::vector<std::uint8_t>& bytes)
{
    if (length < 0 || (length > 0 && !data))
        return false;
    std::vector<std::uint8_t> copy(static_cast<size_t>(length));
    // An empty vector's data() and the caller's pointer may both be null here, and memcpy() must
    // not be given null even for zero bytes.
    if (length > 0)
        std::memcpy(copy.data(), data, size_t(length));
    // Swapping last leaves the output as it was when the input is refused or the allocation
    // throws.
    bytes.swap(copy);
    return true;
}

// Text and its NUL into a caller's buffer.
bool textInto(const std::string& text, char* buffer, int size)
{
    // The text needs size() + 1 bytes: 13 characters fit a buffer of 14, while 13 >= 13 refuses a
    // buffer of 13. The negative check comes before the cast, which would turn -1 into a huge
    // size. Text that does not fit is refused whole, not cut short.
    if (!buffer || size < 0 || text.size() >= size_t(size))
        return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// The order of the tests matters: the handle is checked before it is followed, and the sign before
// the cast to size_t. The scene functions below rely on this before they index the vector.
bool hasScene(const orvelan_show* show, int scene)
{
    return show && scene >= 0 && size_t(scene) < show->show.scenes.size();
}

} // namespace

extern "C" {

orvelan_interface_list* orvelan_list_usb(void)
{
    return guardedValue<orvelan_interface_list*>(nullptr, [] { return new orvelan_interface_list{orvelan::Interfaces::listUsb()}; });
}

// Reports its reason through the optional failure pointer, as there is no session to keep it. The
// list is non-null only when listEthernet() returned true and the handle could be allocated.
orvelan_interface_list* orvelan_list_ethernet(const char* local_address, orvelan_failure* failure)
{
    // Stands as the answer when local_address is null, because the block below is then skipped.
    Failure why = Failure::NullRecord;
    orvelan_interface_list* list = nullptr;
    if (local_address) {
        Failure thrown = Failure::None;
        // Two reasons can come out: bound, returned by the lambda, and thrown, filled in when
        // something throws. In the second case the lambda returns nothing and listing is just the
        // fallback None.
        const Failure listing = orvelan::runGuarded(thrown, Failure::None, [&] {
            Failure bound = Failure::None;
            std::vector<orvelan::InterfaceInfo> found;
            if (orvelan::Interfaces::listEthernet(textOf(local_address), found, bound))
                list = new orvelan_interface_list{std::move(found)};
            return bound;
        });
        // An exception wins, since listing would otherwise report None for a call that produced no
        // list.
        why = thrown != Failure::None ? thrown : listing;
    }
    if (failure)
        *failure = static_cast<orvelan_failure>(why);
    return list;
}

void orvelan_interface_list_free(orvelan_interface_list* list)
{
    delete list;
}

int orvelan_interface_list_count(const orvelan_interface_list* list)
{
    return list ? int(list->entries.size()) : 0;
}

// The endpoint and local_address pointers lead into the list's own strings, so they hold only
// until orvelan_interface_list_free(); copy the text to keep it longer. An entry past the end
// returns 0, which lets a caller loop until the first 0 without asking for the count.
int orvelan_interface_list_get(const orvelan_interface_list* list, int entry, orvelan_interface_info* info)
{
    if (!list || !info || entry < 0 || size_t(entry) >= list->entries.size())
        return 0;
    const orvelan::InterfaceInfo& found = list->entries[size_t(entry)];
    // Any link kind other than Usb is reported as Ethernet, so a new kind in LinkKind needs a case
    // here.
    info->link = found.link == orvelan::LinkKind::Usb ? ORVELAN_LINK_USB : ORVELAN_LINK_ETHERNET;
    info->index = found.index;
    info->endpoint = found.endpoint.c_str();
    info->port = found.port;
    info->local_address = found.localAddress.c_str();
    info->is_virtual = found.isVirtual;
    info->answering = found.answering;
    info->firmware = found.firmware;
    info->universes = found.universes;
    info->serial = found.serial;
    return 1;
}

orvelan_session* orvelan_session_new(void)
{
    return guardedValue<orvelan_session*>(nullptr, [] { return new orvelan_session; });
}

// Destroying the Session closes it if it is still open. Call orvelan_session_close() first when
// the result of closing matters. Null is accepted, as delete ignores it.
void orvelan_session_free(orvelan_session* session)
{
    delete session;
}

// Opens an entry exactly as it was listed. The list, the entry and the key are checked in that
// order, so when several are wrong the first one decides the failure code.
int orvelan_session_open(orvelan_session* session, const orvelan_interface_list* list, int entry,
                         const unsigned char* key, int length)
{
    return guarded(session, [&](orvelan::Session& opening) {
        std::string keyBytes;
        // failOwn() records the reason in this layer's field under the name of the call; comparing
        // its result with 0 gives the bool that guarded() expects from the lambda.
        if (!list)
            return orvelan::failOwn(session->ownFailure, "open", Failure::NullRecord) != 0;
        if (entry < 0 || size_t(entry) >= list->entries.size())
            return orvelan::failOwn(session->ownFailure, "open", Failure::NoSuchInterface) != 0;
        if (!keyFrom(key, length, keyBytes))
            return orvelan::failOwn(session->ownFailure, "open", Failure::BadArgument) != 0;
        return opening.open(list->entries[size_t(entry)], keyBytes);
    });
}

// The index goes to Session unchecked, so a bad one is Session's failure to report, unlike the
// entry in orvelan_session_open().
int orvelan_session_open_usb(orvelan_session* session, int index, const unsigned char* key, int length)
{
    return guarded(session, [&](orvelan::Session& opening) {
        std::string keyBytes;
        if (!keyFrom(key, length, keyBytes))
            return orvelan::failOwn(session->ownFailure, "openUsb", Failure::BadArgument) != 0;
        return opening.openUsb(index, keyBytes);
    });
}

int orvelan_session_open_ethernet(orvelan_session* session, const char* local_address, int index,
                                  const unsigned char* key, int length)
{
    return guarded(session, [&](orvelan::Session& opening) {
        std::string keyBytes;
        if (!local_address)
            return orvelan::failOwn(session->ownFailure, "openEthernet", Failure::NullRecord) != 0;
        if (!keyFrom(key, length, keyBytes))
            return orvelan::failOwn(session->ownFailure, "openEthernet", Failure::BadArgument) != 0;
        return opening.openEthernet(textOf(local_address), index, keyBytes);
    });
}

// Asks Session directly rather than through guarded(), so checking the state leaves the last
// failure as it was.
int orvelan_session_is_open(const orvelan_session* session)
{
    return session && session->session.isOpen();
}

int orvelan_session_close(orvelan_session* session)
{
    return guarded(session, [](orvelan::Session& open) { return open.close(); });
}

int orvelan_session_universes(const orvelan_session* session)
{
    return session ? session->session.universes() : 0;
}

// Session writes straight into the caller's record, hence the null check before the pointer is
// turned into a reference.
int orvelan_session_read_firmware_version(orvelan_session* session, lxFirmwareVersion* version)
{
    return guarded(session, [&](orvelan::Session& open) {
        return version ? open.readFirmwareVersion(*version)
                       : orvelan::failOwn(session->ownFailure, "readFirmwareVersion", Failure::NullRecord) != 0;
    });
}

int orvelan_session_read_dmx_config(orvelan_session* session, lxDmxConfig* timings)
{
    return guarded(session, [&](orvelan::Session& open) {
        return timings ? open.readDmxConfig(*timings)
                       : orvelan::failOwn(session->ownFailure, "readDmxConfig", Failure::NullRecord) != 0;
    });
}

int orvelan_session_write_dmx_config(orvelan_session* session, const lxDmxConfig* timings)
{
    return guarded(session, [&](orvelan::Session& open) {
        return timings ? open.writeDmxConfig(*timings)
                       : orvelan::failOwn(session->ownFailure, "writeDmxConfig", Failure::NullRecord) != 0;
    });
}

// Fills the whole buffer on success: a 4-byte key in a buffer of 16 gives 4 key bytes, 12 zeros
// and *length 4. A key may itself hold zero bytes, so length is the dependable way to find its
// end. The length pointer may be null.
int orvelan_session_read_key(orvelan_session* session, unsigned char* buffer, int size, int* length)
{
    return guarded(session, [&](orvelan::Session& open) {
        std::string key;
        if (!buffer || size < 0)
            return orvelan::failOwn(session->ownFailure, "readKey", Failure::NullRecord) != 0;
        if (!open.readKey(key))
            return false;
        // A key that does not fit fails before anything is copied, and *length is not set either.
        if (key.size() > size_t(size))
            return orvelan::failOwn(session->ownFailure, "readKey", Failure::KeyTooLong) != 0;
        std::memcpy(buffer, key.data(), key.size());
        std::memset(buffer + key.size(), 0, size_t(size) - key.size());
        if (length)
            *length = int(key.size());
        return true;
    });
}

int orvelan_session_write_key(orvelan_session* session, const unsigned char* key, int length)
{
    return guarded(session, [&](orvelan::Session& open) {
        std::string keyBytes;
        if (!keyFrom(key, length, keyBytes))
            return orvelan::failOwn(session->ownFailure, "writeKey", Failure::BadArgument) != 0;
        return open.writeKey(keyBytes);
    });
}

int orvelan_session_write_dmx_universe(orvelan_session* session, int universe, const unsigned char* levels)
{
    return guarded(session, [&](orvelan::Session& open) {
        orvelan::UniverseLevels frame{};
        if (!levels)
            return orvelan::failOwn(session->ownFailure, "writeDmxUniverse", Failure::NullRecord) != 0;
        // Copies a full universe whatever the caller has filled in, so levels must point to at
        // least frame.size() bytes.
        std::memcpy(frame.data(), levels, frame.size());
        return open.writeDmxUniverse(universe, frame);
    });
}

int orvelan_session_read_live_levels(orvelan_session* session, int universe, unsigned char* levels)
{
    return guarded(session, [&](orvelan::Session& open) {
        orvelan::UniverseLevels read{};
        if (!levels)
            return orvelan::failOwn(session->ownFailure, "readLiveLevels", Failure::NullRecord) != 0;
        // Reading into a local frame first keeps the caller's levels unchanged when the read
        // fails.
        if (!open.readLiveLevels(universe, read))
            return false;
        std::memcpy(levels, read.data(), read.size());
        return true;
    });
}

int orvelan_session_write_show(orvelan_session* session, const orvelan_show* show)
{
    return guarded(session, [&](orvelan::Session& open) {
        return show ? open.writeShow(show->show) : orvelan::failOwn(session->ownFailure, "writeShow", Failure::NullRecord) != 0;
    });
}

int orvelan_session_read_show(orvelan_session* session, orvelan_show* show)
{
    return guarded(session, [&](orvelan::Session& open) {
        // Session reads directly into the handle's show, with no copy between, so what the handle
        // holds after a failure is up to readShow().
        return show ? open.readShow(show->show) : orvelan::failOwn(session->ownFailure, "readShow", Failure::NullRecord) != 0;
    });
}

int orvelan_rdm_uid_text(orvelan_rdm_uid uid, char* buffer, int size)
{
    return guardedValue(0, [&] { return int(textInto(uidOf(uid).text(), buffer, size)); });
}

// Parses into a local value, so *uid changes only when the text was accepted.
int orvelan_rdm_uid_parse(const char* text, orvelan_rdm_uid* uid)
{
    return guardedValue(0, [&] {
        orvelan::RdmUid parsed;
        if (!text || !uid || !orvelan::RdmUid::parse(textOf(text), parsed))
            return 0;
        *uid = {parsed.manufacturer, parsed.device};
        return 1;
    });
}

int orvelan_rdm_nack_reason_text(uint16_t reason, char* buffer, int size)
{
    return guardedValue(0, [&] { return int(textInto(orvelan::rdmNackReasonText(reason), buffer, size)); });
}

// Hands over what was found even when the search itself failed, and sets *count to the number
// found, not the number written. With 5 devices and a capacity of 3, it writes 3, sets *count to 5
// and returns 0 with BadArgument. Null uids is allowed with capacity 0.
int orvelan_session_discover_rdm(orvelan_session* session, int universe, int incremental, orvelan_rdm_uid* uids,
                                 int capacity, int* count)
{
    return guarded(session, [&](orvelan::Session& open) {
        if ((!uids && capacity != 0) || capacity < 0)
            return orvelan::failOwn(session->ownFailure, "discoverRdm", Failure::NullRecord) != 0;
        std::vector<orvelan::RdmUid> found;
        const bool done = open.discoverRdm(universe, found, incremental ? orvelan::RdmDiscovery::Incremental
                                                                          : orvelan::RdmDiscovery::Full);
        // The cast is sound because a negative capacity was refused above.
        const size_t kept = std::min(found.size(), size_t(capacity));
        for (size_t i = 0; i < kept; ++i)
            uids[i] = {found[i].manufacturer, found[i].device};
        if (count)
            *count = int(found.size());
        // Only a finished search is reported as short of room; if done is false, Session's own
        // failure stays the one the caller sees.
        if (done && kept < found.size())
            return orvelan::failOwn(session->ownFailure, "discoverRdm", Failure::BadArgument) != 0;
        return done;
    });
}

// A null request is accepted with request_length 0, but buffer must be non-null even if no data is
// expected back.
int orvelan_session_rdm_get(orvelan_session* session, int universe, orvelan_rdm_uid uid, uint16_t sub_device,
                            uint16_t parameter, const unsigned char* request, int request_length, unsigned char* buffer,
                            int size, int* length)
{
    return guarded(session, [&](orvelan::Session& open) {
        std::vector<std::uint8_t> asked;
        std::vector<std::uint8_t> data;
        if (!bytesFrom(request, request_length, asked) || !buffer || size < 0)
            return orvelan::failOwn(session->ownFailure, "rdmGet", Failure::BadArgument) != 0;
        // The sub-device comes before the parameter in the C signature but last in Session's; both
        // are 16-bit numbers, so the compiler would not notice a swap.
        if (!open.rdmGet(universe, uidOf(uid), parameter, data, asked, sub_device))
            return false;
        // This is known only after the device has answered, so a caller with too small a buffer
        // has to send the request again.
        if (data.size() > size_t(size))
            return orvelan::failOwn(session->ownFailure, "rdmGet", Failure::BadArgument) != 0;
        std::memcpy(buffer, data.data(), data.size());
        if (length)
            *length = int(data.size());
        return true;
    });
}

// Null data with length 0 sends a set without data. As in orvelan_session_rdm_get(), the
// sub-device moves to the end in the call to Session.
int orvelan_session_rdm_set(orvelan_session* session, int universe, orvelan_rdm_uid uid, uint16_t sub_device,
                            uint16_t parameter, const unsigned char* data, int length)
{
    return guarded(session, [&](orvelan::Session& open) {
        std::vector<std::uint8_t> bytes;
        if (!bytesFrom(data, length, bytes))
            return orvelan::failOwn(session->ownFailure, "rdmSet", Failure::BadArgument) != 0;
        return open.rdmSet(universe, uidOf(uid), parameter, bytes, sub_device);
    });
}

// When ownFailure is set, the last call failed in this layer, and any reason Session still holds
// would belong to an earlier one; 0 is returned instead.
uint16_t orvelan_session_last_rdm_nack_reason(const orvelan_session* session)
{
    return session && session->ownFailure == Failure::None ? session->session.lastRdmNackReason() : 0;
}

// The C record is filled by position, so the values must stay in the order of the fields of
// orvelan_rdm_device_info. It is written only after a successful read.
int orvelan_session_rdm_device_info(orvelan_session* session, int universe, orvelan_rdm_uid uid, orvelan_rdm_device_info* info)
{
    return guarded(session, [&](orvelan::Session& open) {
        orvelan::RdmDeviceInfo read;
        if (!info)
            return orvelan::failOwn(session->ownFailure, "rdmDeviceInfo", Failure::NullRecord) != 0;
        if (!open.rdmDeviceInfo(universe, uidOf(uid), read))
            return false;
        *info = {read.protocolVersion, read.model, read.productCategory, read.softwareVersion, read.footprint,
                 read.personality, read.personalities, read.startAddress, read.subDevices, read.sensors};
        return true;
    });
}

int orvelan_session_rdm_start_address(orvelan_session* session, int universe, orvelan_rdm_uid uid, uint16_t* address)
{
    return guarded(session, [&](orvelan::Session& open) {
        return address ? open.rdmStartAddress(universe, uidOf(uid), *address)
                       : orvelan::failOwn(session->ownFailure, "rdmStartAddress", Failure::NullRecord) != 0;
    });
}

int orvelan_session_set_rdm_start_address(orvelan_session* session, int universe, orvelan_rdm_uid uid, uint16_t address)
{
    return guarded(session, [&](orvelan::Session& open) { return open.setRdmStartAddress(universe, uidOf(uid), address); });
}

int orvelan_session_rdm_identify(orvelan_session* session, int universe, orvelan_rdm_uid uid, int* on)
{
    return guarded(session, [&](orvelan::Session& open) {
        // Session wants a bool reference and C has an int pointer, so the value passes through a
        // local and reaches the caller as 1 or 0.
        bool identifying = false;
        if (!on)
            return orvelan::failOwn(session->ownFailure, "rdmIdentify", Failure::NullRecord) != 0;
        if (!open.rdmIdentify(universe, uidOf(uid), identifying))
            return false;
        *on = identifying ? 1 : 0;
        return true;
    });
}

int orvelan_session_set_rdm_identify(orvelan_session* session, int universe, orvelan_rdm_uid uid, int on)
{
    return guarded(session, [&](orvelan::Session& open) { return open.setRdmIdentify(universe, uidOf(uid), on != 0); });
}

// Label 0 reads the device label and 1 the software version label; other numbers are refused
// before the device is asked.
int orvelan_session_rdm_label(orvelan_session* session, int universe, orvelan_rdm_uid uid, int label, char* buffer, int size)
{
    return guarded(session, [&](orvelan::Session& open) {
        // Chosen before the checks, so that a refusal is recorded under the name of the Session
        // call it stands for.
        const char* call = label == 1 ? "rdmSoftwareVersionLabel" : "rdmDeviceLabel";
        std::string read;
        if (!buffer || (label != 0 && label != 1))
            return orvelan::failOwn(session->ownFailure, call, Failure::BadArgument) != 0;
        if (!(label == 1 ? open.rdmSoftwareVersionLabel(universe, uidOf(uid), read) : open.rdmDeviceLabel(universe, uidOf(uid), read)))
            return false;
        // The size is checked only here, after the read, so a short or negative one fails with
        // BadArgument although the device answered.
        return textInto(read, buffer, size) || orvelan::failOwn(session->ownFailure, call, Failure::BadArgument) != 0;
    });
}

int orvelan_session_set_rdm_device_label(orvelan_session* session, int universe, orvelan_rdm_uid uid, const char* label)
{
    return guarded(session, [&](orvelan::Session& open) {
        return label ? open.setRdmDeviceLabel(universe, uidOf(uid), textOf(label))
                     : orvelan::failOwn(session->ownFailure, "setRdmDeviceLabel", Failure::NullRecord) != 0;
    });
}

// Unlike orvelan_session_discover_rdm(), it writes no entries unless all of them fit. With 30
// parameters and a capacity of 20, *count becomes 30 and the result is 0, so the caller can try
// again with room for 30.
int orvelan_session_rdm_supported_parameters(orvelan_session* session, int universe, orvelan_rdm_uid uid,
                                             uint16_t* parameters, int capacity, int* count)
{
    return guarded(session, [&](orvelan::Session& open) {
        std::vector<std::uint16_t> read;
        if ((!parameters && capacity != 0) || capacity < 0)
            return orvelan::failOwn(session->ownFailure, "rdmSupportedParameters", Failure::NullRecord) != 0;
        if (!open.rdmSupportedParameters(universe, uidOf(uid), read))
            return false;
        // Set before the capacity check, so that the needed size is known even when the call
        // fails.
        if (count)
            *count = int(read.size());
        if (read.size() > size_t(capacity))
            return orvelan::failOwn(session->ownFailure, "rdmSupportedParameters", Failure::BadArgument) != 0;
        // With capacity 0 the parameters pointer may be null, and memcpy() must not be given it
        // even for an empty list.
        if (!read.empty())
            std::memcpy(parameters, read.data(), read.size() * sizeof(std::uint16_t));
        return true;
    });
}

int orvelan_session_rdm_personality(orvelan_session* session, int universe, orvelan_rdm_uid uid, int* current, int* count)
{
    return guarded(session, [&](orvelan::Session& open) {
        orvelan::RdmPersonality read;
        if (!current || !count)
            return orvelan::failOwn(session->ownFailure, "rdmPersonality", Failure::NullRecord) != 0;
        if (!open.rdmPersonality(universe, uidOf(uid), read))
            return false;
        *current = read.current;
        *count = read.count;
        return true;
    });
}

int orvelan_session_set_rdm_personality(orvelan_session* session, int universe, orvelan_rdm_uid uid, int personality)
{
    return guarded(session, [&](orvelan::Session& open) {
        // Checked before the cast to eight bits, which would turn 256 into 0 and 257 into 1 and so
        // select another personality.
        if (personality < 1 || personality > 255)
            return orvelan::failOwn(session->ownFailure, "setRdmPersonality", Failure::BadArgument) != 0;
        return open.setRdmPersonality(universe, uidOf(uid), std::uint8_t(personality));
    });
}

int orvelan_session_rdm_personality_description(orvelan_session* session, int universe, orvelan_rdm_uid uid,
                                                int personality, int* footprint, char* buffer, int size)
{
    return guarded(session, [&](orvelan::Session& open) {
        orvelan::RdmPersonalityDescription read;
        if (!buffer || personality < 1 || personality > 255)
            return orvelan::failOwn(session->ownFailure, "rdmPersonalityDescription", Failure::BadArgument) != 0;
        if (!open.rdmPersonalityDescription(universe, uidOf(uid), std::uint8_t(personality), read))
            return false;
        // The text goes first: if it does not fit, *footprint is left alone too. Footprint may be
        // null.
        if (!textInto(read.description, buffer, size))
            return orvelan::failOwn(session->ownFailure, "rdmPersonalityDescription", Failure::BadArgument) != 0;
        if (footprint)
            *footprint = read.footprint;
        return true;
    });
}

// This layer's failure goes before Session's, because it comes from the later call.
orvelan_failure orvelan_session_last_failure(const orvelan_session* session)
{
    if (!session)
        return ORVELAN_FAILURE_NO_HANDLE;
    const Failure failure = session->ownFailure != Failure::None ? session->ownFailure : session->session.lastFailure();
    // The cast keeps the number, so Failure and orvelan_failure must give the same value to the
    // same reason.
    return static_cast<orvelan_failure>(failure);
}

const char* orvelan_session_last_failure_text(const orvelan_session* session)
{
    // The library's own sentence says what the interface said (how long to wait); this layer's are the table's.
    if (session && session->ownFailure == Failure::None)
        return session->session.lastFailureText();
    // Reached for a null session as well, which gets the sentence for ORVELAN_FAILURE_NO_HANDLE.
    return orvelan_failure_text(orvelan_session_last_failure(session));
}

orvelan_show* orvelan_show_new(void)
{
    return guardedValue<orvelan_show*>(nullptr, [] { return new orvelan_show; });
}

void orvelan_show_free(orvelan_show* show)
{
    delete show;
}

int orvelan_show_get_device(const orvelan_show* show, lxDevice* device)
{
    if (!show || !device)
        return 0;
    *device = show->show.device;
    return 1;
}

int orvelan_show_set_device(orvelan_show* show, const lxDevice* device)
{
    if (!show || !device)
        return 0;
    show->show.device = *device;
    return 1;
}

int orvelan_show_scene_count(const orvelan_show* show)
{
    return show ? int(show->show.scenes.size()) : 0;
}

// Returns the index of the new scene, the number the other scene functions take: the third scene
// added gives 2. Failure is -1 because 0 is a valid index. Only the header is copied; steps are
// added with orvelan_show_add_step().
int orvelan_show_add_scene(orvelan_show* show, const lxScene* scene)
{
    if (!show || !scene)
        return -1;
    return guardedValue(-1, [&] {
        orvelan::ShowScene added;
        added.header = *scene;
        show->show.scenes.push_back(std::move(added));
        return int(show->show.scenes.size()) - 1;
    });
}

int orvelan_show_get_scene(const orvelan_show* show, int scene, lxScene* triggers)
{
    if (!hasScene(show, scene) || !triggers)
        return 0;
    *triggers = show->show.scenes[size_t(scene)].header;
    return 1;
}

int orvelan_show_step_count(const orvelan_show* show, int scene)
{
    return hasScene(show, scene) ? int(show->show.scenes[size_t(scene)].steps.size()) : 0;
}

// Returns the step's index within its scene, or -1 for a bad scene, a null step or a failed
// allocation.
int orvelan_show_add_step(orvelan_show* show, int scene, const lxStep* step)
{
    if (!hasScene(show, scene) || !step)
        return -1;
    return guardedValue(-1, [&] {
        std::vector<lxStep>& steps = show->show.scenes[size_t(scene)].steps;
        steps.push_back(*step);
        return int(steps.size()) - 1;
    });
}

int orvelan_show_get_step(const orvelan_show* show, int scene, int step, lxStep* record)
{
    if (!hasScene(show, scene) || !record)
        return 0;
    const std::vector<lxStep>& steps = show->show.scenes[size_t(scene)].steps;
    if (step < 0 || size_t(step) >= steps.size())
        return 0;
    *record = steps[size_t(step)];
    return 1;
}

int orvelan_show_stored_size(const orvelan_show* show)
{
    return show ? orvelan::showStoredSize(show->show) : 0;
}

// The text belongs to the caller and goes back through orvelan_free(). Null means a null show, an
// exception or no memory.
char* orvelan_show_to_json(const orvelan_show* show)
{
    if (!show)
        return nullptr;
    return guardedValue<char*>(nullptr, [&] { return copyForCaller(orvelan::showToJson(show->show)); });
}

int orvelan_show_from_json(orvelan_show* show, const char* text, char** error)
{
    // Cleared before any return, so the caller can pass *error to orvelan_free() whatever the
    // result.
    if (error)
        *error = nullptr;
    if (!show || !text)
        return 0;
    // A 0 may come with *error still null, when something throws or the message cannot be copied,
    // so callers must check it before printing.
    return guardedValue(0, [&] {
        std::string why;
        if (orvelan::showFromJson(textOf(text), show->show, why))
            return 1;
        if (error)
            *error = copyForCaller(why);
        return 0;
    });
}

void orvelan_pairings_set_enabled(int enabled)
{
    orvelan::Pairings::setEnabled(enabled != 0);
}

int orvelan_pairings_enabled(void)
{
    return orvelan::Pairings::enabled() ? 1 : 0;
}

orvelan_pairing_list* orvelan_pairings_list(void)
{
    return guardedValue<orvelan_pairing_list*>(nullptr, [] { return new orvelan_pairing_list{orvelan::Pairings::list()}; });
}

void orvelan_pairing_list_free(orvelan_pairing_list* list)
{
    delete list;
}

int orvelan_pairing_list_count(const orvelan_pairing_list* list)
{
    return list ? int(list->entries.size()) : 0;
}

// label and paired_at point into the list and end with orvelan_pairing_list_free().
int orvelan_pairing_list_get(const orvelan_pairing_list* list, int entry, orvelan_pairing_info* info)
{
    if (!list || !info || entry < 0 || size_t(entry) >= list->entries.size())
        return 0;
    const orvelan::PairingInfo& pairing = list->entries[size_t(entry)];
    info->serial = pairing.serial;
    info->label = pairing.label.c_str();
    info->paired_at_ms = pairing.pairedAtMs;
    info->paired_at = pairing.pairedAt.c_str();
    return 1;
}

int orvelan_pairings_forget(uint32_t serial)
{
    // 0 stands both for forget() returning false and for an exception.
    return guardedValue(0, [&] { return orvelan::Pairings::forget(serial) ? 1 : 0; });
}

int orvelan_pairings_forget_all(void)
{
    // An exception gives -1 here, since 0 may be a proper answer from forgetAll().
    return guardedValue(-1, [] { return orvelan::Pairings::forgetAll(); });
}

char* orvelan_pairings_directory(void)
{
    return guardedValue<char*>(nullptr, [] { return copyForCaller(orvelan::Pairings::directory()); });
}

// For text returned by this interface only. Lists, sessions and shows are made with new and need
// their own free functions.
void orvelan_free(void* memory)
{
    std::free(memory);
}

} // extern "C"
