// A generation object that reads the process-wide globals, as none may: the
// check reports each of the three.
namespace qel {
struct settings_t {
    int type_print;
};
extern settings_t settings;
extern int content_flag;
}  // namespace qel
extern "C" char **kvTab;

int planted_reads_globals() { return qel::settings.type_print + qel::content_flag + (kvTab ? 1 : 0); }
