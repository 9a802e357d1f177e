// Source building: the prologue, macros, appended and formatted source,
// structures generated from offset tables (pads, rollback, rejected
// declarators, the member table), external names and the operations that
// only answer.
#include <limits.h>

#include <deque>

#include "imc_fixture.h"

using namespace imctest;

namespace {

// Each test gets a fake compiler and an extension built directly. source() reads the instance's
// text through the table. macros() reads the private macro text, which the test below shows is
// kept apart from the source.
class JitSource : public JitKernel {
protected:
    VXExtensionh ext = nullptr;
    vximc_compiler* c = nullptr;

    void SetUp() override {
        JitKernel::SetUp();
        if (HasFatalFailure()) return;
        useCompiler(fakeCompiler());
        ext = vxcudajit(nullptr, nullptr);
        ASSERT_NE(ext, nullptr);
        c = cudaNvccInstance(ext, nullptr);
        ASSERT_NE(c, nullptr);
    }
    void TearDown() override {
        if (c) {
            EXPECT_EQ(c->destroyCompiler(c), VX_OK);
        }
        if (ext) {
            EXPECT_EQ(vxcudajitRealDestroy(ext), VX_OK);
        }
        JitKernel::TearDown();
    }
    std::string source() { return c->getSource(c); }
    std::string macros() { return compilerOf(c)->macros; }
};

TEST_F(JitSource, ThePrologueIsTheFixedText) {
    // The FP_SYNC line is a raw string, so its backslash-n pairs stay as two characters each,
    // exactly as they appear in the generated text.
    const char* lines[] = {
        "typedef signed char int8_t;",
        "typedef unsigned char uint8_t;",
        "typedef short int16_t;",
        "typedef unsigned short uint16_t;",
        "typedef int int32_t;",
        "typedef unsigned int uint32_t;",
        "#ifndef __CUDA__",
        "typedef long long int64_t;",
        "typedef unsigned long long uint64_t;",
        "typedef unsigned int wchar_t;",
        "#endif",
        "#define __offsetof(s,m) __builtin_offsetof(s,m)",
        "",
        R"(#define FP_SYNC() asm volatile ("fmr. 0,0\n" "ble- cr1,8\n" "tweq 15,15\n" :::"cr1"))",
        "#if !defined(__STDC__)",
        "#define __STDC__ 1",
        "#endif",
        "#ifdef __clang__",
        "#define ON_EXCEPTION_GOTO(label) __fp_recovery_address = &&__fp_exception_##label;if (__fp_except) "
        "{goto __fp_exception_##label;}",
        "#else",
        "#define ON_EXCEPTION_GOTO(label) if (__fp_except) goto __fp_exception_##label;",
        "#endif",
        "#define EXCEPTION_LABEL(label) __fp_exception_##label :;",
        "#ifdef __clang__",
        "volatile int __fp_except=0;",
        "#else",
        "volatile int __fp_except;",
        "#endif",
        "#define VXTEXT(s) L##s",
        "#define VXCHAR(s) L##s",
        "#define ZMISS(dval) (((((int *)&dval)[1]) & 0xFFFF0000) == 0xFFFF0000)",
    };
    std::string want;
    for (const char* l : lines) want += std::string(l) + "\n";
    // The count of 31 lines and the total of 965 bytes, newlines included, catch a line that was
    // added, dropped or changed in length.
    ASSERT_EQ(sizeof lines / sizeof lines[0], 31u);
    EXPECT_EQ(want.size(), 965u);
    EXPECT_EQ(compilerOf(c)->initSource, want);
}

// "NAME=VALUE" splits at the first '=', so "A=B=C" gives the name A and the value B=C. With no
// '=', the value is 1. An empty name stays empty, leaving two spaces. The long row gives "#define
// M " (10 bytes) plus 296, which is 306 bytes before the newline, and it is appended whole.
TEST_F(JitSource, MacrosBecomeWholeDefineLines) {
    const std::string longValue(296, 'v');
    const struct {
        std::string macro, line;
    } rows[] = {
        {"N=4", "#define N 4\n"},
        {"FAST", "#define FAST 1\n"},
        {"A=B=C", "#define A B=C\n"},
        {"=x", "#define  x\n"},
        {"", "#define  1\n"},
        {"M=" + longValue, "#define M " + longValue + "\n"},  // 306 bytes, kept whole
    };
    std::string all;
    for (const auto& r : rows) {
        EXPECT_EQ(c->defineMacro(c, r.macro.c_str()), VX_OK) << r.macro;
        all += r.line;
        EXPECT_EQ(macros(), all) << r.macro;
    }
    // A null macro is refused and appends nothing. Macros never touch the source.
    EXPECT_EQ(c->defineMacro(c, nullptr), VXSTS_INVALID);
    EXPECT_EQ(macros(), all);
    EXPECT_EQ(source(), "");
}

// A length of -1 means up to the terminator. Any other non-negative length takes that many bytes.
// The newline flag adds "\n" only to a non-empty piece that does not already end in one, so "" or
// a length of 0 adds nothing at all. A length below -1, or a null text, returns VXSTS_INVALID and
// leaves the source empty.
TEST_F(JitSource, AppendTakesBytesAndEnsuresALineEnd) {
    const struct {
        bool newline;
        const char* text;
        int64_t len;
        VXStatus status;
        const char* want;
    } rows[] = {
        {false, "abc", -1, VX_OK, "abc"},
        {true, "abc", -1, VX_OK, "abc\n"},
        {true, "abc\n", -1, VX_OK, "abc\n"},
        {false, "abcdef", 2, VX_OK, "ab"},
        {true, "abcdef", 2, VX_OK, "ab\n"},
        {true, "", -1, VX_OK, ""},
        {true, "abc", 0, VX_OK, ""},
        {false, "abc", -2, VXSTS_INVALID, ""},
        {false, nullptr, 3, VXSTS_INVALID, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.text ? r.text : "(null)") + " " + std::to_string(r.len));
        EXPECT_EQ(c->clearSource(c), VX_OK);
        EXPECT_EQ(c->appendSource(c, r.newline, r.text, r.len), r.status);
        EXPECT_EQ(source(), r.want);
        // getSourceLen must agree with the text's length after every row, including the refused
        // ones.
        EXPECT_EQ(getSourceLen(c), strlen(r.want));
    }
    // setSource through the table answers VX_OK but stores nothing. getLastError still reports
    // VX_OK.
    EXPECT_EQ(c->setSource(c, "ignored"), VX_OK);
    EXPECT_EQ(source(), "");
    EXPECT_EQ(c->getLastError(c), VX_OK);
}

// This helper builds a real va_list, so the test exercises formatSourceArgs in the same way as
// formatSource.
VXStatus viaArgs(vximc_compiler* c, VXBoolean nl, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    VXStatus st = c->formatSourceArgs(c, nl, fmt, ap);
    va_end(ap);
    return st;
}

TEST_F(JitSource, FormatAppendsTheFormattedPiece) {
    EXPECT_EQ(c->formatSource(c, 1, "x=%d;", 5), VX_OK);
    // The piece already ends in "\n", so the newline flag adds no second one.
    EXPECT_EQ(c->formatSource(c, 1, "%s\n", "y"), VX_OK);
    EXPECT_EQ(viaArgs(c, 0, "[%5s]", "z"), VX_OK);
    EXPECT_EQ(c->formatSource(c, 1, ""), VX_OK);  // nothing, not even a line end
    EXPECT_EQ(source(), "x=5;\ny\n[    z]");
    // a piece longer than the call's own buffer
    EXPECT_EQ(c->clearSource(c), VX_OK);
    // The width makes 599 spaces followed by "7", 600 bytes in all. This exceeds the call's own
    // buffer, yet the piece arrives whole.
    EXPECT_EQ(c->formatSource(c, 0, "%600d", 7), VX_OK);
    EXPECT_EQ(source(), std::string(599, ' ') + "7");
    // a piece an int cannot count: refused whole
    EXPECT_EQ(c->formatSource(c, 0, "%2147483647d%2147483647d", 1, 2), VXSTS_NOMEM);
    EXPECT_EQ(source().size(), 600u);
    EXPECT_EQ(c->formatSource(c, 0, nullptr), VXSTS_INVALID);
    // the table's formatter is the engine
    char buf[16];
    // The return value is the formatted length: "0xff" is 4.
    EXPECT_EQ(c->imcsprintf(c, buf, "%#x", 255), 4);
    EXPECT_STREQ(buf, "0xff");
}

// ----------------------------------------------------------- structures

vximcMemberDefinition M(const char* name, uint64_t size, uint64_t off, const char* decl) {
    return {name, size, off, decl};
}
// A null name ends a member list.
const vximcMemberDefinition kEnd = {nullptr, 0, 0, nullptr};

// Struct owns the names and members that a definition points into. def() appends kEnd only if the
// list is not already terminated, so calling it again reuses the same terminated vector instead of
// adding a second end.
struct Struct {
    std::string name;
    uint64_t size;
    std::vector<vximcMemberDefinition> members;
    vximcStructureDefinition def() {
        if (members.empty() || members.back().pcName) members.push_back(kEnd);
        return {name.c_str(), size, members.data()};
    }
};

// Members are emitted in offset order, as the Unsorted row shows. "%d" takes the member's size, so
// "char %s[%d]" with size 3 gives a[3]. A pad is named after the offset where it starts. In S2, a
// ends at 3 and b sits at 8, giving VXGpad3[5]. In S3, b ends at 20 and the size is 24, giving the
// trailing VXGpad20[4]. At offset 8 after a char, long and pointer members get no pad but struct
// Inner does. A trailing ';' in a declarator is not doubled, and %% prints as %.
TEST_F(JitSource, StructuresGetPadsWhereTheDeviceCompilerWouldNotPlaceTheMember) {
    const struct {
        Struct s;
        const char* want;
    } rows[] = {
        {{"S1", 16, {M("a", 1, 0, "char %s"), M("b", 8, 8, "double %s")}},
         "\nstruct S1\n{\n   char a;\n   double b;\n};\n"},
        {{"S2", 12, {M("a", 3, 0, "char %s[%d]"), M("b", 4, 8, "int32_t %s")}},
         "\nstruct S2\n{\n   char a[3];\n   char VXGpad3[5];\n   int32_t b;\n};\n"},
        {{"S3", 24, {M("a", 8, 0, "double %s"), M("b", 12, 8, "char %s[%d];")}},
         "\nstruct S3\n{\n   double a;\n   char b[12];\n   char VXGpad20[4];\n};\n"},
        {{"Unsorted", 16, {M("b", 8, 8, "long %s"), M("a", 4, 0, "float %s")}},
         "\nstruct Unsorted\n{\n   float a;\n   long b;\n};\n"},
        // "int %s" is a 4-byte int: a char at 0 and an int at 4 need no pad ...
        {{"Int4", 8, {M("c", 1, 0, "char %s"), M("i", 4, 4, "int %s")}},
         "\nstruct Int4\n{\n   char c;\n   int i;\n};\n"},
        {{"Unsigned", 8, {M("c", 1, 0, "char %s"), M("u", 4, 4, "unsigned int %s")}},
         "\nstruct Unsigned\n{\n   char c;\n   unsigned int u;\n};\n"},
        // ... but one at 8 does
        {{"Int8", 12, {M("c", 1, 0, "char %s"), M("i", 4, 8, "int %s")}},
         "\nstruct Int8\n{\n   char c;\n   char VXGpad1[7];\n   int i;\n};\n"},
        {{"Long", 16, {M("c", 1, 0, "char %s"), M("l", 8, 8, "long int %s")}},
         "\nstruct Long\n{\n   char c;\n   long int l;\n};\n"},
        {{"Ptr", 16, {M("c", 1, 0, "char %s"), M("p", 8, 8, "char *%s"), }},
         "\nstruct Ptr\n{\n   char c;\n   char *p;\n};\n"},
        {{"Nested", 16, {M("c", 1, 0, "char %s"), M("n", 8, 8, "struct Inner %s")}},
         "\nstruct Nested\n{\n   char c;\n   char VXGpad1[7];\n   struct Inner n;\n};\n"},
        {{"Short", 4, {M("c", 1, 0, "uint8_t %s"), M("s", 2, 2, "uint16_t %s")}},
         "\nstruct Short\n{\n   uint8_t c;\n   uint16_t s;\n};\n"},
        {{"Percent", 4, {M("p", 4, 0, "int %s /* 100%% */")}},
         "\nstruct Percent\n{\n   int p /* 100% */;\n};\n"},
        {{"Empty", 8, {}}, "\nstruct Empty\n{\n   char VXGpad0[8];\n};\n"},
        {{"Zero", 0, {}}, "\nstruct Zero\n{\n};\n"},
    };
    // r is a copy because the rows are const and def() may append the terminator.
    for (auto r : rows) {
        SCOPED_TRACE(r.s.name);
        EXPECT_EQ(c->clearSource(c), VX_OK);
        vximcStructureDefinition d = r.s.def();
        EXPECT_EQ(c->defineStructureList(c, &d, 1), VX_OK);
        EXPECT_EQ(source(), r.want);
    }
}

// The failing structure is removed and the list stops there. The first Good stays, and the second
// Good is never emitted. A declarator may hold one %s, optionally followed by one plain %d. Flags,
// length modifiers, precision, %n, %p, a lone % or a number before the name are refused. A size at
// or above 0x80000000 is also refused.
TEST_F(JitSource, AFailingStructureIsRolledBackAndEarlierOnesStay) {
    const std::string prefix = "// before\n";
    const struct {
        const char* what;
        Struct bad;
        VXStatus status;
    } rows[] = {
        {"overlap", {"Bad", 12, {M("a", 8, 0, "double %s"), M("b", 4, 4, "int %s")}}, VXIMC_STS_MEMBER_OVERLAP},
        {"size below the last member", {"Bad", 4, {M("a", 8, 0, "double %s")}}, VXIMC_STS_MEMBER_OVERLAP},
        {"name after a number", {"Bad", 4, {M("a", 4, 0, "int %d %s")}}, VXSTS_INVALID},
        {"%n", {"Bad", 4, {M("a", 4, 0, "int %s%n")}}, VXSTS_INVALID},
        {"two numbers", {"Bad", 4, {M("a", 4, 0, "int %s[%d][%d]")}}, VXSTS_INVALID},
        {"star", {"Bad", 4, {M("a", 4, 0, "int %*s")}}, VXSTS_INVALID},
        {"long number", {"Bad", 4, {M("a", 4, 0, "int %s[%ld]")}}, VXSTS_INVALID},
        {"precision on the number", {"Bad", 4, {M("a", 4, 0, "int %s[%.2d]")}}, VXSTS_INVALID},
        {"a pointer", {"Bad", 4, {M("a", 4, 0, "int %s %p")}}, VXSTS_INVALID},
        {"a lone %", {"Bad", 4, {M("a", 4, 0, "int %s%")}}, VXSTS_INVALID},
        {"no declarator", {"Bad", 4, {M("a", 4, 0, nullptr)}}, VXSTS_INVALID},
        {"size beyond an int", {"Bad", 0x80000000ull, {M("a", 4, 0, "int %s")}}, VXSTS_INVALID},
    };
    for (auto r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(c->clearSource(c), VX_OK);
        EXPECT_EQ(c->appendSource(c, 0, prefix.c_str(), -1), VX_OK);
        Struct good{"Good", 4, {M("g", 4, 0, "int %s")}};
        vximcStructureDefinition list[3] = {good.def(), r.bad.def(), good.def()};
        EXPECT_EQ(c->defineStructureList(c, list, 3), r.status);
        EXPECT_EQ(source(), prefix + "\nstruct Good\n{\n   int g;\n};\n");
    }
}

// A count of -1 runs until the entry with a null name. A count of 0 or -2 emits nothing but still
// answers VX_OK. A null list is refused.
TEST_F(JitSource, CountsAndListEnds) {
    Struct a{"A", 4, {M("x", 4, 0, "int %s")}}, b{"B", 4, {M("y", 4, 0, "int %s")}};
    vximcStructureDefinition list[3] = {a.def(), b.def(), {nullptr, 0, nullptr}};
    const struct {
        int count;
        const char* want;
    } rows[] = {
        {-1, "\nstruct A\n{\n   int x;\n};\n\nstruct B\n{\n   int y;\n};\n"},
        {1, "\nstruct A\n{\n   int x;\n};\n"},
        {0, ""},
        {-2, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.count);
        EXPECT_EQ(c->clearSource(c), VX_OK);
        EXPECT_EQ(c->defineStructureList(c, list, r.count), VX_OK);
        EXPECT_EQ(source(), r.want);
    }
    EXPECT_EQ(c->defineStructureList(c, nullptr, 1), VXSTS_INVALID);
}

// Up to 100 members the call's own table serves (no pool block); beyond,
// the instance's pool does, and a failure there leaves the source as it
// was before that structure.
TEST_F(JitSource, TheMemberTableComesFromThePoolOnlyBeyondAHundred) {
    // push_back on a deque never moves existing strings, so the c_str pointers held by earlier
    // members stay valid. The deque is static so those pointers outlive each call to the lambda.
    static std::deque<std::string> names;  // grows only: the members point into it
    auto many = [](const char* name, int n) {
        Struct s{name, uint64_t(n), {}};
        for (int i = 0; i < n; ++i) {
            names.push_back("m" + std::to_string(i));
            // Member i sits at offset n-1-i. Sorting by offset therefore reverses the list, which
            // is why m99 comes first.
            s.members.push_back(M(names.back().c_str(), 1, uint64_t(n - 1 - i), "char %s"));
        }
        return s;
    };
    Struct hundred = many("Hundred", 100);
    vximcStructureDefinition d = hundred.def();
    // The count of blocks created is taken before the call. Exactly 100 members must not add one.
    long blocks = img.api.created(VXSI_BLOCK);
    EXPECT_EQ(c->defineStructureList(c, &d, 1), VX_OK);
    EXPECT_EQ(img.api.created(VXSI_BLOCK), blocks) << "no pool memory for 100 members";
    EXPECT_NE(source().find("   char m99;\n   char m98;\n"), std::string::npos) << "sorted by offset";

    Struct big = many("Big", 150);
    vximcStructureDefinition bd = big.def();
    EXPECT_EQ(c->clearSource(c), VX_OK);
    EXPECT_EQ(c->defineStructureList(c, &bd, 1), VX_OK);
    const std::string whole = source();
    // The count is 150 member lines plus the closing "};". The members fill the offsets 0 to 149
    // with no gap, so there is no pad line.
    EXPECT_EQ(std::count(whole.begin(), whole.end(), ';'), 151);

    Struct small{"Small", 4, {M("x", 4, 0, "int %s")}};
    vximcStructureDefinition two[2] = {small.def(), big.def()};
    EXPECT_EQ(c->clearSource(c), VX_OK);
    // The first pool block fails, which is the one Big's 150 members need. Small, defined before
    // it, stays.
    img.api.fail_nth(VXSI_BLOCK, 1);
    EXPECT_EQ(c->defineStructureList(c, two, 2), VXSTS_NOMEM);
    img.api.reset();
    EXPECT_EQ(source(), "\nstruct Small\n{\n   int x;\n};\n");
}

// Through the table, both calls return NOT_SUPPORTED and record nothing. Only the direct functions
// fill the externs map.
TEST_F(JitSource, ExternalNamesAreRecordedButNotSupportedThroughTheTable) {
    int a = 0, b = 0;
    vximcExternalDefinition list[] = {{"f", &a}, {"g", &b}, {nullptr, nullptr}};
    EXPECT_EQ(c->defineExtern(c, "f", &a), VXIMC_STS_NOT_SUPPORTED);
    EXPECT_EQ(c->defineExternList(c, list, -1), VXIMC_STS_NOT_SUPPORTED);
    EXPECT_TRUE(compilerOf(c)->externs.empty());

    EXPECT_EQ(defineExtern(c, "f", &a), VX_OK);
    // A repeated name keeps its first address, and listing "f" again does not change it.
    EXPECT_EQ(defineExtern(c, "f", &b), VX_OK);  // the first address stays
    EXPECT_EQ(defineExternList(c, list, -1), VX_OK);
    EXPECT_EQ(defineExtern(c, nullptr, &a), VXSTS_INVALID);
    vximcExternalDefinition holed[] = {{"h", &a}, {nullptr, &b}, {"i", &b}};
    // The list is recorded up to the entry with a null name. "h" stays, "i" is never reached, and
    // the call returns VXSTS_INVALID.
    EXPECT_EQ(defineExternList(c, holed, 3), VXSTS_INVALID);
    const std::map<std::string, VXMemPtr> want = {{"f", &a}, {"g", &b}, {"h", &a}};
    EXPECT_EQ(compilerOf(c)->externs, want);
}

// The wide copy keeps each VXChar whole. The narrow copy keeps only the low byte, so 0x141 becomes
// 0x41, which is 'A'.
TEST_F(JitSource, LoadLibraryNamesKeepTheLowByteInTheNarrowCopy) {
    const VXChar name[] = {'l', 'i', 'b', 0x141, 'x'};
    vximcCompilerPrivate* cp = compilerOf(c);
    EXPECT_EQ(setLoadLibraryName(c, name, 5), VX_OK);
    EXPECT_EQ(cp->loadLibNameW, std::u32string(U"lib\u0141x"));
    EXPECT_EQ(cp->loadLibName, "libAx");
    // A zero or negative length with a name, or a null name with a length, answers 1 and keeps the
    // earlier names. Only a null name with a length of 0 clears both copies.
    EXPECT_EQ(setLoadLibraryName(c, name, 0), 1);
    EXPECT_EQ(setLoadLibraryName(c, name, -3), 1);
    EXPECT_EQ(setLoadLibraryName(c, nullptr, 2), 1);
    EXPECT_EQ(cp->loadLibName, "libAx");
    EXPECT_EQ(setLoadLibraryName(c, nullptr, 0), VX_OK);
    EXPECT_TRUE(cp->loadLibNameW.empty());
    EXPECT_TRUE(cp->loadLibName.empty());
}

}  // namespace
