// The metadata document of a module, in the form the library's loader reads.
#include <algorithm>
#include <string_view>

#include "meta_tool.h"

namespace qel_meta {

namespace {

// Text for XML content or a double-quoted attribute.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Each input character is looked at once and the result goes to a separate string, so the
        // "&" of an entity just written is never escaped again: a<b becomes a&lt;b. Single quotes
        // stay as they are because the attributes here are double-quoted.
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The imports a metadata file names: the module's own, then a module that an
// augment's target path passes through without being imported (named by its
// own name).
struct prefixes {
    std::vector<std::pair<std::string, std::string>> imports;  // prefix, module

    // Gathers the module's own imports before those of its submodules. A module without a parsed
    // tree starts with an empty list, which of() can still extend.
    prefixes(const lys_module *module) : own(module) {
        auto add = [&](const lysp_import *list) {
            LY_ARRAY_COUNT_TYPE i;
            LY_ARRAY_FOR(list, i) {
                const lysp_import &imp = list[i];
                if (!imp.prefix || !imp.name) continue;
                // A prefix is listed once and the earliest import to bind it wins, so the module's
                // own imports come before those of a submodule.
                bool known = std::any_of(imports.begin(), imports.end(),
                                         [&](const auto &p) { return p.first == imp.prefix; });
                if (!known) imports.emplace_back(imp.prefix, imp.name);
            }
        };
        if (!module->parsed) return;
        add(module->parsed->imports);
        LY_ARRAY_COUNT_TYPE i;
        LY_ARRAY_FOR(module->parsed->includes, i)
        if (const lysp_submodule *sub = module->parsed->includes[i].submodule) add(sub->imports);
    }

    // Returns the prefix to write for another module. When neither the module nor its submodules
    // import it, the module's full name serves as its prefix and an import line is added to match.
    // Calls therefore change imports, and must all be made before the imports are written out.
    std::string of(const lys_module *other) {
        if (const char *prefix = prefix_in(own, other)) return prefix;
        bool known = std::any_of(imports.begin(), imports.end(),
                                 [&](const auto &p) { return p.first == other->name; });
        if (!known) imports.emplace_back(other->name, other->name);
        return other->name;
    }

    const lys_module *own;
};

// Qualifies every step with a prefix, because an augment's path can cross nodes of several
// modules: /if:interfaces/if:interface, for example. Going through names.of() may add an import on
// the way.
std::string augment_path(const lysc_node *target, prefixes &names) {
    std::string path;
    for (const lysc_node *step : chain_of(target)) {
        ((path += '/') += names.of(step->module)) += ':';
        path += step->name;
    }
    return path;
}

class writer {
public:
    explicit writer(const lys_module *module) : module_(module) {}

    // Writes one element and, by recursion, its subtree, two blanks of indent per depth.
    // Attributes appear only when they differ from the plain case, so a configuration node carries
    // no config attribute.
    void node(const lysc_node *node, int depth) {
        std::string pad(static_cast<size_t>(depth) * 2, ' ');
        ((((out += pad) += '<') += node->name) += " node=\"") += kind_of(node);
        out += '"';
        if (!is_config(node)) out += " config=\"false\"";
        if (node->nodetype == LYS_LIST) {
            // A state list may have no keys; it then gets no key attribute rather than an empty
            // one.
            std::string keys = key_text(node);
            if (!keys.empty()) out += " key=\"" + escaped(keys) + "\"";
        }
        if (is_key(node)) out += " is-key=\"true\"";
        out += ">\n";
        std::string inner = pad + "  ";
        if (is_leaf(node)) leaf(node, inner);
        // Children that another module added are skipped here. They belong in that module's own
        // document, under an augment element, and would otherwise be described twice.
        for (const lysc_node *child : data_children(node, nullptr))
            if (child->module == module_) this->node(child, depth + 1);
        (((out += pad) += "</") += node->name) += ">\n";
    }

    std::string out;

private:
    void leaf(const lysc_node *node, const std::string &pad) {
        out += pad + "<kp-path>" + escaped(kp_path(node)) + "</kp-path>\n";
        // The type is described from the point of view of the module being written, so a derived
        // type gets the prefix this module imports it under when there is one.
        type_facts type = type_of(node, module_);
        out += pad + "<type><type-name>" + escaped(type.name) + "</type-name>";
        if (!type.path.empty()) out += "<path>" + escaped(type.path) + "</path>";
        // Members are plain built-in type names, which hold nothing to escape.
        for (const std::string &member : type.members) out += "<type><type-name>" + member + "</type-name></type>";
        out += "</type>\n";
        if (!type.primitive.empty()) out += pad + "<kp-primitive-type>" + type.primitive + "</kp-primitive-type>\n";
        const ly_ctx *ctx = module_->ctx;
        if (node->nodetype == LYS_LEAF) {
            const auto *leaf = reinterpret_cast<const lysc_node_leaf *>(node);
            if (leaf->dflt)
                if (const char *text = lyd_value_get_canonical(ctx, leaf->dflt))
                    out += pad + "<default>" + escaped(text) + "</default>\n";
        } else {
            const auto *list = reinterpret_cast<const lysc_node_leaflist *>(node);
            LY_ARRAY_COUNT_TYPE i;
            // A leaf-list can have several defaults; each gets its own element, in schema order.
            LY_ARRAY_FOR(list->dflts, i)
            if (const char *text = lyd_value_get_canonical(ctx, list->dflts[i]))
                out += pad + "<default>" + escaped(text) + "</default>\n";
        }
        if (node->flags & LYS_MAND_TRUE) out += pad + "<mandatory>true</mandatory>\n";
    }

    const lys_module *module_;
};

}  // namespace

std::string key_text(const lysc_node *list) {
    std::string out;
    // The blank goes in front of each key but the first, so a single key has no stray blank.
    for (const lysc_node *key : list_keys(list)) (out += out.empty() ? "" : " ") += key->name;
    return out;
}

std::vector<const lysc_node *> chain_of(const lysc_node *node) {
    std::vector<const lysc_node *> chain;
    // data_parent() steps over choice and case, so these never show up in a path. The walk runs
    // from the node upwards and is reversed afterwards to start at the top.
    for (const lysc_node *at = node; at; at = data_parent(at)) chain.push_back(at);
    std::reverse(chain.begin(), chain.end());
    return chain;
}

const char *kind_of(const lysc_node *node) {
    switch (node->nodetype) {
    case LYS_CONTAINER: return "container";
    case LYS_LIST: return "list";
    case LYS_LEAF: return "leaf";
    case LYS_LEAFLIST: return "leaf-list";
    default: return "anyxml";
    }
}

std::string data_path(const lysc_node *node) {
    std::string path;
    for (const lysc_node *step : chain_of(node)) (path += '/') += step->name;
    return path;
}

std::string path_component(const char *name) {
    // A null name gives an empty component. Replacement is one character for one, so ge-0/1.5
    // becomes ge-0_1_5 with its length kept.
    std::string out(name ? name : "");
    for (char &c : out)
        if (std::string_view(".~=<>`/ \t\n").find(c) != std::string_view::npos) c = '_';
    return out;
}

std::string kp_path(const lysc_node *leaf) {
    std::string path = is_config(leaf) ? "/cfg/gl" : "/oper/gl";
    for (const lysc_node *step : chain_of(leaf)) {
        (path += '/') += path_component(step->name);
        // The leaf itself is never a list, so only its ancestors contribute keys. A leaf mtu in
        // the list interface with key name gives /cfg/gl/interfaces/interface/, then name in angle
        // brackets, then /mtu; a second key would add a component of its own.
        if (step != leaf)
            for (const lysc_node *key : list_keys(step)) ((path += "/<") += path_component(key->name)) += '>';
    }
    return path;
}

std::string metadata_document(const schema &model, const lys_module *module) {
    prefixes names(module);
    writer body(module);
    // A module that is only imported has no compiled data tree, so there are no top nodes to
    // write.
    if (module->implemented && module->compiled)
        for (const lysc_node *top : data_children(nullptr, module)) body.node(top, 1);
    // Nodes this module adds to foreign trees are not reached from its own top nodes, so they are
    // written here, grouped by target.
    for (const auto &[target, nodes] : model.added_by(module)) {
        body.out += "  <augment path=\"" + escaped(augment_path(target, names)) + "\">\n";
        for (const lysc_node *node : nodes) body.node(node, 2);
        body.out += "  </augment>\n";
    }

    // The header is put together only after the body, because augment_path() may have added
    // imports that must be listed ahead of the nodes using them.
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // The module's name stays out of the comment: it may hold "--".
    doc += "<!-- Written by qel-meta from the YANG module of this name. -->\n";
    (((doc += '<') += module->name) += " ns=\"") += escaped(module->ns ? module->ns : "");
    doc += '"';
    if (module->revision) doc += std::string(" revision=\"") + escaped(module->revision) + "\"";
    doc += ">\n";
    if (module->prefix) doc += std::string("  <prefix>") + escaped(module->prefix) + "</prefix>\n";
    for (const auto &[prefix, name] : names.imports)
        doc += "  <import prefix=\"" + escaped(prefix) + "\">" + escaped(name) + "</import>\n";
    LY_ARRAY_COUNT_TYPE i;
    LY_ARRAY_FOR(module->identities, i)
    doc += std::string("  <kp-identity>") + escaped(module->identities[i].name) + "</kp-identity>\n";
    doc += body.out;
    ((doc += "</") += module->name) += ">\n";
    return doc;
}

}  // namespace qel_meta
