// What the comparators of all trees share.
#pragma once

// Orders two entries by one unsigned field. A missing first entry sorts below, a missing second one above.
template <class Entry, class Key>
int compare_by(const Entry* a, const Entry* b, Key Entry::*key) {
    if (!a) return -1;
    if (!b) return 1;
    return a->*key < b->*key ? -1 : a->*key > b->*key;
}
