/* Lists the interfaces on USB, opens the first that answers exactly as listed, holds channel 1 and reads it back,
 * and reads the stored show back as JSON: list_and_read_back in C99. */
#define _POSIX_C_SOURCE 200809L

#include <orvelan/session_c.h>

#include <stdio.h>
#include <time.h>

/* Walks through one whole session from C: list, open, send levels, read them back, read the show,
   close, free. All three handles are made first and freed at the single exit, so each branch only
   sets or keeps result. It starts at 1 and becomes 0 once the levels were read back, unless
   reading the show then fails for a reason other than none being stored. */
int main(void)
{
    orvelan_interface_list* found = orvelan_list_usb();
    orvelan_session* session = orvelan_session_new();
    orvelan_show* show = orvelan_show_new();
    orvelan_interface_info info;
    unsigned char levels[lxUniverseSize] = {0};
    unsigned char live[lxUniverseSize] = {0};
    const struct timespec frameTime = {0, 40 * 1000 * 1000};
    int entry, first = -1, frame, result = 1;

    /* The call returns 0 past the last entry and also for a null list, so no count or null check
       is needed. */
    for (entry = 0; orvelan_interface_list_get(found, entry, &info); ++entry) {
        printf("usb %d %s: ", info.index, info.endpoint);
        if (info.answering)
            printf("firmware %d.%d.%d.%d\n", info.firmware.major, info.firmware.minor, info.firmware.revision,
                   info.firmware.build);
        else
            printf("not answering\n");
        if (info.answering && first < 0)
            first = entry;
    }
    if (first < 0 || !session || !show) {
        fprintf(stderr, "no interface answers on USB\n");
    } else if (!orvelan_session_open(session, found, first, NULL, 0)) {
        /* The code is for the program to act on, the sentence for the person. */
        fprintf(stderr, "open: %s (%s)\n", orvelan_session_last_failure_text(session),
                orvelan_failure_name(orvelan_session_last_failure(session)));
    } else {
        levels[0] = 99; /* channel 1 */
        /* 25 frames at 40 ms each hold the level for about a second before it is read back. */
        for (frame = 0; frame < 25; ++frame) {
            orvelan_session_write_dmx_universe(session, 0, levels);
            nanosleep(&frameTime, NULL);
        }
        if (!orvelan_session_read_live_levels(session, 0, live)) {
            fprintf(stderr, "read back: %s\n", orvelan_session_last_failure_text(session));
        } else {
            printf("channel 1 reads back %d\n", live[0]);
            result = 0;
            if (orvelan_session_read_show(session, show)) {
                char* json = orvelan_show_to_json(show);
                printf("show read back: %d scenes\n%s", orvelan_show_scene_count(show), json ? json : "");
                /* json may be null here, which free() ignores. */
                orvelan_free(json);
            } else if (orvelan_session_last_failure(session) == ORVELAN_FAILURE_NO_SHOW_STORED) {
                /* Having no stored show is a normal state, so result stays 0. */
                printf("no show read back: %s\n", orvelan_session_last_failure_text(session));
            } else {
                fprintf(stderr, "read the show: %s\n", orvelan_session_last_failure_text(session));
                result = 1;
            }
        }
        orvelan_session_close(session);
    }
    /* The free functions accept null, so this also serves when a handle could not be made. */
    orvelan_show_free(show);
    orvelan_session_free(session);
    orvelan_interface_list_free(found);
    return result;
}
