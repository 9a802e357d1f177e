// Source building: the prologue, macros, appended and formatted source,
// structure declarations generated from offset tables, and the small
// operations that only answer. Container growth that fails leaves the text
// as it was and answers 0x803fc002; no exception leaves these functions.
#include <limits.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <new>

#include "imc_internal.h"

// A fixed header of type definitions and macros that initializeSource copies whole into
// initSource. It is kept apart from source, so clearing or rebuilding the source never touches it.
const char kPrologue[] =
    "typedef signed char int8_t;\n"
    "typedef unsigned char uint8_t;\n"
    "typedef short int16_t;\n"
    "typedef unsigned short uint16_t;\n"
    "typedef int int32_t;\n"
    "typedef unsigned int uint32_t;\n"
    "#ifndef __CUDA__\n"
    "typedef long long int64_t;\n"
    "typedef unsigned long long uint64_t;\n"
    "typedef unsigned int wchar_t;\n"
    "#endif\n"
    "#define __offsetof(s,m) __builtin_offsetof(s,m)\n"
    "\n"
    "#define FP_SYNC() asm volatile (\"fmr. 0,0\\n\" \"ble- cr1,8\\n\" \"tweq 15,15\\n\" :::\"cr1\")\n"
    "#if !defined(__STDC__)\n"
    "#define __STDC__ 1\n"
    "#endif\n"
    "#ifdef __clang__\n"
    "#define ON_EXCEPTION_GOTO(label) __fp_recovery_address = &&__fp_exception_##label;"
    "if (__fp_except) {goto __fp_exception_##label;}\n"
    "#else\n"
    "#define ON_EXCEPTION_GOTO(label) if (__fp_except) goto __fp_exception_##label;\n"
    "#endif\n"
    "#define EXCEPTION_LABEL(label) __fp_exception_##label :;\n"
    "#ifdef __clang__\n"
    "volatile int __fp_except=0;\n"
    "#else\n"
    "volatile int __fp_except;\n"
    "#endif\n"
    "#define VXTEXT(s) L##s\n"
    "#define VXCHAR(s) L##s\n"
    "#define ZMISS(dval) (((((int *)&dval)[1]) & 0xFFFF0000) == 0xFFFF0000)\n";
// sizeof counts the terminating NUL, so one is taken off and assign copies exactly the text. For a
// literal "ab\n", sizeof is 4 and the length is 3.
const size_t kPrologueLen = sizeof kPrologue - 1;

namespace {

// A structure with up to this many members sorts pointers in a table on the caller's stack. A
// larger one takes a table from the compiler's pool, which defineStructureList frees once at the
// end.
constexpr size_t kMembersHeld = 100;  // member table of the call itself

// Appends n bytes, then a line feed when asked and the text does not end
// with one; an empty text appends nothing. All or nothing.
VXStatus appendText(std::string& to, const char* text, size_t n, bool ensureNewline) {
    // Returning here, before text[n - 1] is read, means an empty append never touches the text at
    // all.
    if (n == 0) return VX_OK;
    // The old size lets the catch path cut back both the appended bytes and a half-added line
    // feed, which keeps the all-or-nothing rule.
    const size_t mark = to.size();
    try {
        to.append(text, n);
        // Only the last appended byte is checked, not the end of what was there before. Appending
        // "int x;" adds "int x;\n", while appending "}\n" adds nothing more.
        if (ensureNewline && text[n - 1] != '\n') to.push_back('\n');
    } catch (...) {
        to.resize(mark);
        return VXSTS_NOMEM;
    }
    return VX_OK;
}

// strncmp over the prefix's length, so a shorter s stops at its NUL, which cannot equal a prefix
// character.
bool startsWith(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool wordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool decimal(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// ------------------------------------------------------------ declarators

unsigned declaratorAlignment(const char* d) {
    // The declarator is a printf format such as "double %s" or "char %s[%d]". The answer is the
    // member's alignment in bytes, and 0 tells oneStructure to fill any gap before the member with
    // an explicit pad.
    const char* p = d;
    while (space(*p)) ++p;
    bool intWord = false, longWord = false;
    // Leading "unsigned ", "long " and "int " are skipped in any order and number. Each needs its
    // trailing space, so "int32_t" is not taken for "int".
    for (;;) {
        if (startsWith(p, "unsigned ")) {
            p += 9;
            intWord = true;
        } else if (startsWith(p, "long ")) {
            p += 5;
            longWord = true;
        } else if (startsWith(p, "int ")) {
            p += 4;
            intWord = true;
        } else {
            break;
        }
        while (space(*p)) ++p;
    }
    // struct and union members answer 0, so the alignment of their contents is never guessed.
    if (startsWith(p, "struct") || startsWith(p, "union")) return 0;
    // "int %s", "unsigned int %s": a 4-byte int, as the device compiler lays it out
    if (intWord && !longWord && *p == '%') return 4;
    // A leading 'u' is dropped so that unsigned names share the table's entries; "uint16_t %s"
    // looks up "int16_t" and answers 2.
    const char* t = *p == 'u' ? p + 1 : p;
    const char* w = t;
    while (wordChar(*w)) ++w;
    // A word followed by blanks or parentheses and then '*' is a pointer of 8 bytes. For "void
    // (*%s)(void)", k passes " (" and reaches '*'.
    if (w != t) {
        const char* k = w;
        while (*k == ' ' || *k == '\t' || *k == '(') ++k;
        if (*k == '*') return 8;
    }
    // Entries are matched as prefixes, in order. char and int8_t answer 0, the same as an unknown
    // name, so a gap before them always becomes a pad.
    static const struct {
        const char* word;
        unsigned align;
    } kTypes[] = {{"int64_t", 8}, {"int32_t", 4}, {"int16_t", 2},   {"short", 2},     {"char", 0},
                  {"int8_t", 0},  {"VXMemSize", 8}, {"VXStrSize", 8}, {"double", 8}, {"float", 4}};
    for (const auto& e : kTypes)
        if (startsWith(t, e.word)) return e.align;
    // Anything unmatched, including "long %s", "long long %s" and typedef names not in the table,
    // is taken as 8-byte aligned.
    return 8;
}

bool declaratorValid(const char* d) {
    // formatSource later gets the declarator as its format with the member's name and an int size.
    // So at most one %s may appear, optionally followed by one integer conversion; "%%" is a
    // literal. "char %s[%d]" passes, and "%d %s" fails at its first conversion.
    if (!d) return false;
    int conversions = 0;
    for (const char* p = d; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p == ' ' || *p == '#' || *p == '+' || *p == '-' || *p == '0') ++p;
        while (decimal(*p)) ++p;
        // Flags and width are allowed on both conversions, and precision only on the %s. "%.5s"
        // passes, but "%s[%.2d]" fails.
        bool precision = false;
        if (*p == '.') {
            precision = true;
            ++p;
            while (decimal(*p)) ++p;
        }
        // A lone '%' at the end leaves p on the NUL, which matches neither branch and returns
        // before the loop could step past the end.
        if (conversions == 0 && *p == 's') {
            conversions = 1;
        } else if (conversions == 1 && !precision && (*p == 'd' || *p == 'i' || *p == 'u' || *p == 'x')) {
            conversions = 2;
        } else {
            return false;  // the arguments are a name and an int, nothing else
        }
    }
    // A declarator with no conversion at all also passes.
    return true;
}

extern "C" {

// ------------------------------------------------------------------ texts

void initializeSource(vximcCompilerPrivate* cp) {
    if (!cp) return;
    // Only source is emptied here; macros and externs keep what they hold.
    cp->source.clear();
    try {
        cp->initSource.assign(kPrologue, kPrologueLen);
    } catch (...) {
        cp->initSource.clear();  // the creator sees the prologue missing
    }
}

// Each call appends one line to macros. "DEBUG=2" becomes "#define DEBUG 2\n", and "FAST" becomes
// "#define FAST 1\n".
VXStatus defineMacro(vximc_compiler* c, const char* macro) {
    vximcCompilerPrivate* cp = compilerOf(c);
    if (!cp || !macro) return VXSTS_INVALID;
    // The size taken before appending lets a failed append cut off the partial #define line.
    const size_t mark = cp->macros.size();
    try {
        // the whole line, however long: a cut line would glue the next one onto it
        cp->macros += "#define ";
        // Only the first '=' splits, so "A=B=C" gives "#define A B=C", and "A=" gives "#define A "
        // with an empty value.
        if (const char* eq = strchr(macro, '=')) {
            cp->macros.append(macro, size_t(eq - macro));
            cp->macros += ' ';
            cp->macros += eq + 1;
        } else {
            cp->macros += macro;
            cp->macros += " 1";
        }
        cp->macros += '\n';
    } catch (...) {
        cp->macros.resize(mark);
        return VXSTS_NOMEM;
    }
    return VX_OK;
}

VXStatus setSource(vximc_compiler*, const char*) { return VX_OK; }

VXStatus appendSource(vximc_compiler* c, VXBoolean ensureNewline, const char* text, int64_t length) {
    vximcCompilerPrivate* cp = compilerOf(c);
    // A length of -1 means the text ends at its NUL; any other negative length is rejected, and 0
    // appends nothing.
    if (!cp || !text || length < -1) return VXSTS_INVALID;
    const size_t n = length == -1 ? strlen(text) : size_t(length);
    return appendText(cp->source, text, n, ensureNewline != 0);
}

VXStatus clearSource(vximc_compiler* c) {
    vximcCompilerPrivate* cp = compilerOf(c);
    // The prologue in initSource and the lines in macros are not affected.
    if (!cp) return VXSTS_INVALID;
    cp->source.clear();
    return VX_OK;
}

char* getSource(vximc_compiler* c) {
    vximcCompilerPrivate* cp = compilerOf(c);
    // The answer is the string's own buffer, not a copy. Any later append may move it, so it is
    // good only until the source next changes.
    return cp ? const_cast<char*>(cp->source.c_str()) : nullptr;
}

VXMemSize getSourceLen(vximc_compiler* c) {
    vximcCompilerPrivate* cp = compilerOf(c);
    // This is the byte count without the NUL; an invalid handle answers 0, the same as an empty
    // source.
    return cp ? VXMemSize(cp->source.size()) : 0;
}

VXStatus formatSourceArgs(vximc_compiler* c, VXBoolean bEnsureNewline, const char* fmt, va_list args) {
    vximcCompilerPrivate* cp = compilerOf(c);
    if (!cp || !fmt) return VXSTS_INVALID;
    // Formatting takes two passes, and each pass gets its own va_copy because a va_list used by
    // one call cannot be reused. The answer of cvsprintf is taken as the length, and vximcvsprintf
    // then writes into a buffer of that length plus one.
    va_list ap;
    va_copy(ap, args);
    const int count = cvsprintf(fmt, ap);
    va_end(ap);
    if (count < 0) return VXSTS_NOMEM;  // more than an int can count
    // Texts up to 511 characters fit the stack buffer with their NUL. From 512 on, count + 1 bytes
    // come from the heap, and unique_ptr frees them on every return.
    char held[512];
    std::unique_ptr<char[]> heap;
    char* buf = held;
    if (size_t(count) >= sizeof held) {
        heap.reset(new (std::nothrow) char[size_t(count) + 1]);
        // The nothrow form gives null instead of throwing, so a failed allocation becomes a status
        // rather than an exception.
        if (!(buf = heap.get())) return VXSTS_NOMEM;
    }
    va_copy(ap, args);
    vximcvsprintf(nullptr, buf, fmt, ap);
    va_end(ap);
    // The appended length is taken by strlen, up to the first NUL written, rather than from count.
    return appendText(cp->source, buf, strlen(buf), bEnsureNewline != 0);
}

VXStatus formatSource(vximc_compiler* c, VXBoolean bEnsureNewline, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    VXStatus st = formatSourceArgs(c, bEnsureNewline, fmt, ap);
    va_end(ap);
    return st;
}

// ------------------------------------------------------------- structures

}  // extern "C"

namespace {

VXStatus pad(vximc_compiler* c, uint64_t at, uint64_t bytes) {
    // The pad is named after its starting offset. A gap from offset 4 to offset 8 becomes "   char
    // VXGpad4[4];".
    return formatSource(c, 0, "   char VXGpad%d[%d];\n", int(at), int(bytes));
}

// One structure; on failure its text is cut off again.
VXStatus oneStructure(vximcCompilerPrivate* cp, const vximcStructureDefinition& d, vximcMemberDefinition** held,
                      vximcMemberDefinition*** poolTable) {
    // Writes one "struct NAME { ... };" into source, with members in offset order and char-array
    // pads for gaps that the alignment rule does not explain. held is the caller's stack table,
    // and *poolTable is a pool table that is kept between calls.
    vximc_compiler* c = &cp->publicCompiler;
    size_t m = 0;
    // The member list ends at the first entry whose pcName is null. A null list gives a structure
    // with no members, only a trailing pad.
    if (d.pMemList)
        while (d.pMemList[m].pcName) ++m;
    vximcMemberDefinition** tab = held;
    if (m > kMembersHeld) {
        // The previous pool table is freed before a new one is taken, so at most one is held; the
        // caller frees the last.
        if (*poolTable) cp->pool->memFree(cp->pool, *poolTable);
        *poolTable = static_cast<vximcMemberDefinition**>(
            cp->pool->memAlloc(cp->pool, VXMemSize(m) * sizeof(vximcMemberDefinition*), 0));
        if (!*poolTable) return VXSTS_NOMEM;
        tab = *poolTable;
    }
    // Pointers are sorted, so the caller's member list keeps its order.
    for (size_t i = 0; i < m; ++i) tab[i] = &d.pMemList[i];
    // equal offsets keep their list order
    std::sort(tab, tab + m, [](const vximcMemberDefinition* a, const vximcMemberDefinition* b) {
        // The members lie in one array, so comparing addresses breaks ties by list position and
        // keeps the ordering strict.
        return a->ulOffset != b->ulOffset ? a->ulOffset < b->ulOffset : a < b;
    });

    // fail() cuts the source back to this mark, so a failed structure leaves no partial
    // declaration, while structures written earlier from the same list stay.
    const size_t mark = cp->source.size();
    auto fail = [&](VXStatus st) {
        cp->source.resize(mark);
        return st;
    };
    // the pads and the declarators take their numbers as int
    if (d.ulSize > uint64_t(INT_MAX)) return VXSTS_INVALID;
    for (size_t i = 0; i < m; ++i)
        if (!declaratorValid(tab[i]->pcDeclarator) || tab[i]->ulSize > uint64_t(INT_MAX) ||
            tab[i]->ulOffset > uint64_t(INT_MAX))
            return VXSTS_INVALID;

    VXStatus st = formatSource(c, 0, "\nstruct %s\n{\n", d.pcName);
    if (st != VX_OK) return fail(st);
    // running is the offset just past the last member or pad written.
    uint64_t running = 0;
    for (size_t i = 0; i < m; ++i) {
        const vximcMemberDefinition* mb = tab[i];
        const uint64_t off = mb->ulOffset;
        // Example: running is 5 after a 5-byte member, and an "int32_t %s" member sits at offset
        // 8. rounded = (5 + 3) / 4 * 4 = 8, so no pad is written. At offset 12 instead, rounded is
        // still 8, so VXGpad5[7] fills bytes 5 to 11.
        if (off != running) {
            bool same = false;
            if (unsigned a = declaratorAlignment(mb->pcDeclarator)) {
                const uint64_t rounded = (running + a - 1) / a * a;
                if (off == rounded) {
                    running = off;  // the device compiler leaves the same gap
                    same = true;
                }
            }
            if (!same) {
                // A member starting before running overlaps the one before it. The alignment
                // branch cannot have matched here, because rounded is never below running.
                if (off < running) return fail(VXIMC_STS_MEMBER_OVERLAP);
                if ((st = pad(c, running, off - running)) != VX_OK) return fail(st);
                running = off;
            }
        }
        // The declarator is the format, with the name and size as its arguments. "char %s[%d]"
        // with name "tag" and size 8 writes "   char tag[8]".
        const char* decl = mb->pcDeclarator;
        const size_t dl = strlen(decl);
        if ((st = appendSource(c, 0, "   ", 3)) != VX_OK ||
            (st = formatSource(c, 0, decl, mb->pcName, int(mb->ulSize))) != VX_OK ||
            (st = appendSource(c, 0, dl && decl[dl - 1] == ';' ? "\n" : ";\n", -1)) != VX_OK)
            return fail(st);
        // running advances by the member's declared ulSize.
        running += mb->ulSize;
    }
    // a declared size inside the last member cannot be padded to
    if (d.ulSize < running) return fail(VXIMC_STS_MEMBER_OVERLAP);
    // The trailing pad reaches the declared size. If running is 12 and ulSize is 16, "char
    // VXGpad12[4];" is written.
    if (d.ulSize > running && (st = pad(c, running, d.ulSize - running)) != VX_OK) return fail(st);
    if ((st = appendSource(c, 0, "};\n", 3)) != VX_OK) return fail(st);
    return VX_OK;
}

}  // namespace

extern "C" {

VXStatus defineStructureList(vximc_compiler* c, vximcStructureDefinition* strList, int count) {
    vximcCompilerPrivate* cp = compilerOf(c);
    if (!cp) return VXSTS_INVALID;
    // A count of -1 means the list ends at the entry with a null pcName, and a positive count
    // takes exactly that many. Zero and other negatives do nothing and answer VX_OK, before
    // strList is checked.
    if (count < -1 || count == 0) return VX_OK;
    if (!strList) return VXSTS_INVALID;
    vximcMemberDefinition* held[kMembersHeld];
    vximcMemberDefinition** poolTable = nullptr;
    VXStatus st = VX_OK;
    // The loop stops at the first structure that fails. Structures written before it stay in the
    // source.
    for (int i = 0; st == VX_OK && (count == -1 ? strList[i].pcName != nullptr : i < count); ++i)
        st = oneStructure(cp, strList[i], held, &poolTable);
    // The pool table is freed once here, on success and on failure alike.
    if (poolTable) cp->pool->memFree(cp->pool, poolTable);
    return st;
}

// --------------------------------------------------------- external names

VXStatus defineExtern(vximc_compiler* c, const char* name, VXMemPtr address) {
    vximcCompilerPrivate* cp = compilerOf(c);
    if (!cp || !name) return VXSTS_INVALID;
    try {
        cp->externs.emplace(name, address);  // the first address stays
    } catch (...) {
        return VXSTS_NOMEM;
    }
    return VX_OK;
}

// This uses the same count rule as defineStructureList. The first failing name stops the loop, and
// names defined before it stay.
VXStatus defineExternList(vximc_compiler* c, vximcExternalDefinition* list, int count) {
    if (!compilerOf(c)) return VXSTS_INVALID;
    if (count < -1 || count == 0) return VX_OK;
    if (!list) return VXSTS_INVALID;
    for (int i = 0; count == -1 ? list[i].name != nullptr : i < count; ++i) {
        VXStatus st = defineExtern(c, list[i].name, list[i].addr);
        if (st != VX_OK) return st;
    }
    return VX_OK;
}

VXStatus defineExternNoSupp(vximc_compiler*, const char*, VXMemPtr) { return VXIMC_STS_NOT_SUPPORTED; }

VXStatus defineExternListNoSupp(vximc_compiler*, vximcExternalDefinition*, int) {
    return VXIMC_STS_NOT_SUPPORTED;
}

// ------------------------------------------------------------ the others

VXStatus setLoadLibraryName(vximc_compiler* c, const VXChar* name, int length) {
    vximcCompilerPrivate* cp = compilerOf(c);
    if (!cp) return VXSTS_INVALID;
    // A null name with length 0 empties both the wide and the narrow name.
    if (!name && length == 0) {
        cp->loadLibNameW.clear();
        cp->loadLibName.clear();
        return VX_OK;
    }
    if (length <= 0 || !name) return 1;
    try {
        // The narrow copy keeps the low 8 bits of each character: U+00E9 gives byte 0xE9, and
        // U+0141 gives 0x41.
        VXText w(reinterpret_cast<const char32_t*>(name), size_t(length));
        std::string n(size_t(length), '\0');
        for (int i = 0; i < length; ++i) n[size_t(i)] = char(name[i] & 0xFF);
        // Both copies are built before either swap, so a failed allocation leaves the previous
        // names as they were.
        cp->loadLibNameW.swap(w);
        cp->loadLibName.swap(n);
    } catch (...) {
        return VXSTS_NOMEM;
    }
    return VX_OK;
}

VXStatus getLastError(vximc_compiler*) { return VX_OK; }

}  // extern "C"
