// The message rows that the libraries bring: every row renders with the
// arguments its callers pass, the kernel's rows for the outside components
// need no registration, and msgRegister refuses what it cannot take.
#include <stdio.h>

#include <set>
#include <string>
#include <vector>

#include "consul_msgcat.h"
#include "cpp_msgcat.h"
#include "imc_msgcat.h"
#include "k8s_msgcat.h"
#include "kiv_msgcat.h"
#include "mk_fixture.h"
#include "sa_msgcat.h"

using namespace mktest;

namespace {

// Tests that registered message catalogues render through the kernel's journal. Each test boots
// through Booted, registers one catalogue with msgRegister, and renders statuses with statusToBuf,
// passing arguments exactly as the library's callers would. expectRows checks two things: that
// each rendered text matches, and that the set of statuses the cases cover equals the set of rows
// in the catalogue, so a row added without a case fails. Other tests check the fallback text for
// statuses without a row, that a refused catalogue adds none of its rows, and that the first text
// registered for a status is the one kept. MsgCat's SetUp and TearDown compare per-kind
// live-object counts, so rendering must not leak kernel objects.
std::string hex(uint32_t status) {
    char b[16];
    snprintf(b, sizeof b, "0x%08x", status);
    return b;
}

// The status rendered through the kernel's journal with the arguments given.
std::string render(VXHndlp h, uint32_t status, ...) {
    // The buffer holds 512 VXChar units; statusToBuf reports through n how many of them it wrote.
    VXChar buf[512];
    VXStrSize n = 0;
    va_list ap;
    va_start(ap, status);
    // The caller's va_list goes straight to the journal, so each argument's type must match what
    // the row's format reads. Integers for %lld are passed as long long (the LL literals), as in
    // FirstTextStays, where "first %lld" takes 1LL.
    VXStatus rc = h->vxjnl->statusToBuf(h->vxjnl, VXS(status), buf, 512, &n, ap);
    va_end(ap);
    // The hex status labels a failing render; the text built from n units is returned either way.
    EXPECT_EQ(rc, VX_OK) << hex(status);
    // utf8 turns the n VXChar units into a std::string, so the result compares directly against
    // the wanted text.
    return utf8(buf, size_t(n));
}

// got is filled when the case is built by C, so each render happens while the case list is built,
// before expectRows compares anything.
struct Case {
    uint32_t status;
    std::string got;  // rendered with the callers' arguments
    std::string want;
};

// Leaves the live-object counters as it found them after the boot.
class MsgCat : public Booted {
protected:
    // One count per kind, indexed by kind number and taken after the boot, so the kernel's own
    // objects are already counted.
    std::vector<long> before;

    void SetUp() override {
        Booted::SetUp();
        // Filled after Booted::SetUp so the snapshot includes everything the boot created.
        for (int k = 0; k < VXSI_KIND_COUNT; ++k) before.push_back(img.api.live(k));
    }

    void TearDown() override {
        // Only compared when the boot produced a handle h.
        if (h) {
            // Each kind must be back at its post-boot count; kind_name names the kind that leaked
            // or was over-released.
            for (int k = 0; k < VXSI_KIND_COUNT; ++k) EXPECT_EQ(img.api.live(k), before[size_t(k)]) << img.api.kind_name(k);
        }
        // The comparison comes before the base TearDown, while the kernel's own objects are still
        // alive and still match the snapshot.
        Booted::TearDown();
    }

    // A case: the status, the text wanted, then the arguments as callers pass them.
    template <class... A>
    Case C(uint32_t status, const char* want, A... args) {
        // The arguments reach render's variadic list by value, so a text is a char pointer, a
        // 64-bit number an LL literal, and a '*' width an int.
        return {status, render(h, status, args...), want};
    }

    // Every row of the catalogue has a case, and every case a row.
    void expectRows(const VXMsgCatalogue& cat, const std::vector<Case>& cases) {
        // Sets collapse duplicate statuses, so two cases for one row count once.
        std::set<uint32_t> rows, covered;
        // rows holds every status the catalogue defines, read from its count and rows.
        for (uint32_t i = 0; i < cat.count; ++i) rows.insert(cat.rows[i].status);
        for (const Case& c : cases) {
            covered.insert(c.status);
            // Each case is compared on its own, whether or not its status is a row.
            EXPECT_EQ(c.got, c.want) << hex(c.status);
        }
        // Fails both ways: a row with no case, or a case whose status is not in the catalogue.
        EXPECT_EQ(covered, rows);
    }
};

TEST_F(MsgCat, ClientRows) {
    // The catalogue must be registered before any of its statuses renders its own text.
    ASSERT_EQ(h->msgRegister(h, &kivMsgCatalogue), VX_OK);
    // With "NOFMT12.3" and this length, only the first 5 characters, "NOFMT", reach the text.
    const int fmtL = 5;  // a '*' reads an int
    // For 0x89fff80a, "alpha beta" and 5570LL fill the host and port slots in that order.
    expectRows(kivMsgCatalogue, {
        C(0x89fff801u, "The kernel pool for KIVError could not be created.", "KIVError"),
        C(0x89fff802u, "No temporary pool is available for the action request."),
        C(0x89fff803u, "Memory for soptions could not be allocated.", "soptions"),
        C(0x89fff804u, "A buffer could not be allocated."),
        C(0x89fff805u, "The extension vxKal could not be loaded.", "vxKal"),
        C(0x89fff806u, "An instance of the extension vxKtb could not be created.", "vxKtb"),
        C(0x89fff808u, "The connection's response event could not be registered."),
        C(0x89fff80au, "Could not connect to alpha beta on port 5570.", "alpha beta", 5570LL),
        C(0x89fff80bu, "A required object is missing."),
        C(0x89fff80cu, "The message is not a response."),
        C(0x89fff80du, "The message is not a request."),
        C(0x89fff80eu, "The message carries no data."),
        C(0x89fff80fu, "The message could not be decoded into a response."),
        C(0x89fff810u, "The message could not be decoded into a request."),
        C(0x89fff812u, "Receiving from the server failed."),
        C(0x89fff813u, "Sending to the server failed."),
        C(0x89fff814u, "The index -1 is out of range; the bounds are 0 and 3.", -1LL, 0LL, 3LL),
        C(0x89fff815u, "The object has no protocol record, client instance or table behind it."),
        C(0x89fff816u, "The action name is missing."),
        C(0x89fff817u, "The parameter list is missing."),
        C(0x89fff818u, "The parameter list is not valid."),
        C(0x89fff819u, "The action request could not be sent."),
        C(0x89fff81au, "Closing the server connection failed."),
        C(0x89fff81bu, "The value could not be turned into a table."),
        C(0x89fff81cu, "Column 4 is out of range; columns run from 0 to 3.", 4LL, 0LL, 3LL),
        C(0x89fff81du, "The row is out of range for column 0; rows run from 0 to 9.", 0LL, 0LL, 9LL),
        C(0x89fff81eu, "Row 7 is not available.", 7LL),
        C(0x89fff81fu, "The value to format is missing."),
        // the name need not end where its length does
        C(0x89fff820u, "The format NOFMT could not be prepared.", fmtL, "NOFMT12.3"),
        C(0x89fff821u, "The value could not be formatted."),
        C(0x89fff822u, "An event watcher needs at least 1 connection."),
        C(0x89fff823u, "The connection is missing."),
        C(0x89fff824u, "The event watcher of length 2 has no free slot.", 2LL),
        C(0x89fff825u, "The data buffer field lies beyond the record length."),
        C(0x89fff826u, "The data buffer row is not below the number of records."),
        C(0x89fff827u, "The data response could not be encoded."),
        C(0x89fff828u, "The connection option no_such does not exist.", "no_such"),
        C(0x89fff829u, "The connection option trace_actions is of another type.", "trace_actions"),
        C(0x89fff82au, "The request to stop the action could not be sent."),
        C(0x89fff82bu, "The server refused the locale xx_YY.", "xx_YY"),
        C(0x89fff82cu, "The element is out of range for column 2; elements run from 0 to -1.", 2LL, 0LL, -1LL),
        C(0x89fff82du, "Table attributes of type 12 are not supported.", 12LL),
        C(0x89fff82eu, "The table attribute owner is missing.", "owner"),
        C(0x89fff82fu, "The table attribute owner is of another type.", "owner"),
        C(0x89fff830u, "The item index of the table attribute sizes is out of range.", "sizes"),
        C(0x89fff831u, "Column price: attributes of type 12 are not supported.", "price", 12LL),
        C(0x89fff832u, "Column price has no attribute unit.", "price", "unit"),
        C(0x89fff833u, "The attribute unit of column price is of another type.", "unit", "price"),
        C(0x89fff834u, "The item index of the attribute unit of column price is out of range.", "unit", "price"),
        C(0x89fff835u, "The upload action ended with a failure reported by the server."),
        C(0x89fff836u, "The upload exchange with the server failed."),
        C(0x89fff837u, "The file /tmp/d\xc3\xa9j\xc3\xa0.csv could not be opened for upload.", "/tmp/d\xc3\xa9j\xc3\xa0.csv"),
        C(0x89fff838u, "The connection is not connected."),
        C(0x89fff839u, "Row 5: the cell's column is of another type than the getter reads.", 5LL),
    });
}

TEST_F(MsgCat, SocketAppenderRows) {
    // A refused registration stops the test before the rows are compared.
    ASSERT_EQ(h->msgRegister(h, &vx4asockMsgCatalogue), VX_OK);
    // option names and values are VXChar texts with a length; the text may run on past it
    const VXChar* name = V(U"maxClientsX");
    // Passed with length 2, which covers the whole "-1".
    const VXChar* value = V(U"-1");
    // The row for 0x807fc1d0 takes this text without a length argument.
    const VXChar* quoted = V(U"\"");
    // Lengths here are plain ints ahead of each VXChar pointer; e.g. 8 then "********" for
    // 0x807fc1d7.
    expectRows(vx4asockMsgCatalogue, {
        C(0x807fc414u, "SocketAppender has no option maxClients.", "SocketAppender", 10, name),
        C(0x807fc415u, "SocketAppender option maxClients refuses the value -1.", "SocketAppender", 10, name, 2, value),
        C(0x807fc7dfu, "Creation parameters of version 1 are not supported.", 1LL),
        C(0x807fc7e0u, "The consumer SocketAppender main ignores events logged to it; it relogs its producers' events.", "main"),
        C(0x807fc7e1u, "A consumer SocketAppender already exists in this process."),
        C(0x807fc7e2u, "Accepting a producer connection failed."),
        C(0x807fc7e3u, "The connection is refused: more than 2048 producers are connected.", 2048LL),
        C(0x807fc7e4u, "The producer has no authentication key."),
        C(0x807fc7e5u, "No consumer SocketAppender is defined."),
        C(0x807fc7e6u, "The producer has no port."),
        C(0x807fc7e7u, "The process already has a consumer; the producer does not publish to it."),
        C(0x807fc7e8u, "No runMode was specified for the SocketAppender."),
        C(0x807fc7e9u, "No whole message has arrived yet."),
        C(0x807fc1d0u, "A value that begins with the quote \" is shorter than its two quotes.", quoted),
        C(0x807fc1d1u, "Option port needs a Long value.", 4, V(U"port"), "Long"),
        C(0x807fc1d2u, "The option needs a value."),
        C(0x807fc1d3u, "The value is not a level name."),
        C(0x807fc1d4u, "There is no option of that name."),
        C(0x807fc1d7u, "Value 3: ********", 3LL, 8, V(U"********")),
        C(0x807fc1d8u, "The value is not one of the allowed values."),
        C(0x807fc1d9u, "Option maxClients needs a value of type Integer.", 10, name, "Integer"),
    });
}

TEST_F(MsgCat, RegistryRows) {
    // These rows take no arguments.
    ASSERT_EQ(h->msgRegister(h, &vxconsulMsgCatalogue), VX_OK);
    expectRows(vxconsulMsgCatalogue, {
        C(0x96ffe001u, "The registry agent refused the request (HTTP 403)."),
        C(0x96ffe002u, "The service, check or registration target was not found."),
        C(0x96ffe003u, "The key was not found in the registry."),
        C(0x96ffe004u, "The registry agent answered HTTP 404 or 500."),
    });
}

TEST_F(MsgCat, ClusterRows) {
    ASSERT_EQ(h->msgRegister(h, &vxek8sMsgCatalogue), VX_OK);
    // A null text argument, used below to show it renders as an empty text.
    const char* none = nullptr;
    // Each name fills its slot in the order passed: resource, namespace, group, version, type.
    expectRows(vxek8sMsgCatalogue, {
        C(0x97bff001u, "The cluster API request for the resource m failed (namespace ns1, group core, version v1, type configmaps).",
          "m", "ns1", "core", "v1", "configmaps"),
        C(0x97bff002u, "The request body is not valid JSON."),
        C(0x97bff003u, "The request body has no $.apiVersion text."),
        C(0x97bff004u, "The request body has no $.metadata.name text."),
        C(0x97bff005u, "The request body has no $.kind text."),
        C(0x97bff006u, "The apiVersion of the request body has no group part."),
    });
    // a context without a namespace, a request for a whole collection
    EXPECT_EQ(render(h, 0x97bff001u, none, none, "core", "v1", "pods"),
              "The cluster API request for the resource  failed (namespace , group core, version v1, type pods).");
}

TEST_F(MsgCat, GpuCompilerRows) {
    // Rows with one argument take a plain char pointer, e.g. "vecAdd".
    ASSERT_EQ(h->msgRegister(h, &vxcudajitMsgCatalogue), VX_OK);
    expectRows(vxcudajitMsgCatalogue, {
        C(0x953fc80cu, "The created file path cannot be transcoded to the narrow encoding."),
        C(0x953fc80du, "DEBUGGING is not a compiler option.", "DEBUGGING"),
        C(0x953fc80eu, "A structure member begins before the end of the member before it."),
        C(0x953fc812u, "The built shared object could not be loaded."),
        C(0x953fc813u, "The code stream has no loaded module."),
        C(0x953fc815u, "nvcc could not be run or ended with a nonzero exit code."),
        C(0x953fc816u, "The module has no function vecAdd.", "vecAdd"),
        C(0x953fc819u, "The operation is not supported by this compiler instance."),
    });
}

TEST_F(MsgCat, ExceptionRows) {
    // One row, no arguments.
    ASSERT_EQ(h->msgRegister(h, &vxcppMsgCatalogue), VX_OK);
    expectRows(vxcppMsgCatalogue, {
        C(0x927fc065u, "The component asked to exit."),
    });
}

TEST_F(MsgCat, OutsideComponentRowsNeedNoRegistration) {
    // Nothing is registered here, so these texts can only come from rows the kernel already holds.
    // They are not passed to expectRows because no catalogue lists them.
    const Case cases[] = {
        C(0x80bfe80au, "The file has been read to its end."),
        C(0x80bfe80fu, "The read returned part of the data; more follows."),
        C(0x80bfca00u, "The upload callback has handed over all its data."),
        C(0x80bfd00eu, "The process's output has ended."),
        C(0x90bfc0c9u, "The client-protocol library refused the reply."),
        C(0x88bfc001u, "No message text is available for the status."),
    };
    // Only text equality is checked; there is no coverage set to compare.
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << hex(c.status);
}

TEST_F(MsgCat, StatusWithoutRow) {
    // All six catalogues are registered, so a status without text cannot be blamed on a missing
    // registration.
    const VXMsgCatalogue* all[] = {&kivMsgCatalogue, &vx4asockMsgCatalogue, &vxconsulMsgCatalogue,
                                   &vxek8sMsgCatalogue, &vxcudajitMsgCatalogue, &vxcppMsgCatalogue};
    for (const VXMsgCatalogue* cat : all) ASSERT_EQ(h->msgRegister(h, cat), VX_OK);
    // numbers inside the libraries' ranges that nothing raises
    for (uint32_t status : {0x89fff8ffu, 0x89fff807u, 0x807fc1d5u, 0x96ffe005u, 0x953fc80fu})
        EXPECT_EQ(render(h, status), "status " + hex(status));
}

TEST_F(MsgCat, RegisterRefusesWithoutAddingRows) {
    // The first row is well formed; only the second, with null text, makes the catalogue invalid.
    const VXMsgRow nullText[] = {{0x0fedc001u, "kept?"}, {0x0fedc002u, nullptr}};
    const VXMsgRow good[] = {{0x0fedc003u, "kept?"}};
    // The count of 2 makes msgRegister see the null-text row.
    const VXMsgCatalogue withNullText = {VX_MSGCAT_VERSION, 2, nullText};
    // The rows are valid, but the version is one past VX_MSGCAT_VERSION.
    const VXMsgCatalogue laterVersion = {VX_MSGCAT_VERSION + 1, 1, good};
    struct {
        const char* what;
        const VXMsgCatalogue* cat;
    } cases[] = {
        {"null catalogue", nullptr},
        {"a row without text", &withNullText},
        {"another version", &laterVersion},
    };
    // Each case is refused with VXSTS_INVALID; the what string names the failing case.
    for (const auto& c : cases) EXPECT_EQ(h->msgRegister(h, c.cat), VXSTS_INVALID) << c.what;
    // No status gained text, not even the well-formed rows of the two refused catalogues, so a
    // refusal is all or nothing.
    for (uint32_t status : {0x0fedc001u, 0x0fedc002u, 0x0fedc003u}) EXPECT_EQ(render(h, status), "status " + hex(status));
}

TEST_F(MsgCat, FirstTextStays) {
    // Both catalogues define 0x0fedc010, and b also redefines a status the kernel already has.
    const VXMsgRow first[] = {{0x0fedc010u, "first %lld"}};
    const VXMsgRow second[] = {{0x0fedc010u, "second %lld"}, {0x803fc002u, "not the kernel's"}};
    const VXMsgCatalogue a = {VX_MSGCAT_VERSION, 1, first};
    const VXMsgCatalogue b = {VX_MSGCAT_VERSION, 2, second};
    ASSERT_EQ(h->msgRegister(h, &a), VX_OK);
    // A catalogue that redefines existing statuses is still accepted.
    ASSERT_EQ(h->msgRegister(h, &b), VX_OK);
    // The earlier text wins: 1LL renders "first 1", not "second 1".
    EXPECT_EQ(render(h, 0x0fedc010u, 1LL), "first 1");
    // The kernel's own text for 0x803fc002 is kept over b's row.
    EXPECT_EQ(render(h, 0x803fc002u), "Out of memory.");
}

}  // namespace
