/*
 * Queries small reference-counted objects for their interfaces and counts references as smart
 * pointers are copied, moved, adopted and dropped. The test objects list two interfaces and return
 * distinct numbers, so a result shows which object and which method answered. Supports gives an
 * empty pointer when an interface is missing, As raises instead, and both end in the object's own
 * list of identifiers. The fixture compares the number of live objects before and after a test, so
 * a lost reference fails even a test that does not look at counts. The last test parses and prints
 * identifiers and needs no object.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "host/core/Exceptions.h"
#include "host/core/InterfaceCore.h"

using namespace vorn;

namespace {

struct ITestA : IInterface {
    VORN_INTERFACE_ID("{6A1F2C30-0001-4B7E-9C11-0000000000A1}");
    virtual int32_t VORN_STDCALL WhoA() = 0;
};

struct ITestB : IInterface {
    VORN_INTERFACE_ID("{6A1F2C30-0002-4B7E-9C11-0000000000B2}");
    virtual int32_t VORN_STDCALL WhoB() = 0;
};

// Extends ITestA: a query for ITestA's identifier finds it too.
struct ITestC : ITestA {
    using Super = ITestA;
    VORN_INTERFACE_ID("{6A1F2C30-0003-4B7E-9C11-0000000000C3}");
    virtual int32_t VORN_STDCALL WhoC() = 0;
};

struct IUnused : IInterface {
    VORN_INTERFACE_ID("{6A1F2C30-0004-4B7E-9C11-0000000000D4}");
};

// Reports its own destruction through an optional flag. The flag is not owned and must outlive the
// object, because the destructor writes to it; with the default null pointer nothing is written.
class TAB : public Implements<ITestA, ITestB> {
public:
    explicit TAB(bool* destroyed = nullptr) : destroyed_(destroyed) {}
    ~TAB() override {
        if (destroyed_) *destroyed_ = true;
    }
    int32_t VORN_STDCALL WhoA() override { return 1; }
    int32_t VORN_STDCALL WhoB() override { return 2; }

private:
    bool* destroyed_;
};

// Lists ITestC but not ITestA, so an answer for ITestA can only come through ITestC's Super. Its
// numbers are ten times those of TAB.
class TC : public Implements<ITestC, ITestB> {
public:
    int32_t VORN_STDCALL WhoA() override { return 10; }
    int32_t VORN_STDCALL WhoB() override { return 20; }
    int32_t VORN_STDCALL WhoC() override { return 30; }
};

// Lists ITestB but refuses it at run time.
class TRefusing : public Implements<ITestA, ITestB> {
public:
    int32_t VORN_STDCALL WhoA() override { return 1; }
    int32_t VORN_STDCALL WhoB() override { return 2; }

protected:
    bool AnswersInterface(const TGUID& iid) const override { return !(iid == ITestB::IID); }
};

// liveAtStart_ is set while the fixture is constructed, before the test body. TearDown runs after
// the body's local pointers are gone, so the two counts match only if the objects made in between
// were destroyed.
class InterfaceCoreTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(LiveObjectCount(), liveAtStart_); }
    int32_t liveAtStart_ = LiveObjectCount();
};

TEST_F(InterfaceCoreTest, ObjectAnswersEachListedInterface) {
    IPtr<ITestA> a = MakeObject<TAB>();
    IPtr<ITestB> b = Supports<ITestB>(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(a->WhoA(), 1);
    EXPECT_EQ(b->WhoB(), 2);
    EXPECT_EQ(Supports<ITestA>(b).get(), a.get());
    EXPECT_FALSE(Supports<IUnused>(a));
    // The parent link works in one direction: an object that lists ITestA does not answer for the
    // interface that extends it.
    EXPECT_FALSE(Supports<ITestC>(a));
}

TEST_F(InterfaceCoreTest, ExtendedInterfaceAnswersItsParentsIdentifier) {
    IPtr<TC> obj = MakeObject<TC>();
    IPtr<ITestA> a = Supports<ITestA>(obj);
    IPtr<ITestC> c = Supports<ITestC>(obj);
    ASSERT_TRUE(a);
    ASSERT_TRUE(c);
    EXPECT_EQ(a->WhoA(), 10);
    EXPECT_EQ(c->WhoC(), 30);
    EXPECT_EQ(Supports<ITestB>(a)->WhoB(), 20);
    // Goes across to ITestB and back to ITestC. The two are unrelated in C++, so the way back must
    // be a query on the object and not a cast.
    EXPECT_EQ(Supports<ITestC>(Supports<ITestB>(c))->WhoC(), 30);
}

TEST_F(InterfaceCoreTest, QueryForIInterfaceGivesOneIdentity) {
    IPtr<TAB> obj = MakeObject<TAB>();
    IPtr<ITestA> a = Supports<ITestA>(obj);
    IPtr<ITestB> b = Supports<ITestB>(obj);
    // The two interface pointers differ, their identity does not.
    ASSERT_NE(static_cast<void*>(a.get()), static_cast<void*>(b.get()));
    IPtr<IInterface> fromA = Supports<IInterface>(a);
    IPtr<IInterface> fromB = Supports<IInterface>(b);
    ASSERT_TRUE(fromA);
    EXPECT_EQ(fromA.get(), fromB.get());
    EXPECT_EQ(fromA.get(), obj->BasicInterface());
}

TEST_F(InterfaceCoreTest, NilAndRefusedInterfaces) {
    IPtr<ITestA> nil;
    EXPECT_FALSE(Supports<ITestB>(nil));
    EXPECT_FALSE(As<ITestB>(nil));
    // The cast gives the null a type, which the template needs to deduce the source interface.
    EXPECT_FALSE(Supports<ITestB>(static_cast<ITestA*>(nullptr)));

    IPtr<ITestA> refusing = MakeObject<TRefusing>();
    EXPECT_FALSE(Supports<ITestB>(refusing));
    EXPECT_EQ(Supports<ITestA>(refusing).get(), refusing.get());

    // Starts as a non-null value, so the check for null below proves that a refused query clears
    // the output.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(refusing->QueryInterface(ITestB::IID, &out), E_NOINTERFACE_);
    EXPECT_EQ(out, nullptr);
    // A missing output pointer is answered with the error code, even for an interface the object
    // supports.
    EXPECT_EQ(refusing->QueryInterface(ITestA::IID, nullptr), E_NOINTERFACE_);
}

TEST_F(InterfaceCoreTest, AsRaisesForAMissingInterface) {
    IPtr<ITestA> a = MakeObject<TAB>();
    EXPECT_EQ(As<ITestB>(a)->WhoB(), 2);
    try {
        As<IUnused>(a);
        FAIL() << "no EIntfCastError";
    } catch (const EIntfCastError& e) {
        EXPECT_NE(e.Message().find(GUIDToString(IUnused::IID)), std::string::npos) << e.Message();
    }
}

TEST_F(InterfaceCoreTest, PointerCopyMoveAdoptResetKeepTheCount) {
    bool destroyed = false;
    IPtr<TAB> obj = MakeObject<TAB>(&destroyed);
    // MakeObject hands over exactly one reference, held by obj.
    EXPECT_EQ(obj->RefCount(), 1);
    {
        IPtr<TAB> copy = obj;
        EXPECT_EQ(obj->RefCount(), 2);
        // A move passes the reference on: copy becomes empty and the count stays at 2.
        IPtr<TAB> moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(obj->RefCount(), 2);
        IPtr<ITestA> converted = moved;  // copy to a base interface
        EXPECT_EQ(obj->RefCount(), 3);
        // The three holders are now obj, converted and convertedMove; moved is empty.
        IPtr<ITestA> convertedMove = std::move(moved);
        EXPECT_EQ(obj->RefCount(), 3);
        converted = convertedMove;  // assignment of a pointer to the same object
        EXPECT_EQ(obj->RefCount(), 3);
        // Self-assignment must not release the reference before taking it again, and must leave
        // the count as it was.
        converted = converted;
        EXPECT_EQ(obj->RefCount(), 3);
    }
    // Leaving the block drops the references of converted and convertedMove, 3 - 2 = 1. The
    // emptied pointers release nothing.
    EXPECT_EQ(obj->RefCount(), 1);

    // Adopt takes over a reference without adding one, so it is added by hand first. Detach gives
    // it back without releasing it, which leaves the explicit Release to bring the count from 2 to
    // 1.
    obj->AddRef();
    IPtr<TAB> adopted = IPtr<TAB>::Adopt(obj.get());
    EXPECT_EQ(obj->RefCount(), 2);
    TAB* raw = adopted.Detach();
    EXPECT_FALSE(adopted);
    EXPECT_EQ(raw->Release(), 1);

    obj.Reset();
    EXPECT_FALSE(obj);
    EXPECT_TRUE(destroyed);
}

TEST_F(InterfaceCoreTest, LastReleaseDestroysTheObject) {
    int32_t before = LiveObjectCount();
    bool destroyed = false;
    IPtr<ITestB> b;
    {
        IPtr<ITestA> a = MakeObject<TAB>(&destroyed);
        EXPECT_EQ(LiveObjectCount(), before + 1);
        // From here b shares the object, so it survives the end of the block and is destroyed
        // through its second interface.
        b = Supports<ITestB>(a);
    }
    EXPECT_FALSE(destroyed);
    b = nullptr;
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(LiveObjectCount(), before);
}

TEST(GuidTest, ParsesAndPrintsTheUsualForm) {
    // Being constexpr, the identifier is parsed at compile time. The lower-case "89ef" is
    // accepted, and printing turns it into upper case.
    constexpr TGUID g = MakeGUID("{0123ABCD-4567-89ef-0A1B-2C3D4E5F6071}");
    static_assert(g.D1 == 0x0123ABCD && g.D2 == 0x4567 && g.D3 == 0x89EF);
    static_assert(g.D4[0] == 0x0A && g.D4[7] == 0x71);
    EXPECT_EQ(GUIDToString(g), "{0123ABCD-4567-89EF-0A1B-2C3D4E5F6071}");
    EXPECT_EQ(GUIDToString(IInterface::IID), "{00000000-0000-0000-C000-000000000046}");
    EXPECT_FALSE(ITestA::IID == ITestB::IID);
}

}  // namespace
