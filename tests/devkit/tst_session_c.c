/* Listing, a session and a show from C99, against a virtual interface: what list_and_read_back does in C++, and each
 * failure on the way with its code. */
#include <orvelan/session_c.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Calls the library's C functions the way a C program would and turns the results into an exit
   status. A failed check is printed and counted here, and the run goes on, so one run can show
   several failures. The order in main matters: pairingsAreSwitchedAndListed needs a store without
   pairings, and the first open in listsOpensAndReadsBack adds one. Handles go back through the
   free function of their own type, and strings handed out by the library through orvelan_free. */
static int failures = 0;

/* Does not stop the caller. Code after a failed check still runs, which is why later conditions
   test a pointer again before using it. */
static void expect(int condition, const char* what)
{
    if (!condition) {
        printf("FAIL: %s\n", what);
        ++failures;
    }
}

/* Reads the failure of the session's latest call, so it has to follow the call it judges with no
   other call on that session between them. A null session is allowed and reads as NO_HANDLE. */
static void expectFailure(const orvelan_session* session, orvelan_failure code, const char* what)
{
    const orvelan_failure said = orvelan_session_last_failure(session);
    if (said != code) {
        printf("FAIL: %s: the failure is %s (%s), not %s\n", what, orvelan_failure_name(said),
               orvelan_session_last_failure_text(session), orvelan_failure_name(code));
        ++failures;
    }
}

/* Builds a show with the same kind of content as the C++ test's. The caller owns the result and
   frees it with orvelan_show_free; it is NULL if no show could be made. */
static orvelan_show* twoSceneShow(void)
{
    orvelan_show* show = orvelan_show_new();
    const lxDevice device = {512, 16, 1, 1};
    int scene;
    expect(show != NULL, "a new show");
    if (!show)
        return NULL;
    expect(orvelan_show_set_device(show, &device) == 1, "the show's settings");
    for (scene = 0; scene < 2; ++scene) {
        static lxStep step;
        lxScene triggers = {0, 0, 0, 0, 0, 0, 0};
        triggers.button = (uint8_t)(scene + 1);
        /* The step is static and keeps its content from one round to the next. Without the reset,
           the steps of scene 1 would still have channel 0 lit from scene 0. */
        memset(&step, 0, sizeof step);
        step.paramA = 1000 * (scene + 1);
        step.paramB = 500;
        step.channels[scene] = 200;
        /* Adding returns the number of what was added, so the first success is 0 and failure has
           to be -1. Step numbers start again from 0 in each scene. */
        expect(orvelan_show_add_scene(show, &triggers) == scene, "a scene's number");
        expect(orvelan_show_add_step(show, scene, &step) == 0, "a step's number");
        expect(orvelan_show_add_step(show, scene, &step) == 1, "a second step's number");
    }
    /* The show has scenes 0 and 1, so 2 is the first number refused. The scene count read back
       later confirms that nothing was added. */
    expect(orvelan_show_add_step(show, 2, NULL) == -1, "a step of a scene the show does not have");
    return show;
}

/* The first open paired this computer with the interface: one pairing, with its serial. */
static void expectPairedWith(uint32_t serial)
{
    orvelan_pairing_list* pairings = orvelan_pairings_list();
    orvelan_pairing_info pairing;
    /* Exactly one, which holds because the store was empty before the first open. */
    expect(orvelan_pairing_list_count(pairings) == 1, "one pairing after the first open");
    expect(orvelan_pairing_list_get(pairings, 0, &pairing) == 1 && pairing.serial == serial, "the pairing is the interface's");
    expect(pairing.label != NULL && strchr(pairing.label, '@') != NULL && pairing.paired_at_ms > 0, "the pairing's label and time");
    /* Freed after the label has been read, since the label is reached through a record taken from
       this list. */
    orvelan_pairing_list_free(pairings);
}

static void listsOpensAndReadsBack(void)
{
    orvelan_interface_list* list = orvelan_list_usb();
    orvelan_session* session = orvelan_session_new();
    orvelan_interface_info info;
    unsigned char levels[lxUniverseSize] = {0};
    unsigned char read[lxUniverseSize] = {0};
    lxFirmwareVersion version = {0, 0, 0, 0};
    orvelan_show* show = twoSceneShow();
    orvelan_show* stored = orvelan_show_new();
    orvelan_show* parsed = orvelan_show_new();
    lxStep step;
    lxDevice device;
    char* json = NULL;
    char* json_again = NULL;
    char* error = NULL;
    int tries;

    /* expect alone would let the function run on, so a missing handle needs a return of its own. */
    if (!list || !session || !show || !stored || !parsed) {
        expect(0, "the handles");
        return;
    }
    expect(orvelan_interface_list_count(list) == 1, "one interface listed");
    expect(orvelan_interface_list_get(list, 0, &info) == 1, "the first entry");
    /* The checks below go on reading info after this refused call, so they also rely on the record
       staying as the first entry filled it. */
    expect(orvelan_interface_list_get(list, 1, &info) == 0, "an entry past the list");
    expect(info.link == ORVELAN_LINK_USB && info.is_virtual && info.answering, "a virtual interface that answers");
    expect(info.universes == 2, "its universes");
    expect(info.firmware.major == 1 && info.firmware.build == 4, "its firmware as listed");
    expect(strstr(info.endpoint, ".socket") != NULL, "its socket");

    /* The list has one entry. The refused open leaves the session closed, and the same handle
       opens the real entry next. */
    expect(orvelan_session_open(session, list, 5, NULL, 0) == 0, "an entry the list does not have");
    expectFailure(session, ORVELAN_FAILURE_NO_SUCH_INTERFACE, "an entry the list does not have");
    expect(orvelan_session_open(session, list, 0, NULL, 0) == 1, "open the listed interface");
    /* A successful call resets the last failure, so the one from the refused open before it is
       gone. */
    expectFailure(session, ORVELAN_FAILURE_NONE, "open the listed interface");
    expectPairedWith(info.serial);
    expect(orvelan_session_is_open(session) && orvelan_session_universes(session) == 2, "open, with two universes");
    /* Refused without harm to the session already open, which the calls after it go on using. */
    expect(orvelan_session_open_usb(session, 0, NULL, 0) == 0, "open twice");
    expectFailure(session, ORVELAN_FAILURE_ALREADY_OPEN, "open twice");
    expect(orvelan_session_read_firmware_version(session, &version) == 1 && version.minor == 2, "the firmware");

    /* Has to come before the show is written further down; until then the interface has none to
       give. */
    expect(orvelan_session_read_show(session, stored) == 0, "a show before any was stored");
    expectFailure(session, ORVELAN_FAILURE_NO_SHOW_STORED, "a show before any was stored");

    levels[0] = 255;
    /* Not zero, because read starts out as zeros: the loop below stops at the first 7 in the last
       slot, so it cannot end before a read has brought the frame back. */
    levels[511] = 7;
    expect(orvelan_session_write_dmx_universe(session, 1, levels) == 1, "a live frame");
    /* Live frames are not answered: read until the interface has taken it, a bounded number of times. */
    for (tries = 0; tries < 50 && read[511] != 7; ++tries)
        expect(orvelan_session_read_live_levels(session, 1, read) == 1, "the live levels");
    /* Checked again after the loop, which may also have ended because its 50 tries ran out. */
    expect(read[0] == 255 && read[511] == 7, "the live levels read back");
    expect(orvelan_session_read_live_levels(session, 2, read) == 0, "a universe it does not have");
    expectFailure(session, ORVELAN_FAILURE_NO_SUCH_UNIVERSE, "a universe it does not have");

    expect(orvelan_session_write_show(session, show) == 1, "store the show");
    expect(orvelan_session_read_show(session, stored) == 1, "read the show back");
    expect(orvelan_show_scene_count(stored) == 2 && orvelan_show_step_count(stored, 1) == 2, "its scenes and steps");
    expect(orvelan_show_get_device(stored, &device) == 1 && device.channelsU2 == 16 && device.defaultScene == 1, "its settings");
    /* The second step of the second scene: its time is 1000 * (1 + 1) = 2000 and its lit channel
       is 1, as twoSceneShow set them. */
    expect(orvelan_show_get_step(stored, 1, 1, &step) == 1 && step.paramA == 2000 && step.channels[1] == 200, "a step");
    expect(orvelan_show_stored_size(stored) == orvelan_show_stored_size(show), "its stored size");

    json = orvelan_show_to_json(stored);
    expect(json != NULL && strstr(json, "\"orvelan-show\"") != NULL, "the show as JSON");
    /* The test of json comes first because a failed conversion above does not stop the run. On
       success error stays NULL, so the refused text below is what fills it. */
    expect(json && orvelan_show_from_json(parsed, json, &error) == 1 && error == NULL, "the JSON read back");
    json_again = orvelan_show_to_json(parsed);
    /* Equal texts mean that reading the JSON kept all that the writer puts into it. */
    expect(json && json_again && strcmp(json, json_again) == 0, "written, read and written again, the same text");
    expect(orvelan_show_from_json(parsed, "{\"format\": \"orvelan-show\", \"version\": 1, \"scenes\": 3}", &error) == 0,
           "JSON that is not a show");
    expect(error != NULL && strstr(error, "scenes") != NULL, "the error names the path");
    /* parsed still holds the two scenes from the good text, so the bad one changed nothing. */
    expect(orvelan_show_scene_count(parsed) == 2, "a failed read leaves the show as it was");

    expect(orvelan_session_close(session) == 1, "close");
    expect(orvelan_session_close(session) == 0, "close twice");
    expectFailure(session, ORVELAN_FAILURE_NOT_OPEN, "close twice");

    /* These strings were allocated by the library and are returned to it through orvelan_free, not
       the C library's free. */
    orvelan_free(json);
    orvelan_free(json_again);
    orvelan_free(error);
    orvelan_show_free(show);
    orvelan_show_free(stored);
    orvelan_show_free(parsed);
    orvelan_session_free(session);
    orvelan_interface_list_free(list);
}

static void nullHandlesAreRefused(void)
{
    orvelan_failure failure = ORVELAN_FAILURE_NONE;
    lxFirmwareVersion version = {0, 0, 0, 0};
    expect(orvelan_session_read_firmware_version(NULL, &version) == 0, "a null session");
    /* With no session to hold a failure, asking a null one gives the code for a missing handle. */
    expectFailure(NULL, ORVELAN_FAILURE_NO_HANDLE, "a null session");
    /* Listing has no session either, so the reason for a NULL result comes back through the second
       argument. A missing address and an address of another host have different codes. */
    expect(orvelan_list_ethernet(NULL, &failure) == NULL && failure == ORVELAN_FAILURE_NULL_RECORD, "a null address");
    expect(orvelan_list_ethernet("192.0.2.77", &failure) == NULL && failure == ORVELAN_FAILURE_NOT_LOCAL_ADDRESS,
           "an address not this computer's");
    /* A null list or show counts as empty, so a loop over the result of a failed listing simply
       does nothing. */
    expect(orvelan_interface_list_count(NULL) == 0 && orvelan_show_scene_count(NULL) == 0, "null values");
    expect(orvelan_show_to_json(NULL) == NULL, "a null show as JSON");
}

/* The switch, and the list and forgetting on a store with nothing in it (with-virtual-interface.sh gives the
 * process a data folder of its own). */
static void pairingsAreSwitchedAndListed(void)
{
    /* Taken before any interface has been opened, which is what the check for an empty list below
       depends on. */
    orvelan_pairing_list* pairings = orvelan_pairings_list();
    orvelan_pairing_info pairing;
    char* directory = orvelan_pairings_directory();
    const char* data_home = getenv("XDG_DATA_HOME");

    expect(orvelan_pairings_enabled() == 1, "pairing is on by default");
    orvelan_pairings_set_enabled(0);
    expect(orvelan_pairings_enabled() == 0, "pairing turned off");
    /* Left switched on, because the first open in listsOpensAndReadsBack is expected to leave a
       pairing. */
    orvelan_pairings_set_enabled(1);
    expect(orvelan_pairings_enabled() == 1, "pairing turned on again");
    /* XDG_DATA_HOME may be unset, so both pointers are tested before the comparison. strncmp over
       the variable's length checks that the folder begins with it. */
    expect(directory != NULL && data_home != NULL && strncmp(directory, data_home, strlen(data_home)) == 0
               && strstr(directory, "/orvelan/pairings") != NULL,
           "the pairings' folder is in XDG_DATA_HOME");
    expect(pairings != NULL && orvelan_pairing_list_count(pairings) == 0, "no pairing before any open");
    expect(orvelan_pairing_list_get(pairings, 0, &pairing) == 0, "an entry past the list");
    expect(orvelan_pairing_list_count(NULL) == 0 && orvelan_pairing_list_get(NULL, 0, &pairing) == 0, "a null list");
    /* The two calls answer differently on an empty store: forgetting a serial that is not kept
       gives 1, while forgetting them all gives 0. */
    expect(orvelan_pairings_forget(0x12345678u) == 1, "forgetting what is not kept");
    expect(orvelan_pairings_forget_all() == 0, "nothing to forget");
    orvelan_pairing_list_free(pairings);
    orvelan_free(directory);
}

/* RDM from C: UIDs as text and back, a NACK reason in words, and a line without RDM (the virtual interface the
 * wrapper starts has none), with the arguments this layer refuses before the interface is asked. */
static void rdmFromC(void)
{
    const orvelan_rdm_uid fixture = {0x7ff0, 0x2a};
    orvelan_rdm_uid parsed = {0, 0};
    orvelan_rdm_uid found[4];
    /* Just enough for a UID as text: 4 digits, a colon and 8 digits make 13 characters, and the
       NUL makes 14. */
    char text[14];
    unsigned char data[8];
    /* Starts at -1, so the 0 expected after the failed discovery must have been written by the
       call. */
    int count = -1;
    orvelan_session* session = orvelan_session_new();

    expect(orvelan_rdm_uid_text(fixture, text, sizeof text) == 1 && strcmp(text, "7ff0:0000002a") == 0, "a UID as text");
    expect(orvelan_rdm_uid_text(fixture, text, 13) == 0, "a UID in a buffer without room for its NUL");
    /* Reading is more lenient than writing: capitals and missing leading zeros are accepted, so 2A
       gives 0x2a, although the text form always has eight digits there. */
    expect(orvelan_rdm_uid_parse("7FF0:2A", &parsed) == 1 && parsed.manufacturer == 0x7ff0 && parsed.device == 0x2a,
           "a UID read back");
    /* A text that cannot be read leaves the record alone: device still has the 0x2a from the call
       before. */
    expect(orvelan_rdm_uid_parse("7ff0-2a", &parsed) == 0 && parsed.device == 0x2a, "a UID's text that is none");
    /* The reason is written as a number when there are no words for it. "reason 0x1234" is 13
       characters, so with its NUL it fills text exactly. */
    expect(orvelan_rdm_nack_reason_text(0x1234, text, sizeof text) == 1 && strcmp(text, "reason 0x1234") == 0,
           "a NACK reason E1.20 does not define");

    expect(session != NULL && orvelan_session_open_usb(session, 0, NULL, 0) == 1, "open for RDM");
    expect(orvelan_session_discover_rdm(session, 0, 0, found, 4, &count) == 0 && count == 0, "discovery without RDM");
    expectFailure(session, ORVELAN_FAILURE_RDM_NOT_AVAILABLE, "discovery without RDM");
    /* A null buffer with room for 8 bytes is a contradiction and is reported as BAD_ARGUMENT, even
       though this universe has no RDM. The same request with a proper buffer, next, gets as far as
       RDM_NOT_AVAILABLE. */
    expect(orvelan_session_rdm_get(session, 0, fixture, 0, 0x0060, NULL, 0, NULL, 8, NULL) == 0, "a GET with no buffer");
    expectFailure(session, ORVELAN_FAILURE_BAD_ARGUMENT, "a GET with no buffer");
    expect(orvelan_session_rdm_get(session, 0, fixture, 0, 0x0060, NULL, 0, data, sizeof data, NULL) == 0,
           "a GET without RDM");
    expectFailure(session, ORVELAN_FAILURE_RDM_NOT_AVAILABLE, "a GET without RDM");
    /* The calls so far failed without a responder refusing anything, so there is no reason to
       report. */
    expect(orvelan_session_last_rdm_nack_reason(session) == 0, "no NACK reason");
    expect(orvelan_session_set_rdm_start_address(session, 0, fixture, 0) == 0, "start address 0");
    expectFailure(session, ORVELAN_FAILURE_BAD_ARGUMENT, "start address 0");
    /* A personality number takes one byte on the line; cut down to that, 256 would become 0, so it
       is refused instead. */
    expect(orvelan_session_set_rdm_personality(session, 0, fixture, 256) == 0, "personality 256");
    expectFailure(session, ORVELAN_FAILURE_BAD_ARGUMENT, "personality 256");
    /* A missing record for the result has its own code, NULL_RECORD, where the missing data buffer
       above gave BAD_ARGUMENT. */
    expect(orvelan_session_rdm_device_info(session, 0, fixture, NULL) == 0, "no record for DEVICE_INFO");
    expectFailure(session, ORVELAN_FAILURE_NULL_RECORD, "no record for DEVICE_INFO");
    orvelan_session_free(session);
}

int main(void)
{
    nullHandlesAreRefused();
    pairingsAreSwitchedAndListed();
    listsOpensAndReadsBack();
    rdmFromC();
    if (failures == 0)
        printf("PASS: listing, a session and a show from C\n");
    /* The status is 1 however many checks failed, not the count, since a count that is a multiple
       of 256 would reach a POSIX shell as 0. */
    return failures == 0 ? 0 : 1;
}
