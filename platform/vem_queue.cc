// FIFO queue of intrusive elements, each starting with a vem_queue_link_t.
#include <vem.h>

#include <cerrno>

extern "C" {

// Links caller-owned elements through their first word, adding at the tail and taking from the
// head in constant time; nothing is allocated, so an element must stay alive, and on one queue
// only, while it is queued.
int vem_queue_init(vem_queue_t *head, uint32_t flags) {
    if (!head) return EINVAL;
    *head = vem_queue_t{};
    head->flags = flags;
    return 0;
}

int vem_queue_enqueue(vem_queue_t *head, void *elem) {
    if (!head || !elem) return EINVAL;
    auto *l = static_cast<vem_queue_link_t *>(elem);
    l->next = nullptr;
    if (head->tail)
        head->tail->next = l;
    else
        head->head = l;
    head->tail = l;
    ++head->count;
    return 0;
}

void *vem_queue_dequeue(vem_queue_t *head) {
    if (!head || !head->head) return nullptr;
    vem_queue_link_t *l = head->head;
    head->head = l->next;
    // Taking the last element must clear the tail too, or the next enqueue would link behind an
    // element already handed back.
    if (!head->head) head->tail = nullptr;
    --head->count;
    l->next = nullptr;
    return l;
}

void *vem_queue_peek_head(vem_queue_t *head) { return head ? head->head : nullptr; }

void *vem_queue_get_next(void *elem) {
    return elem ? static_cast<vem_queue_link_t *>(elem)->next : nullptr;
}

uint32_t vem_queue_size(vem_queue_t *head) { return head ? static_cast<uint32_t>(head->count) : 0; }

}  // extern "C"
