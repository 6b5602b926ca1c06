// XPath collection over instance documents.
#include <cstdlib>
#include <string>
#include <vector>

#include "output/xpaths.h"
#include "output_test_doc.h"

using namespace output_test;

namespace {

// Two ways to the same paths are checked against each other: queue_xpath fills the queue from a
// whole subtree, and element_xpath is asked for one element at a time.
class XpathTest : public OutputTest {
protected:
    void SetUp() override {
        OutputTest::SetUp();
        vem_queue_init(&queue, 0);
    }
    void TearDown() override {
        // Entries that a test left in the queue are released before the base class cleans up.
        drain();
        OutputTest::TearDown();
    }

    // Takes every XPath out of the queue, releasing what the queue handed over.
    std::vector<std::string> drain() {
        std::vector<std::string> out;
        // An entry has two owners to satisfy: its text is released with free, the entry itself
        // with vem_named_free. The text is copied first. A null text is recorded as "(null)",
        // because a std::string can't be made from a null pointer.
        while (auto *ref = static_cast<str_ref *>(vem_queue_dequeue(&queue))) {
            EXPECT_EQ(ref->str2, nullptr);
            EXPECT_EQ(ref->str3, nullptr);
            out.push_back(ref->str1 ? ref->str1 : "(null)");
            std::free(ref->str1);
            vem_named_free(ref);
        }
        return out;
    }

    // The XPaths of the whole document; each one also as element_xpath gives it.
    std::vector<std::string> collected() {
        qel::queue_xpath(xmlDocGetRootElement(doc), &queue);
        std::vector<std::string> out = drain();
        std::vector<std::string> one_by_one;
        collect_each(xmlDocGetRootElement(doc), one_by_one);
        // The order must agree as well as the paths, so both ways have to visit the elements in
        // document order.
        EXPECT_EQ(out, one_by_one);
        return out;
    }

    // Only elements without child elements are asked for a path, and text nodes don't count as
    // children. A null answer means the element has none, and it is skipped just as the queue
    // leaves it out.
    static void collect_each(xmlNodePtr e, std::vector<std::string> &out) {
        if (xmlFirstElementChild(e)) {
            for (xmlNodePtr c = xmlFirstElementChild(e); c; c = xmlNextElementSibling(c))
                collect_each(c, out);
        } else if (char *x = qel::element_xpath(e)) {
            out.push_back(x);
            std::free(x);
        }
    }

    vem_queue_t queue{};
};

TEST_F(XpathTest, CompactSkeletonAloneGivesNothing) {
    // The compact root is never a step of a path. With nothing below it the path would be empty,
    // so none is given.
    new_document(4, 0);
    EXPECT_EQ(collected(), std::vector<std::string>{});
    EXPECT_EQ(qel::element_xpath(xmlDocGetRootElement(doc)), nullptr);
    qel::queue_xpath(nullptr, &queue);
    EXPECT_EQ(drain(), std::vector<std::string>{});
}

TEST_F(XpathTest, CompactNamesGiveModuleQualifiedPaths) {
    xmlNodePtr system = add(new_document(4, 0), "mod:system", "container");
    add(system, "mtu", "leaf");
    add(system, "clock", "container");  // empty: collected like a leaf
    xmlNodePtr other = add(xmlDocGetRootElement(doc), "mod2:other", "container");
    add(other, "name", "leaf");
    add(system, "late", "leaf");  // siblings stay in document order
    EXPECT_EQ(collected(), (std::vector<std::string>{"/mod:system/mtu", "/mod:system/clock",
                                                     "/mod:system/late", "/mod2:other/name"}));
}

TEST_F(XpathTest, KeysAreCollectedOnlyFromListsOfKeys) {
    xmlNodePtr system = add(new_document(4, 0), "mod:system", "container");
    xmlNodePtr full = add(system, "interface", "list");
    add_key(full, "name");
    add_key(full, "unit");
    add(full, "mtu", "leaf");
    xmlNodePtr bare = add(system, "vrf", "list");
    add_key(bare, "name");
    add_key(bare, "af");
    EXPECT_EQ(collected(), (std::vector<std::string>{"/mod:system/interface/mtu",
                                                     "/mod:system/vrf/name", "/mod:system/vrf/af"}));
    EXPECT_EQ(qel::element_xpath(xmlFirstElementChild(full)), nullptr);
}

TEST_F(XpathTest, SkeletonStepsAndXmlnsNamesAreKept) {
    xmlNodePtr system = add(new_document(1, 0), qualified("system", "urn:mod"), "container");
    add(system, "mtu", "leaf");
    EXPECT_EQ(collected(), std::vector<std::string>{"/filter/system xmlns=\"urn:mod\"/mtu"});

    system = add(new_document(2, 1), qualified("system", "urn:mod"), "container");
    add(system, "mtu", "leaf", "1500");
    EXPECT_EQ(collected(), (std::vector<std::string>{"/target/candidate",
                                                     "/config/system xmlns=\"urn:mod\"/mtu"}));

    new_document(1, 0);
    EXPECT_EQ(collected(), std::vector<std::string>{"/filter"});
}

TEST_F(XpathTest, QueueTakesOnlyWhatItIsGiven) {
    xmlNodePtr system = add(new_document(4, 0), "mod:system", "container");
    add(system, "a", "leaf");
    add(system, "b", "leaf");
    qel::queue_xpath(system, &queue);  // a subtree keeps the steps above it
    EXPECT_EQ(drain(), (std::vector<std::string>{"/mod:system/a", "/mod:system/b"}));
    // A null queue is accepted and nothing is collected.
    qel::queue_xpath(xmlDocGetRootElement(doc), nullptr);
}

TEST_F(XpathTest, OutOfMemoryDropsOneXpathAndGoesOn) {
    xmlNodePtr system = add(new_document(4, 0), "mod:system", "container");
    add(system, "a", "leaf");
    add(system, "b", "leaf");
    // Only the first allocation fails, the one for a. The path of b is still queued, so one
    // failure doesn't end the walk.
    vem_alloc_fail_after(1);
    qel::queue_xpath(xmlDocGetRootElement(doc), &queue);
    EXPECT_EQ(drain(), std::vector<std::string>{"/mod:system/b"});
    // One lost path leaves two records: the allocator reports first, then queue_xpath.
    expected_errors = {{err_text, "ERR:obj_new Out of memory."},
                       {err_text, "ERR:queue_xpath Out of memory."}};
}

}  // namespace
