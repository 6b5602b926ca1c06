/* vem: containers, byte hash and tagged allocation.
   Stand-in for the platform utility library; same names and call shapes. */
#ifndef VEM_H
#define VEM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VEM_API __attribute__((visibility("default")))

/* ---- tagged allocation ---------------------------------------------------
   Zeroed blocks of the C heap: vem_named_free and free() release them alike,
   and vem_named_free also releases any malloc/strdup block. */
VEM_API void *vem_named_calloc_(size_t count, size_t size, const char *tag, uint32_t flags);
VEM_API void vem_named_free(void *block);

/* Test extension: make allocations fail.
   vem_alloc_fail_after(n): the n-th allocation from now fails (1 = the next
   one), once; 0 cancels. vem_alloc_fail_all(1): every allocation fails until
   vem_alloc_fail_all(0). vem_alloc_count(): allocations attempted so far. */
VEM_API void vem_alloc_fail_after(uint64_t n);
/* Test extension: blocks of vem_named_calloc_ not yet released through
   vem_named_free. */
VEM_API uint64_t vem_blocks_live(void);
VEM_API void vem_alloc_fail_all(int on);
VEM_API uint64_t vem_alloc_count(void);
/* For allocators built over vem blocks (a caller's arena): counts one
   allocation attempt as vem_named_calloc_ does and returns nonzero when that
   attempt is one the switches above make fail. */
VEM_API int vem_alloc_attempt_fails(void);

/* ---- intrusive AVL tree --------------------------------------------------
   An element record starts with a vem_avl_link_t. Compare functions return
   2 when the keys are equal, 1 when a sorts before b, 0 when after. */
typedef struct vem_avl_link {
    struct vem_avl_link *left;
    struct vem_avl_link *right;
    uintptr_t parent_balance; /* parent pointer, balance in the low 2 bits */
} vem_avl_link_t;

typedef int (*vem_avl_compare_fn)(const void *a, const void *b);
typedef void (*vem_avl_release_fn)(void *elem);

typedef struct vem_avl_tree {
    vem_avl_link_t *root;
    vem_avl_compare_fn cmp;
    size_t count;
} vem_avl_tree_t;

/* 0 on success. */
VEM_API int vem_avl_tree_init(vem_avl_tree_t *head, vem_avl_compare_fn cmp, uint32_t flags);
/* 0 on success; non-zero when an equal key is present (elem is not linked). */
VEM_API int vem_avl_insert(vem_avl_tree_t *head, void *elem);
/* 0 and the equal element through found; non-zero (found gets null) when there is none. */
VEM_API int vem_avl_search(vem_avl_tree_t *head, const void *probe, void **found);
/* Unlinks elem from the tree; 0 on success, non-zero when it is not there. */
VEM_API int vem_avl_remove(vem_avl_tree_t *head, void *elem);
/* In-order walk; null at the end or for a null head. */
VEM_API void *vem_avl_get_first(vem_avl_tree_t *head);
VEM_API void *vem_avl_get_next_from_node(vem_avl_tree_t *head, void *elem);
/* The first element whose key sorts after probe's key (probe need not be linked). */
VEM_API void *vem_avl_get_next(vem_avl_tree_t *head, const void *probe);
VEM_API size_t vem_avl_count(const vem_avl_tree_t *head);
/* Calls release on every element (children before parents); the caller frees
   the head. The tree is empty afterwards. */
VEM_API void vem_avl_tree_destroy(vem_avl_tree_t *head, vem_avl_release_fn release, void *arg);

/* ---- FIFO queue -----------------------------------------------------------
   An element record starts with a vem_queue_link_t. */
typedef struct vem_queue_link {
    struct vem_queue_link *next;
} vem_queue_link_t;

typedef struct vem_queue {
    vem_queue_link_t *head;
    vem_queue_link_t *tail;
    size_t count;
    uint32_t flags;
    uint32_t reserved;
} vem_queue_t;

VEM_API int vem_queue_init(vem_queue_t *head, uint32_t flags);
VEM_API int vem_queue_enqueue(vem_queue_t *head, void *elem);
VEM_API void *vem_queue_dequeue(vem_queue_t *head);
VEM_API void *vem_queue_peek_head(vem_queue_t *head);
VEM_API void *vem_queue_get_next(void *elem);
VEM_API uint32_t vem_queue_size(vem_queue_t *head);

/* ---- string-key hash map -------------------------------------------------
   Keeps keys (and a word of value) by the caller's hash and equality
   functions; equality returns 1 for equal keys, 0 otherwise. Grows as it
   fills. Removing an entry leaves every other entry pointer valid. The
   first/next walk follows insertion order; a null key is never stored. */
typedef struct vem_hashmap vem_hashmap_t;
typedef struct vem_hashmap_entry vem_hashmap_entry_t;
typedef uint32_t (*vem_hash_fn)(const void *key);
typedef int32_t (*vem_equal_fn)(const void *a, const void *b);

/* 0 on success, an errno value otherwise. */
VEM_API int vem_hashmap_create(vem_hashmap_t **out, uint32_t size_hint, vem_hash_fn hash,
                               vem_equal_fn equal, uint32_t flags);
VEM_API vem_hashmap_entry_t *vem_hashmap_get(vem_hashmap_t *map, const void *key);
/* 0 on success; an errno value when out of memory or the key is present. */
VEM_API int vem_hashmap_insert(vem_hashmap_t *map, void *key, uintptr_t value);
VEM_API void *vem_hashmap_key(const vem_hashmap_entry_t *entry);
VEM_API uintptr_t vem_hashmap_value(const vem_hashmap_entry_t *entry);
VEM_API vem_hashmap_entry_t *vem_hashmap_first(vem_hashmap_t *map);
VEM_API vem_hashmap_entry_t *vem_hashmap_next(vem_hashmap_t *map, vem_hashmap_entry_t *entry);
/* 0 when removed, non-zero when absent. The key itself is not released. */
VEM_API int vem_hashmap_remove(vem_hashmap_t *map, const void *key);
VEM_API size_t vem_hashmap_count(const vem_hashmap_t *map);
/* Test extension: entries the calling thread's lookups (get, insert, remove)
   have looked at so far, in all maps: a count of their work. */
VEM_API uint64_t vem_hashmap_steps(void);
/* Releases the map (not the keys) and sets *map to null. */
VEM_API void vem_hashmap_free(vem_hashmap_t **map);

VEM_API uint32_t vem_hash_calculate(const void *bytes, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif
