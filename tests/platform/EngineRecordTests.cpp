// Models, tables and records of the reference engine: structure, values and
// their conversions, IDs and the ID index.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "EngineFixtures.h"
#include "platform/engine/DQEInlineVector.h"

namespace vorn {
namespace {

using testing::AddRecord;
using testing::EngineTest;

// Both name lookups ignore case: "db" finds "DB" and "bidnode" finds "BidNode". Positions are
// handled in two ways. GetDatabase answers null for 2 and -1, while Items raises for 4, the first
// position past the four tables, so callers must guard the two differently.
TEST_F(EngineTest, DatabasesAndTablesAreFoundByPositionAndByNameWithoutRegardToCase) {
    ASSERT_EQ(model->DatabaseCount(), 2);
    EXPECT_EQ(model->GetDatabase(1)->Name(), "BusinessDB");
    EXPECT_EQ(model->GetDatabase(2), nullptr);
    EXPECT_EQ(model->GetDatabase(-1), nullptr);
    IPtr<IDQEDatabase> db = model->FindDatabase("db");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->Name(), "DB");
    EXPECT_EQ(model->FindDatabase("Nope"), nullptr);
    EXPECT_EQ(db->Model(), model);
    IPtr<IDQETables> tables = db->Tables();
    EXPECT_EQ(tables->Count(), 4);
    EXPECT_EQ(tables->Items(0)->Name(), "BidNode");
    // Compares the interfaces themselves, not the names: finding a table by name and taking it by
    // position must give the same object.
    EXPECT_EQ(tables->FindTable("bidnode"), tables->Items(0));
    EXPECT_EQ(tables->FindTable("OtherItem"), nullptr) << "tables are per database";
    EXPECT_EQ(tables->Items(0)->Database()->Name(), "DB");
    EXPECT_EQ(tables->Items(0)->Model(), model);
    EXPECT_THROW(tables->Items(4), EDQEError);
}

// Lookups by name that find nothing do not raise here: IndexOf gives -1 and FindFieldDef gives
// null. Attributes that do not apply are empty too: a plain field has Formula "", a field without
// a nested table has a null DetailDef, and a table without calculations has a CalcDef named "".
TEST_F(EngineTest, TableDefinitionsDescribeFields) {
    IPtr<IDQETableDef> def = ModelTable("Summary")->TableDef();
    EXPECT_EQ(def->Name(), "Summary");
    EXPECT_EQ(def->KeyFieldName(), "ID");
    EXPECT_FALSE(def->IsPropTable());
    EXPECT_EQ(def->CalcDef()->Name(), "Calc");
    EXPECT_EQ(ModelTable("BidNode")->TableDef()->CalcDef()->Name(), "");
    IPtr<IDQEFieldDefs> defs = def->FieldDefs();
    ASSERT_EQ(defs->Count(), 8) << "the key field comes first when not listed";
    EXPECT_EQ(defs->Items(0)->Name(), "ID");
    EXPECT_EQ(defs->Items(0)->DataType(), dtInteger);
    EXPECT_EQ(defs->IndexOf("qty"), 2);
    EXPECT_EQ(defs->IndexOf("Nope"), -1);
    EXPECT_EQ(defs->FindFieldDef("Nope"), nullptr);
    EXPECT_EQ(defs->FindFieldDef("Total")->DataType(), dtCalculated);
    EXPECT_EQ(defs->FindFieldDef("Total")->Formula(), "Qty*Price");
    EXPECT_EQ(defs->FindFieldDef("BaseAmount")->Formula(), "");
    IPtr<IDQETableDef> detail = defs->FindFieldDef("RateDetail")->DetailDef();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->FieldDefs()->IndexOf("Rate"), 2);
    EXPECT_EQ(defs->FindFieldDef("Code")->DetailDef(), nullptr);
}

// The definition's kind is asked for through the interface it supports. Supports answers null for
// a plain field, which suits a test, while As raises EIntfCastError, which suits code that has
// already decided the field must be a reference.
TEST_F(EngineTest, OnlyReferenceFieldDefinitionsAnswerTheLinkInterface) {
    IPtr<IDQEFieldDefs> defs = ModelTable("BidNode")->TableDef()->FieldDefs();
    IPtr<IDQELinkFieldDef> link = Supports<IDQELinkFieldDef>(defs->FindFieldDef("PID"));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->LinkTableName(), "BidNode");
    EXPECT_EQ(Supports<IDQELinkFieldDef>(defs->FindFieldDef("NodeName")), nullptr);
    EXPECT_THROW(As<IDQELinkFieldDef>(defs->FindFieldDef("ID")), EIntfCastError);
}

// A detached record reads ID 0, but IsNull tells that no key has been set. The key is given out on
// appending, so code that needs an ID must append first. The same object then belongs to the
// table, as Records(0) shows.
TEST_F(EngineTest, NewRecordIsDetachedWithNullValuesUntilAppended) {
    IPtr<IDQETable> nodes = ModelTable("BidNode");
    IPtr<IDQERecord> r = nodes->NewRecord();
    EXPECT_EQ(nodes->RecordCount(), 0);
    EXPECT_EQ(r->Index(), -1);
    EXPECT_EQ(r->ID(), 0);
    EXPECT_TRUE(r->IsNull("ID"));
    EXPECT_TRUE(r->IsNull("NodeName"));
    EXPECT_EQ(r->Table(), nodes);
    r->SetAsString("NodeName", "root");
    nodes->AppendRecord(r);
    EXPECT_EQ(nodes->RecordCount(), 1);
    EXPECT_EQ(r->Index(), 0);
    EXPECT_EQ(r->ID(), 1);
    EXPECT_EQ(nodes->Records(0), r);
    EXPECT_THROW(nodes->Records(1), EDQEError);
}

// The table keeps a mark of the highest ID held, and a fresh ID is the mark plus one. IDs 1, 10
// and 11 move it up, 5 lies below and leaves it at 11, so the next is 12. Deleting 12 does not
// lower it, so 13 follows. Setting a key to 40 lifts it, so 41 follows.
TEST_F(EngineTest, FreshIDsFollowTheHighestIDTheTableHasHeld) {
    IPtr<IDQETable> nodes = ModelTable("BidNode");
    EXPECT_EQ(AddRecord(nodes, {})->ID(), 1);
    EXPECT_EQ(AddRecord(nodes, {{"ID", int32_t(10)}})->ID(), 10);
    EXPECT_EQ(AddRecord(nodes, {})->ID(), 11);
    IPtr<IDQERecord> r = AddRecord(nodes, {{"ID", int32_t(5)}});
    EXPECT_EQ(AddRecord(nodes, {})->ID(), 12);
    nodes->FindRecordByID(12)->Delete();
    EXPECT_EQ(AddRecord(nodes, {})->ID(), 13) << "a deleted ID is not handed out again";
    r->SetAsInteger("ID", 40);
    EXPECT_EQ(AddRecord(nodes, {})->ID(), 41) << "a key change raises the mark";
}

// A refusal must come before anything is changed: the count, the index entry of the present holder
// and the refused record's detached state all have to be as they were.
TEST_F(EngineTest, DuplicateIDsAreRefusedAndLeaveTheTableUnchanged) {
    IPtr<IDQETable> nodes = ModelTable("BidNode");
    IPtr<IDQERecord> a = AddRecord(nodes, {{"ID", int32_t(1)}, {"NodeName", "a"}});
    IPtr<IDQERecord> b = AddRecord(nodes, {{"ID", int32_t(2)}, {"NodeName", "b"}});
    IPtr<IDQERecord> dup = nodes->NewRecord();
    dup->SetAsInteger("ID", 2);
    EXPECT_THROW(nodes->AppendRecord(dup), EDQEError);
    EXPECT_THROW(nodes->InsertRecord(0, dup), EDQEError);
    EXPECT_EQ(nodes->RecordCount(), 2);
    EXPECT_EQ(nodes->FindRecordByID(2), b);
    EXPECT_EQ(dup->Index(), -1);
    // The refused record may still go in with another key.
    dup->SetAsInteger("ID", 3);
    nodes->AppendRecord(dup);
    EXPECT_EQ(nodes->FindRecordByID(3), dup);

    EXPECT_THROW(a->SetAsInteger("ID", 2), EDQEError) << "a key change onto another's ID";
    EXPECT_EQ(a->ID(), 1);
    EXPECT_EQ(nodes->FindRecordByID(1), a);
    // A record in a table must keep a key, so nulling it is refused, although a detached record
    // may have a null one.
    EXPECT_THROW(a->SetIsNull("ID", true), EDQEError);
    EXPECT_EQ(a->ID(), 1);
}

// Three records that cannot be appended: one already in the table, one made by another table, and
// none at all. The counts at the end show that no refusal left a partial append in either table.
TEST_F(EngineTest, AppendingARecordTwiceOrIntoAnotherTableIsRefused) {
    IPtr<IDQERecord> r = AddRecord(ModelTable("BidNode"), {});
    EXPECT_THROW(ModelTable("BidNode")->AppendRecord(r), EDQEError);
    IPtr<IDQERecord> other = ModelTable("Costs")->NewRecord();
    EXPECT_THROW(ModelTable("BidNode")->AppendRecord(other), EDQEError);
    EXPECT_THROW(ModelTable("BidNode")->AppendRecord(nullptr), EDQEError);
    EXPECT_EQ(ModelTable("BidNode")->RecordCount(), 1);
    EXPECT_EQ(ModelTable("Costs")->RecordCount(), 0);
}

// Keys follow the order in which records enter the table, not their places: b is inserted in front
// of a and still gets 2, as a already has 1. Places shift with each insertion and deletion, so a
// goes from 0 to 1 and back to 0 once b is deleted.
TEST_F(EngineTest, FindRecordByIDFollowsInsertDeleteClearAndKeyChanges) {
    IPtr<IDQETable> nodes = ModelTable("BidNode");
    IPtr<IDQERecord> a = AddRecord(nodes, {});
    IPtr<IDQERecord> b = nodes->NewRecord();
    nodes->InsertRecord(0, b);
    EXPECT_EQ(b->ID(), 2);
    EXPECT_EQ(b->Index(), 0);
    EXPECT_EQ(a->Index(), 1);
    EXPECT_EQ(nodes->FindRecordByID(1), a);
    a->SetAsInteger("ID", 7);
    EXPECT_EQ(nodes->FindRecordByID(1), nullptr);
    EXPECT_EQ(nodes->FindRecordByID(7), a);
    // The key set as text must reach the index just as the integer setter does, or the record
    // would still be listed under 7.
    a->SetAsString("ID", "8");
    EXPECT_EQ(nodes->FindRecordByID(8), a);
    b->Delete();
    EXPECT_EQ(nodes->FindRecordByID(2), nullptr);
    EXPECT_EQ(a->Index(), 0);
    IPtr<IDQERecord> c = nodes->NewRecord();
    nodes->InsertRecord(99, c);
    EXPECT_EQ(c->Index(), 1) << "a position past the end appends";
    nodes->Clear();
    EXPECT_EQ(nodes->RecordCount(), 0);
    EXPECT_EQ(nodes->FindRecordByID(8), nullptr);
}

// A table's record array: elements made, moved and destroyed as a vector's
// are, in its room inside and beyond it.
struct Counted {
    // Elements alive at the moment. Constructors add one and the destructor takes one off, so a
    // leaked element leaves the count too high and one destroyed twice leaves it too low.
    static inline int live = 0;
    int value;
    Counted() : Counted(0) {}
    explicit Counted(int v) : value(v) { ++live; }
    // The source is left at -1, so an element read after being moved from shows up in the values.
    // It still counts as alive, since its own destructor will run later. Declaring the move
    // members also removes copying, so the vector has to move its elements.
    Counted(Counted&& other) noexcept : value(std::exchange(other.value, -1)) { ++live; }
    // Both objects exist before and after an assignment, so the count stays as it is.
    Counted& operator=(Counted&& other) noexcept {
        value = std::exchange(other.value, -1);
        return *this;
    }
    ~Counted() { --live; }
};

TEST(InlineVectorTest, KeepsOrderAndLifetimesInsideAndBeyondItsRoom) {
    using Vector = dqe::TInlineVector<Counted, 3>;
    // Takes the vector by const reference and copies out only the integers, so that looking at the
    // contents does not disturb the live count.
    const auto values = [](const Vector& v) {
        std::vector<int> out;
        for (const Counted& c : v) out.push_back(c.value);
        return out;
    };
    {
        Vector v;
        v.emplace_back(1);
        v.insert(v.begin(), Counted(0));  // inside
        EXPECT_EQ(values(v), (std::vector<int>{0, 1}));
        // With room for three, 2 takes the last place inside and 3 is the first to need more. The
        // list is then 0 1 2 3 4. Inserting 8 at place 3 gives 0 1 2 8 3 4, and erasing place 1
        // gives 0 2 8 3 4.
        for (int i = 2; i < 5; ++i) v.emplace_back(i);  // beyond, from the fourth on
        v.insert(v.begin() + 3, Counted(8));
        v.erase(v.begin() + 1);
        EXPECT_EQ(values(v), (std::vector<int>{0, 2, 8, 3, 4}));
        // The temporaries passed to insert are gone by the end of their statements, so the five
        // elements in the vector are all that may be alive.
        EXPECT_EQ(Counted::live, 5);

        Vector far(std::move(v));  // the room beyond taken whole
        EXPECT_TRUE(v.empty());
        // Having given its outside room away, the source is back to the room for three inside it
        // and does not still refer to what far now owns.
        EXPECT_EQ(v.capacity(), 3u);
        EXPECT_EQ(values(far), (std::vector<int>{0, 2, 8, 3, 4}));
        Vector small;
        small.emplace_back(7);
        small.emplace_back(6);
        // Two elements lie inside the object, where there is no separate room to hand over, so
        // each must be moved across and the source emptied.
        Vector inside(std::move(small));  // the elements moved
        EXPECT_TRUE(small.empty());
        far = std::move(inside);  // what it held is destroyed
        EXPECT_EQ(values(far), (std::vector<int>{7, 6}));
        // Only the two elements now in far are left: its former five were destroyed, and neither
        // small nor inside still holds any.
        EXPECT_EQ(Counted::live, 2);
        far.reserve(10);
        EXPECT_EQ(far.capacity(), 10u);
        EXPECT_EQ(values(far), (std::vector<int>{7, 6}));
        far.clear();
        EXPECT_EQ(Counted::live, 0);
        far.emplace_back(5);
        // Unlike the reserve above, which raised the capacity to 10, reset must bring it back to
        // the three inside as well as destroy the element.
        far.reset();
        EXPECT_EQ(far.capacity(), 3u);
        EXPECT_EQ(Counted::live, 0);
        // Left in place on purpose, so that the vector's destructor has an element to destroy
        // before the count is checked after the block.
        far.emplace_back(5);
    }
    EXPECT_EQ(Counted::live, 0);

    // Resizing: new entries value-initialised, within the room and beyond;
    // shrinking destroys what it drops.
    dqe::TInlineVector<int*, 3> pointers;
    int x = 0;
    pointers.resize(2);
    pointers[1] = &x;
    // Six entries do not fit inside, so the two present must be carried over, with &x still at
    // place 1, and the four added must read as null.
    pointers.resize(6);
    EXPECT_EQ(std::vector<int*>(pointers.begin(), pointers.end()),
              (std::vector<int*>{nullptr, &x, nullptr, nullptr, nullptr, nullptr}));
    dqe::TInlineVector<Counted, 3> few;
    for (int i = 0; i < 5; ++i) few.emplace_back(i);
    few.resize(1);
    EXPECT_EQ(Counted::live, 1);
}

// A nested table's first few IDs lie inside the index itself: IDs arriving
// in any order, outgrowing that room, and a table cleared and filled again
// are all found, and nothing else is.
TEST_F(EngineTest, FindRecordByIDInSmallTablesWhateverTheOrderOfIDs) {
    const std::vector<std::vector<int32_t>> orders = {
        {2, 1}, {3, 2, 1}, {1, 3, 2}, {5, 1, 3}, {1, 2, 3, 4, 5}, {9, 8, 7, 6, 5, 4}, {4, 1, 6, 2, 5, 3}};
    for (const auto& ids : orders) {
        SCOPED_TRACE(::testing::PrintToString(ids));
        // Each order gets a new Summary record and so a nested table of its own, whose index
        // starts out empty.
        IPtr<IDQETable> rates = AddRecord(ModelTable("Summary"), {})->DetailTable("RateDetail");
        for (int round = 0; round < 2; ++round) {
            std::map<int32_t, IPtr<IDQERecord>> added;
            // The second round shifts the IDs by 10 after the table was cleared, so 2 and 1 become
            // 12 and 11. An entry left from the first round would then point at a record that is
            // gone.
            for (int32_t id : ids) added[id + round * 10] = AddRecord(rates, {{"ID", id + round * 10}});
            // Looks a little past both ends: -1 to 11, then 9 to 21. In the second round this
            // covers 9, which the order starting with 9 used in the first. The count is asked
            // before added[id], which would otherwise create an entry.
            for (int32_t id = round * 10 - 1; id <= round * 10 + 11; ++id)
                EXPECT_EQ(rates->FindRecordByID(id), added.count(id) ? added[id] : nullptr) << id;
            rates->Clear();
        }
    }
}

// The ID index is an array while IDs are dense and a hash table otherwise:
// every pattern of IDs must find exactly the records that hold them, through
// deletions (the hash table moves entries back into freed slots) and key changes.
TEST_F(EngineTest, FindRecordByIDAgreesWithTheRecordsForDenseSparseAndStridedIDs) {
    struct Pattern {
        const char* name;
        std::function<int32_t(int32_t)> id;
    };
    uint32_t seed = 12345;
    // A fixed seed makes each run use the same IDs, so a failure can be repeated. The unsigned
    // arithmetic wraps by rule. Shifting right by one gives 0 to 2^31 - 1, and subtracting 2^30
    // spreads the IDs over negative and positive values.
    const auto random = [&seed](int32_t) {
        seed = seed * 1103515245u + 12345u;
        return int32_t(seed >> 1) - (1 << 30);
    };
    // The patterns differ in how closely the IDs lie. "both ends" alternates between 2000000000,
    // 1999999998 and so on, and values just above the lowest int32. "dense then far" runs from 0
    // to 2499 and then jumps to 50002500, so the index has to change its form while it is being
    // filled.
    const Pattern patterns[] = {
        {"ascending", [](int32_t i) { return i + 1; }},
        {"descending", [](int32_t i) { return 100000 - i; }},
        {"stride 4096", [](int32_t i) { return i * 4096; }},
        {"both ends", [](int32_t i) { return i % 2 ? std::numeric_limits<int32_t>::min() + i : 2000000000 - i; }},
        {"dense then far", [](int32_t i) { return i < 2500 ? i : 50000000 + i; }},
        {"random", random},
    };
    constexpr int32_t kCount = 5000;
    for (const Pattern& p : patterns) {
        SCOPED_TRACE(p.name);
        IPtr<IDQETable> nodes = ModelTable("BidNode");
        // The table is shared by all patterns, so the index must also start afresh after having
        // held IDs of another shape.
        nodes->Clear();
        std::map<int32_t, IPtr<IDQERecord>> expected;
        for (int32_t i = 0; i < kCount; ++i) {
            const int32_t id = p.id(i);
            // The random pattern may repeat an ID, and adding it again would be refused as a
            // duplicate.
            if (expected.count(id)) continue;
            expected[id] = AddRecord(nodes, {{"ID", id}});
        }
        int32_t n = 0;
        // Walks in ID order, not in the order of adding, and deletes every third record: 1667 of
        // 5000 when no ID was repeated. erase gives the next entry, so the iterator moves on in
        // either branch.
        for (auto it = expected.begin(); it != expected.end(); ++n) {
            if (n % 3 == 0) {
                it->second->Delete();
                it = expected.erase(it);
            } else {
                ++it;
            }
        }
        // Changed keys are set aside until the walk is over. Put into the map at once, a higher
        // new key would be met again further on and could be changed back.
        std::vector<std::pair<int32_t, IPtr<IDQERecord>>> moved;
        n = 0;
        for (auto it = expected.begin(); it != expected.end(); ++n) {
            // Flipping bit 30 sends an ID far from its neighbours, for instance 5 to 1073741829.
            // Two different IDs can never be sent to the same new one, so only a clash with an ID
            // still in the map has to be ruled out.
            const int32_t newID = it->first ^ 0x40000000;
            if (n % 7 == 0 && !expected.count(newID)) {
                it->second->SetAsInteger("ID", newID);
                moved.emplace_back(newID, it->second);
                it = expected.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& m : moved) expected.insert(m);
        ASSERT_EQ(nodes->RecordCount(), int32_t(expected.size()));
        for (const auto& [id, record] : expected) {
            ASSERT_EQ(nodes->FindRecordByID(id), record) << id;
            // The ID next to a held one is a likely place for a false hit, be it an unused slot of
            // the array or a neighbouring entry of the hash table.
            if (!expected.count(id + 1)) {
                ASSERT_EQ(nodes->FindRecordByID(id + 1), nullptr) << id + 1;
            }
        }
        for (int32_t i = 0; i < kCount; i += 3)
            if (!expected.count(p.id(i))) {
                EXPECT_EQ(nodes->FindRecordByID(p.id(i)), nullptr);
            }
    }
}

// While every record's ID is the first one's plus its place, the index holds
// nothing of its own and reads the table's records; each change of the table
// that breaks that (an insertion, a deletion not at the end, a sort, a new ID)
// must leave every record found by its ID and no other ID found.
TEST_F(EngineTest, FindRecordByIDAgreesWithTheRecordsThroughEveryChangeOfATableInIDOrder) {
    IPtr<IDQETable> nodes = ModelTable("BidNode");
    const auto append = [&](int32_t count) {
        for (int32_t i = 0; i < count; ++i) AddRecord(nodes, {});
    };
    // Checks the index both ways: each record must be found under its own ID, and every unused ID
    // from three below the lowest to three above the highest must give null. That range covers the
    // gaps left by deletions. The trace names the change that came before.
    const auto expectFound = [&](const char* after) {
        SCOPED_TRACE(after);
        std::set<int32_t> ids;
        for (int32_t i = 0; i < nodes->RecordCount(); ++i) {
            IPtr<IDQERecord> r = nodes->Records(i);
            ids.insert(r->ID());
            ASSERT_EQ(nodes->FindRecordByID(r->ID()), r) << r->ID();
        }
        const int32_t low = ids.empty() ? 0 : *ids.begin(), high = ids.empty() ? 0 : *ids.rbegin();
        for (int32_t id = low - 3; id <= high + 3; ++id)
            if (!ids.count(id)) {
                ASSERT_EQ(nodes->FindRecordByID(id), nullptr) << id;
            }
    };
    nodes->Clear();
    append(10);
    expectFound("appended in ID order");
    nodes->Records(9)->Delete();
    expectFound("the last deleted");
    // The deleted 10 is not given out again, so the new records get 11 and 12. The one at place 9
    // has ID 11, not 10, and a lookup that only adds places to the first ID would go wrong from
    // there on.
    append(2);
    expectFound("appended after the last was deleted");
    nodes->Records(0)->Delete();
    expectFound("the first deleted");

    nodes->Clear();
    append(6);
    IPtr<IDQERecord> inserted = nodes->NewRecord();
    inserted->SetAsInteger("ID", 7);
    // Only the place is out of order here: records behind the insertion shift by one, so their IDs
    // no longer match their places.
    nodes->InsertRecord(2, inserted);
    expectFound("the next ID inserted in the middle");
    nodes->Records(3)->Delete();
    expectFound("then one deleted after it");

    nodes->Clear();
    append(6);
    IPtr<IDQERecord> atEnd = nodes->NewRecord();
    // Inserting at the position equal to the count puts the record last, a second way to the state
    // that AppendRecord reaches.
    nodes->InsertRecord(nodes->RecordCount(), atEnd);
    expectFound("a record inserted at the end");
    nodes->Sort("ID DESC");
    expectFound("sorted");

    nodes->Clear();
    append(6);
    nodes->Records(2)->SetAsInteger("ID", 100);
    expectFound("an ID changed");
    nodes->Records(5)->SetAsInteger("ID", 2);
    expectFound("an ID changed back into the gap");

    nodes->Clear();
    append(4);
    IPtr<IDQERecord> gap = nodes->NewRecord();
    gap->SetAsInteger("ID", 9);
    nodes->AppendRecord(gap);
    append(2);
    expectFound("an ID past the next appended");

    nodes->Clear();
    append(5);
    // Source and target are the same table, so the records are read from an array that grows
    // during the call.
    nodes->AppendRecordsFrom(nodes);
    expectFound("the table appended to itself");
    // The higher place goes first, because deleting place 2 would shift the record meant by place
    // 7.
    nodes->Records(7)->Delete();
    nodes->Records(2)->Delete();
    append(1);
    expectFound("deletions, then an append");
}

TEST_F(EngineTest, FieldByNameRaisesNamingFieldAndTableWhileFindFieldGivesNil) {
    IPtr<IDQERecord> r = AddRecord(ModelTable("BidNode"), {});
    EXPECT_EQ(r->FindField("Nope"), nullptr);
    // Caught by hand instead of with EXPECT_THROW, as the message has to be read: it must name
    // both the field and the table for the error to be of use.
    try {
        r->FieldByName("Nope");
        FAIL() << "FieldByName of a missing field";
    } catch (const EDQEError& e) {
        EXPECT_NE(e.Message().find("Nope"), std::string::npos) << e.Message();
        EXPECT_NE(e.Message().find("BidNode"), std::string::npos) << e.Message();
    }
    EXPECT_THROW(r->GetAsString("Nope"), EDQEError);
    EXPECT_THROW(r->SetAsInteger("Nope", 1), EDQEError);
    IPtr<IDQEField> f = r->FindField("nodename");
    ASSERT_NE(f, nullptr);
    // The field was asked for as "nodename" but reports its name as defined.
    EXPECT_EQ(f->Name(), "NodeName");
    EXPECT_EQ(f->DataType(), dtString);
    EXPECT_EQ(f->Record(), r);
    EXPECT_EQ(f->FieldDef()->Name(), "NodeName");
    EXPECT_EQ(r->FieldCount(), 5);
    EXPECT_EQ(r->Fields(2)->Name(), "NodeName");
    EXPECT_THROW(r->Fields(5), EDQEError);
}

// What a field of each kind holds after a setter, read back through every getter.
struct ValueCase {
    const char* field;
    TDQEVariant set;
    bool isNull;
    const char* asString;
    int32_t asInteger;
    double asFloat;
    // Not used for NodeName holding "12": that text is neither true nor false, and the test
    // expects EConvertError instead.
    bool asBoolean;
};

TEST_F(EngineTest, ValuesAreConvertedToTheFieldKindAndReadBackInEveryForm) {
    // Halves round away from zero: 2.5 is stored as 3 in an integer field, and 1234.5 reads as
    // 1235, where rounding to even would give 2 and 1234. An empty text is a value in a string
    // field but means null in the number and reference fields.
    const ValueCase cases[] = {
        {"NodeName", TDQEVariant("12"), false, "12", 12, 12.0, false},
        {"NodeName", TDQEVariant(""), false, "", 0, 0.0, false},
        {"NodeName", TDQEVariant(int32_t(1)), false, "1", 1, 1.0, true},
        {"NodeName", TDQEVariant(), true, "", 0, 0.0, false},
        {"NodeType", TDQEVariant("42"), false, "42", 42, 42.0, true},
        {"NodeType", TDQEVariant(2.5), false, "3", 3, 3.0, true},
        {"NodeType", TDQEVariant(""), true, "", 0, 0.0, false},
        {"NodeType", TDQEVariant(true), false, "1", 1, 1.0, true},
        {"Amount", TDQEVariant("1234.5"), false, "1234.5", 1235, 1234.5, true},
        {"Amount", TDQEVariant(int32_t(3)), false, "3", 3, 3.0, true},
        {"Amount", TDQEVariant(""), true, "", 0, 0.0, false},
        {"PID", TDQEVariant("5"), false, "5", 5, 5.0, true},
        {"PID", TDQEVariant(""), true, "", 0, 0.0, false},
    };
    IPtr<IDQERecord> r = AddRecord(ModelTable("BidNode"), {});
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " <- '" + c.set.AsString() + "'");
        // A known value goes in first, so a setter that did nothing, or a null that left the old
        // value readable, would show.
        r->SetValue(c.field, TDQEVariant(int32_t(99)));
        r->SetValue(c.field, c.set);
        EXPECT_EQ(r->IsNull(c.field), c.isNull);
        EXPECT_EQ(r->GetAsString(c.field), c.asString);
        EXPECT_EQ(r->FieldByName(c.field)->AsString(), c.asString);
        EXPECT_EQ(r->GetAsInteger(c.field), c.asInteger);
        EXPECT_DOUBLE_EQ(r->GetAsFloat(c.field), c.asFloat);
        if (std::string(c.field) == "NodeName" && std::string(c.asString) == "12")
            EXPECT_THROW(r->GetAsBoolean(c.field), EConvertError);
        else
            EXPECT_EQ(r->GetAsBoolean(c.field), c.asBoolean);
    }
}

TEST_F(EngineTest, TextsOfEveryLengthReadBackAfterOverwritesCopiesAndLocate) {
    // Short texts live inside the record, long ones outside it: every change
    // of length across that line must keep the bytes and free the old text.
    const std::string texts[] = {"",
                                 "a",
                                 std::string(7, 'g'),
                                 std::string(8, 'h'),
                                 std::string(6, 'i'),
                                 std::string(14, 'b'),
                                 std::string(15, 'c'),
                                 std::string(16, 'd'),
                                 std::string(300, 'e'),
                                 std::string("x\0y", 3),
                                 "ok"};
    IPtr<IDQERecord> r = AddRecord(ModelTable("BidNode"), {});
    // The lengths go up and down in turn, so texts are replaced by both longer and shorter ones.
    // The text with a zero byte in it must come back with all three bytes, which fails if a length
    // is taken from a terminator.
    for (const std::string& text : texts) {
        SCOPED_TRACE(std::to_string(text.size()) + " bytes");
        r->SetAsString("NodeName", text);
        EXPECT_EQ(r->GetAsString("NodeName"), text);
        EXPECT_EQ(ModelTable("BidNode")->Locate("NodeName", {TDQEVariant(text)}), r);
    }
    r->SetAsString("NodeName", std::string(40, 'f'));
    IPtr<IDQERecord> copy = ModelTable("BidNode")->NewRecord();
    copy->Assign(r);
    // Nulling the source after the copy shows that the copy has a text of its own and does not
    // share the one just dropped.
    r->SetIsNull("NodeName", true);
    EXPECT_TRUE(r->IsNull("NodeName"));
    EXPECT_EQ(copy->GetAsString("NodeName"), std::string(40, 'f'));
}

TEST_F(EngineTest, LongTextsOfRecordsMadeOneAfterAnotherKeepTheirBytes) {
    // A new record's room grows while it is the last one made; a text set on
    // an earlier record lies elsewhere, and no text runs into another record.
    IPtr<IDQETable> nodes = ModelTable("BidNode");
    std::vector<IPtr<IDQERecord>> records;
    std::vector<std::string> expected;
    const auto set = [&](std::size_t at, std::size_t size, char c) {
        expected[at] = std::string(size, c);
        records[at]->SetAsString("NodeName", expected[at]);
    };
    for (std::size_t i = 0; i < 400; ++i) {
        // Odd places stay detached and even ones go into the table. The vector keeps the detached
        // ones alive until the texts are compared.
        records.push_back(i % 2 ? nodes->NewRecord() : AddRecord(nodes, {}));
        expected.emplace_back();
        const char c = char('a' + i % 26);
        // Grows and shrinks each record's text while it is the newest. Record 0 goes through 9,
        // 40, 8 and 3000 bytes, record 1 through 9, 40, 9 and 20. The 3000 comes at every fiftieth
        // record.
        for (std::size_t size : {std::size_t(9), std::size_t(40), 8 + i % 300, i % 50 ? 20 : std::size_t(3000)})
            set(i, size, c);
        // Writes to the record before the newest one, whose text can no longer simply grow into
        // the space behind it.
        if (i > 0) set(i - 1, 12 + i % 50, char('A' + i % 26));
    }
    // Compared only after all writing is done, so a text damaged by a later record is noticed.
    for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i]->GetAsString("NodeName"), expected[i]) << i;
}

TEST_F(EngineTest, BadTextIntoANumberRaisesAConversionErrorNamingTheField) {
    IPtr<IDQERecord> r = AddRecord(ModelTable("BidNode"), {{"NodeType", int32_t(4)}});
    try {
        r->SetAsString("NodeType", "abc");
        FAIL() << "no conversion error";
    } catch (const EConvertError& e) {
        EXPECT_NE(e.Message().find("NodeType"), std::string::npos) << e.Message();
    }
    EXPECT_EQ(r->GetAsInteger("NodeType"), 4) << "the old value stays";
}

// A field object works on the record's own value, so a write through either is seen through both.
// Clearing the null state of a field gives it a zero, not the value it had before.
TEST_F(EngineTest, FieldObjectsReadAndWriteTheirRecord) {
    IPtr<IDQERecord> r = AddRecord(ModelTable("Summary"), {});
    IPtr<IDQEField> qty = r->FieldByName("Qty");
    qty->SetAsInteger(3);
    EXPECT_EQ(r->GetAsInteger("Qty"), 3);
    qty->SetAsFloat(4.4);
    EXPECT_EQ(qty->AsInteger(), 4);
    EXPECT_EQ(qty->Value(), TDQEVariant(int32_t(4)));
    qty->SetAsString("");
    EXPECT_TRUE(qty->IsNull());
    qty->SetIsNull(false);
    EXPECT_FALSE(qty->IsNull());
    EXPECT_EQ(qty->AsInteger(), 0);
    IPtr<IDQEField> done = r->FieldByName("Done");
    done->SetAsBoolean(true);
    EXPECT_TRUE(r->GetAsBoolean("Done"));
    // A boolean field reads as "True", whereas an integer field given true reads as "1".
    EXPECT_EQ(done->AsString(), "True");
    done->SetValue(TDQEVariant());
    EXPECT_TRUE(r->IsNull("Done"));
    EXPECT_EQ(r->FieldByName("Code")->Expression(), "") << "a plain field's text";
}

TEST_F(EngineTest, TagsAreKeptPerRecordAndGoWithIt) {
    IPtr<IDQETable> nodes = ModelTable("BidNode");
    IPtr<IDQERecord> a = AddRecord(nodes, {});
    IPtr<IDQERecord> b = AddRecord(nodes, {});
    EXPECT_EQ(a->GetTag(), 0);
    a->SetTag(7);
    EXPECT_EQ(a->GetTag(), 7);
    EXPECT_EQ(b->GetTag(), 0);
    a->SetTag(0);
    EXPECT_EQ(a->GetTag(), 0);

    // Records made where tagged ones were (deleted, cleared, or released
    // while detached) start without a tag.
    for (int round = 0; round < 3; ++round) {
        std::vector<IPtr<IDQERecord>> records;
        for (int32_t i = 0; i < 2000; ++i) {
            records.push_back(i % 3 == 0 ? nodes->NewRecord() : AddRecord(nodes, {}));
            ASSERT_EQ(records.back()->GetTag(), 0) << round << " " << i;
            // The tag is i + 1, so it is never 0 and a leftover one cannot pass for no tag.
            records.back()->SetTag(i + 1);
        }
        for (int32_t i = 0; i < 2000; i += 7)
            if (i % 3 != 0) records[size_t(i)]->Delete();
        // The rounds differ in when records are let go: round 1 clears the table while the vector
        // still refers to them, round 2 only after those references are dropped, and round 0
        // leaves the rest in the table.
        if (round == 1) nodes->Clear();
        records.clear();
        if (round == 2) nodes->Clear();
    }
}

TEST_F(EngineTest, AssignTakesSameNamedValuesAndTheKeyUnlessTaken) {
    IPtr<IDQERecord> a = AddRecord(ModelTable("BidNode"), {{"NodeName", "a"}, {"NodeType", int32_t(2)}});
    IPtr<IDQERecord> b = AddRecord(ModelTable("BidNode"), {{"NodeName", "b"}});
    // Both records are in the same table and a holds 1, so b takes the other values and keeps its
    // 2.
    b->Assign(a);
    EXPECT_EQ(b->GetAsString("NodeName"), "a");
    EXPECT_EQ(b->GetAsInteger("NodeType"), 2);
    EXPECT_EQ(b->ID(), 2) << "the key stays when it would duplicate a's";

    IPtr<IDQERecord> fresh = ModelTable("BidNode")->NewRecord();
    // A detached record is not in the index, so it can carry the same key as a. Appending it like
    // this would be refused until the key is changed.
    fresh->Assign(a);
    EXPECT_EQ(fresh->ID(), 1) << "a detached record takes the key";

    IPtr<IDQERecord> item = AddRecord(ModelTable("OtherItem"), {{"ID", int32_t(9)}, {"Description", "x"}});
    // The source comes from another table, so 9 clashes with nothing in BidNode. The key change
    // must go through the index, which the lookup that follows checks.
    b->Assign(item);
    EXPECT_EQ(b->ID(), 9) << "a free key is taken";
    EXPECT_EQ(ModelTable("BidNode")->FindRecordByID(9), b);
    EXPECT_EQ(b->GetAsInteger("NodeType"), 2) << "fields the source lacks keep their values";
    EXPECT_THROW(b->Assign(nullptr), EDQEError);
}

// A reference can be followed with or without the tilde. A null reference and one whose target
// does not exist both give null, while a missing field or one that is not a reference raises, so
// null never hides a wrong field name.
TEST_F(EngineTest, GetLinkedRecordFollowsReferencesAndTildeFields) {
    IPtr<IDQETable> nodes = ModelTable("BidNode");
    IPtr<IDQERecord> root = AddRecord(nodes, {{"NodeName", "root"}});
    IPtr<IDQERecord> child = AddRecord(nodes, {{"PID", root->ID()}});
    EXPECT_EQ(child->GetLinkedRecord("~PID"), root);
    EXPECT_EQ(child->GetLinkedRecord("PID"), root);
    EXPECT_EQ(child->FieldByName("PID")->LinkedRecord(), root);
    EXPECT_EQ(root->GetLinkedRecord("~PID"), nullptr) << "null";
    // A reference to an ID that no record has is accepted when set; its absence only shows when
    // the link is followed.
    child->SetAsInteger("PID", 77);
    EXPECT_EQ(child->GetLinkedRecord("~PID"), nullptr) << "absent";
    EXPECT_EQ(child->GetLinkedRecord("PID"), nullptr);
    EXPECT_THROW(child->GetLinkedRecord("~Nope"), EDQEError);
    EXPECT_THROW(child->GetLinkedRecord("NodeName"), EDQEError) << "not a reference";

    // These tables are not in "DB", where OtherItem cannot be found, so the link must be resolved
    // in the database of the record's own table.
    IPtr<IDQERecord> type = AddRecord(ModelTable("OtherItemType"), {{"Description", "t"}});
    IPtr<IDQERecord> item = AddRecord(ModelTable("OtherItem"), {{"OtherItemTypeID", type->ID()}});
    EXPECT_EQ(item->GetLinkedRecord("OtherItemTypeID"), type) << "in the table's own database";
}

}  // namespace
}  // namespace vorn
