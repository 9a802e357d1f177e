// Service objects: made from the catalog or empty, read and edited field by
// field, reloaded and committed to the agent.
#include <nlohmann/json.hpp>

#include "consul_fixture.h"

namespace {

using namespace consultest;
using ojson = nlohmann::ordered_json;

class ConsulService : public Consul {
protected:
    VXConsulCtxt* c = nullptr;
    VXPoolh p = nullptr;
    std::vector<std::vector<VXChar>> texts;

    void SetUp() override {
        Consul::SetUp();
        if (HasFatalFailure()) return;
        c = context();
        ASSERT_NE(c, nullptr);
        p = pool();
    }
    void TearDown() override {
        if (p) VX_DESTROY(p);
        if (c) {
            EXPECT_EQ(VX_DESTROY(c), VX_OK);
        }
        Consul::TearDown();
    }
    const VXChar* T(const std::string& s) {
        texts.push_back(K(s));
        return texts.back().data();
    }

    void registerService(const char* id, const char* name, const char* address, uint16_t port, bool ssl = false) {
        VXConsulServiceParms s{};
        s.id = T(id);
        s.name = T(name);
        s.address = T(address);
        s.port = port;
        s.ssl = ssl;
        ASSERT_EQ(c->regService(c, &s), VX_OK);
    }

    // A text field, or "<status>" when getInfo fails.
    std::string text(VXConsulServ* s, ConsulServInfo_E f) {
        VXChar* v = nullptr;
        VXStatus st = s->getInfo(s, f, p, &v);
        if (st != VX_OK) return "<" + std::to_string(uint32_t(st)) + ">";
        return U8(v);
    }
    VXStatus setText(VXConsulServ* s, ConsulServInfo_E f, const std::string& v) {
        return s->setInfo(s, f, T(v), VXStrSize(0));
    }
    VXArray* strings(const std::vector<std::string>& items) {
        VXArrayExth ax = reinterpret_cast<VXArrayExth>(h->loadExtension(h, mktest::V(U"vxarray"), 7, nullptr));
        VXStringExth sx = reinterpret_cast<VXStringExth>(h->loadExtension(h, mktest::V(U"vxstring"), 8, nullptr));
        VXArray* a = nullptr;
        EXPECT_EQ(ax->create(ax, p, 0, &a), VX_OK);
        for (const std::string& i : items) {
            VXStatus st;
            VXString* s = sx->stringCreate(sx, p, T(i), -1, &st);
            EXPECT_EQ(a->addItem(a, s), VX_OK);
            VX_DESTROY(s);
        }
        VX_DESTROY(sx);
        VX_DESTROY(ax);
        return a;
    }
    std::vector<std::string> items(VXArray* a) {
        std::vector<std::string> out;
        for (VXMemSize i = 0; i < a->count(a); ++i) out.push_back(text_of(a->item(a, i)));
        return out;
    }
    size_t puts() {
        size_t n = 0;
        for (const httptest::Request& q : requests()) n += q.method == "PUT";
        return n;
    }
};

TEST_F(ConsulService, EmptyObjectUntilAllFiveFields) {
    VXConsulServ* none = reinterpret_cast<VXConsulServ*>(0x1);
    EXPECT_EQ(c->getService(c, T("newsvc"), 0, VX_FALSE, &none), VXConsulStatusNotFound);
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(logged("Failed to get service information"));

    VXConsulServ* s = nullptr;
    ASSERT_EQ(c->getService(c, T("newsvc"), 0, VX_TRUE, &s), VX_OK);
    ASSERT_NE(s, nullptr);
    for (ConsulServInfo_E f : {ConsulServInfo_Id, ConsulServInfo_Name, ConsulServInfo_Address})
        EXPECT_EQ(text(s, f), "<" + std::to_string(0x803fc065u) + ">");
    uint32_t port = 0;
    VXArray* tags = nullptr;
    EXPECT_EQ(s->getInfo(s, ConsulServInfo_Port, p, &port), VXSTS_NOTFOUND_KEY);
    EXPECT_EQ(s->getInfo(s, ConsulServInfo_Tags, p, &tags), VXSTS_NOTFOUND_KEY);
    EXPECT_TRUE(logged("Failed to get ServiceTags"));

    // commit fails at the first absent field until all five are set
    const size_t before = requests().size();
    EXPECT_EQ(s->commit(s, VX_FALSE), VXSTS_NOTFOUND_KEY);
    EXPECT_TRUE(logged("Failed to get value"));
    ASSERT_EQ(setText(s, ConsulServInfo_Id, "newsvc-1"), VX_OK);
    ASSERT_EQ(setText(s, ConsulServInfo_Name, "newsvc"), VX_OK);
    EXPECT_EQ(s->commit(s, VX_FALSE), VXSTS_NOTFOUND_KEY);
    ASSERT_EQ(setText(s, ConsulServInfo_Address, "10.1.1.1"), VX_OK);
    ASSERT_EQ(s->setInfo(s, ConsulServInfo_Port, uint32_t(7000)), VX_OK);
    EXPECT_EQ(s->commit(s, VX_FALSE), VXSTS_NOTFOUND_KEY);
    VXArray* given = strings({"blue", "green"});
    ASSERT_EQ(s->setInfo(s, ConsulServInfo_Tags, given), VX_OK);
    VX_DESTROY(given);  // the object keeps a copy
    EXPECT_EQ(requests().size(), before) << "nothing sent while a field was absent";
    ASSERT_EQ(s->commit(s, VX_FALSE), VX_OK);

    std::vector<httptest::Request> got = requests();
    ASSERT_EQ(got.size(), before + 1);
    EXPECT_EQ(got.back().method, "PUT");
    EXPECT_EQ(got.back().target, "/v1/agent/service/register");
    EXPECT_EQ(ojson::parse(got.back().body).dump(),
              ojson::parse(R"({"id":"newsvc-1","name":"newsvc","address":"10.1.1.1","port":7000,"tags":["blue","green"]})")
                  .dump());
    EXPECT_EQ(VX_DESTROY(s), VX_OK);
}

TEST_F(ConsulService, FieldsOfACatalogEntry) {
    registerService("web-1", "web", "10.0.0.1", 8080, true);
    VXConsulServ* s = nullptr;
    ASSERT_EQ(c->getService(c, T("web"), 0, VX_FALSE, &s), VX_OK);
    EXPECT_EQ(text(s, ConsulServInfo_Id), "web-1");
    EXPECT_EQ(text(s, ConsulServInfo_Name), "web");
    EXPECT_EQ(text(s, ConsulServInfo_Address), "10.0.0.1");
    VXChar* v = nullptr;
    EXPECT_EQ(s->getInfo(s, ConsulServInfo_Id, nullptr, &v), VXSTS_INVALID) << "a text needs a pool";

    // the port: the parser's 64-bit integer read as such, then replaced
    uint32_t port = 0;
    ASSERT_EQ(s->getInfo(s, ConsulServInfo_Port, p, &port), VX_OK);
    EXPECT_EQ(port, 8080u);
    ASSERT_EQ(s->setInfo(s, ConsulServInfo_Port, uint32_t(9090)), VX_OK);
    ASSERT_EQ(s->getInfo(s, ConsulServInfo_Port, p, &port), VX_OK);
    EXPECT_EQ(port, 9090u);
    ASSERT_EQ(s->setInfo(s, ConsulServInfo_Port, uint32_t(9091)), VX_OK) << "in place, now a UInt32";
    ASSERT_EQ(s->getInfo(s, ConsulServInfo_Port, p, &port), VX_OK);
    EXPECT_EQ(port, 9091u);

    // the tags: new arrays of the caller's holding the stored objects
    VXArray* a1 = nullptr;
    VXArray* a2 = nullptr;
    ASSERT_EQ(s->getInfo(s, ConsulServInfo_Tags, p, &a1), VX_OK);
    ASSERT_EQ(s->getInfo(s, ConsulServInfo_Tags, p, &a2), VX_OK);
    ASSERT_NE(a1, a2);
    EXPECT_EQ(items(a1), std::vector<std::string>({"ssl"}));
    ASSERT_EQ(a1->count(a1), a2->count(a2));
    EXPECT_EQ(a1->item(a1, 0), a2->item(a2, 0)) << "the same item objects";
    VX_DESTROY(a1);
    VX_DESTROY(a2);

    // a text set over a present one, and a tag added
    ASSERT_EQ(setText(s, ConsulServInfo_Address, "10.0.0.9"), VX_OK);
    EXPECT_EQ(text(s, ConsulServInfo_Address), "10.0.0.9");
    ASSERT_EQ(s->addTag(s, T("blue"), 0), VX_OK);
    ASSERT_EQ(s->getInfo(s, ConsulServInfo_Tags, p, &a1), VX_OK);
    EXPECT_EQ(items(a1), std::vector<std::string>({"ssl", "blue"}));
    VX_DESTROY(a1);

    // commit without a pull: one PUT, no GET after it
    const size_t before = requests().size();
    ASSERT_EQ(s->commit(s, VX_FALSE), VX_OK);
    std::vector<httptest::Request> got = requests();
    ASSERT_EQ(got.size(), before + 1);
    EXPECT_EQ(got.back().method, "PUT");
    EXPECT_EQ(ojson::parse(got.back().body).dump(),
              ojson::parse(R"({"id":"web-1","name":"web","address":"10.0.0.9","port":9091,"tags":["ssl","blue"]})")
                  .dump());
    // with a pull: the PUT, then the catalog
    ASSERT_EQ(s->commit(s, VX_TRUE), VX_OK);
    got = requests();
    ASSERT_EQ(got.size(), before + 3);
    EXPECT_EQ(got[before + 1].method, "PUT");
    EXPECT_EQ(got[before + 2].method, "GET");
    EXPECT_EQ(got[before + 2].target, "/v1/catalog/service/web");
    EXPECT_EQ(text(s, ConsulServInfo_Address), "10.0.0.9");
    EXPECT_EQ(VX_DESTROY(s), VX_OK);
}

TEST_F(ConsulService, SelectorsAndKinds) {
    registerService("db-1", "db", "10.0.0.2", 5432);
    VXConsulServ* s = nullptr;
    ASSERT_EQ(c->getService(c, T("db"), 0, VX_FALSE, &s), VX_OK);
    VXChar* v = nullptr;
    EXPECT_EQ(s->getInfo(s, ConsulServInfo_E(5), p, &v), VXSTS_INVALID);
    EXPECT_EQ(s->setInfo(s, ConsulServInfo_E(5), T("x"), VXStrSize(0)), VXSTS_INVALID);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(text(s, ConsulServInfo_Id), "db-1") << "the dictionary is untouched";
    // a tag on an entry whose tags the agent sent empty
    ASSERT_EQ(s->addTag(s, T("primary"), 0), VX_OK);
    VXArray* a = nullptr;
    ASSERT_EQ(s->getInfo(s, ConsulServInfo_Tags, p, &a), VX_OK);
    EXPECT_EQ(items(a), std::vector<std::string>({"primary"}));
    VX_DESTROY(a);
    EXPECT_EQ(s->setInfo(s, ConsulServInfo_Tags, static_cast<VXArray*>(nullptr)), VXSTS_INVALID);
    EXPECT_EQ(s->setInfo(s, ConsulServInfo_Id, static_cast<const VXChar*>(nullptr), VXStrSize(0)), VXSTS_INVALID);
    EXPECT_EQ(VX_DESTROY(s), VX_OK);

    // an object without tags cannot take one
    VXConsulServ* e = nullptr;
    ASSERT_EQ(c->getService(c, T("nothing"), 0, VX_TRUE, &e), VX_OK);
    EXPECT_EQ(e->addTag(e, T("t"), 0), VXSTS_NOTFOUND_KEY) << "the dictionary's status";
    EXPECT_TRUE(logged("Failed to get tags array"));
    EXPECT_EQ(VX_DESTROY(e), VX_OK);

    // values of the wrong kind from the agent are refused, not misread
    server.setScript({{"routes",
                       {{{"prefix", "/v1/catalog/service/odd"},
                         {"answers", {{{"body", R"([{"ServiceID":7,"ServiceName":"odd","ServiceAddress":"a",
                                                     "ServicePort":"80","ServiceTags":null}])"}}}}}}}});
    VXConsulServ* o = nullptr;
    ASSERT_EQ(c->getService(c, T("odd"), 0, VX_FALSE, &o), VX_OK);
    uint32_t port = 1;
    EXPECT_EQ(text(o, ConsulServInfo_Id), "<" + std::to_string(0x803fc003u) + ">");
    EXPECT_EQ(o->getInfo(o, ConsulServInfo_Port, p, &port), VXSTS_INVALID);
    EXPECT_EQ(port, 1u);
    EXPECT_EQ(o->getInfo(o, ConsulServInfo_Tags, p, &a), VXSTS_NOTFOUND_KEY) << "a JSON null counts as absent";
    EXPECT_EQ(o->commit(o, VX_FALSE), VXSTS_INVALID);
    ASSERT_EQ(o->setInfo(o, ConsulServInfo_Port, uint32_t(80)), VX_OK) << "replaces the text";
    ASSERT_EQ(o->getInfo(o, ConsulServInfo_Port, p, &port), VX_OK);
    EXPECT_EQ(port, 80u);
    EXPECT_EQ(VX_DESTROY(o), VX_OK);
}

TEST_F(ConsulService, ReloadKeepsItsOwnInstance) {
    registerService("web-1", "web", "10.0.0.1", 80);
    registerService("web-2", "web", "10.0.0.2", 80);
    VXConsulServ* s = nullptr;
    ASSERT_EQ(c->getService(c, T("web"), 0, VX_FALSE, &s), VX_OK);
    EXPECT_EQ(text(s, ConsulServInfo_Id), "web-1") << "the first instance";
    // the object as the second instance; the agent changes that one
    ASSERT_EQ(setText(s, ConsulServInfo_Id, "web-2"), VX_OK);
    registerService("web-2", "web", "10.0.0.22", 80);
    ASSERT_EQ(s->reload(s), VX_OK);
    EXPECT_EQ(text(s, ConsulServInfo_Id), "web-2");
    EXPECT_EQ(text(s, ConsulServInfo_Address), "10.0.0.22");
    // gone from the catalog: the object keeps what it had
    ASSERT_EQ(c->deregService(c, T("web-1"), 0), VX_OK);
    ASSERT_EQ(c->deregService(c, T("web-2"), 0), VX_OK);
    EXPECT_EQ(s->reload(s), VXConsulStatusNotFound);
    EXPECT_TRUE(logged("Failed to list service"));
    EXPECT_EQ(text(s, ConsulServInfo_Address), "10.0.0.22");
    EXPECT_EQ(VX_DESTROY(s), VX_OK);
}

// The own instance is found by the whole id: one that only begins like it
// (up to a zero character in it) is another instance.
TEST_F(ConsulService, ReloadMatchesTheWholeId) {
    server.setScript({{"routes",
                       {{{"prefix", "/v1/catalog/service/web"},
                         {"answers", {{{"body", R"([{"ServiceID":"x","ServiceName":"web","ServiceAddress":"first"},
                                                    {"ServiceID":"x\u0000y","ServiceName":"web","ServiceAddress":"own"}])"}}}}}}}});
    VXConsulServ* s = nullptr;
    ASSERT_EQ(c->getService(c, T("web"), 0, VX_FALSE, &s), VX_OK);
    ASSERT_EQ(text(s, ConsulServInfo_Address), "first");
    const VXChar id[] = {'x', 0, 'y', 0};
    ASSERT_EQ(s->setInfo(s, ConsulServInfo_Id, id, VXStrSize(3)), VX_OK);
    ASSERT_EQ(s->reload(s), VX_OK);
    EXPECT_EQ(text(s, ConsulServInfo_Address), "own");
    EXPECT_EQ(VX_DESTROY(s), VX_OK);
}

}  // namespace
