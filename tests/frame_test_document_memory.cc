// The blocks of a document's elements: what they hand out, and that any
// document is freed whole by free_document.
#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "frame/document_memory.h"

namespace {

using namespace qel;

// Requests of every size the blocks take, the first one of a document
// included, are writable whole (the address checker watches) and do not
// overlap; a request past the limit and a document without blocks get none.
TEST(DocumentMemoryTest, BlocksHoldWhatTheyHandOut) {
    for (size_t first : {size_t{16}, size_t{64 * 1024}, size_t{100000}, size_t{128 * 1024}}) {
        xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar *>("1.0"));
        ASSERT_TRUE(keep_document_memory(doc));
        xmlRegisterNodeFunc callback = nullptr;
        std::vector<std::pair<char *, size_t>> given;
        for (size_t size : {first, size_t{200}, size_t{70000}, size_t{24}}) {
            auto *p = static_cast<char *>(document_block(doc, size, 10, &callback));
            ASSERT_NE(p, nullptr) << first << " then " << size;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(void *), 0u);
            std::memset(p, static_cast<int>(given.size() + 1), size);
            given.emplace_back(p, size);
        }
        for (size_t i = 0; i < given.size(); i++)
            for (size_t j = 0; j < given[i].second; j++)
                ASSERT_EQ(given[i].first[j], static_cast<char>(i + 1)) << first << ", request " << i;
        EXPECT_GE(document_block_bytes(doc), first + 200 + 70000 + 24);
        EXPECT_EQ(document_text_estimate(doc), 40u);
        EXPECT_EQ(document_block(doc, 200 * 1024, 0, &callback), nullptr);
        free_document(doc);
    }
    xmlDocPtr plain = xmlNewDoc(reinterpret_cast<const xmlChar *>("1.0"));
    xmlRegisterNodeFunc callback = nullptr;
    EXPECT_EQ(document_block(plain, 16, 0, &callback), nullptr);
    EXPECT_EQ(document_block_bytes(plain), 0u);
    free_document(plain);
}

}  // namespace
