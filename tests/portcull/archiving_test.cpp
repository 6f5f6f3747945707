// Archiving of address entries, host-name trees and modes: what each writes, in which order,
// and that reading it back gives an object that matches the same clients.
#include <cstring>
#include <string>
#include <vector>

#include "PortcullTestSupport.h"

namespace {

using ptest::clsId;

// A coder that keeps what is written, in order, and hands it back in the same order.
struct Item {
    std::string type;  // "I" or "@"
    unsigned value = 0;
    id object = nil;
};
struct RecordingCoder : NSObjectBase {
    std::vector<Item> *items;
    std::size_t next;
};

void encodeValue(RecordingCoder *self, SEL, const char *type, const void *at) {
    ASSERT_STREQ(type, "I");
    unsigned v;
    std::memcpy(&v, at, sizeof v);
    self->items->push_back({type, v, nil});
}
void encodeObject(RecordingCoder *self, SEL, id obj) { self->items->push_back({"@", 0, ns::retain(obj)}); }
void decodeValue(RecordingCoder *self, SEL, const char *type, void *at) {
    ASSERT_LT(self->next, self->items->size());
    const Item &item = (*self->items)[self->next++];
    ASSERT_EQ(item.type, type);
    std::memcpy(at, &item.value, sizeof item.value);
}
id decodeObject(RecordingCoder *self, SEL) {
    if (self->next >= self->items->size()) return nil;
    return (*self->items)[self->next++].object;
}

class Archive {
public:
    Archive() {
        static Class cls = ort::ClassBuilder("PortcullTestCoder", NSObject_class(), sizeof(RecordingCoder))
                               .method("encodeValueOfObjCType:at:", encodeValue)
                               .method("encodeObject:", encodeObject)
                               .method("decodeValueOfObjCType:at:", decodeValue)
                               .method("decodeObject", decodeObject)
                               .build();
        coder_ = ort::send<id>(ns::asId(cls), ORT_SEL("new"));
        reinterpret_cast<RecordingCoder *>(coder_)->items = &items_;
    }
    ~Archive() {
        for (Item &i : items_) ns::release(i.object);
        ns::release(coder_);
    }
    id coder() const { return coder_; }
    const std::vector<Item> &items() const { return items_; }
    // A new object of the class read back from what was written (autoreleased).
    id readBack(const char *className) {
        reinterpret_cast<RecordingCoder *>(coder_)->next = 0;
        id obj = ort::send<id>(clsId(className), ORT_SEL("alloc"));
        return ns::autorelease(ort::send<id>(obj, ORT_SEL("initWithCoder:"), coder_));
    }

private:
    std::vector<Item> items_;
    id coder_;
};

id address(const char *text) {
    return ort::send<id>(clsId("PortcullIPAddress"), ORT_SEL("addressWithString:"), ns::str(text));
}

TEST(Archiving, AddressEntriesWriteAddressThenMask) {
    ns::Pool pool;
    for (const char *text : {"10.1.2.3/8", "All", "None", "192.168.1.1"}) {
        Archive archive;
        id entry = address(text);
        ort::send<void>(entry, ORT_SEL("encodeWithCoder:"), archive.coder());
        ASSERT_EQ(archive.items().size(), 2u);
        EXPECT_EQ(archive.items()[0].value, ort::send<unsigned>(entry, ORT_SEL("address")));
        EXPECT_EQ(archive.items()[1].value, ort::send<unsigned>(entry, ORT_SEL("netmask")));
        id back = archive.readBack("PortcullIPAddress");
        EXPECT_EQ(ns::string(ort::send<id>(back, ORT_SEL("description"))),
                  ns::string(ort::send<id>(entry, ORT_SEL("description"))));
        for (const char *client : {"10.9.9.9", "192.168.1.1", "255.255.255.255", "0.0.0.0"})
            EXPECT_EQ(ort::send<int>(address(client), ORT_SEL("compare:"), back),
                      ort::send<int>(address(client), ORT_SEL("compare:"), entry))
                << text << " / " << client;
    }
}

TEST(Archiving, ModesWriteAddressesThenTree) {
    ns::Pool pool;
    id list = ns::array({ns::str("10.0.0.0/8"), ns::str("example.com")});
    id mode = ort::send<id>(clsId("PortcullMode"), ORT_SEL("denyForConfig:"), list);
    Archive archive;
    ort::send<void>(mode, ORT_SEL("encodeWithCoder:"), archive.coder());
    ASSERT_EQ(archive.items().size(), 2u);
    auto *fields = reinterpret_cast<PortcullMode *>(mode);
    EXPECT_EQ(archive.items()[0].object, fields->ipAddresses);
    EXPECT_EQ(archive.items()[1].object, fields->domainNameTree);

    id back = archive.readBack("PortcullModeDeny");
    auto *backFields = reinterpret_cast<PortcullMode *>(back);
    EXPECT_NE(backFields->ipAddresses, fields->ipAddresses);  // a mutable copy
    EXPECT_TRUE(ns::isKindOf(backFields->ipAddresses, NSMutableArray_class()));
    EXPECT_EQ(backFields->domainNameTree, fields->domainNameTree);
    EXPECT_TRUE(ort::send<BOOL>(back, ORT_SEL("haveIPAddress:"), ns::str("10.1.1.1")));
    EXPECT_TRUE(ort::send<BOOL>(back, ORT_SEL("haveDomainName:"), ns::str("www.example.com")));
    EXPECT_EQ(ort::send<int>(back, ORT_SEL("code")), 2);
}

TEST(Archiving, TreesWriteTheirBranchesAndTheLeafStaysShared) {
    ns::Pool pool;
    id tree = ns::autorelease(ort::send<id>(clsId("PortcullDomainTree"), ORT_SEL("new")));
    ort::send<void>(tree, ORT_SEL("addDomainName:"), ns::str("b.c"));
    Archive archive;
    ort::send<void>(tree, ORT_SEL("encodeWithCoder:"), archive.coder());
    ASSERT_EQ(archive.items().size(), 1u);
    id back = archive.readBack("PortcullDomainTree");
    EXPECT_TRUE(ort::send<BOOL>(back, ORT_SEL("isPresent:"), ns::str("x.b.c")));
    EXPECT_FALSE(ort::send<BOOL>(back, ORT_SEL("isPresent:"), ns::str("c")));

    id leaf = ort::send<id>(clsId("PortcullDomainTreeLeaf"), ORT_SEL("leaf"));
    Archive leafArchive;
    ort::send<void>(leaf, ORT_SEL("encodeWithCoder:"), leafArchive.coder());
    EXPECT_TRUE(leafArchive.items().empty());
    EXPECT_EQ(leafArchive.readBack("PortcullDomainTreeLeaf"), leaf);
}

}  // namespace
