/*
 * Routes libxml2's allocations through C heap wrappers that count each call and can make a chosen
 * one return null; all switches share the two counters.
 */
#include "support/xml_alloc.h"

#include <libxml/xmlmemory.h>

#include <cstdlib>
#include <cstring>

namespace qel_test {

namespace {

uint64_t calls = 0;
uint64_t fail_at = 0;

// A failing call is counted too, and fail_at 0 matches none because calls is incremented first.
bool fail_now() { return ++calls == fail_at; }
void *counted_malloc(size_t size) { return fail_now() ? nullptr : std::malloc(size); }
void *counted_realloc(void *p, size_t size) { return fail_now() ? nullptr : std::realloc(p, size); }
char *counted_strdup(const char *text) { return fail_now() ? nullptr : strdup(text); }
void plain_free(void *p) { std::free(p); }
void *plain_malloc(size_t size) { return std::malloc(size); }
void *plain_realloc(void *p, size_t size) { return std::realloc(p, size); }
char *plain_strdup(const char *text) { return strdup(text); }

}  // namespace

xml_alloc_switch::xml_alloc_switch() {
    calls = 0;
    fail_at = 0;
    xmlMemSetup(plain_free, counted_malloc, counted_realloc, counted_strdup);
}

// The plain functions use the same heap, so blocks taken while counting can still be freed.
xml_alloc_switch::~xml_alloc_switch() { xmlMemSetup(plain_free, plain_malloc, plain_realloc, plain_strdup); }

// n counts from now: after 10 calls, n = 1 sets fail_at to 11, the next call.
void xml_alloc_switch::fail_after(uint64_t n) { fail_at = n == 0 ? 0 : calls + n; }

uint64_t xml_alloc_switch::count() const { return calls; }

}  // namespace qel_test
