/* The C interface seen from C99: its records keep lxRecords.h's layout, a null handle or record is refused, every
 * failure is a code of stable number with its sentence, and the library writes nothing unless a handler asks. */
#define _POSIX_C_SOURCE 200809L

#include <orvelan/devkit_c.h>

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* C99 has no static_assert: an array of negative size stops the build instead. */
#define LAYOUT_CHECK(name, condition) typedef char layout_check_##name[(condition) ? 1 : -1]

/* Each check is settled at compile time, so a changed layout stops the build before any test runs.
   Here a size of 4 with build at offset 3 leaves build the last byte and no room for padding after
   it. */
LAYOUT_CHECK(firmware_size, sizeof(lxFirmwareVersion) == 4);
LAYOUT_CHECK(firmware_build, offsetof(lxFirmwareVersion, build) == 3);
LAYOUT_CHECK(config_size, sizeof(lxDmxConfig) == 4);
LAYOUT_CHECK(config_delay, offsetof(lxDmxConfig, delay) == 3);
/* The two offsets below also pin a width: with ioConfig at 8 and defaultScene at 9, ioConfig can
   take one byte only. */
LAYOUT_CHECK(device_size, sizeof(lxDevice) == 12);
LAYOUT_CHECK(device_io_config, offsetof(lxDevice, ioConfig) == 8);
LAYOUT_CHECK(device_default_scene, offsetof(lxDevice, defaultScene) == 9);
LAYOUT_CHECK(scene_size, sizeof(lxScene) == 16);
LAYOUT_CHECK(scene_button, offsetof(lxScene, button) == 8);
LAYOUT_CHECK(scene_dmx_in_level, offsetof(lxScene, dmxInLevel) == 12);
/* With channels at offset 8, a size of 1032 leaves 1024 bytes from the start of channels to the
   end of the record. */
LAYOUT_CHECK(step_size, sizeof(lxStep) == 1032);
LAYOUT_CHECK(step_channels, offsetof(lxStep, channels) == 8);

/* The tally shared by the checks in this program. They add to it and carry on, and main turns it
   into the exit status, so a check that prints FAIL must also count here or the run would still
   pass. */
static int failures = 0;

/* A false condition is printed and counted, but control returns to the caller. A test that cannot
   go on without the condition has to return by itself, as callsReachDevKit does when it gets no
   handle. */
static void expect(int condition, const char* what)
{
    if (!condition) {
        printf("FAIL: %s\n", what);
        ++failures;
    }
}

/* Compares the whole sentence, not a part of it, so a reworded sentence in the library fails here
   until the expected text is changed too. The handle may be NULL: nullHandleIsRefused passes one. */
static void expectText(const orvelan_devkit* devkit, const char* text, const char* what)
{
    const char* said = orvelan_devkit_last_failure_text(devkit);
    /* The null test comes first because strcmp must not be given a null pointer; for the same
       reason the message prints "(null)" in its place. */
    if (!said || strcmp(said, text) != 0) {
        printf("FAIL: %s: the failure text is \"%s\", not \"%s\"\n", what, said ? said : "(null)", text);
        ++failures;
    }
}

/* The code and its sentence travel together. */
static void expectFailure(const orvelan_devkit* devkit, orvelan_failure code, const char* text, const char* what)
{
    /* The last failure belongs to the latest call, so this check has to follow the call it is
       about before another one replaces the reason. */
    const orvelan_failure said = orvelan_devkit_last_failure(devkit);
    if (said != code) {
        printf("FAIL: %s: the failure is %s, not %s\n", what, orvelan_failure_name(said), orvelan_failure_name(code));
        ++failures;
    }
    /* The sentence is compared even when the code was already wrong, so one bad call can print two
       lines and add two to the tally. */
    expectText(devkit, text, what);
}

/* The numbers a program compiled against 1.0 holds: a code that moves breaks it, so this list is written out. */
static const struct
{
    /* The code takes its value from the header, while the number beside it is a literal. Comparing
       the two is what shows that a constant has moved. */
    orvelan_failure code;
    int number;
    const char* name;
} stableFailures[] = {
    {ORVELAN_FAILURE_NONE, 0, "NONE"},
    {ORVELAN_FAILURE_NOT_OPEN, 1, "NOT_OPEN"},
    {ORVELAN_FAILURE_ALREADY_OPEN, 2, "ALREADY_OPEN"},
    {ORVELAN_FAILURE_NO_USB_INTERFACE, 3, "NO_USB_INTERFACE"},
    {ORVELAN_FAILURE_NO_ETHERNET_INTERFACE, 4, "NO_ETHERNET_INTERFACE"},
    {ORVELAN_FAILURE_NO_SUCH_INTERFACE, 5, "NO_SUCH_INTERFACE"},
    {ORVELAN_FAILURE_NOT_LOCAL_ADDRESS, 6, "NOT_LOCAL_ADDRESS"},
    {ORVELAN_FAILURE_ADDRESS_UNUSABLE, 7, "ADDRESS_UNUSABLE"},
    {ORVELAN_FAILURE_PORT_UNAVAILABLE, 8, "PORT_UNAVAILABLE"},
    {ORVELAN_FAILURE_STALE_SOCKET, 9, "STALE_SOCKET"},
    {ORVELAN_FAILURE_NO_ANSWER, 10, "NO_ANSWER"},
    {ORVELAN_FAILURE_SESSION_LOST, 11, "SESSION_LOST"},
    {ORVELAN_FAILURE_KEY_REJECTED, 12, "KEY_REJECTED"},
    {ORVELAN_FAILURE_NOT_THE_LISTED_INTERFACE, 13, "NOT_THE_LISTED_INTERFACE"},
    {ORVELAN_FAILURE_KEY_BACKING_OFF, 14, "KEY_BACKING_OFF"},
    {ORVELAN_FAILURE_NOT_KEPT, 15, "NOT_KEPT"},
    {ORVELAN_FAILURE_KEY_TOO_LONG, 16, "KEY_TOO_LONG"},
    {ORVELAN_FAILURE_SHOW_TOO_LARGE, 17, "SHOW_TOO_LARGE"},
    {ORVELAN_FAILURE_SHOW_REJECTED, 18, "SHOW_REJECTED"},
    {ORVELAN_FAILURE_SHOW_INCOMPLETE, 19, "SHOW_INCOMPLETE"},
    {ORVELAN_FAILURE_NO_SHOW_STORED, 20, "NO_SHOW_STORED"},
    {ORVELAN_FAILURE_SHOW_UNREADABLE, 21, "SHOW_UNREADABLE"},
    {ORVELAN_FAILURE_UNSUPPORTED_VERSION, 22, "UNSUPPORTED_VERSION"},
    {ORVELAN_FAILURE_OLDER_PROTOCOL, 23, "OLDER_PROTOCOL"},
    {ORVELAN_FAILURE_BAD_ARGUMENT, 24, "BAD_ARGUMENT"},
    {ORVELAN_FAILURE_REFUSED, 25, "REFUSED"},
    {ORVELAN_FAILURE_NOT_COUNTED, 26, "NOT_COUNTED"},
    {ORVELAN_FAILURE_NO_NETWORK_CHOSEN, 27, "NO_NETWORK_CHOSEN"},
    {ORVELAN_FAILURE_NO_SUCH_UNIVERSE, 28, "NO_SUCH_UNIVERSE"},
    {ORVELAN_FAILURE_NO_HANDLE, 29, "NO_HANDLE"},
    {ORVELAN_FAILURE_NULL_RECORD, 30, "NULL_RECORD"},
    {ORVELAN_FAILURE_SHOW_RECORD_MISSING, 31, "SHOW_RECORD_MISSING"},
    {ORVELAN_FAILURE_OUT_OF_MEMORY, 32, "OUT_OF_MEMORY"},
    {ORVELAN_FAILURE_INTERNAL_ERROR, 33, "INTERNAL_ERROR"},
    {ORVELAN_FAILURE_BAD_ANSWER, 34, "BAD_ANSWER"},
    {ORVELAN_FAILURE_KEY_WRITE_UNKNOWN, 35, "KEY_WRITE_UNKNOWN"},
    {ORVELAN_FAILURE_NOT_CONFIRMED, 36, "NOT_CONFIRMED"},
    {ORVELAN_FAILURE_PAIRING_UNKNOWN, 37, "PAIRING_UNKNOWN"},
    {ORVELAN_FAILURE_RDM_NO_RESPONSE, 38, "RDM_NO_RESPONSE"},
    {ORVELAN_FAILURE_RDM_NACK, 39, "RDM_NACK"},
    {ORVELAN_FAILURE_RDM_BAD_RESPONSE, 40, "RDM_BAD_RESPONSE"},
    {ORVELAN_FAILURE_RDM_UNKNOWN_UID, 41, "RDM_UNKNOWN_UID"},
    {ORVELAN_FAILURE_RDM_NOT_AVAILABLE, 42, "RDM_NOT_AVAILABLE"},
    {ORVELAN_FAILURE_RDM_BUSY, 43, "RDM_BUSY"},
    {ORVELAN_FAILURE_RDM_DISCOVERY_INCOMPLETE, 44, "RDM_DISCOVERY_INCOMPLETE"},
    {ORVELAN_FAILURE_RDM_DEFERRED, 45, "RDM_DEFERRED"},
};

/* Walks the table once for number, name, sentence and advice, then asks about values just outside
   it. A new code in the library needs a new row at the end of the table, or the check on the first
   unlisted code fails. */
static void failureCodesKeepTheirNumbers(void)
{
    /* The rows run from 0 to 45 without a gap, so count is 46, which is also the first number
       after the last listed code. The checks after the loop rely on that. */
    const size_t count = sizeof stableFailures / sizeof stableFailures[0];
    size_t row;
    for (row = 0; row < count; ++row) {
        const orvelan_failure code = stableFailures[row].code;
        /* Number and name are checked together, so a row whose code kept its number but was
           renamed fails as well. */
        if ((int)code != stableFailures[row].number || strcmp(orvelan_failure_name(code), stableFailures[row].name) != 0) {
            printf("FAIL: %s is %d (%s), not %d\n", stableFailures[row].name, (int)code, orvelan_failure_name(code),
                   stableFailures[row].number);
            ++failures;
        }
        /* Every failure has a sentence and advice; only success has no sentence. */
        expect((code == ORVELAN_FAILURE_NONE) == (orvelan_failure_text(code)[0] == '\0'), "a sentence for each failure");
        /* Unlike the sentence, advice is required for success too, so this check makes no
           exception for row 0. */
        expect(orvelan_failure_advice(code)[0] != '\0', "advice for each code");
        /* Each sentence is compared with that of the row before it. Row 0 has no row before it,
           and without this condition the index would go below the start of the table. */
        if (row > 0)
            expect(strcmp(orvelan_failure_text(code), orvelan_failure_text(stableFailures[row - 1].code)) != 0,
                   "two codes with one sentence");
    }
    /* A code beyond the table (a newer library's, or garbage) still reads as text. */
    expect(strcmp(orvelan_failure_name((orvelan_failure)count), "UNKNOWN") == 0, "the table has more codes than listed here");
    /* The cast gives a value below the range, which a lookup that tests only the upper end would
       miss. */
    expect(strcmp(orvelan_failure_text((orvelan_failure)-1), "Unknown failure.") == 0, "a negative code");
    /* With 46 rows this asks for code 46, one past RDM_DEFERRED. */
    expect(strcmp(orvelan_failure_text((orvelan_failure)count), "Unknown failure.") == 0, "a code past the table");
}

/* The reference's page of failures has a row for each code the library knows, with the library's sentence. */
static void referenceListsEveryFailure(const char* pagePath)
{
    /* Stays null when the file cannot be opened, measured or given memory; the loop and the check
       after it test it before they search. */
    char* page = NULL;
    long size = 0;
    int code;
    /* Binary mode keeps the size from ftell equal to the number of bytes fread delivers, with no
       translation of line ends. */
    FILE* file = fopen(pagePath, "rb");
    /* The steps run from left to right and stop at the first that fails, so their order matters:
       the size must be known before the allocation, and the position must be back at the start
       before the read. An empty file is refused too, since its size is 0. The extra zeroed byte
       ends the text, which strstr needs. */
    if (!file || fseek(file, 0, SEEK_END) != 0 || (size = ftell(file)) <= 0 || fseek(file, 0, SEEK_SET) != 0
        || !(page = calloc((size_t)size + 1, 1)) || fread(page, 1, (size_t)size, file) != (size_t)size) {
        printf("FAIL: cannot read the reference's page of failures %s\n", pagePath);
        ++failures;
    }
    /* The library itself says where its codes end, by the name UNKNOWN, so this loop needs no
       count. After codes 0 to 45 it stops with code at 46, and that value is used again below. */
    for (code = 0; page && strcmp(orvelan_failure_name((orvelan_failure)code), "UNKNOWN") != 0; ++code) {
        char row[512];
        /* Builds the start of a table row exactly as the page must spell it, for example "| 1 |
           `ORVELAN_FAILURE_NOT_OPEN` |". A change of spacing or quoting in the page fails the
           search. */
        snprintf(row, sizeof row, "| %d | `ORVELAN_FAILURE_%s` |", code, orvelan_failure_name((orvelan_failure)code));
        if (!strstr(page, row) || !strstr(page, orvelan_failure_text((orvelan_failure)code))) {
            printf("FAIL: the reference has no row \"%s\" with \"%s\"\n", row, orvelan_failure_text((orvelan_failure)code));
            ++failures;
        }
    }
    /* And no row for a code the library does not know. */
    if (page) {
        /* Holds only the number and the common prefix, because a code the library does not know
           has no name to look for. */
        char beyond[64];
        snprintf(beyond, sizeof beyond, "| %d | `ORVELAN_FAILURE_", code);
        expect(strstr(page, beyond) == NULL, "the reference lists a code the library does not know");
    }
    /* Freeing a null pointer does nothing, so this needs no test, whereas fclose must not be given
       one. */
    free(page);
    if (file)
        fclose(file);
}

/* Calls the interface with NULL for the handle and valid records, so that the handle is the only
   thing to refuse. It runs while standard error is captured, which makes it part of the silence
   check as well. */
static void nullHandleIsRefused(void)
{
    unsigned char levels[lxUniverseSize] = {0};
    unsigned char key[4] = {0};
    /* Filled with 9 so that a write by the refused call would show; a zeroed record would hide a
       function that clears its output before failing. */
    lxFirmwareVersion version = {9, 9, 9, 9};
    lxDmxConfig config = {0, 0, 0, 0};
    lxDevice device = {512, 512, 1, 1};
    lxScene scene = {0, 0, 0, 0, 0, 0, 0};
    /* Static storage starts zeroed without an initializer and keeps a record of 1032 bytes off the
       stack. */
    static lxStep step;

    expect(orvelan_devkit_get_number_of_connected_usb_devices(NULL) == 0, "usb count on a null handle");
    expect(orvelan_devkit_get_number_of_connected_ethernet_devices(NULL) == 0, "ethernet count on a null handle");
    expect(orvelan_devkit_connect(NULL, (const unsigned char*)"127.0.0.1", 9) == 0, "connect on a null handle");
    expect(orvelan_devkit_open_usb_device(NULL, 0, NULL, 0) == 0, "usb open on a null handle");
    expect(orvelan_devkit_open_ethernet_device(NULL, 0, NULL, 0) == 0, "ethernet open on a null handle");
    expect(orvelan_devkit_close_device(NULL, 0) == 0, "close on a null handle");
    expect(orvelan_devkit_get_number_of_universes(NULL, 0) == 0, "universes on a null handle");
    expect(orvelan_devkit_read_firmware_version(NULL, 0, &version) == 0, "firmware on a null handle");
    expect(version.major == 9, "firmware on a null handle left the record alone");
    expect(orvelan_devkit_read_dmx_config(NULL, 0, &config) == 0, "read timings on a null handle");
    expect(orvelan_devkit_write_dmx_config(NULL, 0, &config) == 0, "write timings on a null handle");
    expect(orvelan_devkit_read_key(NULL, 0, key, (int)sizeof key) == 0, "read key on a null handle");
    expect(orvelan_devkit_write_key(NULL, 0, key, (int)sizeof key) == 0, "write key on a null handle");
    expect(orvelan_devkit_write_dmx_universe(NULL, 0, 0, levels) == 0, "levels on a null handle");
    /* These four return nothing, so what is tested is that they come back at all when the handle
       is null. */
    orvelan_devkit_clear_stand_alone_data(NULL);
    orvelan_devkit_set_stand_alone_device(NULL, 0, &device);
    orvelan_devkit_add_stand_alone_scene(NULL, &scene);
    orvelan_devkit_add_stand_alone_step(NULL, &step);
    expect(orvelan_devkit_write_stand_alone_data(NULL, 0) == 0, "show on a null handle");
    /* The failure is asked for with the same null handle, so both lookups must answer without an
       object to read the reason from. */
    expectFailure(NULL, ORVELAN_FAILURE_NO_HANDLE, "No DevKit handle was given.", "a null handle");
    /* Freeing a null handle must be harmless, as it is with free. */
    orvelan_devkit_free(NULL);
}

/* With no interface open, each call reaches DevKit and brings back its reason, or this layer's for a null record. */
static void callsReachDevKit(void)
{
    unsigned char levels[lxUniverseSize] = {0};
    lxFirmwareVersion version = {0, 0, 0, 0};
    lxDmxConfig config = {0, 0, 0, 0};
    lxDevice device = {512, 512, 1, 1};
    lxScene scene = {0, 0, 0, 0, 0, 0, 0};
    orvelan_devkit* devkit = orvelan_devkit_new();
    /* The remaining checks expect reasons kept by a real handle; with NULL they would each report
       NO_HANDLE and bury the true cause. */
    if (!devkit) {
        expect(0, "a new handle");
        return;
    }
    /* A fresh handle has to start at success with an empty sentence, or an old reason could be
       taken for that of the first call. */
    expectFailure(devkit, ORVELAN_FAILURE_NONE, "", "a new handle");

    expect(orvelan_devkit_read_firmware_version(devkit, 0, &version) == 0, "firmware with none open");
    expectFailure(devkit, ORVELAN_FAILURE_NOT_OPEN, "No interface is open.", "firmware with none open");
    /* Two things are wrong with this call, as no interface is open either. The null record is the
       reason that must be reported. */
    expect(orvelan_devkit_read_firmware_version(devkit, 0, NULL) == 0, "firmware into a null record");
    expectFailure(devkit, ORVELAN_FAILURE_NULL_RECORD, "A record the call needs was given as a null pointer.",
                  "firmware into a null record");
    expect(orvelan_devkit_read_dmx_config(devkit, 0, NULL) == 0, "timings into a null record");
    expect(orvelan_devkit_write_dmx_config(devkit, 0, NULL) == 0, "timings from a null record");
    /* The two calls above failed on a null record. This one passes a real record, so the reason
       must change to the closed interface and not stay behind. */
    expect(orvelan_devkit_write_dmx_config(devkit, 0, &config) == 0, "timings with none open");
    expectText(devkit, "No interface is open.", "a later call forgets this layer's reason");
    expect(orvelan_devkit_write_dmx_universe(devkit, 0, 0, levels) == 0, "levels with none open");
    expect(orvelan_devkit_get_number_of_universes(devkit, 0) == 0, "universes with none open");
    /* The address and its length travel as given: a length that cuts it short is not this computer's address. */
    expect(orvelan_devkit_connect(devkit, (const unsigned char*)"127.0.0.1", 3) == 0, "connect to \"127\"");
    expectFailure(devkit, ORVELAN_FAILURE_NOT_LOCAL_ADDRESS,
                  "That address belongs to none of this computer's network interfaces.", "connect to \"127\"");
    /* Opening without counting, or over Ethernet with no network chosen, says so. */
    expect(orvelan_devkit_open_usb_device(devkit, 0, NULL, 0) == 0, "usb open without counting");
    expectFailure(devkit, ORVELAN_FAILURE_NOT_COUNTED,
                  "The interfaces were not counted: count them before opening one by number.", "usb open without counting");
    expect(orvelan_devkit_open_ethernet_device(devkit, 0, NULL, 0) == 0, "ethernet open with no network");
    expectFailure(devkit, ORVELAN_FAILURE_NO_NETWORK_CHOSEN,
                  "No network was chosen: connect to one of this computer's addresses first.", "ethernet open with no network");
    expect(orvelan_devkit_get_number_of_connected_ethernet_devices(devkit) == 0, "ethernet count with no network");
    /* The count of 0 alone could also mean that a search found nothing, so the code is checked to
       tell the two apart. */
    expect(orvelan_devkit_last_failure(devkit) == ORVELAN_FAILURE_NO_NETWORK_CHOSEN, "ethernet count with no network");

    /* A show with a null scene is not sent as a show without it. */
    orvelan_devkit_set_stand_alone_device(devkit, 0, &device);
    /* Adding returns nothing, so the null scene can be reported only later, by the write below. */
    orvelan_devkit_add_stand_alone_scene(devkit, NULL);
    expect(orvelan_devkit_write_stand_alone_data(devkit, 0) == 0, "a show with a null scene");
    expectFailure(devkit, ORVELAN_FAILURE_SHOW_RECORD_MISSING, "A device, scene or step given to this show was a null pointer.",
                  "a show with a null scene");
    /* Without this the remembered null scene would still spoil the next show, and the write below
       would fail for that reason and not for the closed interface. */
    orvelan_devkit_clear_stand_alone_data(devkit);
    orvelan_devkit_set_stand_alone_device(devkit, 0, &device);
    orvelan_devkit_add_stand_alone_scene(devkit, &scene);
    expect(orvelan_devkit_write_stand_alone_data(devkit, 0) == 0, "a whole show with none open");
    expectText(devkit, "No interface is open.", "clearing the show forgets the null scene");
    orvelan_devkit_free(devkit);
}

/* What the handler below has heard. The test clears it before installing the handler and reads it
   after removing it. */
struct HeardMessages
{
    int count;
    orvelan_failure last;
    char text[256];
};

/* The context is the pointer given at installation, so the record behind it must live until the
   handler is removed. */
static void hear(void* context, orvelan_failure failure, const char* message)
{
    struct HeardMessages* heard = (struct HeardMessages*)context;
    ++heard->count;
    heard->last = failure;
    /* The message is copied, cut to 255 characters and a terminator if longer, so that it can be
       compared after this function has returned. */
    snprintf(heard->text, sizeof heard->text, "%s", message);
}

/* Failed calls print nothing on standard error; a handler, once installed, hears each of them. */
static void printsNothingUnlessAsked(void)
{
    struct HeardMessages heard = {0, ORVELAN_FAILURE_NONE, ""};
    /* An array and not a pointer to a literal, because mkstemp writes the chosen name over the
       X's; unlink needs that name later. */
    char captured[] = "/tmp/tst_devkit_c_stderr_XXXXXX";
    const int capture = mkstemp(captured);
    /* A second descriptor for the real standard error, kept so that descriptor 2 can be put back
       after the capture. */
    const int savedStderr = dup(2);
    orvelan_devkit* devkit = orvelan_devkit_new();
    lxFirmwareVersion version = {0, 0, 0, 0};
    off_t written;
    if (capture < 0 || savedStderr < 0 || !devkit) {
        expect(0, "a file to capture standard error in");
        return;
    }
    /* Empties what was buffered before the switch; otherwise it would land in the capture file and
       be counted as the library's output. */
    fflush(stderr);
    dup2(capture, 2);
    /* Both tests run here, with no handler installed, to produce many failures. Their own FAIL
       lines go through printf to standard output and so do not disturb the capture. */
    nullHandleIsRefused();
    callsReachDevKit();
    orvelan_set_message_handler(hear, &heard);
    expect(orvelan_devkit_read_firmware_version(devkit, 0, &version) == 0, "firmware with none open");
    /* The handler is in place for exactly one failing call. The call after this one fails as well,
       and must leave the count at 1 and standard error empty. */
    orvelan_set_message_handler(NULL, NULL);
    expect(orvelan_devkit_read_dmx_config(devkit, 0, (lxDmxConfig*)&version) == 0, "timings with none open");
    /* Flushed again before the switch back, so that text still in the buffer reaches the capture
       file and is counted. */
    fflush(stderr);
    dup2(savedStderr, 2);
    close(savedStderr);
    /* The offset of the file's end is the number of bytes written to it, so 0 means nothing was
       printed. */
    written = lseek(capture, 0, SEEK_END);
    close(capture);
    unlink(captured);
    orvelan_devkit_free(devkit);

    if (written != 0) {
        printf("FAIL: the library wrote %ld bytes to standard error with no handler installed\n", (long)written);
        ++failures;
    }
    expect(heard.count == 1, "the handler heard the one failure made while it was installed");
    expect(heard.last == ORVELAN_FAILURE_NOT_OPEN, "the handler heard the failure's code");
    /* The handler gets more than the plain sentence: the name of the failed operation comes first,
       then the text that the last failure also gives. */
    if (strcmp(heard.text, "readFirmwareVersion failed: No interface is open.") != 0) {
        printf("FAIL: the handler heard \"%s\"\n", heard.text);
        ++failures;
    }
}

/* The version compiled against and the one running are this build's, and the combined number is the three's. */
static void versionsAgree(void)
{
    char text[32];
    snprintf(text, sizeof text, "%d.%d.%d", ORVELAN_DEVKIT_VERSION_MAJOR, ORVELAN_DEVKIT_VERSION_MINOR,
             ORVELAN_DEVKIT_VERSION_PATCH);
    /* Each part gets three decimal digits, so version 1.2.3 would give 1002003. Comparing such
       numbers orders versions correctly while minor and patch stay below 1000. */
    expect(ORVELAN_DEVKIT_VERSION == ORVELAN_DEVKIT_VERSION_MAJOR * 1000000 + ORVELAN_DEVKIT_VERSION_MINOR * 1000
                                         + ORVELAN_DEVKIT_VERSION_PATCH, "the combined version number");
    /* The macro is fixed when this program is compiled, while the function answers from the
       library that is loaded. A mismatched pair fails here. */
    expect(orvelan_devkit_version() == ORVELAN_DEVKIT_VERSION, "the running library's version");
    expect(strcmp(orvelan_devkit_version_string(), text) == 0 && strcmp(ORVELAN_DEVKIT_VERSION_STRING, text) == 0,
           "the version as text");
    expect(ORVELAN_DEVKIT_VERSION_MAJOR == 1, "this is DevKit 1");
}

int main(int argc, char* argv[])
{
    versionsAgree();
    failureCodesKeepTheirNumbers();
    printsNothingUnlessAsked();
    /* The page check needs a path to the reference, so it runs only when both arguments are given;
       any other command line skips it without a failure. */
    if (argc == 3 && strcmp(argv[1], "--failure-page") == 0)
        referenceListsEveryFailure(argv[2]);
    if (failures == 0)
        printf("PASS: the C interface\n");
    /* The status is 0 or 1 and not the tally, since an exit status keeps only its low eight bits
       and 256 failures would read as success. */
    return failures == 0 ? 0 : 1;
}
