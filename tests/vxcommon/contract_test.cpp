// The contracts the consumer and producer build against: slot orders of
// the extension tables they call or fill, and the records the wire and the
// digest rely on.
#include <gtest/gtest.h>

#include <cstddef>

#include "sa_hasher.h"
#include "vxext/vx4asock.h"
#include "vxext/vxeeam.h"
#include "vxext/vxexml.h"
#include "vxext/vxkls.h"

namespace {

// Each table entry is taken to be one pointer wide. On a 64-bit build, a table whose head is 16
// bytes then has its third slot at 16 + 2 * 8 = 32.
constexpr size_t kPtr = sizeof(void*);

// One expected entry: the member's name, used only in failure messages, and its byte offset as
// offsetof reports it.
struct Slot {
    const char* name;
    size_t offset;
};

// Each slot right after the one before it, the first at `head`.
void expectSlots(const char* table, size_t head, const std::vector<Slot>& slots, size_t size) {
    // The i-th listed slot must sit at head + i * kPtr. The message counts from one, so a failure
    // reads, for example, "VXITCP_S.tcpResolveHost is slot 8".
    for (size_t i = 0; i < slots.size(); ++i)
        EXPECT_EQ(slots[i].offset, head + i * kPtr) << table << "." << slots[i].name << " is slot " << i + 1;
    // The size check fails if a member is appended or padding follows the last slot: after its
    // head, the table holds exactly the listed slots.
    EXPECT_EQ(size, head + slots.size() * kPtr) << table;
}

// #m turns the member into its own name, so the name in a failure message always matches the
// member whose offset was taken.
#define S(T, m) Slot{#m, offsetof(T, m)}

TEST(SaContracts, ExtensionTablesKeepTheirSlotOrder) {
    expectSlots("SocketAppenderExt", sizeof(Log4QorAppExt),
                {S(SocketAppenderExt, consumerAdjustLogger), S(SocketAppenderExt, consumerCreate),
                 S(SocketAppenderExt, consumerDestroy), S(SocketAppenderExt, consumerGetHost),
                 S(SocketAppenderExt, consumerGetKey), S(SocketAppenderExt, consumerGetPort),
                 S(SocketAppenderExt, consumerGetPortString), S(SocketAppenderExt, consumerGetProducerCount),
                 S(SocketAppenderExt, consumerGetProtocol), S(SocketAppenderExt, consumerIsPresent),
                 S(SocketAppenderExt, consumerHandleCreate), S(SocketAppenderExt, producerCreate),
                 S(SocketAppenderExt, producerSetConstant)},
                sizeof(SocketAppenderExt));
    // The slot count constant must agree with the thirteen slots listed just above.
    EXPECT_EQ(VX4ASOCK_SLOT_COUNT, 13);
    expectSlots("VXITCP_S", sizeof(VX_EXT_S),
                {S(VXITCP_S, tcpErrorText), S(VXITCP_S, tcpLookupHostAsync), S(VXITCP_S, tcpGetHostName),
                 S(VXITCP_S, tcpAddressToText), S(VXITCP_S, tcpCreateSelect), S(VXITCP_S, tcpCreateSocket),
                 S(VXITCP_S, tcpSocketFromName), S(VXITCP_S, tcpResolveHost), S(VXITCP_S, tcpAddressFamily),
                 S(VXITCP_S, tcpSocketFromHandle), S(VXITCP_S, tcpSocketPair)},
                sizeof(VXITCP_S));
    expectSlots("VX_SOCKET_S", sizeof(VX_GENERIC_S),
                {S(VX_SOCKET_S, acpt), S(VX_SOCKET_S, bind), S(VX_SOCKET_S, clos), S(VX_SOCKET_S, conn),
                 S(VX_SOCKET_S, drdy), S(VX_SOCKET_S, gpn), S(VX_SOCKET_S, gtpt), S(VX_SOCKET_S, list),
                 S(VX_SOCKET_S, recv), S(VX_SOCKET_S, send), S(VX_SOCKET_S, sopt), S(VX_SOCKET_S, gctx),
                 S(VX_SOCKET_S, sctx), S(VX_SOCKET_S, setupSSL), S(VX_SOCKET_S, continueSSL)},
                sizeof(VX_SOCKET_S));
    expectSlots("VX_SELECT_S", sizeof(VX_GENERIC_S),
                {S(VX_SELECT_S, pop), S(VX_SELECT_S, reg), S(VX_SELECT_S, ureg), S(VX_SELECT_S, slct_2)},
                sizeof(VX_SELECT_S));
    expectSlots("VXEXML_S", sizeof(VX_EXT_S), {S(VXEXML_S, createDocument), S(VXEXML_S, newDocument)},
                sizeof(VXEXML_S));
    // A head of 0 means these callback tables start with their first function pointer and have no
    // leading struct.
    expectSlots("XMLStreamCB", 0,
                {S(XMLStreamCB, closeStream), S(XMLStreamCB, openStream), S(XMLStreamCB, readStream),
                 S(XMLStreamCB, resolveStream)},
                sizeof(XMLStreamCB));
    expectSlots("XMLNodeServices_S", 0,
                {S(XMLNodeServices_S, appendChild), S(XMLNodeServices_S, createNS), S(XMLNodeServices_S, createAttr)},
                sizeof(XMLNodeServices_S));
    expectSlots("EAM_S", sizeof(VX_EXT_S), {S(EAM_S, createCipher), S(EAM_S, destroyCipher)}, sizeof(EAM_S));
    expectSlots("LaunchServices", sizeof(VX_EXT_S), {S(LaunchServices, clsGetHandle)}, sizeof(LaunchServices));
    // Only the two ends are fixed: ActivateOptions first, AddRef at 9 pointers, which is byte 72
    // on a 64-bit build.
    EXPECT_EQ(offsetof(Log4QorAppenderServices_S, ActivateOptions), 0u);
    EXPECT_EQ(offsetof(Log4QorAppenderServices_S, AddRef), 9 * kPtr);
    // buildDigest must come right after the generic header, as the first slot of the hasher.
    EXPECT_EQ(offsetof(SocketAppenderHasher, buildDigest), sizeof(VX_GENERIC_S));
}

TEST(SaContracts, RecordsOfTheWireAndTheDigest) {
    // The wire records are checked by exact size and offset, so any change to their packing fails
    // here: 8 bytes, with id at byte 2 and length at byte 4.
    EXPECT_EQ(sizeof(SocketAppenderMessage), 8u);
    EXPECT_EQ(offsetof(SocketAppenderMessage, id), 2u);
    EXPECT_EQ(offsetof(SocketAppenderMessage, length), 4u);
    // 10 bytes with listenPort at byte 8, so the record may not be padded to a 4- or 8-byte
    // boundary.
    EXPECT_EQ(sizeof(SocketAppenderHashData), 10u);
    EXPECT_EQ(offsetof(SocketAppenderHashData, listenPort), 8u);
    EXPECT_EQ(sizeof(SAPAuthentication), 50u);
    EXPECT_EQ(offsetof(SAPAuthentication, buffer), 18u);
    EXPECT_EQ(sizeof(SAPCapability), 10u);
    EXPECT_EQ(sizeof(ResultsValue_S), 40u);  // type, tag, 16-byte union, string, stringL
    // The string member at byte 24 follows 8 bytes for type and tag plus the 16-byte union.
    EXPECT_EQ(offsetof(ResultsValue_S, string), 24u);
    // the creation block and the public object as their Parts order them
    EXPECT_LT(offsetof(VX4ASOCKCreateParms, constants), offsetof(VX4ASOCKCreateParms, threshold));
    // Only the relative order of these members is checked, not their exact offsets.
    EXPECT_LT(offsetof(VX4ASOCKCreateParms, flags), offsetof(VX4ASOCKCreateParms, conversionPattern));
    EXPECT_EQ(offsetof(SocketAppenderExt, appExt), 0u);
}

}  // namespace
