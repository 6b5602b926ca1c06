// Fixture of the output tests: hand-built instance documents in the format
// the generation builds, the settings the writers read, the error buffer.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <libxml/tree.h>

#include "frame/settings.h"
#include "frame/trace.h"
#include "gen/gen.h"
#include "output/writers.h"
#include "qel.h"
#include "support/test_support.h"

namespace output_test {

// Descriptors of the error records the output code writes.
inline constexpr uint64_t err_text = qel::trace_descriptor<const char *>(qel::level_err);
inline constexpr uint64_t err_text_int = qel::trace_descriptor<const char *, int>(qel::level_err);

// The name of a chain's first element: the node name and its module's xmlns.
inline std::string qualified(const std::string &name, const std::string &ns) {
    return name + " xmlns=\"" + ns + "\"";
}

// An element as the generation makes it: "value" when given (and not null),
// "node" when given, appended to parent.
inline xmlNodePtr add(xmlNodePtr parent, const std::string &name, const char *kind = nullptr,
                      const char *value = nullptr) {
    xmlNodePtr e = xmlNewNode(nullptr, BAD_CAST name.c_str());
    if (value) xmlSetProp(e, BAD_CAST "value", BAD_CAST value);
    if (kind) xmlSetProp(e, BAD_CAST "node", BAD_CAST kind);
    xmlAddChild(parent, e);
    return e;
}

// A key element of a list.
inline xmlNodePtr add_key(xmlNodePtr list, const std::string &name) {
    xmlNodePtr e = xmlNewNode(nullptr, BAD_CAST name.c_str());
    xmlSetProp(e, BAD_CAST "node", BAD_CAST "leaf");
    xmlSetProp(e, BAD_CAST "is_key", BAD_CAST "True");
    xmlAddChild(list, e);
    return e;
}

class OutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(qel_trace_reset("qel/err"), 0u);
        qel::content_flag = 1;
    }
    void TearDown() override {
        vem_alloc_fail_after(0);
        vem_alloc_fail_all(0);
        freekvTab();
        if (doc) xmlFreeDoc(doc);
        qel::settings = qel::settings_t{};
        qel::content_flag = 0;
        EXPECT_EQ(qel_test::trace_records("qel/err"), expected_errors);
        qel_ltrace_err = 0;
    }

    // A new document with the skeleton of the given settings; returns the
    // insertion element.
    xmlNodePtr new_document(int32_t type_print, int32_t qel_config, int32_t rpc_tag = 1) {
        set_type_print(type_print);
        set_qel_config(qel_config);
        set_rpc_tag(rpc_tag);
        if (doc) xmlFreeDoc(doc);
        doc = xmlNewDoc(BAD_CAST "1.0");
        xmlNodePtr at = nullptr;
        qel::build_skeleton(doc, &at);
        return at;
    }

    std::string printed() {
        return qel_test::capture_stdout([&] { qel::print_document(doc); });
    }

    xmlDocPtr doc = nullptr;
    std::vector<qel_test::trace_record> expected_errors;
};

}  // namespace output_test
