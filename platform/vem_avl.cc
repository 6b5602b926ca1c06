// Intrusive AVL tree. Each element starts with a vem_avl_link_t whose third
// word holds the parent pointer with the balance factor (height of the right
// subtree minus height of the left one) in its two low bits: 0 for 0, 1 for
// +1, 3 for -1. A zeroed link is thus a balanced node without a parent.
#include <vem.h>

#include <cerrno>

namespace {

using link = vem_avl_link_t;

constexpr uintptr_t balance_bits = 3;

link *parent_of(const link *n) { return reinterpret_cast<link *>(n->parent_balance & ~balance_bits); }

int balance_of(const link *n) {
    uintptr_t bits = n->parent_balance & balance_bits;
    return bits == balance_bits ? -1 : static_cast<int>(bits);
}

void set_parent(link *n, link *p) {
    n->parent_balance = reinterpret_cast<uintptr_t>(p) | (n->parent_balance & balance_bits);
}

void set_balance(link *n, int b) {
    n->parent_balance = (n->parent_balance & ~balance_bits) | (static_cast<uintptr_t>(b) & balance_bits);
}

link *elem_link(void *elem) { return static_cast<link *>(elem); }

// Compare results of the callers' functions.
constexpr int cmp_equal = 2;
constexpr int cmp_before = 1;

// Puts replacement where child hung below parent (or at the root).
void replace_child(vem_avl_tree_t *t, link *parent, link *child, link *replacement) {
    if (!parent)
        t->root = replacement;
    else if (parent->left == child)
        parent->left = replacement;
    else
        parent->right = replacement;
}

// Rotations keep balances to the caller, which knows the transient +-2 value.
link *rotate_left(vem_avl_tree_t *t, link *x) {
    link *y = x->right;
    link *p = parent_of(x);
    x->right = y->left;
    if (y->left) set_parent(y->left, x);
    y->left = x;
    set_parent(y, p);
    replace_child(t, p, x, y);
    set_parent(x, y);
    return y;
}

link *rotate_right(vem_avl_tree_t *t, link *x) {
    link *y = x->left;
    link *p = parent_of(x);
    x->left = y->right;
    if (y->right) set_parent(y->right, x);
    y->right = x;
    set_parent(y, p);
    replace_child(t, p, x, y);
    set_parent(x, y);
    return y;
}

struct rebalanced {
    link *root;        // the new root of the subtree
    bool got_shorter;  // its height is one less than before the imbalance
};

// Restores the subtree at x whose balance has reached +-2 (held in bx, since
// the link cannot store it).
rebalanced rebalance(vem_avl_tree_t *t, link *x, int bx) {
    if (bx > 0) {
        link *y = x->right;
        int by = balance_of(y);
        if (by >= 0) {
            rotate_left(t, x);
            set_balance(x, by == 0 ? 1 : 0);
            set_balance(y, by == 0 ? -1 : 0);
            return {y, by != 0};
        }
        link *z = y->left;
        int bz = balance_of(z);
        rotate_right(t, y);
        rotate_left(t, x);
        set_balance(x, bz > 0 ? -1 : 0);
        set_balance(y, bz < 0 ? 1 : 0);
        set_balance(z, 0);
        return {z, true};
    }
    link *y = x->left;
    int by = balance_of(y);
    if (by <= 0) {
        rotate_right(t, x);
        set_balance(x, by == 0 ? -1 : 0);
        set_balance(y, by == 0 ? 1 : 0);
        return {y, by != 0};
    }
    link *z = y->right;
    int bz = balance_of(z);
    rotate_left(t, y);
    rotate_right(t, x);
    set_balance(x, bz < 0 ? 1 : 0);
    set_balance(y, bz > 0 ? -1 : 0);
    set_balance(z, 0);
    return {z, true};
}

link *leftmost(link *n) {
    while (n->left) n = n->left;
    return n;
}

link *find(const vem_avl_tree_t *t, const void *probe) {
    link *n = t->root;
    while (n) {
        int c = t->cmp(probe, n);
        if (c == cmp_equal) return n;
        n = c == cmp_before ? n->left : n->right;
    }
    return nullptr;
}

// Swaps the tree positions (and balances) of z and its in-order successor s,
// the leftmost node of z's right subtree, so that z is left with at most a
// right child.
void swap_with_successor(vem_avl_tree_t *t, link *z, link *s) {
    link *zp = parent_of(z);
    link *sp = parent_of(s);
    link *zl = z->left;
    link *zr = z->right;
    link *sr = s->right;
    int zb = balance_of(z);
    int sb = balance_of(s);

    replace_child(t, zp, z, s);
    set_parent(s, zp);
    s->left = zl;
    set_parent(zl, s);
    if (zr == s) {
        s->right = z;
        set_parent(z, s);
    } else {
        s->right = zr;
        set_parent(zr, s);
        sp->left = z;
        set_parent(z, sp);
    }
    z->left = nullptr;
    z->right = sr;
    if (sr) set_parent(sr, z);
    set_balance(s, zb);
    set_balance(z, sb);
}

void unlink_node(vem_avl_tree_t *t, link *z) {
    if (z->left && z->right) swap_with_successor(t, z, leftmost(z->right));
    link *child = z->left ? z->left : z->right;
    link *p = parent_of(z);
    bool left_side = p && p->left == z;
    replace_child(t, p, z, child);
    if (child) set_parent(child, p);
    z->left = z->right = nullptr;
    z->parent_balance = 0;

    // Walk up while the subtree on the recorded side has become shorter.
    while (p) {
        int b = balance_of(p) + (left_side ? 1 : -1);
        link *top = p;
        if (b == 1 || b == -1) {
            set_balance(p, b);
            return;
        }
        if (b == 0) {
            set_balance(p, 0);
        } else {
            rebalanced r = rebalance(t, p, b);
            if (!r.got_shorter) return;
            top = r.root;
        }
        p = parent_of(top);
        left_side = p && p->left == top;
    }
}

}  // namespace

extern "C" {

int vem_avl_tree_init(vem_avl_tree_t *head, vem_avl_compare_fn cmp, uint32_t flags) {
    (void)flags;
    if (!head || !cmp) return EINVAL;
    head->root = nullptr;
    head->cmp = cmp;
    head->count = 0;
    return 0;
}

int vem_avl_insert(vem_avl_tree_t *head, void *elem) {
    if (!head || !head->cmp || !elem) return EINVAL;
    link *n = elem_link(elem);
    link *p = nullptr;
    bool left_side = false;
    for (link *cur = head->root; cur;) {
        int c = head->cmp(elem, cur);
        if (c == cmp_equal) return EEXIST;
        p = cur;
        left_side = c == cmp_before;
        cur = left_side ? cur->left : cur->right;
    }
    n->left = n->right = nullptr;
    n->parent_balance = reinterpret_cast<uintptr_t>(p);
    if (!p)
        head->root = n;
    else
        (left_side ? p->left : p->right) = n;
    ++head->count;

    // Walk up while the subtree on the recorded side has grown taller.
    for (link *child = n; p; child = p, p = parent_of(p)) {
        int b = balance_of(p) + (p->left == child ? -1 : 1);
        if (b == 0) {
            set_balance(p, 0);
            break;
        }
        if (b == 1 || b == -1) {
            set_balance(p, b);
            continue;
        }
        rebalance(head, p, b);
        break;
    }
    return 0;
}

int vem_avl_search(vem_avl_tree_t *head, const void *probe, void **found) {
    link *n = head && head->cmp && probe ? find(head, probe) : nullptr;
    if (found) *found = n;
    return n ? 0 : ENOENT;
}

int vem_avl_remove(vem_avl_tree_t *head, void *elem) {
    if (!head || !head->cmp || !elem) return EINVAL;
    // Only the linked record itself is removed, not another one with its key.
    if (find(head, elem) != elem_link(elem)) return ENOENT;
    unlink_node(head, elem_link(elem));
    --head->count;
    return 0;
}

void *vem_avl_get_first(vem_avl_tree_t *head) {
    return head && head->root ? leftmost(head->root) : nullptr;
}

void *vem_avl_get_next_from_node(vem_avl_tree_t *head, void *elem) {
    if (!head || !elem) return nullptr;
    link *n = elem_link(elem);
    if (n->right) return leftmost(n->right);
    link *p = parent_of(n);
    while (p && p->right == n) {
        n = p;
        p = parent_of(p);
    }
    return p;
}

void *vem_avl_get_next(vem_avl_tree_t *head, const void *probe) {
    if (!head || !head->cmp || !probe) return nullptr;
    link *best = nullptr;
    for (link *n = head->root; n;) {
        if (head->cmp(probe, n) == cmp_before) {
            best = n;
            n = n->left;
        } else {
            n = n->right;
        }
    }
    return best;
}

size_t vem_avl_count(const vem_avl_tree_t *head) { return head ? head->count : 0; }

void vem_avl_tree_destroy(vem_avl_tree_t *head, vem_avl_release_fn release, void *arg) {
    (void)arg;
    if (!head) return;
    // Post-order without a stack: go down to a leaf, cut it off its parent,
    // release it, continue from the parent. Nothing of a released element is
    // read afterwards.
    link *n = head->root;
    head->root = nullptr;
    head->count = 0;
    while (n) {
        while (n->left || n->right) n = n->left ? n->left : n->right;
        link *p = parent_of(n);
        if (p) (p->left == n ? p->left : p->right) = nullptr;
        n->parent_balance = 0;
        if (release) release(n);
        n = p;
    }
}

}  // extern "C"
