// Schema queries: the YANG path that answers a dotted path of the router's
// data schema, found from the loaded model alone.
#pragma once

#include <cstdint>
#include <string>

#include "qel.h"

namespace qel {

// The next top node, below a module node after *cursor (from the first module
// when *cursor is null), whose mapped name equals name. is_cfg 1 searches the
// modules whose names end in "cfg", 0 those ending in "oper". On success
// *cursor holds the module node; null when there is no further match.
yang_node *find_schema_top(const char *name, int32_t is_cfg, yang_node **cursor);

// The step text of a node: "ns: <ns>\n<name>:" for a module node (the ns line
// only with a module record), "<name>" for a leaf or list, "<name>/" for any
// other kind. Each piece is cut at 2047 characters. A new text the caller
// frees; null for a null node.
char *schema_step_text(const yang_node *node);

// "[<name>=?]" for each key child of a list, in children order. A new text
// the caller frees; null when the node has no key children.
char *schema_key_text(const yang_node *node);

// The answer handle_schema_yang prints, line end included, appended to out
// (nothing when no top node matches). Returns whether that answer matched
// every step of the query, its last one included (an unmatched last step
// still gives a complete answer to print). Throws std::bad_alloc when memory runs out.
bool schema_answer(const char *query, std::string &out);

}  // namespace qel
