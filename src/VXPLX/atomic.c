/* The atomic set and the intrusive lock-free stack on one machine word.
 *
 * Portable compiler builtins stand for the platform's reserve/conditional
 * store loops: a strong compare-and-swap gives up as soon as the word
 * differs from the expected value. Every plain read of a head has a full
 * barrier on either side; every compare-and-swap a full barrier before it
 * and an acquire barrier after it. */
#include "vxcpr/vxcpr.h"

#define CLAIM ((BKAtom)1)

/* ThreadSanitizer models no stand-alone fence; under it the sequentially
 * consistent accesses below carry the ordering alone. */
#if defined(__SANITIZE_THREAD__)
#define FENCE(order) ((void)0)
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define FENCE(order) ((void)0)
#endif
#endif
#ifndef FENCE
#define FENCE(order) __atomic_thread_fence(order)
#endif

static BKAtom read_head(BKAtomic* word)
{
    BKAtom v;

    FENCE(__ATOMIC_SEQ_CST);
    v = __atomic_load_n(word, __ATOMIC_SEQ_CST);
    FENCE(__ATOMIC_SEQ_CST);
    return v;
}

static VXBoolean cas(BKAtomic* word, BKAtom expected, BKAtom desired)
{
    VXBoolean done;

    FENCE(__ATOMIC_SEQ_CST);
    done = __atomic_compare_exchange_n(word, &expected, desired, 0, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST)
               ? VX_TRUE
               : VX_FALSE;
    FENCE(__ATOMIC_ACQUIRE);
    return done;
}

/* The link word of a stack object; it is read by a popper on another
 * thread, so it goes through atomic accesses (plain moves on the target). */
static BKAtomic* link_of(VXMemPtr object, VXMemSize next_off)
{
    return (BKAtomic*)((char*)object + next_off);
}

VX_EXPORT VXBoolean vxAtomicSet(BKAtomic* atomic, BKAtom oldvalue, BKAtom newvalue)
{
    return cas(atomic, oldvalue, newvalue);
}

VX_EXPORT void vxAStackPush(BKAtomic* stack, VXMemPtr object, VXMemSize next_off)
{
    BKAtom top;

    do {
        top = read_head(stack) & ~CLAIM;
        __atomic_store_n(link_of(object, next_off), top, __ATOMIC_RELAXED);
        /* fails while a pop holds the claim: the head then has bit 0 set */
    } while (!cas(stack, top, (BKAtom)object));
}

VX_EXPORT VXMemPtr vxAStackPop(BKAtomic* stack, VXMemSize next_off)
{
    BKAtom top, next;

    for (;;) {
        top = read_head(stack);
        if (top < 2)
            return (VXMemPtr)(top & ~CLAIM);
        top &= ~CLAIM;
        if (cas(stack, top, top | CLAIM))
            break;
    }
    /* While the claim holds no other push or pop can change the head, so
     * the top object and its link are stable. */
    next = __atomic_load_n(link_of((VXMemPtr)top, next_off), __ATOMIC_RELAXED);
    return cas(stack, top | CLAIM, next) ? (VXMemPtr)top : NULL;
}
