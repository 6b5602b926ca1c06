// qel-meta: metadata files, a command table and a sample configuration from
// YANG modules, and the check of hand-written metadata against them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "schema.h"

namespace qel_meta {

// The data nodes from the top of the tree down to node, node included.
std::vector<const lysc_node *> chain_of(const lysc_node *node);

// The names of a list's keys, in key order, one blank between them.
std::string key_text(const lysc_node *list);

// The node's data path without modules or keys (/interfaces/interface/mtu).
std::string data_path(const lysc_node *node);

// The metadata kind of a data node: container, list, leaf, leaf-list or anyxml.
const char *kind_of(const lysc_node *node);

// A node name as a SysDB path component: the characters that end or split a
// component there ('.', '~', '=', '<', '>', '`', '/', blanks) become '_'.
std::string path_component(const char *name);

// The SysDB path pattern of a leaf: /cfg/gl/ for configuration, /oper/gl/
// for state, then the node names with a <KEY> placeholder after each list
// name per key.
std::string kp_path(const lysc_node *leaf);

// The metadata document of one module.
std::string metadata_document(const schema &model, const lys_module *module);

// One command of the table: the words of a configuration leaf.
struct command_row {
    const lysc_node *leaf = nullptr;
    std::vector<std::string> words;            // keywords and <name:type> arguments
    std::vector<const lysc_node *> arguments;  // the node each argument sets, in order
    std::string target;                        // the SysDB string
    const lys_module *section = nullptr;       // the module of the top node
};

// The rows of every configuration leaf that is no list key, module by
// module in tree order. A row whose words another row already has is left
// out with a line in warnings.
std::vector<command_row> command_rows(const schema &model, std::vector<std::string> &warnings);
std::string command_table(const std::vector<command_row> &rows);

// One command per row, each argument given a value its YANG type takes.
std::string sample_configuration(const schema &model, const std::vector<command_row> &rows,
                                 std::vector<std::string> &warnings);

// Compares the metadata files of a folder with the modules; prints
// FILE:LINE: REASON for each disagreement to out and returns their number,
// or -1 when the folder cannot be read (message in error).
int check_metadata(const schema &model, const std::string &folder, FILE *out, std::string &error);

}  // namespace qel_meta
