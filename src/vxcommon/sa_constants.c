/* An appender's constants (added, or replaced by name) and the creation
 * block that configures an appender without a logging configuration. */
#include <string.h>

#include "sa_ext.h"
#include "sa_text.h"
#include "vxhost/sk.h"
#include "vxhost/vxjnlapi.h"
#include "vxrecord.h"

/* ------------------------------------------------------ AddConstant */

/* A layout of the framework must accept the pattern. */
static VXStatus try_pattern(SocketAppender* sa, Loggerp lg, const VXChar* pattern, VXStrSize patternL,
                            VXBoolean isDefault, Log4QorLayoutp* held) {
    /* The length 17 passed to SetOption below is the character count of this option name, which is
       not counted at run time. */
    static const VXChar kOption[] = U"ConversionPattern";
    /* Stands in for a null pattern, so SetOption always gets a readable text; its length is then
       0, and the empty pattern is what gets tried. */
    static const VXChar kEmpty[1] = {0};
    Log4Qorp fw = sa->vx4asock->log4Qor;
    Log4QorLayoutp l;
    VXStatus st;
    /* A layout left from checking the value pattern is destroyed before the default is tried, so
       at most one layout is held at once. */
    if (*held) {
        VX_DESTROY(*held);
        *held = NULL;
    }
    l = fw->CreateLayout(fw);
    if (!l) {
        if (isDefault)
            VXR_DEBUG(lg, "   Failed to create constant default layout");
        else
            VXR_DEBUG(lg, "   Failed to create constant value layout");
        return VXSTS_NOMEM;
    }
    *held = l;
    st = l->laySvcs->SetOption(l, kOption, 17, pattern ? pattern : kEmpty, patternL);
    if (st) {
        if (isDefault)
            VXR_DEBUG(lg, "   Failed to set layout constant default conversionpattern");
        else
            VXR_DEBUG(lg, "   Failed to set layout constant value conversionpattern");
        return st;
    }
    st = l->laySvcs->ActivateOptions(l);
    if (st) {
        if (isDefault)
            VXR_DEBUG(lg, "   Failed to activate constant default layout");
        else
            VXR_DEBUG(lg, "   Failed to activate constant value layout");
    }
    return st;
}

/* Adds a constant, or replaces the pattern and default of the one with the same UTF-8 name. Each
   text may come as VXChar, UTF-8 or both. The missing name form is derived, because the record
   keeps both. When both pattern forms are given, the stored UTF-8 pattern comes from the UTF-8
   one, and the same holds for the default. With verify set, the pattern and default must first
   pass try_pattern. Returns VX_OK, VXSTS_INVALID, VXSTS_NOMEM or the layout's or transcoder's
   status. */
VX_EXPORT VXStatus vx4asockAppenderAddConstant(SocketAppender* sa, VXBoolean verify, VXChar* name, VXStrSize nameL,
                                               VXChar* pattern, VXStrSize patternL, VXChar* deflt,
                                               VXStrSize defaultL, UTF8Str utf8Name, UTF8ByteLength utf8NameL,
                                               UTF8Str utf8Pattern, UTF8ByteLength utf8PatternL, UTF8Str utf8Default,
                                               UTF8ByteLength utf8DefaultL) {
    Loggerp lg;
    VXPoolh pool;
    /* what this call makes, released at the end unless a constant took it */
    VXChar *tmpName = NULL, *tmpPattern = NULL, *tmpDefault = NULL;
    UTF8Str tmpUtf8Name = NULL, newPattern = NULL, newDefault = NULL;
    UTF8ByteLength newPatternL = 0, newDefaultL = 0;
    Log4QorLayoutp layout = NULL;
    SocketAppenderConstant* c;
    SATextStep step;
    VXStatus st = VX_OK;

    /* Returns before any logging, because the logger is reached through the appender. */
    if (!sa) return VXSTS_INVALID;
    lg = sa->vx4asock->logger;
    pool = vx4asockPool(sa);
    VXR_DEBUG(lg, ">> vx4asockAppenderAddConstant(0x%p)", (void*)sa);
    /* At least one name form must be non-empty, and every positive length needs its pointer. For
       example, nameL 0 with utf8NameL 0 gives VXSTS_INVALID, and so does patternL 3 with a null
       pattern. */
    if (nameL < 0 || patternL < 0 || defaultL < 0 || (nameL == 0 && utf8NameL == 0) || (nameL > 0 && !name) ||
        (utf8NameL > 0 && !utf8Name) || (patternL > 0 && !pattern) || (defaultL > 0 && !deflt) ||
        (utf8PatternL > 0 && !utf8Pattern) || (utf8DefaultL > 0 && !utf8Default)) {
        st = VXSTS_INVALID;
        goto out;
    }
    /* Only a UTF-8 name was given. The VXChar name is derived from it, because the record stores
       both forms. */
    if (nameL == 0) {
        st = saToVXChar(pool, utf8Name, utf8NameL, &tmpName, &nameL, &step);
        if (st) {
            if (step == SAText_Alloc)
                VXR_DEBUG(lg, "   Failed to allocate given constant name '%U.*s'", (int)utf8NameL, utf8Name);
            else
                VXR_DEBUG(lg, "   Failed to transcode constant name, rc=0x%x", st);
            goto out;
        }
        name = tmpName;
    }
    /* Layouts take VXChar texts, so a pattern or default given only in UTF-8 is transcoded here
       for the check alone; the copy is freed at the exit. */
    if (verify) {
        if (patternL == 0 && utf8PatternL > 0) {
            st = saToVXChar(pool, utf8Pattern, utf8PatternL, &tmpPattern, &patternL, &step);
            if (st) {
                if (step == SAText_Alloc)
                    VXR_DEBUG(lg, "   Failed to allocate given constant pattern '%U.*s'", (int)utf8PatternL,
                              utf8Pattern);
                else
                    VXR_DEBUG(lg, "   Failed to transcode constant pattern, rc=0x%x", st);
                goto out;
            }
            pattern = tmpPattern;
        }
        if (defaultL == 0 && utf8DefaultL > 0) {
            st = saToVXChar(pool, utf8Default, utf8DefaultL, &tmpDefault, &defaultL, &step);
            if (st) {
                if (step == SAText_Alloc)
                    VXR_DEBUG(lg, "   Failed to allocate given constant default '%U.*s'", (int)utf8DefaultL,
                              utf8Default);
                else
                    VXR_DEBUG(lg, "   Failed to transcode constant default, rc=0x%x", st);
                goto out;
            }
            deflt = tmpDefault;
        }
        /* The value pattern is always checked, even when empty. The default is checked only when
           one was given. */
        st = try_pattern(sa, lg, pattern, patternL, VX_FALSE, &layout);
        if (st) goto out;
        if (defaultL > 0) {
            st = try_pattern(sa, lg, deflt, defaultL, VX_TRUE, &layout);
            if (st) goto out;
        }
    }
    /* Only a VXChar name was given, so the UTF-8 name is derived. Matching against existing
       constants uses the UTF-8 name. */
    if (utf8NameL == 0) {
        st = saToUtf8(pool, name, nameL, &tmpUtf8Name, &utf8NameL, &step);
        if (st) {
            if (step == SAText_Alloc)
                VXR_DEBUG(lg, "   Failed to allocate given constant name '%.*s'", (int)nameL, name);
            else
                VXR_DEBUG(lg, "   Failed to transcode constant name, rc=0x%x", st);
            goto out;
        }
        utf8Name = tmpUtf8Name;
    }
    /* The constant gets a block of its own for the pattern. When neither form is given, newPattern
       stays null with length 0, and the constant has no pattern. */
    if (utf8PatternL > 0) {
        newPattern = saDupBytes(pool, utf8Pattern, utf8PatternL);
        if (!newPattern) {
            VXR_DEBUG(lg, "   Failed to allocate given constant pattern '%U.*s'", (int)utf8PatternL, utf8Pattern);
            st = VXSTS_NOMEM;
            goto out;
        }
        newPatternL = utf8PatternL;
    } else if (patternL > 0) {
        st = saToUtf8(pool, pattern, patternL, &newPattern, &newPatternL, &step);
        if (st) {
            if (step == SAText_Alloc)
                VXR_DEBUG(lg, "   Failed to allocate given constant pattern '%.*s'", (int)patternL, pattern);
            else
                VXR_DEBUG(lg, "   Failed to transcode constant pattern, rc=0x%x", st);
            goto out;
        }
    }
    /* Same rule as the pattern: a given UTF-8 default is copied, a VXChar default is transcoded,
       and with neither the default stays null. */
    if (utf8DefaultL > 0) {
        newDefault = saDupBytes(pool, utf8Default, utf8DefaultL);
        if (!newDefault) {
            st = VXSTS_NOMEM;
            goto out;
        }
        newDefaultL = utf8DefaultL;
    } else if (defaultL > 0) {
        st = saToUtf8(pool, deflt, defaultL, &newDefault, &newDefaultL, &step);
        if (st) {
            if (step == SAText_Alloc)
                VXR_DEBUG(lg, "   Failed to allocate given constant default '%.*s'", (int)defaultL, deflt);
            else
                VXR_DEBUG(lg, "   Failed to transcode constant default, rc=0x%x", st);
            goto out;
        }
    }
    /* The length is compared first, so memcmp never reads past the shorter name. A match keeps its
       name block and takes the new pattern and default even when they are null, so re-adding a
       constant without a default removes its old default. */
    for (c = sa->constants; c; c = c->next) {
        if (c->utf8NameL != utf8NameL || memcmp(c->utf8Name, utf8Name, (size_t)utf8NameL) != 0) continue;
        if (c->utf8Pattern) pool->memFree(pool, c->utf8Pattern);
        c->utf8Pattern = newPattern;
        c->utf8PatternL = newPatternL;
        if (c->utf8Default) pool->memFree(pool, c->utf8Default);
        c->utf8Default = newDefault;
        c->utf8DefaultL = newDefaultL;
        /* Ownership passes to the constant, so the exit path must not free these blocks. */
        newPattern = newDefault = NULL;
        goto out;
    }
    /* One block holds the record, the VXChar name and its zero terminator, then the UTF-8 name and
       its zero byte; the zero fill supplies both terminators. For example, nameL 4 and utf8NameL 4
       ask for sizeof *c + 5*sizeof(VXChar) + 5 bytes. */
    c = (SocketAppenderConstant*)pool->memAlloc(
        pool, sizeof *c + ((VXMemSize)nameL + 1) * sizeof(VXChar) + utf8NameL + 1, VXM_ZERO_FILL);
    if (!c) {
        VXR_DEBUG(lg, "   Failed to allocate constant definition");
        st = VXSTS_NOMEM;
        goto out;
    }
    c->mdcName = (VXChar*)(c + 1);
    memcpy(c->mdcName, name, (size_t)nameL * sizeof(VXChar));
    c->mdcNameL = nameL;
    /* The UTF-8 name starts just past the VXChar name's terminating character. */
    c->utf8Name = (UTF8Str)(c->mdcName + nameL + 1);
    memcpy(c->utf8Name, utf8Name, (size_t)utf8NameL);
    c->utf8NameL = utf8NameL;
    c->utf8Pattern = newPattern;
    c->utf8PatternL = newPatternL;
    c->utf8Default = newDefault;
    c->utf8DefaultL = newDefaultL;
    newPattern = newDefault = NULL;
    /* Prepended, so the list runs newest first. */
    c->next = sa->constants;
    sa->constants = c;
/* Every temporary is freed here on success and on failure alike. The constant holds copies of the
   names, and on success new* were set to null above. */
out:
    if (layout) VX_DESTROY(layout);
    if (tmpName) pool->memFree(pool, tmpName);
    if (tmpPattern) pool->memFree(pool, tmpPattern);
    if (tmpDefault) pool->memFree(pool, tmpDefault);
    if (tmpUtf8Name) pool->memFree(pool, tmpUtf8Name);
    if (newPattern) pool->memFree(pool, newPattern);
    if (newDefault) pool->memFree(pool, newDefault);
    VXR_DEBUG(lg, "<< 0x%x=vx4asockAppenderAddConstant(0x%p)", st, (void*)sa);
    return st;
}

/* -------------------------------------------------- ApplyParameters */

/* An option through the appender's own SetOption (the framework's, which
 * keeps "threshold" and hands the others on). */
static VXStatus set_option(SocketAppender* sa, const char* name, const VXChar* value, VXStrSize valueL) {
    /* The option name is widened byte by byte to at most 31 characters. It is passed with its
       length and no terminator. */
    VXChar n[32];
    size_t i;
    for (i = 0; name[i] && i < 31; ++i) n[i] = (VXChar)(unsigned char)name[i];
    return sa->skeleton.app.appSvcs->SetOption(&sa->skeleton.app, n, (VXStrSize)i, value, valueL);
}

/* The word is widened to at most 15 characters and zero-terminated, then set like any option text. */
static VXStatus set_word(SocketAppender* sa, const char* name, const char* word) {
    VXChar w[16];
    size_t i;
    for (i = 0; word[i] && i < 15; ++i) w[i] = (VXChar)(unsigned char)word[i];
    w[i] = 0;
    return set_option(sa, name, w, (VXStrSize)i);
}

/* Applies a creation block in this order: host, port, protocol, key, inherit, cloneConfig,
   conversion pattern, constants and threshold. It stops at the first failure, and most failures
   also go to jnl when one is given. A null appender or block changes nothing and returns VX_OK. */
VX_EXPORT VXStatus vx4asockApplyParameters(SocketAppender* sa, VX4ASOCKCreateParms* parms, VXJnlh jnl) {
    Loggerp lg;
    VXStatus st = VX_OK;
    if (!sa || !parms) return VX_OK;
    lg = sa->runMode == SARunMode_Consumer ? sa->vx4asock->consumerLogger : sa->vx4asock->producerLogger;
    VXR_DEBUG(lg, ">> vx4asockApplyParameters(0x%p)", (void*)sa);
    /* Only these three bits are copied, before the version check, so even a rejected block sets
       them. Inherit and clone-config reach the appender as options below. */
    sa->flags |= parms->flags & (SA_FLAG_PUBLISH_CONTAINER | SA_FLAG_PUBLISH | SA_FLAG_HOSTNAME);
    /* Only version 0 is accepted; any other value ends the call with VX4ASOCK_STS_PARMS_VERSION. */
    if (parms->version != 0) {
        VXR_DEBUG(lg, "   Specified parms version (%d) is beyond current version (%d)", (int)parms->version, 0);
        st = VX4ASOCK_STS_PARMS_VERSION;
        if (jnl) (void)vxlStatusToJnl(jnl, VXSeverityError, st, (long long)parms->version);
        goto out;
    }
/* Runs the call only when cond holds. On failure it logs, journals the status and jumps to out. */
#define APPLY(cond, call, msg)                                    \
    do {                                                          \
        if (cond) {                                               \
            st = (call);                                          \
            if (st) {                                             \
                VXR_DEBUG(lg, msg);                               \
                if (jnl) (void)vxlStatusToJnl(jnl, VXSeverityError, st); \
                goto out;                                         \
            }                                                     \
        }                                                         \
    } while (0)
    APPLY(parms->host, set_option(sa, "host", parms->host, skStrTLen(parms->host)),
          "   Failed to set host parameter");
    APPLY(parms->port, set_option(sa, "port", parms->port, skStrTLen(parms->port)),
          "   Failed to set port parameter");
    APPLY(parms->protocol, set_option(sa, "protocol", parms->protocol, skStrTLen(parms->protocol)),
          "   Failed to set protocol parameter");
    APPLY(parms->key, set_option(sa, "authenticationKey", parms->key, skStrTLen(parms->key)),
          "   Failed to set key parameter");
    /* Inherit and cloneConfig are always set, to "false" when the bit is clear, so a true value
       from an earlier setting does not survive. */
    APPLY(1, set_word(sa, "inherit", (parms->flags & VX4ASOCK_CP_INHERIT) ? "true" : "false"),
          "   Failed to set inherit parameter");
    APPLY(1, set_word(sa, "cloneConfig", (parms->flags & VX4ASOCK_CP_CLONE_CONFIG) ? "true" : "false"),
          "   Failed to set cloneConfig parameter");
    /* Stored directly, not through SetOption. The copy is made before the old pattern is freed, so
       a failed copy leaves the old pattern in place. */
    if (parms->conversionPattern) {
        VXStrSize n = skStrTLen(parms->conversionPattern);
        VXChar* copy = saDupText(vx4asockPool(sa), parms->conversionPattern, n);
        if (!copy) {
            VXR_DEBUG(lg, "SocketAppender \"conversionPattern\" capture failed");
            st = VXSTS_NOMEM;
            if (jnl) (void)vxlStatusToJnl(jnl, VXSeverityError, st);
            goto out;
        }
        if (sa->conversionPattern) vx4asockPool(sa)->memFree(vx4asockPool(sa), sa->conversionPattern);
        sa->conversionPattern = copy;
        sa->conversionPatternL = n;
    }
    /* Each pair is added with verify set and VXChar texts only: the value becomes the pattern and
       the backup the default. A name already present is replaced. */
    if (parms->constants && parms->constantsCt > 0) {
        int32_t i;
        for (i = 0; i < parms->constantsCt; ++i) {
            VX4ASOCKNameValuePair* nv = &parms->constants[i];
            st = vx4asockAppenderAddConstant(sa, VX_TRUE, nv->name, skStrTLen(nv->name), nv->value,
                                             skStrTLen(nv->value), nv->backup, skStrTLen(nv->backup), NULL, 0, NULL,
                                             0, NULL, 0);
            if (st) {
                VXR_DEBUG(lg, "   Failed to set constant parameter[%d]: %s=%s(%s)", (int)i, nv->name, nv->value,
                          nv->backup);
                goto out;
            }
        }
    }
    /* LL_Null means no threshold was given. The threshold is set last, through the appender's
       SetOption. */
    APPLY(parms->threshold != LL_Null, set_word(sa, "threshold", LoggerLevelWord(parms->threshold)),
          "   Failed to set threshold parameter");
#undef APPLY
out:
    VXR_DEBUG(lg, "<< 0x%x=vx4asockApplyParameters(0x%p)", st, (void*)sa);
    return st;
}
