/* A host program built against an installed qel: loads the bundled example
   from the installed share folder, converts one command, and releases every
   kind of text and table that the library hands out with free(), as a host
   may (vem_named_free takes a strdup text as well). */
#define _POSIX_C_SOURCE 200809L /* strdup, setenv */
#include <qel.h>
#include <vem.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: consumer EXAMPLES-FOLDER\n");
        return 2;
    }
    char meta[4096], commands[4096];
    snprintf(meta, sizeof meta, "%s/meta", argv[1]);
    snprintf(commands, sizeof commands, "%s/commands.txt", argv[1]);
    uint32_t rc = qel_init_paths(meta, commands);
    if (rc != 0) {
        fprintf(stderr, "qel_init_paths: %s\n", qel_strerror(rc));
        return 1;
    }
    char *text = NULL;
    rc = qel_convert_config("interface GigabitEthernet0/0/0/0 mtu 9000", QEL_XPATHS, &text,
                            NULL, NULL);
    printf("%u %s", (unsigned)rc, text ? text : "(none)\n");
    free(text);

    int wrong = 0;
    /* The XPaths of a show command: the bundled demo show commands are found
       on PATH. */
    char path[8192];
    const char *old_path = getenv("PATH");
    snprintf(path, sizeof path, "%s/bin:%s", argv[1], old_path ? old_path : "/usr/bin:/bin");
    setenv("PATH", path, 1);
    char **xpaths = NULL;
    uint32_t count = 0;
    if (qel_cli_to_yang("show interface GigabitEthernet0/0/0/0", &xpaths, &count) != 0 || count == 0)
        wrong++;
    for (uint32_t i = 0; i < count; i++) free(xpaths[i]);
    free(xpaths);

    char **table = getKeyValue("{'Name':'eth0', 'mtu':'1500'}");
    if (!table || !getVal(table, "mtu") || strcmp(getVal(table, "mtu"), "1500") != 0) wrong++;
    for (size_t i = 0; table && table[i]; i++) free(table[i]);
    free(table);

    char *name = convertName(strdup("Interface_Name-2"), 1);
    if (!name || strcmp(name, "interfacename2") != 0) wrong++;
    free(name);

    char *buffer = NULL;
    string_append(&buffer, "a", 0);
    if (strcmp(string_append(&buffer, strdup("b"), 1), "ab") != 0) wrong++;
    free(buffer);

    vem_named_free(strdup("a strdup text"));
    if (wrong) fprintf(stderr, "%d results were wrong\n", wrong);
    qel_deinit();
    return rc != 0 || wrong != 0;
}
