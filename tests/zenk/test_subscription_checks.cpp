// The batch checks of monitored-item operations, on handles of an unconnected client (nothing is sent).
#include <gtest/gtest.h>

#include <zenk/monitored_item.hpp>

#include <functional>
#include <string>
#include <vector>

using namespace zenk;

namespace {

// Compared in failureOf with the status inside each caught exception; the message texts expected
// further down end in the name of the same status.
constexpr UA_StatusCode badInvalidArgument = 0x80AB0000;

// Selects what Handles::make builds. Null gives an empty pointer and Pending an item that is not
// marked active. Deleted is marked active and then deleted, while OtherSubscription is active but
// owned by the second subscription.
enum class Kind { Null, Active, Pending, Deleted, OtherSubscription };

// The client is declared first, so it is destroyed last. The two subscriptions are built on its
// address and must not be left with a dangling one.
struct Handles {
    Client client{ClientConfig()};
    std::shared_ptr<Subscription> sub = std::make_shared<Subscription>(&client);
    std::shared_ptr<Subscription> other = std::make_shared<Subscription>(&client);
    // Item ids count up from 10, so they cannot be mistaken for the subscription ids 1 and 2 in a
    // failed comparison.
    UInt32 nextId = 10;

    Handles() {
        sub->setId(1);
        (void)sub->markActive();
        other->setId(2);
        (void)other->markActive();
    }
    // A Null kind returns before an id is taken, so ids are handed out to real items alone. With
    // {Active, Null, Active} on fresh handles the items get 10 and 11.
    std::shared_ptr<DataChangeMonitoredItem> make(Kind kind) {
        if (kind == Kind::Null) return nullptr;
        auto owner = kind == Kind::OtherSubscription ? other : sub;
        auto item = std::make_shared<DataChangeMonitoredItem>(
            owner, &client, MonitoringMode::Reporting, DataChangeSettings(), ReadValueId(), UA_TIMESTAMPSTORETURN_BOTH);
        // The id is set whatever the state, so a pending item is refused for its state and not for
        // lacking an id.
        item->setId(nextId++);
        if (kind != Kind::Pending) (void)item->markActive();
        // Follows markActive, so a deleted item has gone through the active state and still has
        // its id.
        if (kind == Kind::Deleted) (void)item->markDeleted();
        return item;
    }
    // Keeps the order of the kinds, null pointers included, because the tests compare ids position
    // by position.
    std::vector<std::shared_ptr<MonitoredItem>> list(std::initializer_list<Kind> kinds) {
        std::vector<std::shared_ptr<MonitoredItem>> out;
        for (Kind k : kinds) out.push_back(make(k));
        return out;
    }
};

// Copies n ids so that gtest can compare and print them. With n equal to 0 the range is empty and
// the pointer is not read.
std::vector<UInt32> idsOf(const UInt32 *ids, std::size_t n) { return std::vector<UInt32>(ids, ids + n); }

// The text of the StatusCodeException that `call` throws, or "" when it returns.
std::string failureOf(const std::function<void()> &call) {
    try {
        call();
    } catch (const StatusCodeException &e) {
        // A non-fatal check, so a wrong status is recorded and the text still goes back to be
        // compared.
        EXPECT_EQ(e.statusCode().value, badInvalidArgument);
        // Copied into the returned string before the exception object is destroyed.
        return e.what();
    }
    return "";
}

} // namespace

TEST(ZenkSubscriptionChecks, TriggeringLinksAreCheckedAdditionsFirst) {
    struct Case {
        const char *name;
        // The arrays behind these lists live as long as the table they are written in. A Case
        // copied to somewhere that outlives the table would be left with dangling lists.
        std::initializer_list<Kind> add;
        std::initializer_list<Kind> remove;
        const char *failure; // "" when the request is built
    };
    const char *additions = "invalid monitored item in triggering additions: BadInvalidArgument";
    const char *removals = "invalid monitored item in triggering removals: BadInvalidArgument";
    // In the last row both lists are bad and the additions text is expected, which pins the order
    // of the two checks.
    const Case cases[] = {
        {"both empty", {}, {}, ""},
        {"valid links", {Kind::Active, Kind::Active}, {Kind::Active}, ""},
        {"null addition", {Kind::Active, Kind::Null}, {}, additions},
        {"pending addition", {Kind::Pending}, {}, additions},
        {"deleted removal", {Kind::Active}, {Kind::Deleted}, removals},
        {"removal of another subscription", {}, {Kind::Active, Kind::OtherSubscription}, removals},
        {"bad in both lists", {Kind::OtherSubscription}, {Kind::Null}, additions},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh handles per row restart the ids at 10. For "valid links" the trigger is 10, the
        // additions are 11 and 12, and the removal is 13.
        Handles h;
        auto trigger = h.make(Kind::Active);
        auto add = h.list(c.add);
        auto remove = h.list(c.remove);
        // The expectations on the request sit inside the call, so they run just for rows whose
        // check returns. A row that should fail but does not is caught by the text comparison
        // after it.
        std::string failure = failureOf([&] {
            auto request = detail::checkTriggeringLinks(*trigger, add, remove);
            EXPECT_EQ(request.subscriptionId, 1u);
            EXPECT_EQ(request.triggeringItemId, trigger->monitoredItemId());
            std::vector<UInt32> wantAdd, wantRemove;
            for (auto &item : add) wantAdd.push_back(item->monitoredItemId());
            for (auto &item : remove) wantRemove.push_back(item->monitoredItemId());
            EXPECT_EQ(idsOf(request.linksToAdd, request.linksToAddSize), wantAdd);
            EXPECT_EQ(idsOf(request.linksToRemove, request.linksToRemoveSize), wantRemove);
        });
        EXPECT_EQ(failure, c.failure);
    }
}

TEST(ZenkSubscriptionChecks, TriggeringItemMayLinkItselfAndDuplicatesStay) {
    Handles h;
    auto trigger = h.make(Kind::Active);
    // The trigger appears twice in its own additions, and the check has to keep both entries: the
    // expected ids are {10, 10}.
    std::vector<std::shared_ptr<MonitoredItem>> add{trigger, trigger};
    auto request = detail::checkTriggeringLinks(*trigger, add, {});
    EXPECT_EQ(idsOf(request.linksToAdd, request.linksToAddSize),
              (std::vector<UInt32>{trigger->monitoredItemId(), trigger->monitoredItemId()}));
}

TEST(ZenkSubscriptionChecks, DeletionAndModeChangeBatches) {
    struct Case {
        const char *name;
        std::initializer_list<Kind> items;
        bool valid;
    };
    const Case cases[] = {
        {"empty", {}, true},
        {"active items", {Kind::Active, Kind::Active}, true},
        {"second of another subscription", {Kind::Active, Kind::OtherSubscription}, false},
        {"pending", {Kind::Pending}, false},
        {"deleted", {Kind::Active, Kind::Deleted}, false},
        {"null", {Kind::Null}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Handles h;
        auto items = h.list(c.items);
        std::vector<UInt32> want;
        // Ids are collected for valid rows alone, since a refused row may contain a null pointer
        // that cannot be dereferenced.
        if (c.valid)
            for (auto &item : items) want.push_back(item->monitoredItemId());
        // Both batch checks get the same items and the same owner, h.sub, so one table covers two
        // operations that differ in their message text.
        std::string deletion = failureOf([&] {
            auto request = detail::checkBatchDeletion(*h.sub, items);
            EXPECT_EQ(request.subscriptionId, 1u);
            EXPECT_EQ(idsOf(request.monitoredItemIds, request.monitoredItemIdsSize), want);
        });
        std::string mode = failureOf([&] {
            auto request = detail::checkBatchModeChange(*h.sub, MonitoringMode::Sampling, items);
            EXPECT_EQ(request.monitoringMode, UA_MONITORINGMODE_SAMPLING);
            EXPECT_EQ(idsOf(request.monitoredItemIds, request.monitoredItemIdsSize), want);
        });
        EXPECT_EQ(deletion, c.valid ? "" : "invalid monitored item in batch deletion: BadInvalidArgument");
        EXPECT_EQ(mode, c.valid ? "" : "invalid monitored item in batch mode change: BadInvalidArgument");
    }
}
