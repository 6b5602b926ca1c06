#include "frame/settings.h"

#include <cstdint>

#include "frame/conversion.h"
#include "frame/serial.h"
#include "qel.h"

namespace qel {

settings_t settings;

conversion_context starting_conversion() {
    conversion_context context;
    context.settings = settings;
    return context;
}

}  // namespace qel

extern "C" {

int32_t console_mode = 0;
// Allocation counters a host may read; the library keeps them at zero.
uint64_t qel_calloc_size = 0;
uint64_t qel_free_size = 0;

void set_type_print(int32_t v) {
    QEL_SERIALISED;
    qel::settings.type_print = v;
}
int32_t get_type_print(void) {
    QEL_SERIALISED;
    return qel::settings.type_print;
}
void set_rpc_tag(int32_t v) {
    QEL_SERIALISED;
    qel::settings.rpc_tag = v;
}
void set_qel_config(int32_t v) {
    QEL_SERIALISED;
    qel::settings.qel_config = v;
}
int32_t get_qel_config(void) {
    QEL_SERIALISED;
    return qel::settings.qel_config;
}
void set_display_bag(int32_t v) {
    QEL_SERIALISED;
    qel::settings.display_bag = v;
}
void set_yang_standard(int32_t v) {
    QEL_SERIALISED;
    qel::settings.yang_standard = v;
}
int32_t get_yang_standard(void) {
    QEL_SERIALISED;
    return qel::settings.yang_standard;
}
void set_edit_target(int32_t v) {
    QEL_SERIALISED;
    if (v == QEL_TARGET_CANDIDATE || v == QEL_TARGET_RUNNING) qel::settings.edit_target = v;
}
int32_t get_edit_target(void) {
    QEL_SERIALISED;
    return qel::settings.edit_target;
}
void set_yang_key_targets(int32_t v) {
    QEL_SERIALISED;
    qel::settings.yang_key_targets = v != 0;
}
int32_t get_yang_key_targets(void) {
    QEL_SERIALISED;
    return qel::settings.yang_key_targets;
}
void set_console_mode(int32_t v) {
    QEL_SERIALISED;
    console_mode = v;
}
int32_t is_console_mode(void) {
    QEL_SERIALISED;
    return console_mode;
}
// The parser is told the prompt's length plus the six characters it adds itself.
void set_prompt_len(int32_t v) {
    QEL_SERIALISED;
    // v + 6, held at the largest value rather than wrapping past it.
    qel::settings.prompt_len = v > INT32_MAX - 6 ? INT32_MAX : v + 6;
}

}  // extern "C"
