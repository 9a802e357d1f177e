// The installer-patched texts of the shipped module: the areas are writable
// data with their markers in the file, and a patched copy answers the
// patched texts through its getters and its boot.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>

#include "boot_helpers.h"

using namespace vxptest;

namespace {

struct Area {
    const char* marker;
    size_t size;
};
const Area kOptions = {"VX_Default_Options=", 512};
const Area kInstall = {"Install_VXPATH=", 1001};

// File offset of the unpatched area: marker, flag '0', then only NULs.
size_t findArea(const std::string& file, const Area& a) {
    const std::string marker = std::string(a.marker) + "0";
    size_t tail = a.size - marker.size();
    for (size_t at = file.find(marker); at != std::string::npos; at = file.find(marker, at + 1)) {
        if (at + a.size > file.size()) break;
        if (file.compare(at + marker.size(), tail, std::string(tail, '\0')) == 0) return at;
    }
    return std::string::npos;
}

// The flags of the loadable segment that holds a file offset (0: none).
uint32_t segmentFlags(const std::string& file, size_t offset) {
    Elf64_Ehdr eh;
    memcpy(&eh, file.data(), sizeof eh);
    for (int i = 0; i < eh.e_phnum; i++) {
        Elf64_Phdr ph;
        memcpy(&ph, file.data() + eh.e_phoff + (size_t)i * eh.e_phentsize, sizeof ph);
        if (ph.p_type == PT_LOAD && offset >= ph.p_offset && offset < ph.p_offset + ph.p_filesz)
            return ph.p_flags;
    }
    return 0;
}

void patch(std::string& file, size_t at, const Area& a, const std::string& flagAndText) {
    std::string bytes = flagAndText;
    bytes.resize(a.size - strlen(a.marker), '\0');
    file.replace(at + strlen(a.marker), bytes.size(), bytes);
}

TEST(PatchedTexts, AreasAreWritableDataInTheFile) {
    const std::string file = readFile(libPath("_py37velm.so"));
    ASSERT_GT(file.size(), sizeof(Elf64_Ehdr));
    for (const Area& a : {kOptions, kInstall}) {
        size_t at = findArea(file, a);
        ASSERT_NE(at, std::string::npos) << a.marker;
        EXPECT_EQ(segmentFlags(file, at) & (PF_R | PF_W), uint32_t(PF_R | PF_W)) << a.marker;
    }
}

TEST(PatchedTexts, PatchedCopyAnswersThePatchedTexts) {
    CleanEnv clean;
    TempDir t;
    const std::string kdir = t.dir("k"), bin = t.dir("bin"), pkg = t.dir("pkg");
    copyFile(libPath("vxp_fake_image.so"), kdir + "/vxmk.so");

    std::string file = readFile(libPath("_py37velm.so"));
    size_t opt = findArea(file, kOptions), inst = findArea(file, kInstall);
    ASSERT_NE(opt, std::string::npos);
    ASSERT_NE(inst, std::string::npos);
    patch(file, opt, kOptions, "01opt words");
    patch(file, inst, kInstall, "00" + kdir);
    const std::string copy = pkg + "/_py37velm.so";
    writeFile(copy, file);

    // In a child: the copy's blocks given to putenv outlive the copy's file,
    // and the child's end skips the leak check that could not name them.
    inChild([&] {
        interpreterSymbols();
        void* lib = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        auto options = (const char* (*)())dlsym(lib, "vx_get_default_options");
        auto install = (const char* (*)())dlsym(lib, "vx_get_install_vxpath");
        auto boot = (VXHndlp(*)(VXargcT, VXargvT**, char*, VXStrSize*))dlsym(lib, "vxBoot");
        auto destroy = (int (*)(VXHndlp))dlsym(lib, "vxDestroy");
        auto exported = (VXHndlp*)dlsym(lib, "Exported_VXHandle");
        ASSERT_TRUE(options && install && boot && destroy && exported);
        EXPECT_STREQ(options(), "1opt words");
        EXPECT_STREQ(install(), ("0" + kdir).c_str());

        // no definition library beside the program: the patched texts stand in
        Words words{bin + "/prog"};
        char buf[256] = "";
        VXStrSize len = sizeof buf;
        VXHndlp h = boot(words.size(), words.argv(), buf, &len);
        ASSERT_NE(h, nullptr) << buf;
        EXPECT_EQ(*exported, h);
        EXPECT_EQ(env("VX_PATHLIST"), kdir);
        EXPECT_EQ(env("VX_Default_Options"), "opt words");
        EXPECT_EQ(destroy(h), 0);
        EXPECT_EQ(*exported, nullptr);
        EXPECT_FALSE(isLoaded(kdir + "/vxmk.so"));
    });

    // the built file itself still answers the empty defaults
    interpreterSymbols();
    void* orig = dlopen(libPath("_py37velm.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(orig, nullptr) << dlerror();
    auto origOptions = (const char* (*)())dlsym(orig, "vx_get_default_options");
    auto origInstall = (const char* (*)())dlsym(orig, "vx_get_install_vxpath");
    ASSERT_TRUE(origOptions && origInstall);
    EXPECT_STREQ(origOptions(), "");
    EXPECT_STREQ(origInstall(), "");
    dlclose(orig);
}

}  // namespace
