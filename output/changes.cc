/*
 * Compares two trees of data elements and builds a tree of their differences, in which removed
 * elements carry a mark and the roots of merged parts are collected in a set of merge points. A
 * tree that already marks its own removals can have its merge points worked out from it alone.
 * Either way, tree and set go together to the writers, which walk them in document order and
 * produce a YANG Patch document in JSON or a list of plus and minus lines. The set holds pointers
 * into the tree, so the tree must outlive it and the two must not be mixed with those of another
 * change. A separate listing maps the leaf values of a tree to their source lines.
 */
#include "output/changes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frame/attributes.h"
#include "frame/owned.h"
#include "frame/text.h"
#include "gen/element_data.h"
#include "gen/gen.h"
#include "output/xpaths.h"

namespace qel {

namespace {

// The module field is what marks an element as data. Elements without it are wrappers: the walks
// over a finished change pass through them, while for_each_member skips them with all that is
// below.
bool is_data(xmlNodePtr e) { return has_data(e, data_field::module); }
bool is_key(xmlNodePtr e) { return has_data(e, data_field::is_key); }
bool is_removed(xmlNodePtr e) {
    const element_data *data = data_of(e);
    return data && data->removed;
}
std::string_view kind_of(xmlNodePtr e) { return data_or_empty(e, data_field::node); }
bool is_leaf_kind(std::string_view kind) { return kind == "leaf" || kind == "leaf-list"; }
std::string_view name_of(xmlNodePtr e) {
    return e->name ? std::string_view(reinterpret_cast<const char *>(e->name)) : std::string_view();
}
// 0 stands for no known line, both for an element without data and for a copy made without one.
uint32_t line_of(xmlNodePtr e) {
    const element_data *data = data_of(e);
    return data ? data->line : 0;
}

// The children that take part in a change: data elements other than keys
// (an entry is matched by them) and other than removals (absent).
template <typename Visit>
void for_each_member(xmlNodePtr parent, Visit visit) {
    for (xmlNodePtr c = xmlFirstElementChild(parent); c; c = xmlNextElementSibling(c))
        if (is_data(c) && !is_key(c) && !is_removed(c)) visit(c);
}

// A null from libxml2 leaves as an exception, so the copying functions need no result check at
// each level.
void append_child(xmlNodePtr parent, xmlNodePtr child) {
    if (!xmlAddChild(parent, child)) throw std::bad_alloc();
}

// A copy of element alone (no children) in doc, linked as the last child of
// parent (so that the document frees it, whatever happens next), with its
// line when with_line, else none.
xmlNodePtr copy_one(xmlDocPtr doc, xmlNodePtr element, bool with_line, xmlNodePtr parent) {
    const element_data *data = data_of(element);
    xmlNodePtr copy = new_data_element(doc, name_of(element), data ? data->kind : nullptr,
                                       data ? data->type : nullptr,
                                       data_or_empty(element, data_field::module),
                                       data_view(element, data_field::value), is_key(element));
    if (!copy) throw std::bad_alloc();
    append_child(parent, copy);
    if (element_data *made = writable_data_of(copy)) made->line = with_line ? line_of(element) : 0;
    if (std::optional<std::string_view> ns = attribute_view(element, "ns")) {
        // A view need not end in a zero, which xmlSetProp relies on, hence the string.
        std::string text(*ns);
        if (!xmlSetProp(copy, reinterpret_cast<const xmlChar *>("ns"),
                        reinterpret_cast<const xmlChar *>(text.c_str())))
            throw std::bad_alloc();
    }
    return copy;
}

// The copies are appended, so this has to run before other children are added if the keys are to
// stand first in their entry.
void copy_keys(xmlDocPtr doc, xmlNodePtr from, xmlNodePtr to) {
    for (xmlNodePtr c = xmlFirstElementChild(from); c; c = xmlNextElementSibling(c))
        if (is_key(c)) copy_one(doc, c, false, to);
}

// The whole of element below parent, less what it marks as removed.
xmlNodePtr copy_tree(xmlDocPtr doc, xmlNodePtr element, xmlNodePtr parent) {
    // Keys are copied too, unlike in for_each_member, because a new list entry is not complete
    // without them.
    xmlNodePtr copy = copy_one(doc, element, true, parent);
    for (xmlNodePtr c = xmlFirstElementChild(element); c; c = xmlNextElementSibling(c))
        if (is_data(c) && !is_removed(c)) copy_tree(doc, c, copy);
    return copy;
}

// The removal of element below parent: a list entry by its keys, anything
// else alone.
void removal_of(xmlDocPtr doc, xmlNodePtr element, xmlNodePtr parent) {
    xmlNodePtr copy = copy_one(doc, element, true, parent);
    // The mark is what walk_changes later tells a removal by. The keys below need none, since the
    // walk does not go into a removed element.
    if (element_data *data = writable_data_of(copy)) mark_removed(data);
    if (kind_of(element) == "list") copy_keys(doc, element, copy);
}

// The element of the change that an element of both sides stands for,
// made (with its keys, without a line) when a change below first needs it.
struct context {
    // Null only in the outermost context, whose made is set from the start, so get stops there and
    // never follows it.
    context *up;
    xmlNodePtr source;  // the new side's element
    xmlNodePtr made;
    xmlDocPtr doc;

    xmlNodePtr get() {
        if (made) return made;
        // The call to up->get() makes the missing ancestors first, outermost before innermost. For
        // a changed leaf in b inside a, the context of b asks that of a, which asks the top one; a
        // second change in b finds made set and adds nothing.
        made = copy_one(doc, source, false, up->get());
        if (kind_of(source) == "list") copy_keys(doc, source, made);
        return made;
    }
};

// The members of parent with their standard keys, each key made once.
std::vector<std::pair<std::string, xmlNodePtr>> keyed_members(xmlNodePtr parent) {
    std::vector<std::pair<std::string, xmlNodePtr>> members;
    for_each_member(parent, [&](xmlNodePtr c) { members.emplace_back(standard_key(c), c); });
    return members;
}

size_t diff_children(xmlNodePtr old_parent, xmlNodePtr new_parent, context &at, merge_points &merges) {
    // The maps below hold views of the strings in these vectors, so the vectors must not change
    // while the maps are in use.
    std::vector<std::pair<std::string, xmlNodePtr>> old_members = keyed_members(old_parent);
    std::vector<std::pair<std::string, xmlNodePtr>> new_members = keyed_members(new_parent);
    std::unordered_map<std::string_view, xmlNodePtr> olds(old_members.size());
    std::unordered_map<std::string_view, xmlNodePtr> news(new_members.size());
    // With a repeated key emplace keeps the first element, so every new element with that key is
    // compared with the first old one.
    for (const auto &[key, c] : old_members) olds.emplace(key, c);
    for (const auto &[key, c] : new_members) news.emplace(key, c);
    size_t changes = 0;
    // Removals go in before the additions of the same level, and so come first in the walk.
    // Leaf-list values 1, 2 becoming 2, 3 give the removal of 1, nothing for 2 and a merge of 3,
    // which counts as two changes.
    for (const auto &[key, c] : old_members) {
        if (news.count(key)) continue;
        removal_of(at.doc, c, at.get());
        ++changes;
    }
    for (const auto &[key, n] : new_members) {
        auto found = olds.find(key);
        if (found == olds.end()) {
            // A new subtree is one change and one merge point, at its root, however many leaves it
            // holds.
            merges.insert(copy_tree(at.doc, n, at.get()));
            ++changes;
            continue;
        }
        xmlNodePtr o = found->second;
        std::string_view kind = kind_of(n);
        if (kind == "leaf-list") continue;  // matched by its value: the same
        if (kind == "leaf") {
            // The value alone decides: a leaf whose type differs but whose value is equal is no
            // change.
            if (data_view(o, data_field::value) == data_view(n, data_field::value)) continue;
            merges.insert(copy_one(at.doc, n, true, at.get()));
            ++changes;
            continue;
        }
        // Containers and list entries present on both sides are compared member by member. The
        // inner context starts without an element, so a subtree without differences leaves no
        // trace in the change.
        context inner{&at, n, nullptr, at.doc};
        changes += diff_children(o, n, inner, merges);
    }
    return changes;
}

// Whether element or anything below it is removed; every such element
// goes into holding.
bool find_removals(xmlNodePtr element, std::unordered_set<xmlNodePtr> &holding) {
    bool any = is_removed(element);
    for (xmlNodePtr c = xmlFirstElementChild(element); c; c = xmlNextElementSibling(c))
        if (find_removals(c, holding)) any = true;
    if (any) holding.insert(element);
    return any;
}

void merges_below(xmlNodePtr element, const std::unordered_set<xmlNodePtr> &holding,
                  merge_points &merges) {
    for (xmlNodePtr c = xmlFirstElementChild(element); c; c = xmlNextElementSibling(c)) {
        // Removed elements are in holding themselves, so they must be dropped before the test
        // below, which would otherwise look for merge points inside them.
        if (is_key(c) || (is_data(c) && is_removed(c))) continue;
        // An element that holds a removal cannot be merged whole, so its members are judged one by
        // one. In a container with leaves x, y and z where y is removed, x and z become merge
        // points; without the removal the container itself would be the only one.
        if (!is_data(c) || holding.count(c))
            merges_below(c, holding, merges);
        else
            merges.insert(c);
    }
}

// Walks the change below insertion in document order: removed elements
// and merge points are handed to visit with the removal flag; the elements
// that lead to them are passed through.
template <typename Visit>
void walk_changes(xmlNodePtr parent, const merge_points &merges, Visit visit) {
    // Neither a removal nor a merge point is entered once visited, so visit gets the topmost
    // element of each changed part.
    for (xmlNodePtr c = xmlFirstElementChild(parent); c; c = xmlNextElementSibling(c)) {
        if (is_key(c)) continue;
        if (!is_data(c))
            walk_changes(c, merges, visit);
        else if (is_removed(c))
            visit(c, true);
        else if (merges.count(c))
            visit(c, false);
        else
            walk_changes(c, merges, visit);
    }
}

// Percent-encodes every byte of text but the unreserved characters of
// RFC 3986, as a key value in a data resource identifier needs.
void percent_encoded(std::string &out, std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (char c : text) {
        // Where char is signed, a byte above 0x7f would be negative and index hex out of range.
        // Multi-byte characters are encoded byte by byte, so "a/b" gives "a%2Fb" and a two-byte
        // character gives two escapes.
        auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 0xf];
        }
    }
}

// The data resource identifier of element (RFC 8040): its module where it
// changes, list keys after "=" joined by ",", a leaf-list entry's value.
std::string resource_path(xmlNodePtr element) {
    std::vector<xmlNodePtr> chain;
    for (xmlNodePtr e = element; e && e->type == XML_ELEMENT_NODE; e = e->parent)
        if (is_data(e)) chain.push_back(e);
    std::string path;
    // Starts empty, so the outermost element gets its module prefix. Container a of module m1 with
    // list b, key "x/y", and in it leaf c of module m2 gives "/m1:a/b=x%2Fy/m2:c".
    std::string_view module;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        xmlNodePtr e = *it;
        std::string_view own = data_or_empty(e, data_field::module);
        path += '/';
        if (own != module) {
            path += own;
            path += ':';
        }
        module = own;
        path += name_of(e);
        std::string_view kind = kind_of(e);
        if (kind == "list") {
            // The first key takes "=" and later ones ","; an entry without keys gets neither. The
            // keys appear in the order they have in the tree.
            char separator = '=';
            for (xmlNodePtr c = xmlFirstElementChild(e); c; c = xmlNextElementSibling(c)) {
                if (!is_key(c)) continue;
                path += separator;
                separator = ',';
                percent_encoded(path, data_or_empty(c, data_field::value));
            }
        } else if (kind == "leaf-list") {
            path += '=';
            percent_encoded(path, data_or_empty(e, data_field::value));
        }
    }
    return path;
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[u >> 4];
            out += hex[u & 0xf];
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

void line(const conversion_context &cx, std::string &out, uint32_t level, std::string_view text) {
    append_whole_line(out, level, true, text, cx.prints_compact());
}

std::string xpath_of(const conversion_context &cx, xmlNodePtr element) {
    // A null result turns into an empty path, so the entry is still written, without its path.
    owned_text xpath(element_xpath(cx, element));
    return xpath ? std::string(xpath.get()) : std::string();
}

}  // namespace

// Returns the number of changes; with 0 nothing has been added below insertion. An exception can
// leave part of the change there, which stays linked in the tree.
size_t build_change(xmlNodePtr old_insertion, xmlNodePtr new_insertion, xmlDocPtr doc,
                    xmlNodePtr insertion, merge_points &merges) {
    context top{nullptr, nullptr, insertion, doc};
    return diff_children(old_insertion, new_insertion, top, merges);
}

// Two passes are needed, because whether an element can be merged whole depends on everything
// below it.
merge_points conversion_merges(xmlNodePtr insertion) {
    std::unordered_set<xmlNodePtr> holding;
    find_removals(insertion, holding);
    merge_points merges;
    merges_below(insertion, holding, merges);
    return merges;
}

void yang_patch_text(const conversion_context &cx, xmlNodePtr insertion,
                     const merge_points &merges, std::string &out) {
    line(cx, out, 0, "{");
    line(cx, out, 1, "\"ietf-yang-patch:yang-patch\" : {");
    line(cx, out, 2, "\"patch-id\" : \"qel\",");
    size_t edits = 0;
    walk_changes(insertion, merges, [&](xmlNodePtr e, bool removed) {
        // Each edit first closes the one before it, since only then is it known that a comma must
        // follow. The first opens the array instead, and the last is closed after the walk.
        line(cx, out, 2 + (edits == 0 ? 0 : 1), edits == 0 ? "\"edit\" : [" : "},");
        ++edits;
        line(cx, out, 3, "{");
        line(cx, out, 4, "\"edit-id\" : \"" + std::to_string(edits) + "\",");
        line(cx, out, 4, removed ? "\"operation\" : \"remove\"," : "\"operation\" : \"merge\",");
        std::string target = "\"target\" : " + json_string(resource_path(e));
        // A removal has no value, so target is the last member of its edit and takes no comma.
        if (removed) {
            line(cx, out, 4, target);
            return;
        }
        line(cx, out, 4, target + ",");
        line(cx, out, 4, "\"value\" : {");
        owned_text value(json_text(cx, e, 5));
        // When this fails, out is left holding an incomplete document.
        if (!value) throw std::bad_alloc();
        out += value.get();
        // The closing brace comes next, and JSON allows no comma before it.
        strip_trailing_comma(out);
        line(cx, out, 4, "}");
    });
    if (edits == 0) {
        // The array is opened by the first edit, so a change without edits has to write an empty
        // one here.
        line(cx, out, 2, "\"edit\" : []");
    } else {
        line(cx, out, 3, "}");
        line(cx, out, 2, "]");
    }
    line(cx, out, 1, "}");
    line(cx, out, 0, "}");
}

void change_lines(const conversion_context &cx, xmlNodePtr insertion, const merge_points &merges,
                  const source_names *sources,
                  std::string &out) {
    auto put = [&](char sign, xmlNodePtr e, std::optional<std::string_view> value, bool removed) {
        out += sign;
        out += ' ';
        out += xpath_of(cx, e);
        if (value) {
            out += ' ';
            out += *value;
        }
        if (sources) {
            uint32_t at = 0;
            // Takes the line of the nearest element upwards that has one; if none has, the source
            // note is left out.
            for (xmlNodePtr up = e; up && !at; up = up->parent) at = line_of(up);
            if (at) {
                out += " # ";
                // A removed element was copied from the old side, so its line number counts in the
                // old source.
                out += removed ? sources->old_name : sources->new_name;
                out += ':';
                out += std::to_string(at);
            }
        }
        out += '\n';
    };
    walk_changes(insertion, merges, [&](xmlNodePtr e, bool removed) {
        if (removed) {
            put('-', e, std::nullopt, true);
            return;
        }
        size_t before = out.size();
        // The lambda gets itself as a parameter because it cannot name itself while its type is
        // still being deduced.
        auto leaves = [&](auto &self, xmlNodePtr at) -> void {
            if (is_leaf_kind(kind_of(at))) {
                put('+', at, data_view(at, data_field::value), false);
                return;
            }
            for_each_member(at, [&](xmlNodePtr c) { self(self, c); });
        };
        leaves(leaves, e);
        // A merge point without leaves, such as an empty container or a list entry with only keys,
        // has written nothing so far and gets one line of its own without a value.
        if (out.size() == before) put('+', e, std::nullopt, false);
    });
}

std::vector<mapped_value> source_map(const conversion_context &cx, xmlNodePtr insertion) {
    std::vector<mapped_value> values;
    auto visit = [&](auto &self, xmlNodePtr at) -> void {
        for_each_member(at, [&](xmlNodePtr c) {
            if (is_leaf_kind(kind_of(c))) {
                std::optional<std::string_view> value = data_view(c, data_field::value);
                // The flag keeps a leaf without a value apart from one whose value is empty, as
                // both store an empty string.
                values.push_back({line_of(c), xpath_of(cx, c), std::string(value.value_or("")),
                                  value.has_value()});
            } else {
                self(self, c);
            }
        });
    };
    visit(visit, insertion);
    // Being stable, the sort keeps document order among values of the same line; those without a
    // known line have 0 and come first.
    std::stable_sort(values.begin(), values.end(),
                     [](const mapped_value &a, const mapped_value &b) { return a.line < b.line; });
    return values;
}

}  // namespace qel
