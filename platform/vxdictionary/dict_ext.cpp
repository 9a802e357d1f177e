// Stand-in dictionary extension "vxdictionary": names (kernel text) to
// instances, in insertion order, with a hash index; every byte it keeps
// comes from the dictionary's pool.
#include <string.h>

#include <unordered_map>
#include <vector>

#include "inst_object.h"
#include "inst_text.h"
#include "vxext/vxdictionary.h"
#include "vx_standin.h"

namespace {

// Filled by VX_STANDIN_ENTRY_PAIR. It is used when vxdictionary gets a null handle.
VXHndlp g_handle;  // this image's own; set by the entry pair

using vxobj::PoolAlloc;

struct DictExt {
    VXDICTIONARY_EXTENSION_S pub;  // first: the extension object
    VXPoolh pool;
    // Loaded by vxdictionary and released in real_destroy before the pool.
    VXStringExth str;  // for the values of setValueU8
};

// A view of name text that it does not own. During a lookup it points into a caller's buffer; once
// stored in the index, it points at the entry's pooled name.
struct Key {
    const VXChar* p;
    size_t n;
};
// A multiply-xor hash over each whole VXChar unit, n of them. Texts that KeyEq finds equal always
// hash alike.
struct KeyHash {
    size_t operator()(const Key& k) const {
        uint64_t h = 1469598103934665603ull;
        for (size_t i = 0; i < k.n; ++i) h = (h ^ k.p[i]) * 1099511628211ull;
        return size_t(h);
    }
};
struct KeyEq {
    bool operator()(const Key& a, const Key& b) const {
        // Two empty keys compare equal without reading their pointers, which may be null.
        return a.n == b.n && (a.n == 0 || memcmp(a.p, b.p, a.n * sizeof(VXChar)) == 0);
    }
};

// name is owned by the dictionary and freed in release. value holds the one reference taken in
// put.
struct Entry {
    VXChar* name;  // zero-terminated, in the pool
    size_t nameL;
    VXInstance* value;
};

// entries keeps insertion order, and index maps each name to its position in entries. Both
// allocate from the dictionary's pool through PoolAlloc. Positions stay valid because entries is
// only ever appended to.
struct Impl {
    std::vector<Entry, PoolAlloc<Entry>> entries;
    std::unordered_map<Key, size_t, KeyHash, KeyEq, PoolAlloc<std::pair<const Key, size_t>>> index;
    explicit Impl(VXPoolh pool)
        : entries(PoolAlloc<Entry>(pool)), index(0, KeyHash(), KeyEq(), PoolAlloc<std::pair<const Key, size_t>>(pool)) {}
};

// impl is placement-constructed in pool memory by create and torn down by release.
struct Dict {
    VXDictionary pub;  // first: the instance
    Impl* impl;
};

Dict* dict_of(VXDictionary* d) {
    return d && VXInstanceIsType(d, VXDICTIONARY_TYPE_NAME) ? reinterpret_cast<Dict*>(d) : nullptr;
}

// Runs when the last reference is dropped. Each value loses the dictionary's reference and each
// name is freed. Impl is then destroyed explicitly, because it was built with placement new,
// before its memory goes back to the pool.
void release(void* obj) {
    Dict* d = static_cast<Dict*>(obj);
    VXPoolh pool = vxobj::pool_of(obj);
    // After a previous release impl is null, so a second call returns here.
    if (!d->impl) return;
    for (Entry& e : d->impl->entries) {
        VX_DESTROY(e.value);
        pool->memFree(pool, e.name);
    }
    d->impl->~Impl();
    pool->memFree(pool, d->impl);
    d->impl = nullptr;
}

// The text of a name given as kernel text or as a string object.
bool key_text(const void* key, std::vector<VXChar>& buf, Key* k) {
    if (VXInstanceIsType(key, VXSTRING_TYPE_NAME)) {
        const VXString* s = static_cast<const VXString*>(key);
        // A negative length, or null storage with a nonzero length, is refused. String-object keys
        // are used in place without copying.
        if (s->len < 0 || (!s->stg && s->len)) return false;
        *k = Key{s->stg, size_t(s->len)};
        return true;
    }
    if (VXInstanceIsType(key, VXU8STRING_TYPE_NAME)) {
        const VXU8String* s = static_cast<const VXU8String*>(key);
        size_t n = s->len < 0 ? (s->stg ? strlen(reinterpret_cast<const char*>(s->stg)) : 0) : size_t(s->len);
        // UTF-8 keys are converted into buf, so the resulting Key points into buf and is valid
        // only while buf lives.
        vxobj::utf8_to_text(s->stg, s->stg ? n : 0, buf);
        *k = Key{buf.data(), buf.size()};
        return true;
    }
    return false;
}

// A positive nameL is the length. Zero or less means zero-terminated, so "key" with nameL 0 gives
// n = 3.
bool vx_key(const VXChar* name, VXStrSize nameL, Key* k) {
    if (!name) return false;
    size_t n = 0;
    if (nameL > 0)
        n = size_t(nameL);
    else
        while (name[n]) ++n;
    *k = Key{name, n};
    return true;
}

bool u8_key(UTF8ConstStr name, int64_t nameL, std::vector<VXChar>& buf, Key* k) {
    if (!name) return false;
    // For UTF-8 names, any length of zero or less means zero-terminated.
    size_t n = nameL > 0 ? size_t(nameL) : strlen(reinterpret_cast<const char*>(name));
    vxobj::utf8_to_text(name, n, buf);
    *k = Key{buf.data(), buf.size()};
    return true;
}

VXInstance* find(Dict* d, const Key& k) {
    auto it = d->impl->index.find(k);
    return it == d->impl->index.end() ? nullptr : d->impl->entries[it->second].value;
}

VXStatus put(Dict* d, const Key& k, void* value) {
    auto* v = static_cast<VXInstance*>(value);
    // The value needs the eyecatcher and addRef, because put keeps a reference to it.
    if (!v || v->hdr.eyecatcher != VX_EYECATCHER || !v->addRef) return VXSTS_INVALID;
    Impl* im = d->impl;
    auto it = im->index.find(k);
    if (it != im->index.end()) {
        Entry& e = im->entries[it->second];
        // The new reference is taken before the old one is dropped. Storing the same value again
        // therefore never destroys it in between.
        if (v->addRef(v) != VX_OK) return VXSTS_INVALID;
        VXInstance* old = e.value;
        e.value = v;
        VX_DESTROY(old);
        return VX_OK;
    }
    VXPoolh pool = vxobj::pool_of(d);
    // The stored name is a zero-terminated copy in the pool, because the incoming key may point
    // into a temporary buffer.
    auto* name = static_cast<VXChar*>(pool->memAlloc(pool, (k.n + 1) * sizeof(VXChar), 0));
    if (!name) return VXSTS_NOMEM;
    if (k.n) memcpy(name, k.p, k.n * sizeof(VXChar));
    name[k.n] = 0;
    try {
        // Reserving first means the later push_back cannot throw. The index entry records the
        // position that the new entry will take.
        im->entries.reserve(im->entries.size() + 1);
        im->index.emplace(Key{name, k.n}, im->entries.size());
    } catch (const std::bad_alloc&) {
        pool->memFree(pool, name);
        return VXSTS_NOMEM;
    }
    // If addRef fails, the index entry just added is removed, so index and entries keep the same
    // size.
    if (v->addRef(v) != VX_OK) {
        im->index.erase(Key{name, k.n});
        pool->memFree(pool, name);
        return VXSTS_INVALID;
    }
    im->entries.push_back(Entry{name, k.n, v});  // room reserved: cannot throw
    return VX_OK;
}

VXInstance* op_get_value(VXDictionary* dh, const void* key) {
    Dict* d = dict_of(dh);
    // buf must outlive the lookup, since a key made from UTF-8 points into it.
    std::vector<VXChar> buf;
    Key k;
    if (!d || !key_text(key, buf, &k)) return nullptr;
    return find(d, k);
}

VXStatus op_get_value_vx(VXDictionary* dh, const VXChar* name, VXStrSize nameL, VXInstance** value) {
    Dict* d = dict_of(dh);
    Key k;
    if (value) *value = nullptr;
    if (!d || !value || !vx_key(name, nameL, &k)) return VXSTS_INVALID;
    *value = find(d, k);
    // An absent name gives VXSTS_NOTFOUND_KEY with *value null.
    return *value ? VX_OK : VXSTS_NOTFOUND_KEY;
}

VXBoolean op_get_value_u8(VXDictionary* dh, UTF8ConstStr name, int64_t nameL, VXInstance** value) {
    Dict* d = dict_of(dh);
    std::vector<VXChar> buf;
    Key k;
    if (value) *value = nullptr;
    if (!d || !u8_key(name, nameL, buf, &k)) return VX_FALSE;
    VXInstance* v = find(d, k);
    // value may be null, so this call can test for presence alone.
    if (value) *value = v;
    return v ? VX_TRUE : VX_FALSE;
}

VXStatus op_set_value(VXDictionary* dh, const void* key, void* value) {
    Dict* d = dict_of(dh);
    std::vector<VXChar> buf;
    Key k;
    if (!d || !key_text(key, buf, &k)) return VXSTS_INVALID;
    return put(d, k, value);
}

VXStatus op_set_value_vx(VXDictionary* dh, const VXChar* name, VXStrSize nameL, void* value) {
    Dict* d = dict_of(dh);
    Key k;
    if (!d || !vx_key(name, nameL, &k)) return VXSTS_INVALID;
    return put(d, k, value);
}

VXStatus op_set_value_u8(VXDictionary* dh, UTF8ConstStr name, int64_t nameL, UTF8ConstStr value,
                         int64_t valueL) {
    Dict* d = dict_of(dh);
    std::vector<VXChar> buf;
    Key k;
    // nameL follows the usual rule that zero or less means zero-terminated. valueL of zero or less
    // is passed on as -1.
    if (!d || !value || !u8_key(name, nameL, buf, &k)) return VXSTS_INVALID;
    DictExt* x = reinterpret_cast<DictExt*>(d->pub.extHandle);
    VXU8String* s = nullptr;
    // The string is made in the dictionary's own pool, and put then takes its reference.
    VXStatus st = x->str->u8StringCreate(x->str, &s, vxobj::pool_of(d), value, valueL > 0 ? valueL : -1, 0);
    if (st != VX_OK) return st;
    st = put(d, k, s);
    VX_DESTROY(s);  // the dictionary keeps its own reference
    return st;
}

VXMemSize op_count(VXDictionary* dh) {
    Dict* d = dict_of(dh);
    return d ? VXMemSize(d->impl->entries.size()) : 0;
}

VXStatus op_entry(VXDictionary* dh, VXMemSize index, const VXChar** name, VXStrSize* nameL,
                  VXInstance** value) {
    Dict* d = dict_of(dh);
    if (!d) return VXSTS_INVALID;
    // index is a position in insertion order, from 0 to count - 1. Anything beyond gives
    // VXSTS_NOTFOUND_KEY.
    if (index >= d->impl->entries.size()) return VXSTS_NOTFOUND_KEY;
    const Entry& e = d->impl->entries[size_t(index)];
    // The name pointer refers to the dictionary's own zero-terminated copy, which lives until
    // release.
    if (name) *name = e.name;
    if (nameL) *nameL = VXStrSize(e.nameL);
    if (value) *value = e.value;
    return VX_OK;
}

// The flags argument is ignored.
VXStatus create(VXDictionaryExth xh, VXPoolh pool, VXFlags, VXDictionary** out) {
    DictExt* x = reinterpret_cast<DictExt*>(xh);
    if (out) *out = nullptr;
    if (!x || !out) return VXSTS_INVALID;
    // A null pool means the extension's pool. The dictionary, its Impl, the names and the
    // containers all come from the chosen pool.
    if (!pool) pool = x->pool;
    Dict* d = vxobj::make<Dict>(pool, VXDICTIONARY_TYPE_NAME, release);
    if (!d) return VXSTS_NOMEM;
    void* mem = pool->memAlloc(pool, sizeof(Impl), 0);
    if (!mem) {
        VX_DESTROY(&d->pub);
        return VXSTS_NOMEM;
    }
    d->impl = new (mem) Impl(pool);
    d->pub.extHandle = xh;
    d->pub.getValue = op_get_value;
    d->pub.getValueVX = op_get_value_vx;
    d->pub.getValueU8 = op_get_value_u8;
    d->pub.setValue = op_set_value;
    d->pub.setValueVX = op_set_value_vx;
    d->pub.setValueU8 = op_set_value_u8;
    d->pub.count = op_count;
    d->pub.entry = op_entry;
    *out = &d->pub;
    return VX_OK;
}

VXStatus real_destroy(VX_EXT_S* ext) {
    if (!ext) return VXSTS_INVALID;
    DictExt* x = reinterpret_cast<DictExt*>(ext);
    VXPoolh pool = x->pool;
    VX_DESTROY(x->str);
    return VX_DESTROY(pool);
}

}  // namespace

extern "C" {

VX_STANDIN_ENTRY_PAIR(g_handle)

VX_EXPORT VX_EXT_S* vxdictionary(VXHndlp h, VXJnlh jnl) {
    static const VXChar kStr[] = {'v', 'x', 's', 't', 'r', 'i', 'n', 'g'};
    if (!h) h = g_handle;
    if (!h) return nullptr;
    VXPoolh pool = h->poolCreate(h, nullptr, jnl, "vxdictionary pool");
    if (!pool) return nullptr;
    auto* x = static_cast<DictExt*>(pool->memAlloc(pool, sizeof(DictExt), VXM_ZERO_FILL));
    // Values made by setValueU8 need the string extension, so if it fails to load, the whole
    // extension fails.
    if (x) x->str = reinterpret_cast<VXStringExth>(h->loadExtension(h, kStr, 8, jnl));
    if (!x || !x->str) {
        VX_DESTROY(pool);
        return nullptr;
    }
    x->pool = pool;
    x->pub.ext.hdr.eyecatcher = VX_EYECATCHER;
    x->pub.ext.getReqVersion = vx_standin_req_version;
    x->pub.ext.getVersion = vx_standin_version;
    x->pub.ext.hndl = h;
    x->pub.ext.realDestroy = real_destroy;
    x->pub.create = create;
    return &x->pub.ext;
}

}  // extern "C"
