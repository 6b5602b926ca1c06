/* A host that includes the embedding header alone, built with no libxml2 or
   platform header on its include path: loads the bundled example, converts
   a configuration in the classic and the standard form, diffs two, and
   releases every text with qel_free.
   usage: embed_c_test EXAMPLES-FOLDER */
#include <qel/qel_embed.h>

#include <stdio.h>
#include <string.h>

/* Counted up by both expect functions; main turns any nonzero count into exit status 1, so one
   mismatch does not stop the checks after it. */
static int failures;

/* A null actual text counts as a mismatch and is tested first, since neither strcmp nor %s may be
   given a null pointer. */
static void expect_text(const char *what, const char *expected, const char *actual) {
    if (!actual || strcmp(expected, actual) != 0) {
        printf("%s: expected [%s], got [%s]\n", what, expected, actual ? actual : "(null)");
        failures++;
    }
}

static void expect_code(const char *what, uint32_t expected, uint32_t actual) {
    if (expected != actual) {
        printf("%s: expected code %#x (%s), got %#x (%s)\n", what, (unsigned)expected,
               qel_strerror(expected), (unsigned)actual, qel_strerror(actual));
        failures++;
    }
}

/* The reports of one call, one "LINE TEXT: REASON" line each. */
static char reports[1024];

/* Appends at the current end of reports, so the calls for one conversion build up a list. The size
   passed is the room left, so a long report is cut instead of overrunning the buffer. The text
   behind the "|" shows that arg arrived unchanged. */
static void record(uint32_t line, const char *text, const char *reason, void *arg) {
    size_t used = strlen(reports);
    snprintf(reports + used, sizeof reports - used, "%u %s: %s|%s\n", (unsigned)line, text, reason,
             (const char *)arg);
}

/* Writes only the side, then lets record find the new end and add the rest, which gives "old 3
   frobnicate: ..." as one line. */
static void record_side(qel_side side, uint32_t line, const char *text, const char *reason,
                        void *arg) {
    size_t used = strlen(reports);
    snprintf(reports + used, sizeof reports - used, "%s ", side == QEL_SIDE_OLD ? "old" : "new");
    record(line, text, reason, arg);
}

#define IFC "/Orvex-ifmgr-cfg:interface-configurations/interface-configuration"
#define GI0 "[interface-name='GigabitEthernet0/0/0/0']"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: embed_c_test EXAMPLES-FOLDER\n");
        return 2;
    }
    const char *old_config = "interface GigabitEthernet0/0/0/0\n mtu 9000\nfrobnicate\n";
    const char *new_config = "interface GigabitEthernet0/0/0/0\n mtu 1500\nhostname r2\n";
    char *text = NULL;

    /* Has to run ahead of qel_init_paths, as it expects the code for a missing model. */
    expect_code("before a model is loaded", QEL_ERR_NOT_LOADED,
                qel_convert_config(old_config, QEL_XPATHS, &text, NULL, NULL));
    expect_text("result code text", "out of memory", qel_strerror(QEL_ERR_NOMEM));

    char meta[4096], commands[4096];
    snprintf(meta, sizeof meta, "%s/meta", argv[1]);
    snprintf(commands, sizeof commands, "%s/commands.txt", argv[1]);
    uint32_t rc = qel_init_paths(meta, commands);
    if (rc != 0) {
        printf("qel_init_paths: %s\n", qel_strerror(rc));
        return 1;
    }

    /* The classic form is the default; the unconverted line is reported
       after the conversion, with the caller's argument. */
    expect_code("classic conversion", QEL_ERR_PARSE,
                qel_convert_config(old_config, QEL_XPATHS, &text, record, "arg"));
    /* The classic path names the list entry without its key; the standard one further down carries
       GI0 as well. */
    expect_text("classic XPaths", IFC "/mtu\n", text);
    expect_text("classic reports", "3 frobnicate: no command matches|arg\n", reports);
    qel_free(text);

    set_yang_standard(1);
    expect_code("standard setting", 1, (uint32_t)get_yang_standard());
    /* Parent and sub-command on a single line without a line end convert like the indented block. */
    expect_code("standard conversion", 0,
                qel_convert_config("interface GigabitEthernet0/0/0/0 mtu 9000", QEL_XPATHS, &text,
                                   NULL, NULL));
    expect_text("standard XPaths", IFC GI0 "/mtu\n", text);
    qel_free(text);

    set_edit_target(QEL_TARGET_RUNNING);
    expect_code("standard RPC", 0,
                qel_convert_config("hostname r1", QEL_RPC, &text, NULL, NULL));
    expect_text("edit-config to running",
                "<rpc message-id=\"101\" xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\">\n"
                "  <edit-config>\n"
                "    <target>\n"
                "      <running/>\n"
                "    </target>\n"
                "    <config>\n"
                "      <host-name xmlns=\"http://orvex.net/ns/yang/Orvex-shellutil-cfg\">r1</host-name>\n"
                "    </config>\n"
                "  </edit-config>\n"
                "</rpc>\n",
                text);
    qel_free(text);
    set_edit_target(QEL_TARGET_CANDIDATE);
    /* Back to the classic form before the diff, whose expected paths carry the list key all the
       same. */
    set_yang_standard(0);

    /* record only appends, so without this the report of the classic conversion would still stand
       in front of the diff's. */
    reports[0] = '\0';
    uint32_t changes = 0;
    /* The code tells of the unconverted old line, yet the text and the change count are still
       delivered and checked. */
    expect_code("diff", QEL_ERR_PARSE,
                qel_diff_named(old_config, "a.cfg", new_config, "b.cfg", QEL_XPATHS, &text,
                               &changes, record_side, "arg"));
    /* A changed value gives one "+" line with the new value, not a removal and an addition, so mtu
       and host-name make two changes. */
    expect_text("diff lines",
                "+ " IFC GI0 "/mtu 1500 # b.cfg:2\n"
                "+ /Orvex-shellutil-cfg:host-name r2 # b.cfg:3\n",
                text);
    expect_code("diff changes", 2, changes);
    expect_text("diff reports", "old 3 frobnicate: no command matches|arg\n", reports);
    qel_free(text);

    qel_deinit();
    expect_code("after qel_deinit", QEL_ERR_NOT_LOADED,
                qel_convert_config(old_config, QEL_XPATHS, &text, NULL, NULL));
    return failures != 0;
}
