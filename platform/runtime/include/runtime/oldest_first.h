// A list that keeps its entries in the order they were added, so that the one added first is
// at hand at once: the adaptor's connections that wait for a request head, the runtime's pages
// of freed addresses that wait to be forgotten, oldest first.
// Each entry carries its own links (a member `OldestFirst<T>::Link waiting`), so adding and
// removing allocate nothing. Removing an entry that is not in the list does nothing; a copied
// entry starts outside every list.
#pragma once

namespace ort {

template <class T>
class OldestFirst {
public:
    struct Link {
        Link() = default;
        Link(const Link &) {}
        Link &operator=(const Link &) { return *this; }
        T *prev = nullptr, *next = nullptr;
        bool in = false;
    };

    T *front() const { return head_; }
    T *after(T *x) const { return x->waiting.next; }  // the next newer entry, or null

    // Adds x as the newest entry; x must not be in a list.
    void push(T *x) {
        Link &l = x->waiting;
        l.prev = tail_;
        l.next = nullptr;
        l.in = true;
        (tail_ ? tail_->waiting.next : head_) = x;
        tail_ = x;
    }

    void remove(T *x) {
        Link &l = x->waiting;
        if (!l.in) return;
        (l.prev ? l.prev->waiting.next : head_) = l.next;
        (l.next ? l.next->waiting.prev : tail_) = l.prev;
        l.prev = l.next = nullptr;
        l.in = false;
    }

    // Forgets every entry (their links are left as they are: the entries are going away).
    void clear() { head_ = tail_ = nullptr; }

private:
    T *head_ = nullptr, *tail_ = nullptr;
};

}  // namespace ort
