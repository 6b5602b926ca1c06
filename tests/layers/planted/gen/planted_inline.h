/* A higher folder's header-only function. */
static inline int planted_inline(int x) {
    int y = x * 3;
    return y + 1;
}
