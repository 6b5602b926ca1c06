// Start-up through SAX2 callbacks against start-up through parsed documents:
// over the bundled and test metadata, and over files that reach every
// corner of the reader, both must leave the same model, path tree, dumps,
// trace records and messages.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "load/loader.h"
#include "load/stream.h"
#include "meta/identities.h"
#include "meta/model.h"
#include "pathtree/tree.h"
#include "support/meta_fixture.h"
#include "support/test_support.h"

using qel_test::capture_stdout;
using qel_test::start_with_meta;
using qel_test::temp_dir;
using qel_test::trace_records;

namespace {

// Quotes keep a null pointer apart from an empty string and from a string that reads null, so two
// dumps can't match by mixing them up.
std::string text(const char *s) { return s ? "\"" + std::string(s) + "\"" : "null"; }

// Every field of a node, its header and its children, one line a node.
void describe_tree(const yang_node *n, int depth, std::string &out) {
    // The indent grows by two spaces a level, which makes a node's place in the tree part of the
    // compared text: the same node under another parent gives another dump.
    out += std::string(static_cast<size_t>(depth) * 2, ' ') + text(n->name);
    // A missing field still prints as null in its slot, so a value that lands in the wrong field
    // shows up as a difference.
    const char *fields[] = {n->task, n->sch_arg_name, n->sch_type, n->path, n->key, n->type_name,
                            n->primitive_type, n->default_value, n->xml_map};
    for (const char *field : fields) out += " " + text(field);
    const yang_node_flags &f = n->flags;
    // The list needs one element type, and std::to_string then prints each flag as a number. The
    // braces also refuse to compile if a flag's type could lose its value in uint32_t.
    for (uint32_t flag : {uint32_t{f.kind}, uint32_t{f.path_format}, uint32_t{f.pack_elem_size},
                          uint32_t{f.base_type}, uint32_t{f.config}, uint32_t{f.has_default},
                          uint32_t{f.is_key}, uint32_t{f.bag}, uint32_t{f.packed}, uint32_t{f.mandatory},
                          uint32_t{f.exported}})
        out += " " + std::to_string(flag);
    // The branches exclude each other: target_prefix is read just for an augment and pack_format
    // just for a packed node that is neither module nor augment. Keep each read behind its test
    // when adding fields.
    if (const yang_module *m = qel::module_of(n)) {
        out += " module " + text(m->name) + " " + text(m->ns) + " " + text(m->revision) + " " + text(m->prefix);
        // A null queue and an empty one both print " [ ]", so that difference doesn't count as a
        // mismatch. The includes come first, and the order within each queue does count.
        for (vem_queue_t *queue : {m->includes, m->imports}) {
            out += " [";
            if (queue)
                for (auto *r = static_cast<str_ref *>(vem_queue_peek_head(queue)); r;
                     r = static_cast<str_ref *>(vem_queue_get_next(r)))
                    out += " (" + text(r->str1) + " " + text(r->str2) + " " + text(r->str3) + ")";
            out += " ]";
        }
    } else if (f.kind == qel::kind_augment) {
        out += " target " + text(n->target_prefix);
    } else if (f.packed) {
        out += " pack " + text(n->pack_format);
    }
    if (const qel::type_facts *facts = qel::type_facts_of(n)) {
        for (const qel::type_member &m : facts->members) out += " member " + text(m.type_name) + " " + text(m.path);
        out += " leafref " + text(facts->path);
    }
    out += "\n";
    // The node's own line is already out by now; a null children tree ends the recursion.
    if (!n->children) return;
    for (void *c = vem_avl_get_first(n->children); c; c = vem_avl_get_next_from_node(n->children, c))
        describe_tree(static_cast<const yang_node *>(c), depth + 1, out);
}

// A node named by the names from its root down.
std::string node_label(const yang_node *n) {
    std::string label;
    // Climbs from the node to the root and puts each name in front: for c under b under a the
    // label grows from /c to /b/c to /a/b/c. Names are used because node addresses differ between
    // two start-ups.
    for (; n; n = n->parent) label = "/" + std::string(n->name ? n->name : "(null)") + label;
    return label;
}

// Every path-tree node with its entries in registration order.
void describe_paths(const tree_node *t, int depth, std::string &out) {
    out += std::string(static_cast<size_t>(depth) * 2, ' ') + text(t->name) + ":";
    // A path node without entries prints nothing after its colon. With several entries their order
    // is compared too, so both readers must register nodes in the same sequence.
    if (t->entries)
        for (auto *e = static_cast<tree_entry *>(vem_queue_peek_head(t->entries)); e;
             e = static_cast<tree_entry *>(vem_queue_get_next(e)))
            out += " " + node_label(e->node);
    out += "\n";
    if (!t->children) return;
    for (void *c = vem_avl_get_first(t->children); c; c = vem_avl_get_next_from_node(t->children, c))
        describe_paths(static_cast<const tree_node *>(c), depth + 1, out);
}

// What one start-up left behind, copied out as text, counts and records so that it can still be
// compared after qel_deinit has torn the model down.
struct start_up {
    uint32_t result = 0;
    // Files loaded through the SAX2 callbacks; expected to be 0 when streaming was switched off.
    size_t streamed = 0;
    std::string model;  // the dumps, every record and the path tree
    std::vector<qel_test::trace_record> errors, progress;
};

// Runs one whole cycle: choose the reader, start, copy the state out, shut down. The next call
// then begins without a model from this one.
start_up start(const std::string &dir, bool streaming, const std::vector<std::string> &identities) {
    qel::use_meta_streaming(streaming);
    start_up s;
    s.result = start_with_meta(dir);
    // Streaming goes back on right after the load, so a start-up with it off doesn't change the
    // reader for later ones.
    qel::use_meta_streaming(true);
    s.streamed = qel::streamed_file_count();
    // What "dump tree" and "dump modules" print: the outline in the form with line ends.
    int32_t saved = get_type_print();
    set_type_print(QEL_PRINT_XML);
    // This assigns s.model while the steps below append, so it has to stay first. C++ leaves open
    // which operand of + runs first, so neither capture may rely on the other.
    s.model = capture_stdout([] { dump_yang(); }) + capture_stdout([] { dump_module(); });
    set_type_print(saved);
    for (void *r = vem_avl_get_first(yang_roots); r; r = vem_avl_get_next_from_node(yang_roots, r))
        describe_tree(static_cast<const yang_node *>(r), 0, s.model);
    // describe_paths reads its node without a null check, so path_root must be set here whatever
    // s.result says.
    describe_paths(qel::path_root, 0, s.model);
    // These counts bring in differences that the trees alone may not show.
    s.model += "dropped " + std::to_string(qel::dropped_node_count()) + ", literals " +
               std::to_string(qel::literal_count()) + "\n";
    for (const std::string &identity : identities)
        s.model += "identity " + identity + " " + text(qel::identity_module(identity)) + "\n";
    s.errors = trace_records("qel/err");
    s.progress = trace_records("qel/trc");
    // Has to come last: the walks above follow pointers into the live model.
    qel_deinit();
    return s;
}

// Counts by name alone, so a directory called folder.xml would be counted too.
size_t xml_files_in(const std::string &dir) {
    size_t n = 0;
    for (const std::string &name : qel_test::dir_entries(dir))
        if (name.size() >= 4 && name.ends_with(".xml")) n++;
    return n;
}

// Starts on dir both ways and compares everything; returns the streamed start-up.
start_up expect_same(const std::string &dir, const std::vector<std::string> &identities = {}) {
    // Two full start-ups on the same directory, one after the other; the directory must not change
    // in between.
    start_up streamed = start(dir, true, identities);
    start_up parsed = start(dir, false, identities);
    // Proves the switch worked. Otherwise two streamed start-ups could be compared with each other
    // and agree.
    EXPECT_EQ(parsed.streamed, 0u) << dir;
    // EXPECT instead of ASSERT lets one run report every kind of mismatch, and ASSERT couldn't be
    // used in a function that returns a value.
    EXPECT_EQ(streamed.result, parsed.result) << dir;
    EXPECT_EQ(streamed.model, parsed.model) << dir;
    EXPECT_EQ(streamed.errors, parsed.errors) << dir;
    EXPECT_EQ(streamed.progress, parsed.progress) << dir;
    return streamed;
}

// Puts the global state back after each test, also when an ASSERT ends it early. As start has
// usually shut down already, qel_deinit must accept being called again.
class Streaming : public ::testing::Test {
protected:
    void TearDown() override {
        qel::use_meta_streaming(true);
        qel_deinit();
    }
};

TEST_F(Streaming, BundledAndTestMetadataLoadTheSameBothWays) {
    const std::string dirs[] = {
        qel_test::data_path("../../examples/meta"),
        qel_test::data_path("startup/basic"),
        qel_test::data_path("startup/duplicate"),
        qel_test::data_path("startup/notmodule"),
        qel_test::data_path("cli/meta"),
        qel_test::data_path("oper/meta"),
        qel_test::data_path("schema/worked"),
        qel_test::data_path("gen/chains"),
    };
    for (const std::string &dir : dirs) {
        // Without this a wrong or empty directory would pass, with 0 files streamed and 0 counted.
        ASSERT_GT(xml_files_in(dir), 0u) << dir;
        start_up s = expect_same(dir);
        EXPECT_EQ(s.streamed, xml_files_in(dir)) << dir;  // none fell back to a document
        // Equal models prove little if both are empty, so the dump must hold some known text.
        EXPECT_NE(s.model.find("modules"), std::string::npos) << dir;
    }
}

// Comments, instructions and CDATA among texts and header elements,
// references, undeclared prefixes, annotations named like schema nodes,
// duplicate children: what the document reader sees of each.
const char *const mixed_module = R"(<?xml version="1.0"?>
<!-- before the root -->
<mixed ns="urn:t:mixed" revision="2024-02-02" xmlns:x="urn:x">
  <prefix><!-- no prefix: the first child is no text -->mx</prefix>
  <prefix>mx2</prefix>
  <import prefix="a&amp;b&#38;c">mod-&lt;a&gt;</import>
  <import>no-prefix</import>
  <files><file revision="2020-01-01" submodule="sub">mixed-<!-- c -->sub</file><file>plain</file>
    <file submodule="s2"/><file node="leaf" revision="r"/></files>
  <kp-identity>id-one</kp-identity>
  <kp-identity><![CDATA[id-cdata]]></kp-identity>
  <kp-identity node="leaf"/>
  <top node="container" x:config="false" config="true" u:node="leaf">
    <kp-path>/cfg/<?pi x?>mixed/<![CDATA[top]]></kp-path>
    <kp-task>t&#65;sk&amp;</kp-task>
    <kp-xml-map kp-pathformat="decimal">M:<b>inner</b>top</kp-xml-map>
    <other kp-pathformat="hex_zerox"/>
    <type><type-name><![CDATA[string]]></type-name><type-name> int8</type-name></type>
    <entry node="list" key="a &amp; b" x:node="leaf-list">
      <kp-path>/cfg/mixed/top/&lt;k&gt;</kp-path>
      <k node="leaf" is-key="true"><type><type-name>uint32</type-name></type></k>
      <type node="leaf"><kp-path>/cfg/mixed/top/&lt;k&gt;/type</kp-path><type><type-name>uint8</type-name></type></type>
      <default node="leaf"><default>5</default><mandatory>true</mandatory></default>
      <u:odd node="leaf"><kp-path>/cfg/mixed/odd</kp-path></u:odd>
      <x:named node="leaf"><kp-path>/cfg/mixed/named</kp-path></x:named>
      <packed node="leaf"><kp-pack-format>%u</kp-pack-format><kp-pack-elem-size>3</kp-pack-elem-size>
        <kp-scope>exported</kp-scope><kp-bag/><kp-primitive-type>u32</kp-primitive-type>
        <kp-sch-type>st</kp-sch-type><kp-sch-arg-name>arg</kp-sch-arg-name></packed>
    </entry>
    <u node="leaf"><type><type-name>union</type-name><type><type-name>uint8</type-name></type>
      <type><type-name>leafref</type-name><path>../<!-- c -->k</path></type></type>
      <type><type-name>leafref</type-name><path>/mx:top/<![CDATA[mx:k]]></path></type></u>
    <dup node="leaf"><kp-path>/cfg/mixed/dup</kp-path></dup>
    <dup node="leaf"><kp-path>/cfg/mixed/dup</kp-path></dup>
    <plain u:node="leaf"><inner node="leaf"/></plain>
  </top>
  <augment path="::other:/cfg/x"><kp-task>a</kp-task><kp-path>/cfg/aug</kp-path></augment>
  <augment path="solo"/>
</mixed>
)";

// Puts files that can be streamed and files that can't into one directory, so a single start-up
// has to switch between the two readers and still keep its messages and order the same.
TEST_F(Streaming, EveryCornerOfAFileLoadsTheSameBothWays) {
    temp_dir dir;
    dir.write("mixed.xml", mixed_module);
    dir.write("header-root.xml", "<files><file revision='1'>f</file></files>");
    dir.write("plain-root.xml", "<plain><leaf node='leaf'><kp-path>/cfg/plain</kp-path></leaf></plain>");
    // What only a parsed document reads, or refuses, with its own messages.
    dir.write("entities.xml",
              "<!DOCTYPE e [<!ENTITY x 'y'>]><e ns='urn:e'><l node='leaf'><kp-path>/cfg/e/&x;</kp-path></l></e>");
    dir.write("doctype.xml", "<!DOCTYPE d SYSTEM 'missing.dtd'><d ns='urn:d'><l node='leaf'/></d>");
    dir.write("xmlid.xml", "<i ns='urn:i'><l node='leaf' xml:id='1bad'><kp-path>/cfg/i/l</kp-path></l></i>");
    // The l element is still open when the end tag of b arrives, so the file isn't well formed.
    dir.write("broken.xml", "<b ns='urn:b'>\n<l node='leaf'>\n</b>\n");
    dir.write("empty.xml", "");
    // The slash and 1048576 letters make 1048577 characters, one more than 1 MB.
    dir.write("long-text.xml", "<t ns='urn:t'><l node='leaf'><kp-path>/" + std::string(1 << 20, 'p') +
                                   "</kp-path></l></t>");
    dir.write("long-attribute.xml", "<a ns='urn:a'><l node='leaf' key='" + std::string((1 << 20) + 1, 'k') + "'/></a>");
    // The pieces add up to 1200000 characters, over 1 MB, yet each stays below it. The file counts
    // among the streamed ones, so the limit applies to a piece and not to the joined text.
    dir.write("long-split-text.xml", "<s ns='urn:s'><l node='leaf'><kp-task>" + std::string(600000, 'a') +
                                         "<!-- splits the text -->" + std::string(600000, 'b') +
                                         "</kp-task></l></s>");
    // A directory with a metadata file's name: it can be listed but not read as XML, and the
    // messages are expected to name it.
    ASSERT_EQ(mkdir((dir.path() + "/folder.xml").c_str(), 0700), 0);

    // No file here declares the identity other, so its lookup covers the unknown case.
    start_up s = expect_same(dir.path(), {"id-one", "id-cdata", "other"});
    // mixed, the two roots and the split text; the rest went through documents.
    EXPECT_EQ(s.streamed, 4u);
    // Looks in the model first and then in the error texts, so the list below needn't say where
    // each string turns up. Progress records aren't searched.
    auto shows = [&](const std::string &seen) {
        if (s.model.find(seen) != std::string::npos) return true;
        for (const auto &record : s.errors)
            if (record.text.find(seen) != std::string::npos) return true;
        return false;
    };
    // Pins actual results, since both readers could agree on a wrong one. The first prefix starts
    // with a comment, so mx2 wins; t&#65;sk&amp; becomes tAsk&; M:, inner and top join to
    // M:innertop; the CDATA identity isn't registered, so its lookup gives null.
    for (const char *seen : {"\"mx2\"", "\"tAsk&\"", "\"a&b&c\"", "refused element 'u:odd'", "\"named\"", "\"M:innertop\"",
                             "identity id-one \"mixed\"", "identity id-cdata null", "Failed to insert node (dup)",
                             "declares entities", "holds a text over 1 MB", "broken.xml'", "folder.xml'"})
        EXPECT_TRUE(shows(seen)) << seen;
}

}  // namespace
