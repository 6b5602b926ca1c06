// Change sets of standard documents: the change that turns one configuration
// into another, and the three forms a change is written in (an edit-config
// with removals, an RFC 8072 YANG Patch, and "- XPATH" / "+ XPATH VALUE"
// lines). A document whose elements carry removals (from "no" commands) is a
// change set as well.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

#include <libxml/tree.h>

#include "output/writers.h"

namespace qel {

// The elements of a change set that are merged whole: an added or changed
// element of a diff. Elements outside it and not removed only lead to them.
using merge_points = std::unordered_set<xmlNodePtr>;

// Adds below insertion (an element of doc) the change that turns the data
// below old_insertion into the data below new_insertion, and records its
// merged elements in merges. Elements either side marks as removed count as
// absent. Every element made carries the line of the element it copies; the
// elements that only lead to a change carry none. Returns the number of
// changes. Throws std::bad_alloc.
size_t build_change(xmlNodePtr old_insertion, xmlNodePtr new_insertion, xmlDocPtr doc,
                    xmlNodePtr insertion, merge_points &merges);

// The merge points of a document that a conversion made: the largest
// subtrees that hold no removal.
merge_points conversion_merges(xmlNodePtr insertion);

// The YANG Patch of the change below insertion, appended to out: one edit
// per removed element and per merge point, in document order. Indented
// unless the conversion prints compact JSON. Throws std::bad_alloc.
void yang_patch_text(const conversion_context &cx, xmlNodePtr insertion,
                     const merge_points &merges, std::string &out);

// The change below insertion as lines: "- XPATH" for each removal and
// "+ XPATH VALUE" for each leaf of a merge point ("+ XPATH" for a leaf
// without value, or an element that holds no other leaf), in document order.
// With sources, each line ends in " # NAME:LINE". Throws std::bad_alloc.
void change_lines(const conversion_context &cx, xmlNodePtr insertion, const merge_points &merges,
                  const source_names *sources,
                  std::string &out);

// The values a conversion set below insertion, one entry per leaf and
// leaf-list value that is not removed, in the order of the lines that set
// them last: the line, the instance identifier and the value (empty for
// none, has_value false).
struct mapped_value {
    uint32_t line;
    std::string xpath;
    std::string value;
    bool has_value;
};
std::vector<mapped_value> source_map(const conversion_context &cx, xmlNodePtr insertion);

}  // namespace qel
