#include "gen/gen.h"

namespace qel {
int content_flag = 0;
}  // namespace qel
