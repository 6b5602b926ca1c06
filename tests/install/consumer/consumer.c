/* A host program built against an installed qel: loads the bundled example
   from the installed share folder and converts one command. */
#include <qel.h>
#include <shell_parser.h>

#include <stdio.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: consumer EXAMPLES-FOLDER\n");
        return 2;
    }
    char meta[4096], commands[4096];
    snprintf(meta, sizeof meta, "%s/meta", argv[1]);
    snprintf(commands, sizeof commands, "%s/commands.txt", argv[1]);
    if (shell_parser_load_commands(commands) != 0) {
        fprintf(stderr, "cannot read %s\n", commands);
        return 1;
    }
    uint32_t rc = qel_init_dir(meta);
    if (rc != 0) {
        fprintf(stderr, "qel_init_dir: %s\n", qel_strerror(rc));
        return 1;
    }
    char *text = NULL;
    rc = qel_convert_config("interface GigabitEthernet0/0/0/0 mtu 9000", QEL_XPATHS, &text,
                            NULL, NULL);
    printf("%u %s", (unsigned)rc, text ? text : "(none)\n");
    qel_free(text);
    qel_deinit();
    return rc != 0;
}
