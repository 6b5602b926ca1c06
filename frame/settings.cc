#include "frame/settings.h"

#include "qel.h"

namespace qel {
settings_t settings;
}  // namespace qel

extern "C" {

int32_t console_mode = 0;
// Allocation counters a host may read; the library keeps them at zero.
uint64_t qel_calloc_size = 0;
uint64_t qel_free_size = 0;

void set_type_print(int32_t v) { qel::settings.type_print = v; }
int32_t get_type_print(void) { return qel::settings.type_print; }
void set_rpc_tag(int32_t v) { qel::settings.rpc_tag = v; }
void set_qel_config(int32_t v) { qel::settings.qel_config = v; }
int32_t get_qel_config(void) { return qel::settings.qel_config; }
void set_display_bag(int32_t v) { qel::settings.display_bag = v; }
void set_yang_standard(int32_t v) { qel::settings.yang_standard = v; }
int32_t get_yang_standard(void) { return qel::settings.yang_standard; }
void set_console_mode(int32_t v) { console_mode = v; }
int32_t is_console_mode(void) { return console_mode; }
// The parser is told the prompt's length plus the six characters it adds itself.
void set_prompt_len(int32_t v) { qel::settings.prompt_len = v + 6; }

}  // extern "C"
