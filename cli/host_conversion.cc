// The conversions of the printing front-ends and of callers outside any
// front-end call (a host that calls gen_yang and print_document itself, a
// test that builds and prints a document step by step), and the context of
// a call of the text API.
#include "cli/host_conversion.h"

#include <string>

#include <libxml/tree.h>

#include "cli/kvtab.h"
#include "frame/conversion.h"
#include "frame/owned.h"
#include "frame/serial.h"
#include "gen/element_data.h"
#include "gen/gen.h"
#include "output/writers.h"
#include "output/xpaths.h"
#include "qel.h"

namespace qel {

int content_flag = 0;
uint32_t conversion_line = 0;
bool conversion_removes = false;

host_conversion::host_conversion() : cx(starting_conversion()) {
    cx.kv_table = kvTab;
    cx.kv_value = kvtab_value;
    cx.content_flag = content_flag;
    cx.line = conversion_line;
    cx.removes = conversion_removes;
}

host_conversion::~host_conversion() { content_flag = cx.content_flag; }

conversion_context call_conversion(qel_format format, bool configuration) {
    conversion_context cx = starting_conversion();
    cx.settings.qel_config = configuration ? 1 : 0;
    cx.settings.rpc_tag = format == QEL_RPC ? 1 : 0;
    switch (format) {
    case QEL_XML:
    case QEL_RPC: cx.settings.type_print = QEL_PRINT_XML; break;
    case QEL_JSON: cx.settings.type_print = QEL_PRINT_JSON; break;
    // The compact form names the first element of each chain module:name,
    // so that XPaths read /module:top/child/leaf.
    case QEL_JSON_COMPACT:
    case QEL_XPATHS: cx.settings.type_print = QEL_PRINT_COMPACT_JSON; break;
    }
    return cx;
}

size_t generate_nodes(const char *path, xmlDocPtr doc, xmlNodePtr parent, const char *value,
                      std::string *why, const char *typed) {
    host_conversion host;
    return generate_nodes(host.cx, path, doc, parent, value, why, typed);
}

void generate_reporting(const char *path, xmlDocPtr doc, xmlNodePtr parent, const char *value,
                        const char *typed) {
    host_conversion host;
    generate_reporting(host.cx, path, doc, parent, value, typed);
}

xmlNodePtr build_instance_node(xmlDocPtr doc, const yang_node *node, xmlNodePtr parent,
                               int *first_flag, const char *value, int *stop_flag) {
    host_conversion host;
    return build_instance_node(host.cx, doc, node, parent, first_flag, value, stop_flag);
}

xmlNodePtr new_element(const char *name) {
    host_conversion host;
    return new_element(host.cx, name);
}

xmlNodePtr build_standard_node(const yang_node *node, xmlNodePtr parent, const char *value,
                               const char *key_text, bool command_text, int *stop_flag,
                               bool as_written) {
    host_conversion host;
    return build_standard_node(host.cx, node, parent, value, key_text, command_text, stop_flag,
                               as_written);
}

void note_named_element(xmlNodePtr element) {
    host_conversion host;
    note_named_element(host.cx, element);
}

void build_skeleton(xmlDocPtr doc, xmlNodePtr *insertion) {
    host_conversion host;
    build_skeleton(host.cx, doc, insertion);
}

owned_doc new_document(xmlNodePtr *insertion) {
    host_conversion host;
    return new_document(host.cx, insertion);
}

bool document_text(xmlDocPtr doc, std::string &out) {
    host_conversion host;
    return document_text(host.cx, doc, out);
}

void print_document(xmlDocPtr doc) {
    host_conversion host;
    print_document(host.cx, doc);
}

char *xml_text(xmlNodePtr element, uint32_t level) {
    host_conversion host;
    return xml_text(host.cx, element, level);
}

char *json_text(xmlNodePtr element, uint32_t level) {
    host_conversion host;
    return json_text(host.cx, element, level);
}

void queue_xpath(xmlNodePtr element, vem_queue_t *queue) {
    host_conversion host;
    queue_xpath(host.cx, element, queue);
}

char *element_xpath(xmlNodePtr element) {
    host_conversion host;
    return element_xpath(host.cx, element);
}

}  // namespace qel

extern "C" void gen_yang(const char *path, xmlDocPtr doc, xmlNodePtr parent, const char *value) {
    QEL_SERIALISED;
    // Elements need a parent to hang on; without one they would only leak.
    // The XPath forms build no elements and need none.
    qel::host_conversion host;
    if (!parent && host.cx.prints_document()) return;
    qel::generate_reporting(host.cx, path, doc, parent, value);
}
