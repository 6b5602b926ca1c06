// YANG generation: instance tree building, XPaths, value formatting.
#pragma once

#include <cstddef>
#include <cstdint>

#include <libxml/tree.h>

#include <string>
#include <string_view>

#include "frame/conversion.h"
#include "qel.h"

namespace qel {

// Generation reads the settings of the conversion it builds for, never the
// process-wide ones, and raises that conversion's content flag for every
// element it makes for the instance document.

// The content flag of the callers outside any conversion (hosts, tests): the
// forms below without a conversion start one from the process-wide
// settings with this as its flag, and store the flag back. Set by the
// front-ends as the conversions they run leave theirs; the library never
// clears it.
extern int content_flag;

// gen_yang's work: returns the number of YANG nodes registered for path, each
// of which added its elements to doc (or traced its XPath). With standard
// data, a command whose values do not fit their types builds nothing: 0,
// and *why (when given) names the value and the type. typed, when not null,
// is value with its key values as the command wrote them, which standard
// data reads its keys from.
size_t generate_nodes(conversion_context &cx, const char *path, xmlDocPtr doc, xmlNodePtr parent,
                      const char *value, std::string *why = nullptr, const char *typed = nullptr);
// generate_nodes with a refusal written to the error trace, as gen_yang does.
void generate_reporting(conversion_context &cx, const char *path, xmlDocPtr doc, xmlNodePtr parent,
                        const char *value, const char *typed = nullptr);

// What a leaf's built-in type lets a command's value be (gen/typecheck.cc).
struct value_rule {
    enum kind_t : uint8_t { any,
                            boolean,
                            integer,
                            decimal64,
                            ipv4 } kind = any;
    bool is_signed = false;
    bool zone = false;      // an IPv4 address may carry a "%zone"
    uint64_t max = 0;       // an integer's greatest magnitude (a signed one's least is -(max + 1))
    const char *type = "";  // the built-in type's name; static text
};
value_rule rule_of(const yang_node *node);
// Whether text is a value of the rule's type; false with why (when given)
// naming the value and the type: "not a boolean: 'maybe'".
bool value_fits(const value_rule &rule, std::string_view text, std::string *why);

// Instance tree building.
xmlNodePtr build_instance_node(conversion_context &cx, xmlDocPtr doc, const yang_node *node,
                               xmlNodePtr parent, int *first_flag, const char *value, int *stop_flag);
xmlNodePtr find_child_element(xmlNodePtr element, const char *name);
xmlNodePtr new_element(conversion_context &cx, const char *name);
// An unlinked element without namespace, or null. libxml2 hands back a node
// with no name when the copy of the name fails; that counts as no element.
xmlNodePtr make_element(const char *name);

// XPaths (gen/xpath.cc), the one place they are built.
// A model node's XPath: appended to a growable text (string_append), which
// is returned.
char *build_xpath(const yang_node *node, char *text);
char *append_xpath_separator(const yang_node *node, char *text);
// Appends the step "/name", or "/module:name", to out.
void append_xpath_step(std::string &out, std::string_view name);
void append_xpath_step(std::string &out, std::string_view module, std::string_view name);
// Appends [name='value'] (or with double quotes when the value holds a
// single quote) to out; nothing for a value that holds both quotes, which no
// XPath literal can carry.
void xpath_predicate(std::string &out, std::string_view name, std::string_view value);

// The child index of the document a front-end builds (gen/index.cc). While
// a document is indexed, finding the element to reuse does not scan its
// siblings; every other document is searched child by child.
void index_document(xmlDocPtr doc);
void unindex_document(xmlDocPtr doc);
// Children visited or indexed so far by the element searches: a count of work.
uint64_t index_work();
// A number that names the indexing of doc, different for every document
// indexed; 0 while doc is not indexed.
uint64_t indexed_serial(xmlDocPtr doc);
// Tells the index that child, whose standard_key is key, was just added as
// the last child of parent, so that the index need not read it back.
// hash is key_hash(key); leaf tells a leaf or leaf-list from an element that
// holds others.
void standard_child_added(xmlNodePtr parent, xmlNodePtr child, const std::string &key,
                          uint32_t hash, bool leaf);

// Tells the index that the standard key of a child of parent changed (a
// list entry's key set anew): the parent's children are mapped again.
void standard_key_changed(xmlNodePtr parent);

// Indexes doc for as long as it lives.
struct indexed_document {
    explicit indexed_document(xmlDocPtr d) : doc(d) { index_document(d); }
    ~indexed_document() { unindex_document(doc); }
    indexed_document(const indexed_document &) = delete;
    indexed_document &operator=(const indexed_document &) = delete;
    xmlDocPtr doc;
};

// Standard instance data (set_yang_standard(1), gen/standard_*.cc).
// What makes an element of the standard document the one to reuse: its
// module and name, a list entry's key values, a leaf-list entry's value.
// Empty for an element that carries no module (skeleton elements).
std::string standard_key(xmlNodePtr element);
// Whether standard_key(element) == key, without making the key.
bool standard_key_equals(xmlNodePtr element, std::string_view key);
// The child of element whose standard_key is key, or null; hash is
// key_hash(key).
xmlNodePtr find_standard_child(xmlNodePtr element, const std::string &key, uint32_t hash);
// Builds the chain of node below parent. key_text is the SysDB text that
// the list keys are read from (the command's text, or the show path);
// command_text tells which of the two it is, as_written that a command's
// text holds its key values as written (not with "_" for the "/" of a name).
xmlNodePtr build_standard_node(conversion_context &cx, const yang_node *node, xmlNodePtr parent,
                               const char *value, const char *key_text, bool command_text,
                               int *stop_flag, bool as_written = false);
// Whether the values that the command text value gives node, its own and
// the keys of the lists above it, fit their types; false with why (when
// given) for the first that does not. doc is the document they are for
// (its plans are kept), or null. as_typed, when not null, is value with its
// keys as the command wrote them, which the keys are read from.
bool standard_values_fit(const conversion_context &cx, const yang_node *node, xmlDocPtr doc,
                         const char *value, std::string *why, const char *as_typed = nullptr);
// Drops what build_standard_node keeps of the model while a document is
// indexed (called when the indexing ends).
void forget_plans();
// The instance identifier of node, its list keys read from key_text; a new
// text the caller frees, or null (gen/xpath.cc).
char *standard_xpath(const yang_node *node, const char *key_text, bool command_text,
                     bool as_written = false);

// Augment targets: one "/"-separated step of rest (rest moves behind it);
// the name part of a prefix:name step (empty when there is none), its prefix
// through prefix; the module that `module` imports under prefix, or null.
std::string_view next_step(std::string_view &rest);
std::string_view step_name(std::string_view step, std::string_view *prefix);
const yang_module *imported_module(const yang_module *module, std::string_view prefix);


// Value decoding helpers.
const char *value_after_equals(const char *text);
char *angle_content(const char *text);
char *format_mac(const yang_node *node, const char *text, uint32_t count);
// The value a leaf takes from a command's SysDB text, as find_item_value
// gives it, into out; false for none. Throws std::bad_alloc. format is
// leaf_formatter(node), for callers that keep it.
bool item_value_into(const yang_node *node, const char *text, std::string &out);
using value_formatter = char *(*)(const yang_node *node, const char *text);
value_formatter leaf_formatter(const yang_node *node);
bool item_value_into(const yang_node *node, value_formatter format, const char *text, std::string &out);
// A list key's text rendered by the key leaf's type; a new text or null.
char *format_key_value(const yang_node *node, const char *text);
// Whether the node's type names an interface or a prefix, whose SysDB text
// writes "/" as "_".
bool is_interface_type(const yang_node *node);
// Turns every "_" of text back into "/".
void restore_slashes(char *text);
// The built-in type a value of node follows: its base type, else its
// kp-primitive-type when that is built in, else "string". Static text.
const char *builtin_type_name(const yang_node *node);

// The forms for a caller outside any conversion, by the process-wide
// settings and content_flag (defined by the front-ends,
// cli/host_conversion.cc).
size_t generate_nodes(const char *path, xmlDocPtr doc, xmlNodePtr parent, const char *value,
                      std::string *why = nullptr, const char *typed = nullptr);
void generate_reporting(const char *path, xmlDocPtr doc, xmlNodePtr parent, const char *value,
                        const char *typed = nullptr);
xmlNodePtr build_instance_node(xmlDocPtr doc, const yang_node *node, xmlNodePtr parent,
                               int *first_flag, const char *value, int *stop_flag);
xmlNodePtr new_element(const char *name);
xmlNodePtr build_standard_node(const yang_node *node, xmlNodePtr parent, const char *value,
                               const char *key_text, bool command_text, int *stop_flag,
                               bool as_written = false);

}  // namespace qel
