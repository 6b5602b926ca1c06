// --check: a metadata folder held against the YANG modules it describes.
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "meta_tool.h"

namespace qel_meta {

namespace {

// Null becomes the empty text, so what libxml2 returns for a missing attribute can be passed in
// untested.
std::string text_of(const xmlChar *text) { return text ? reinterpret_cast<const char *>(text) : ""; }

// xmlGetProp hands over a copy that must be freed, so the text moves into a std::string first. A
// missing attribute and an empty one both give ""; has_attribute tells them apart.
std::string attribute(xmlNodePtr element, const char *name) {
    xmlChar *value = xmlGetProp(element, reinterpret_cast<const xmlChar *>(name));
    std::string out = text_of(value);
    xmlFree(value);
    return out;
}

bool has_attribute(xmlNodePtr element, const char *name) {
    return xmlHasProp(element, reinterpret_cast<const xmlChar *>(name)) != nullptr;
}

// The text of the element and of everything below it, with its blanks kept: a type name with a
// space around it equals no YANG name.
std::string content(xmlNodePtr element) {
    xmlChar *value = xmlNodeGetContent(element);
    std::string out = text_of(value);
    xmlFree(value);
    return out;
}

std::string name_of(xmlNodePtr element) { return text_of(element->name); }

bool named(xmlNodePtr element, const char *name) { return name_of(element) == name; }

// The words of a key attribute, blanks of any length between them.
std::string normal_keys(std::string_view text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t begin = text.find_first_not_of(" \t\n", at);
        // Only blanks are left, so no further word is added. " name \t id " gives "name id", and a
        // text of blanks alone gives the empty text.
        if (begin == std::string_view::npos) break;
        size_t end = text.find_first_of(" \t\n", begin);
        if (end == std::string_view::npos) end = text.size();
        if (!out.empty()) out += ' ';
        out += text.substr(begin, end - begin);
        at = end;
    }
    return out;
}

// One checker goes through the whole folder. path_, module_ and imports_ belong to the file at
// hand and are set again by file(), while found adds up over all files.
class checker {
public:
    checker(const schema &model, FILE *out) : model_(model), out_(out) {}

    void file(const std::string &path) {
        // Set before parsing, because report() prints it even for a file that does not parse.
        path_ = path;
        // The pointer frees the tree on every return, so no xmlNodePtr may be kept beyond this
        // call. The options keep the parser off the network and stop it from printing errors
        // itself; they are fetched below instead.
        std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
            xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR),
            xmlFreeDoc);
        if (!doc) {
            const xmlError *e = xmlGetLastError();
            // libxml2 ends its messages with a newline, which would break the form of one report
            // per line. Without an error record the line is given as 0.
            report(e ? e->line : 0, e && e->message ? trimmed(e->message) : "does not parse");
            return;
        }
        xmlNodePtr root = xmlDocGetRootElement(doc.get());
        if (!root) return;
        std::string name = name_of(root);
        // The root element is named after the module. The implemented revision comes first because
        // libyang compiles data nodes for implemented modules only; the latest one is the
        // fallback.
        const lys_module *module = ly_ctx_get_module_implemented(model_.context(), name.c_str());
        if (!module) module = ly_ctx_get_module_latest(model_.context(), name.c_str());
        if (!module) {
            report(root, "module " + name + " is not among the YANG modules given");
            return;
        }
        module_ = module;
        // Prefixes belong to one file: those left from the file before would resolve names here to
        // the wrong modules.
        imports_.clear();
        // An import element with a node attribute is a data node that happens to have that name,
        // so it is passed over here. One with prefix="if" and the content ietf-interfaces maps
        // "if" to that module.
        for (xmlNodePtr child = xmlFirstElementChild(root); child; child = xmlNextElementSibling(child))
            if (named(child, "import") && !has_attribute(child, "node") && has_attribute(child, "prefix"))
                imports_[attribute(child, "prefix")] = content(child);
        if (has_attribute(root, "ns") && module->ns && attribute(root, "ns") != module->ns)
            report(root, "the namespace of " + name + " is " + module->ns + ", not " + attribute(root, "ns"));
        children(root, nullptr, module);
    }

    // The number of reports so far, which check_metadata returns.
    int found = 0;

private:
    static std::string trimmed(std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    }

    // Every finding passes through here, so the lines printed and the count stay equal.
    void report(long line, const std::string &reason) {
        std::fprintf(out_, "%s:%ld: %s\n", path_.c_str(), line, reason.c_str());
        found++;
    }
    void report(xmlNodePtr element, const std::string &reason) { report(xmlGetLineNo(element), reason); }

    // The module a prefix of the file names: through its import elements,
    // else through the YANG module's imports.
    const lys_module *module_named_by(const std::string &prefix) {
        // The module's own prefix wins over an import element that uses the same one.
        if (module_->prefix && prefix == module_->prefix) return module_;
        auto imported = imports_.find(prefix);
        if (imported != imports_.end())
            if (const lys_module *m = ly_ctx_get_module_implemented(model_.context(), imported->second.c_str()))
                return m;
        // Reached also when the file imports the prefix but names a module that is not
        // implemented.
        return module_of_prefix(module_->parsed, prefix);
    }

    // The schema node elements below element, held against the data nodes
    // below parent (the module's top when parent is null).
    void children(xmlNodePtr element, const lysc_node *parent, const lys_module *top, bool config_told = false) {
        for (xmlNodePtr child = xmlFirstElementChild(element); child; child = xmlNextElementSibling(child)) {
            // An augment counts only where there is no parent node yet; deeper ones are passed
            // over without a report.
            if (named(child, "augment")) {
                if (!parent) augment(child);
                continue;
            }
            // Elements without a node attribute, such as type or kp-path, describe their parent
            // and are no schema nodes.
            if (!has_attribute(child, "node")) continue;
            std::string kind = attribute(child, "node");
            // Choices and cases never appear in data, so their children are held against the same
            // parent: the element steps down, the schema node stays.
            if (kind == "choice" || kind == "case") {
                children(child, parent, top, config_told);
                continue;
            }
            if (kind != "container" && kind != "list" && kind != "leaf" && kind != "leaf-list" && kind != "anyxml")
                continue;
            std::string name = name_of(child);
            const lysc_node *node = nullptr;
            // Augments from several modules can add children of the same name. The first match is
            // held until one from the file's own module replaces it, so that one wins in either
            // order.
            for (const lysc_node *candidate : data_children(parent, top))
                if (name == candidate->name && (!node || candidate->module == module_)) node = candidate;
            if (!node) {
                std::string where = parent ? std::string(" below ").append(data_path(parent)) : " at its top";
                report(child, name + " is not a data node of " + std::string(module_->name) + where);
                // Nothing below an unknown node is compared: a missing container gives one report,
                // not one for each of its descendants.
                continue;
            }
            // A subtree marked with the wrong config is reported once, at its top.
            bool told = config_told;
            // told is a fresh copy for each child, so what compare() writes into it reaches that
            // child's subtree but not its siblings.
            if (!compare(child, kind, node, told)) continue;
            if (node->nodetype & (LYS_CONTAINER | LYS_LIST)) children(child, node, nullptr, told);
        }
    }

    // Walks the target path one step at a time from the top nodes, then holds the element's
    // children against the node reached. For "/if:interfaces/if:interface" the first step finds
    // interfaces in the module that "if" names, the second finds interface below it.
    void augment(xmlNodePtr element) {
        std::string path = attribute(element, "path");
        const lysc_node *node = nullptr;
        std::string_view rest = path;
        bool first = true;
        while (!rest.empty()) {
            size_t begin = rest.find_first_not_of('/');
            if (begin == std::string_view::npos) break;
            rest.remove_prefix(begin);
            size_t end = rest.find('/');
            std::string step(rest.substr(0, end));
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
            size_t colon = step.find(':');
            const lys_module *module = colon == std::string::npos ? nullptr : module_named_by(step.substr(0, colon));
            std::string name = colon == std::string::npos ? step : step.substr(colon + 1);
            // Only the first step falls back to the file's own module. A later step without a
            // prefix, or with one that cannot be resolved, matches by name in any module.
            if (first && !module) module = module_;
            const lysc_node *next = nullptr;
            for (const lysc_node *candidate : data_children(node, first ? module : nullptr))
                if (name == candidate->name && (!module || candidate->module == module)) next = candidate;
            node = next;
            first = false;
            if (!node) break;
        }
        // An empty path leaves node null, and a leaf or leaf-list can have no children, so both
        // are refused with the same report.
        if (!node || node->nodetype == LYS_LEAF || node->nodetype == LYS_LEAFLIST) {
            report(element, "the augment target " + path + " is not a node of the modules given");
            return;
        }
        children(element, node, nullptr);
    }

    // False when the element is of another kind than the node, which ends
    // its comparison.
    bool compare(xmlNodePtr element, const std::string &kind, const lysc_node *node, bool &config_told) {
        std::string path = data_path(node);
        if (kind != kind_of(node)) {
            report(element, path + " is a " + kind_of(node) + ", not a " + kind);
            return false;
        }
        // Without the attribute an element counts as configuration; any value other than "true"
        // means state data.
        bool config = !has_attribute(element, "config") || attribute(element, "config") == "true";
        bool wrong = config != is_config(node);
        // Below an element already reported, only one that states config itself is reported again.
        // If a state container is not marked, it gives one report and its unmarked leaves give
        // none, but a leaf with config="true" gives its own.
        if (wrong && (!config_told || has_attribute(element, "config")))
            report(element, path + (is_config(node) ? " is configuration" : " is state data") + ", not " +
                                (config ? "configuration" : "state data"));
        // Written also when the element is right, so a correct element below a wrong one starts
        // its own subtree afresh.
        config_told = wrong;
        if (node->nodetype == LYS_LIST) {
            std::string wanted = key_text(node);
            std::string given = normal_keys(attribute(element, "key"));
            // The texts are compared whole, so "name id" and "id name" differ: the order of the
            // keys counts.
            if (wanted != given)
                report(element, path + " has the keys '" + wanted + "', not '" + given + "'");
        }
        bool marked = attribute(element, "is-key") == "true";
        if (marked && !is_key(node)) report(element, path + " is no key of its list");
        if (!marked && is_key(node)) report(element, path + " is a key of its list: is-key=\"true\" is missing");
        if (is_leaf(node)) {
            type(element, node, path);
            placeholders(element, node, path);
        }
        return true;
    }

    // The placeholders of a leaf's kp-path fill the keys of the lists above
    // it, from the top down: one too few leaves a key without its value.
    void placeholders(xmlNodePtr element, const lysc_node *node, const std::string &path) {
        // The leaf itself is left out of the sum. Below a list with one key that holds a list with
        // two, the count is 3.
        size_t keys = 0;
        for (const lysc_node *step : chain_of(node))
            if (step != node) keys += list_keys(step).size();
        for (xmlNodePtr child = xmlFirstElementChild(element); child; child = xmlNextElementSibling(child)) {
            if (!named(child, "kp-path")) continue;
            std::string text = content(child);
            size_t count = 0;
            // A '<' counts only when some '>' follows it: "a/<b>/c/<d>" has two placeholders,
            // "a/<b" has none.
            for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1))
                if (text.find('>', at) != std::string::npos) count++;
            // An empty kp-path is not compared.
            if (!text.empty() && count != keys)
                report(child, "the kp-path of " + path + " has " + std::to_string(count) + " placeholders for the " +
                                  std::to_string(keys) + " list keys above it");
        }
    }

    // Compares the first type-name found and the last kp-primitive-type with what type_of gives
    // for the node. A type element without a type-name is passed over in favour of the next one.
    void type(xmlNodePtr element, const lysc_node *node, const std::string &path) {
        type_facts yang = type_of(node, module_);
        std::string given, primitive;
        bool has_type = false;
        for (xmlNodePtr child = xmlFirstElementChild(element); child; child = xmlNextElementSibling(child)) {
            if (named(child, "type") && !has_type) {
                for (xmlNodePtr t = xmlFirstElementChild(child); t; t = xmlNextElementSibling(t))
                    if (named(t, "type-name")) {
                        given = content(t);
                        has_type = true;
                        break;
                    }
            } else if (named(child, "kp-primitive-type")) {
                primitive = content(child);
            }
        }
        if (!has_type) {
            report(element, path + " has no type: its YANG type is " + yang.name);
            return;
        }
        if (!same_type(given, yang))
            report(element, path + " is of the type " + yang.name + ", not " + given);
        // For a derived type, yang.primitive is the built-in type beneath it. When it is empty the
        // type is itself built in, and the element is held against yang.name below; so at most one
        // of the two reports is made.
        if (!primitive.empty() && !yang.primitive.empty() && primitive != yang.primitive)
            report(element, path + " has the built-in type " + yang.primitive + ", not " + primitive);
        if (!primitive.empty() && yang.primitive.empty() && primitive != yang.name)
            report(element, path + " is of the built-in type " + yang.name + ", not " + primitive);
    }

    // A built-in name matches itself; a derived one matches by its name and,
    // when its prefix names a module, by that module.
    bool same_type(const std::string &given, const type_facts &yang) {
        // An empty module marks a built-in type, which must match exactly: "x:string" is not
        // "string".
        if (yang.module.empty()) return given == yang.name;
        size_t colon = given.find(':');
        std::string local = colon == std::string::npos ? given : given.substr(colon + 1);
        if (local != yang.local) return false;
        if (colon == std::string::npos) return true;
        const lys_module *module = module_named_by(given.substr(0, colon));
        // A prefix that leads to no module cannot contradict the name, so the matching local name
        // decides.
        return !module || yang.module == module->name;
    }

    const schema &model_;
    FILE *out_;
    std::string path_;
    // Null until file() has found the module of the root element; the methods below file() use it
    // without a test.
    const lys_module *module_ = nullptr;
    std::map<std::string, std::string> imports_;
};

}  // namespace

// Returns the number of findings, or -1 with error set when the folder cannot be opened, so that
// failure is not mistaken for a folder without findings.
int check_metadata(const schema &model, const std::string &folder, FILE *out, std::string &error) {
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(folder.c_str()), closedir);
    if (!dir) {
        error = folder + ": " + std::strerror(errno);
        return -1;
    }
    std::vector<std::string> names;
    while (const dirent *entry = readdir(dir.get())) {
        std::string_view name = entry->d_name;
        // The length test leaves out a file called just ".xml". The name is copied because the
        // next readdir may overwrite the entry.
        if (name.size() > 4 && name.ends_with(".xml")) names.emplace_back(name);
    }
    // readdir gives no fixed order; sorting makes the reports of two runs comparable.
    std::sort(names.begin(), names.end());
    checker check(model, out);
    for (const std::string &name : names) check.file(folder + "/" + name);
    return check.found;
}

}  // namespace qel_meta
