// Tracks: resource entries kept in insertion order, found by resource
// pointer or by name bytes (the track keeps its own copy of the name). A
// resource or a name is tracked at most once; an insert with
// VXTRACK_REPLACE reuses the resource's entry instead of being refused.
#include <stdlib.h>

#include <unordered_map>

#include "mk.h"

namespace mk {

namespace {

struct Track;

// pub must remain the first member: EN turns a caller's VX_RESDEF_S pointer straight back into its
// Entry.
struct Entry {
    VX_RESDEF_S pub;
    Track* owner;
    Entry* prev;
    Entry* next;
    // key owns the name bytes; pub.name points into this buffer, so the pointer must be re-read
    // whenever key changes.
    std::string key;
};

struct Track {
    VX_TRAK_S pub;
    uint32_t magic;
    std::mutex mu;
    VXTrackFreeCB freeCB = nullptr;
    // head is a sentinel of a circular list. next is the oldest entry, prev the newest, and head
    // linked to itself means empty.
    Entry head{};
    std::unordered_map<const void*, Entry*> byResource;
    std::unordered_map<std::string, Entry*> byName;
    // Ids start at 1 and only increase, so a track never hands out the same id twice.
    uint64_t nextId = 1;
    VXMemSize count = 0;
};

inline Track* TR(VXTrackh h) { return reinterpret_cast<Track*>(h); }
bool track_ok(Track* t) { return valid(t, t ? t->magic : 0, kTrackMagic, "track"); }
inline Entry* EN(VX_RESDEF_S* r) { return reinterpret_cast<Entry*>(r); }

VXStatus track_install(VXTrackh h, VXFlags, VXTrackFreeCB cb) {
    Track* t = TR(h);
    if (!track_ok(t)) return VXSTS_INVALID;
    std::lock_guard<std::mutex> g(t->mu);
    t->freeCB = cb;
    return VX_OK;
}

// Gives an entry a new name; the caller holds the lock and checked that
// no other entry has it.
void rename(Track* t, Entry* e, std::string& key) {
    // The old name is unmapped before the swap, while e->key still holds it; afterwards key holds
    // the old name and is discarded by the caller.
    if (!e->key.empty()) t->byName.erase(e->key);
    e->key.swap(key);
    e->pub.name = e->key.empty() ? nullptr : e->key.data();
    e->pub.nameLen = e->key.size();
    if (!e->key.empty()) t->byName[e->key] = e;
}

VX_RESDEF_S* track_insert(VXTrackh h, VXFlags flags, void*, void* resource, void*, const void* name,
                          VXMemSize nameLen, VXStatus* status) {
    Track* t = TR(h);
    VXStatus st = VX_OK;
    Entry* e = nullptr;
    if (!track_ok(t) || (!name && nameLen)) {
        st = VXSTS_INVALID;
    } else {
        std::string key;
        // The name is copied before the lock is taken. An empty key means unnamed, so a
        // zero-length name is stored as no name.
        if (name && nameLen) key.assign(static_cast<const char*>(name), size_t(nameLen));
        std::lock_guard<std::mutex> g(t->mu);
        // A null resource is never looked up or mapped, so any number of entries without a
        // resource may coexist.
        auto same = resource ? t->byResource.find(resource) : t->byResource.end();
        auto named = key.empty() ? t->byName.end() : t->byName.find(key);
        bool replace = (flags & VXTRACK_REPLACE) && same != t->byResource.end();
        // Replace is used only when the resource is already tracked and the name is free or
        // already this entry's. An empty key then removes the entry's name. Example: R tracked as
        // "a"; R with "b" and REPLACE renames it, R with "b" alone is refused, and S with "a" is
        // refused.
        if (replace && (named == t->byName.end() || named->second == same->second)) {
            e = same->second;
            rename(t, e, key);
        } else if (same != t->byResource.end() || named != t->byName.end()) {
            st = VXSTS_INVALID;
        } else {
            e = new Entry{};
            e->owner = t;
            e->key.swap(key);
            e->pub.resource = resource;
            e->pub.id = t->nextId++;
            e->pub.name = e->key.empty() ? nullptr : e->key.data();
            e->pub.nameLen = e->key.size();
            // New entries are linked just before the sentinel, keeping iteration in insertion
            // order.
            e->next = &t->head;
            e->prev = t->head.prev;
            t->head.prev->next = e;
            t->head.prev = e;
            t->count++;
            if (resource) t->byResource[resource] = e;
            if (!e->key.empty()) t->byName[e->key] = e;
        }
    }
    // status is written on success too, so callers can read it either way.
    if (status) *status = st;
    return e ? &e->pub : nullptr;
}

VX_RESDEF_S* track_find(VXTrackh h, VXFlags, void*, const void* resource) {
    Track* t = TR(h);
    if (!track_ok(t) || !resource) return nullptr;
    std::lock_guard<std::mutex> g(t->mu);
    auto it = t->byResource.find(resource);
    return it == t->byResource.end() ? nullptr : &it->second->pub;
}

VX_RESDEF_S* track_find_name(VXTrackh h, VXFlags, void*, const void* name, VXMemSize nameLen) {
    Track* t = TR(h);
    // Unnamed entries have no byName mapping, so they cannot be found by name.
    if (!track_ok(t) || !name || !nameLen) return nullptr;
    std::string key(static_cast<const char*>(name), size_t(nameLen));
    std::lock_guard<std::mutex> g(t->mu);
    auto it = t->byName.find(key);
    return it == t->byName.end() ? nullptr : &it->second->pub;
}

VX_RESDEF_S* track_next(VXTrackh h, VXFlags, void*, VX_RESDEF_S* previous) {
    Track* t = TR(h);
    if (!track_ok(t)) return nullptr;
    std::lock_guard<std::mutex> g(t->mu);
    Entry* e;
    if (!previous) {
        e = t->head.next;
    } else {
        // An entry belonging to another track ends the walk instead of following its links.
        if (EN(previous)->owner != t) return nullptr;
        e = EN(previous)->next;
    }
    return e == &t->head ? nullptr : &e->pub;
}

// Unlinks an entry; the caller holds the lock.
void unlink(Track* t, Entry* e) {
    e->prev->next = e->next;
    e->next->prev = e->prev;
    if (e->pub.resource) t->byResource.erase(e->pub.resource);
    if (!e->key.empty()) t->byName.erase(e->key);
    t->count--;
    // A null owner makes any later release of this entry fail its ownership check, including while
    // its free callback runs outside the lock.
    e->owner = nullptr;
}

VXStatus release_entry(Track* t, Entry* e, VXTrackFreeCB cb) {
    // The entry is deleted whatever the callback returns; its status becomes the release result.
    VXStatus st = cb ? cb(&t->pub, &e->pub) : VX_OK;
    delete e;
    return st;
}

VXStatus track_release(VXTrackh h, VXFlags, VX_RESDEF_S* entry) {
    Track* t = TR(h);
    if (!track_ok(t) || !entry) return VXSTS_INVALID;
    VXTrackFreeCB cb;
    {
        std::lock_guard<std::mutex> g(t->mu);
        if (EN(entry)->owner != t) return VXSTS_INVALID;
        unlink(t, EN(entry));
        // The callback is read under the lock so a concurrent install cannot change it
        // mid-release.
        cb = t->freeCB;
    }
    // outside the lock: the callback may use the track
    return release_entry(t, EN(entry), cb);
}

VXStatus track_count(VXTrackh h, VXFlags, VXMemSize* count, void*) {
    Track* t = TR(h);
    if (!track_ok(t) || !count) return VXSTS_INVALID;
    std::lock_guard<std::mutex> g(t->mu);
    *count = t->count;
    return VX_OK;
}

VXStatus track_destroy(void* obj) {
    Track* t = static_cast<Track*>(obj);
    if (!track_ok(t)) return VXSTS_INVALID;
    // Entries are taken one at a time, oldest first, with the lock dropped for each callback.
    // Callback statuses are ignored and the destroy reports VX_OK.
    for (;;) {
        Entry* e;
        VXTrackFreeCB cb;
        {
            std::lock_guard<std::mutex> g(t->mu);
            e = t->head.next;
            if (e == &t->head) break;
            unlink(t, e);
            cb = t->freeCB;
        }
        release_entry(t, e, cb);
    }
    forget(t->magic);
    free(const_cast<char*>(t->pub.hdr.name));
    delete t;
    live_add(VXSI_TRACK, -1);
    return VX_OK;
}

}  // namespace

VXTrackh track_create(VXHndlp, const VXTrackCreateParms_S*, VXJnlh, const char* name) {
    if (creation_fails(VXSI_TRACK)) return nullptr;
    Track* t = new Track{};
    t->magic = kTrackMagic;
    // The sentinel starts linked to itself, which is the empty list.
    t->head.next = t->head.prev = &t->head;
    t->pub.hdr.eyecatcher = VX_EYECATCHER;
    t->pub.hdr.name = dup_name(name);
    t->pub.hdr.destroy = track_destroy;
    t->pub.install = track_install;
    t->pub.insert = track_insert;
    t->pub.find = track_find;
    t->pub.findName = track_find_name;
    t->pub.next = track_next;
    t->pub.release = track_release;
    t->pub.resourceCount = track_count;
    live_add(VXSI_TRACK, 1);
    return &t->pub;
}

}  // namespace mk
