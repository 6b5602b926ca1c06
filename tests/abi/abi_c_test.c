/* The public header compiles as strict C11 and its names link against the
   shared library. */
#include <qel.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    int failures = 0;
    if (sizeof(vem_avl_tree_t) != 24 || sizeof(vem_queue_t) != 32 || sizeof(yang_node_flags) != 4) {
        puts("container head or flag word has the wrong size");
        failures++;
    }
    if (strcmp(KP_YANG_META_PATH, "/pkg/yang/meta") != 0) {
        puts("wrong default metadata path");
        failures++;
    }
    if (get_type_print() != 4 || get_qel_config() != 0 || is_console_mode() != 0 ||
        get_yang_standard() != 0) {
        puts("wrong default settings");
        failures++;
    }
    set_type_print(1);
    if (get_type_print() != 1) {
        puts("set_type_print not kept");
        failures++;
    }
    return failures != 0;
}
