/* A lower folder that uses an inline function of a higher one: no call
   leaves the object, yet its code does come from gen/. */
#include "gen/planted_inline.h"

int planted_inline_use(int x);
int planted_inline_use(int x) { return planted_inline(x); }
