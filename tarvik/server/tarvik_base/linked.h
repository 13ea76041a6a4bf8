// Range-for over records that are chained through their `next` member.
#pragma once

template <class Node>
struct linked {
    explicit linked(Node* first) : node(first) {}

    linked begin() const { return *this; }
    linked end() const { return linked(nullptr); }
    Node& operator*() const { return *node; }
    void operator++() { node = node->next; }
    bool operator==(const linked&) const = default;

    Node* node;
};
