// The workbench page in the real host under Xvfb. The test plays the native side: it answers the page's
// operations and commands in the bridge message formats and pushes notifications into the page. Screenshots
// of the panes are written for people to look at.
#include <zenk/orvel/host/GtkHost.hpp>
#include <zenk/orvel/host/OrvelController.hpp>

#include "zenk/orvel/storage/ConnectionProfileStore.hpp"
#include "zenk/orvel/storage/PasswordStore.hpp"
#include "zenk/orvel/storage/SettingsStore.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

namespace zenk::orvel {
namespace {

using nlohmann::json;

// All waiting in this test is polling: a condition is checked at steps of kPollMs until
// kDeadlineMs has been counted up. The count adds nominal steps, not clock time, so 20'000 / 20
// gives at most 1000 checks, and a slow page can take longer than 20 seconds to fail.
constexpr std::int64_t kPollMs = 20;
constexpr std::int64_t kDeadlineMs = 20'000;

// One reference in the form the page expects from Browse. The single name serves as browse name,
// path element and display name. The callers pass nodeClass 1 for folders, 2 for the variables and
// 4 for the method Start; the remaining fields are the same for all nodes.
json reference(const std::string &nodeId, const std::string &name, int nodeClass) {
    return {{"nodeId", nodeId},
            {"browseName", name},
            {"browsePathElement", name},
            {"displayName", name},
            {"referenceTypeId", "ns=0;i=35"},
            {"typeDefinitionId", "ns=0;i=61"},
            {"nodeClass", nodeClass},
            {"isForward", true},
            {"isRemote", false}};
}

// The address space the fake server shows: Root > Objects > Plant > Speed (Double), Mode (Int32).
json browseResult(const std::string &nodeId) {
    // Starting from an empty array means that a node without a branch below, such as Speed, is
    // answered with no references rather than with null. In the branches the braces hold JSON
    // objects, not name and value pairs, so they build an array as well.
    json refs = json::array();
    if (nodeId == "ns=0;i=84")
        refs = {reference("ns=0;i=85", "Objects", 1), reference("ns=0;i=86", "Types", 1),
                reference("ns=0;i=87", "Views", 1)};
    else if (nodeId == "ns=0;i=85")
        refs = {reference("ns=0;i=2253", "Server", 1), reference("ns=2;s=Plant", "Plant", 1),
                reference("ns=2;s=Big", "Big", 1)};
    else if (nodeId == "ns=2;s=Plant")
        refs = {reference("ns=2;s=Speed", "Speed", 2), reference("ns=2;s=Mode", "Mode", 2),
                reference("ns=2;s=Start", "Start", 4)};
    // A null nextOffset tells the page that nothing follows, so these small folders are complete
    // after one answer. The folder Big does not come through here; bigPage answers for it.
    return {{"statusCode", 0}, {"continuationPoint", ""}, {"references", refs}, {"nextOffset", nullptr}};
}

// A structure with an enumeration field and an optional nested structure, as ReadTypedValue describes it.
json structureValue() {
    // Describes one scalar member of a structure: isArray false and valueRank -1 go together, with
    // no array dimensions. The type is given by id and has to be found among the schemas.
    const auto field = [](const char *name, const char *type, bool optional) {
        return json{{"name", name},           {"dataTypeId", type}, {"isArray", false},
                    {"isOptional", optional}, {"valueRank", -1},    {"arrayDimensions", json::array()}};
    };
    // The list is flat: a field names its type by id, and each id used by a field has its own
    // entry here. PumpSetting refers to PumpMode and Range, and Range refers to Double. Dropping
    // an entry would leave a field without a description while schemaComplete still says true.
    const json schemas =
        json::array({{{"id", "ns=2;i=3001"},
                      {"name", "PumpSetting"},
                      {"kind", "optionalStructure"},
                      {"typeKind", 28},
                      {"variantType", 22},
                      {"complete", true},
                      {"fields",
                       {field("Speed", "ns=0;i=11", false), field("Mode", "ns=2;i=3002", false),
                        field("Limits", "ns=2;i=3003", true)}}},
                     {{"id", "ns=2;i=3002"},
                      {"name", "PumpMode"},
                      {"kind", "enum"},
                      {"typeKind", 26},
                      {"variantType", 6},
                      {"complete", true},
                      {"enumValues", {{{"name", "Off"}, {"value", "0"}}, {{"name", "Run"}, {"value", "1"}}}}},
                     {{"id", "ns=2;i=3003"},
                      {"name", "Range"},
                      {"kind", "structure"},
                      {"typeKind", 27},
                      {"variantType", 22},
                      {"complete", true},
                      {"fields", {field("Low", "ns=0;i=11", false), field("High", "ns=0;i=11", false)}}},
                     {{"id", "ns=0;i=11"},
                      {"name", "Double"},
                      {"kind", "number"},
                      {"typeKind", 9},
                      {"variantType", 11},
                      {"complete", true}}});
    // The value travels as JSON text inside the JSON answer, so it is parsed a second time. Mode
    // is written as name and number joined, "Run_1" for the entry Run with value 1. Limits is
    // absent from the value because it is optional; the structure test switches it on and expects
    // it in the write.
    return {{"valueJson", R"({"UaType":22,"Value":{"UaTypeId":"ns=2;i=3001","Speed":1500,"Mode":"Run_1"}})"},
            {"dataTypeId", "ns=2;i=3001"},
            {"runtimeDataTypeId", "ns=2;i=3001"},
            {"schemas", schemas},
            {"schemaComplete", true},
            {"writable", true},
            {"constraint",
             {{"dataTypeId", "ns=2;i=3001"},
              {"valueRank", -1},
              {"arrayDimensions", json::array()},
              {"noSubDataTypes", false}}},
            {"valueKind", "variant"}};
}

// One page of a folder with kBigChildren variables, as the paged Browse answers it.
constexpr int kBigChildren = 100'000;
// Answers the slice from offset to offset + pageSize, cut off at kBigChildren. With a page size of
// 500, offset 0 gives items 0 to 499 and nextOffset 500; offset 99'500 gives the last 500 items
// and a null nextOffset. No position is kept between calls, so the page has to send the offset
// back.
json bigPage(const json &operation) {
    const int offset = operation.value("offset", 0);
    const int end = std::min(offset + operation.value("pageSize", 0), kBigChildren);
    json refs = json::array();
    // The index is also the node id, so a test can work out which row ends a page: the last row of
    // page 2 is ns=2;i=999.
    for (int i = offset; i < end; ++i)
        refs.push_back(reference("ns=2;i=" + std::to_string(i), "Item " + std::to_string(i), 2));
    // The next offset is the end of this slice. At kBigChildren it becomes null, which stops the
    // loading; a number there would invite a request for an empty page.
    return {{"statusCode", 0},
            {"continuationPoint", ""},
            {"references", refs},
            {"nextOffset", end < kBigChildren ? json(end) : json(nullptr)}};
}

// Stands in for the native side. Page messages arrive in onPageMessage, are recorded, answered
// from the fixed data in answer and sent back through push. The tests read the recorded lists to
// see what the page asked for, and set writeAnswer to choose how a write ends.
struct FakeNative final : PageMessageSink {
    std::function<void(const std::string &)> push; // hands a text to window.__zenkNativeReceive
    std::vector<json> operations;
    std::vector<json> commands;
    std::vector<json> workspaceMessages;
    // Chooses the service status and the result of WriteTypedValue. It is looked up when the write
    // arrives, so a test can change it between two writes. While it is empty, a write falls
    // through to the unsupported answer at the end of answer.
    std::function<std::pair<std::uint32_t, json>(const json &)> writeAnswer;

    // Sorts messages by channel: workspace messages are stored without a reply, messages on
    // zenkNative are answered at once, and other channels are dropped.
    void onPageMessage(NativeWindow &, std::string_view, std::string_view channel, std::string_view text) override {
        // The last argument of parse turns off exceptions, so unreadable text gives a discarded
        // value instead of throwing out of the host's callback.
        if (channel == "zenkWorkspaceNative") workspaceMessages.push_back(json::parse(text, nullptr, false));
        if (channel != "zenkNative") return;
        const json message = json::parse(text, nullptr, false);
        // This also catches text that did not parse, because a discarded value is not an object.
        if (!message.is_object()) return;
        if (message.value("kind", "") == "command") {
            commands.push_back(message["payload"]);
            // The handle is echoed so that the page can match the result to its command. Commands
            // always succeed here; tests look at the recorded list instead.
            reply({{"kind", "commandResult"},
                   {"payload",
                    {{"handle", message["payload"]["handle"]}, {"statusCode", 0}, {"statusCodeName", "Good"}}}});
            return;
        }
        // One message can carry several operations. They are answered one by one, each in its own
        // result message with its own handle, so the page must not count on a combined answer.
        for (const json &operation : message["payload"]) {
            // Recorded before the reply goes out: once a test sees the effect of an answer in the
            // page, the operation that caused it is already in the list.
            operations.push_back(operation);
            const auto [status, result] = answer(operation);
            reply({{"kind", "result"},
                   {"payload", {{"handle", operation["handle"]}, {"serviceResult", status}, {"result", result}}}});
        }
    }

    // Gives the service result and the result body for one operation. The order of the checks
    // matters: the cases for the nodes Big and Mode come before the general Browse and
    // ReadTypedValue, which would otherwise answer for them too.
    std::pair<std::uint32_t, json> answer(const json &operation) {
        const std::string name = operation.value("operation", "");
        // The folder given here comes back later: the settings test expects the page to send
        // /tmp/pki as pkiFolderPath when it trusts a certificate.
        if (name == "BeginApplicationStartup") return {good, {{"primary", false}, {"defaultPkiFolder", "/tmp/pki"}}};
        if (name == "GetApplicationSettings") return {good, json::object()};
        if (name == "ListConnectionProfiles")
            return {good, {{"schemaVersion", 1}, {"lastSelectedProfileId", ""}, {"profiles", json::array()}}};
        if (name == "Browse" && operation["nodeToBrowse"]["nodeId"] == "ns=2;s=Big") return {good, bigPage(operation)};
        if (name == "Browse") return {good, browseResult(operation["nodeToBrowse"]["nodeId"])};
        if (name == "Read") {
            // The attribute id alone picks the text; the node is not looked at. Id 13 gives the
            // 12.5 that the attribute pane shows for Speed.
            const int attribute = operation["nodeToRead"]["attributeId"];
            const std::map<int, std::string> texts{{1, "ns=2;s=Speed"}, {2, "Variable"}, {3, "2:Speed"},
                                                   {4, "Speed"},        {13, "12.5"},    {14, "Double"}};
            const auto it = texts.find(attribute);
            // Ids missing from the table are refused per attribute, as a server does for
            // attributes that a node class lacks. The explore test relies on this to check that
            // IsAbstract is left out.
            if (it == texts.end()) return {badAttributeIdInvalid, json::object()};
            return {good, {{"valueText", it->second}}};
        }
        if (name == "ReadTypedValue" && operation["nodeId"] == "ns=2;s=Mode") return {good, structureValue()};
        // The answer for nodes other than Mode: a writable Double of 12.5. It has the same shape
        // as structureValue, with a single schema because a number refers to no further types.
        if (name == "ReadTypedValue")
            return {good,
                    {{"valueJson", R"({"UaType":11,"Value":12.5})"},
                     {"dataTypeId", "ns=0;i=11"},
                     {"runtimeDataTypeId", "ns=0;i=11"},
                     {"schemas", json::array({{{"id", "ns=0;i=11"},
                                               {"name", "Double"},
                                               {"kind", "number"},
                                               {"typeKind", 9},
                                               {"variantType", 11},
                                               {"complete", true}}})},
                     {"schemaComplete", true},
                     {"writable", true},
                     {"constraint",
                      {{"dataTypeId", "ns=0;i=11"},
                       {"valueRank", -1},
                       {"arrayDimensions", json::array()},
                       {"noSubDataTypes", false}}},
                     {"valueKind", "variant"}}};
        if (name == "WriteTypedValue" && writeAnswer) return writeAnswer(operation);
        if (name == "ReadMethodSignature") {
            // Shared by the input and the output argument: both are scalar Doubles, so the one
            // schema in the answer covers them.
            const json constraint = {
                {"dataTypeId", "ns=0;i=11"}, {"valueRank", -1}, {"arrayDimensions", json::array()}};
            return {good,
                    {{"inputArguments", json::array({{{"key", "input-0"},
                                                      {"name", "Speed"},
                                                      {"description", "rpm"},
                                                      {"optional", false},
                                                      {"constraint", constraint}}})},
                     {"outputArguments", json::array({{{"key", "output-0"},
                                                       {"name", "Ramp"},
                                                       {"description", ""},
                                                       {"optional", false},
                                                       {"constraint", constraint}}})},
                     {"schemas", json::array({{{"id", "ns=0;i=11"},
                                               {"name", "Double"},
                                               {"kind", "number"},
                                               {"typeKind", 9},
                                               {"variantType", 11},
                                               {"complete", true}}})},
                     {"schemaComplete", true}}};
        }
        // Both operations answer with the whole store, so the page can redraw its lists from
        // either answer. The fake keeps no state: the operation name alone decides whether the
        // certificate is listed as trusted or rejected, and an InspectPkiStore after the trust
        // would list it as rejected again.
        if (name == "InspectPkiStore" || name == "TrustPkiCertificate") {
            const json rejected = {{"fileName", "server.der"},
                                   {"subject", "CN=Plant Server"},
                                   {"issuer", "CN=Plant Server"},
                                   {"validFrom", "2025-01-01"},
                                   {"validTo", "2027-01-01"},
                                   {"sha256", std::string(64, 'a')},
                                   {"error", ""},
                                   {"privateKeyFileName", ""},
                                   {"applicationUri", "urn:plant"}};
            const bool trusted = name == "TrustPkiCertificate";
            return {good,
                    {{"root", "/tmp/pki"},
                     {"trusted", trusted ? json::array({rejected}) : json::array()},
                     {"rejected", trusted ? json::array() : json::array({rejected})},
                     {"own", json::array()}}};
        }
        if (name == "ChoosePkiFolder")
            return {badConfigurationError, {{"error", "The folder /nowhere cannot be created"}}};
        if (name == "CallTyped")
            return {good,
                    {{"statusCode", badInvalidArgument},
                     {"statusCodeName", "BadInvalidArgument"},
                     {"inputArgumentResults", json::array({badOutOfRange})},
                     {"outputArguments", json::array()},
                     {"schemas", json::array()},
                     {"schemaComplete", true}}};
        // Operations not listed above are still answered, so no handle stays open in the page.
        return {0x800B0000, json::object()}; // BadServiceUnsupported
    }

    void reply(const json &message) {
        // Until SetUp has set push there is no page to talk to, and the reply is dropped.
        if (push) push(message.dump());
    }

    // Returns copies in order of arrival. Tests use this order: back() is the latest request, and
    // the offsets of the large folder are checked by position.
    [[nodiscard]] std::vector<json> operationsNamed(const std::string &name) const {
        std::vector<json> found;
        for (const json &operation : operations)
            if (operation.value("operation", "") == name) found.push_back(operation);
        return found;
    }
};

// Starts a real host and controller for each test, with FakeNative in place of the native side.
// Nothing in the page moves unless the host's loop runs, so the helpers all come down to runUntil,
// which runs the loop until a condition holds. Scripts are sent through evaluate, and waitFor
// repeats them until the page has caught up.
class PageGui : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a display the test is skipped, not failed. TearDown still runs after a skip; it
        // then resets pointers that are null, which does nothing.
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
        host_ = std::make_unique<GtkHost>();
        ControllerStores stores{std::make_shared<ConnectionProfileStore>(passwords_, "", ""),
                                std::make_shared<SettingsStore>("")};
        controller_ = std::make_unique<OrvelController>(*host_, nullptr, std::move(stores));
        // Has to happen before start, so that the page's first operations, such as
        // BeginApplicationStartup, already reach the fake.
        controller_->divertPageMessages(&native_);
        // The message is already JSON text; dumping it again as a JSON string makes a quoted and
        // escaped script literal, so {"a":1} arrives as "{\"a\":1}". The script runs
        // asynchronously and its outcome is ignored, so a test has to wait for the effect in the
        // page.
        native_.push = [this](const std::string &text) {
            controller_->mainWindow()->executeScript("window.__zenkNativeReceive(" + json(text).dump() + ");'ok'",
                                                     [](bool, std::string) {});
        };
        // Posted rather than called, so that start runs inside the loop that runUntil opens on the
        // next line.
        host_->post([this] { controller_->start(); });
        ASSERT_TRUE(runUntil([this] { return controller_->mounted(); })) << "the page did not mount";
        // A fixed size keeps the layout checks and the screenshots comparable between runs.
        controller_->mainWindow()->resizeClient(1180, 760);
    }
    void TearDown() override {
        // The controller was built on a reference to the host, so it has to go first.
        controller_.reset();
        host_.reset();
    }

    // Runs the host's loop until done() holds or the deadline is reached, and says which it was.
    // The condition is checked once right away and then after each step. It runs the loop itself,
    // so it must not be called from inside a callback of that loop.
    bool runUntil(const std::function<bool()> &done) {
        bool met = false;
        std::int64_t waited = 0;
        // A named std::function, because the lambda has to post itself again. Each poll either
        // quits the loop or posts one successor, so none is left waiting with references to these
        // locals after the quit.
        std::function<void()> poll = [&] {
            if (done()) {
                met = true;
                return host_->quit();
            }
            // Checked after done(), so a condition that becomes true on the last poll still
            // counts.
            if ((waited += kPollMs) >= kDeadlineMs) return host_->quit();
            host_->postDelayed(kPollMs, poll);
        };
        host_->post(poll);
        (void)host_->run();
        return met;
    }

    // Turns the asynchronous script call into a plain one by running the loop until the answer is
    // there. A script that throws gives a text starting with "<script failed", which matches no
    // expected value and shows the reason in the test output.
    std::string evaluate(const std::string &script) {
        bool answered = false;
        std::string result;
        controller_->mainWindow()->executeScript(script, [&](bool ok, std::string text) {
            answered = true;
            result = ok ? text : "<script failed: " + text + ">";
        });
        EXPECT_TRUE(runUntil([&] { return answered; })) << script;
        return result;
    }

    // Runs the script every kPollMs until it answers `expected` or the deadline passes; returns the last answer.
    std::string waitFor(const std::string &script, const std::string &expected) {
        std::string last;
        // Counts rounds rather than time: the time that evaluate takes is not added. A script that
        // fails because an element is not there yet is simply tried again in the next round.
        for (std::int64_t waited = 0; waited < kDeadlineMs; waited += kPollMs) {
            last = evaluate(script);
            if (last == expected) break;
            pause(kPollMs);
        }
        return last;
    }

    // Waits by running the loop, not by sleeping, so the page goes on working meanwhile. The time
    // has to stay below kDeadlineMs, or runUntil gives up first and the expectation fails.
    void pause(std::int64_t ms) {
        bool settled = false;
        host_->postDelayed(ms, [&] { settled = true; });
        EXPECT_TRUE(runUntil([&] { return settled; }));
    }

    // Sets an input's text the way typing does, so that the page's handlers see it.
    void type(const std::string &selector, const std::string &text) {
        // React keeps track of an input's value through a property on the element itself. Calling
        // the setter of the prototype goes round that, so the input event that follows is seen as
        // a change; assigning i.value directly would be taken as no change. The two prototypes
        // have separate setters, hence the choice by element type.
        evaluate("(()=>{const i=document.querySelector(" + json(selector).dump() +
                 ");const set=Object.getOwnPropertyDescriptor(i instanceof HTMLTextAreaElement?"
                 "HTMLTextAreaElement.prototype:HTMLInputElement.prototype,'value').set;set.call(i," +
                 json(text).dump() + ");i.dispatchEvent(new Event('input',{bubbles:true}));return 'typed';})()");
    }

    void click(const std::string &selector) {
        // Clicks the first match. A missing element fails here with its selector, which is easier
        // to trace than a later wait that runs into the deadline.
        EXPECT_EQ(evaluate("(()=>{const e=document.querySelector(" + json(selector).dump() +
                           ");if(!e)return 'missing';e.click();return 'clicked';})()"),
                  "clicked")
            << selector;
    }

    void key(const std::string &selector, const std::string &name) {
        // The event bubbles so that handlers on ancestors of the element see it too. The trailing
        // 'sent' gives the script a plain string as its result.
        evaluate("document.querySelector(" + json(selector).dump() +
                 ").dispatchEvent(new KeyboardEvent('keydown',{key:" + json(name).dump() + ",bubbles:true}));'sent'");
    }

    // The id is quoted inside the selector because node ids contain '=' and ';'. The tree keeps
    // just the rows near the view in the document, so the row must have been scrolled to and
    // rendered.
    void clickTreeRow(const std::string &nodeId) { click(".zenk-tree-row[data-node-id=\"" + nodeId + "\"]"); }

    void screenshot(const std::string &name) {
        pause(500); // transitions and painting finish
        const auto path = std::filesystem::path(ZO_SCREENSHOT_DIR) / (name + ".png");
        std::filesystem::create_directories(path.parent_path());
        std::string text;
        bool ok = false;
        controller_->mainWindow()->snapshotPng(path.string(), [&](bool shot, std::string message) {
            ok = shot;
            // A non-empty text is the sign that the callback has run, so an empty message is
            // replaced by "done". Left empty, the wait below would last until the deadline even
            // after a good snapshot.
            text = message.empty() ? "done" : std::move(message);
        });
        ASSERT_TRUE(runUntil([&] { return !text.empty(); }));
        EXPECT_TRUE(ok) << text;
        std::printf("screenshot: %s\n", path.c_str());
    }

    // Brings the page into the connected state and waits for the first tree rows. The startup
    // operation is awaited first because it shows that the page is running and talking to the
    // native side.
    void connect() {
        ASSERT_TRUE(runUntil([this] { return !native_.operationsNamed("BeginApplicationStartup").empty(); }));
        // One notification with two items: the state change, which makes the page browse, and a
        // log entry. The log test counts that entry, hence its 5001 instead of 5000.
        native_.push(
            R"({"kind":"notification","payload":[{"type":"clientState","state":"connected","resourcesInvalidated":true},)"
            R"({"type":"log","timestamp":"10:00:00.125","level":"info","category":"Session","message":"Session activated"}]})");
        ASSERT_EQ(waitFor("document.querySelectorAll('.zenk-tree-row').length>=3?'rows':'waiting'", "rows"), "rows");
    }

    FakeNative native_;
    std::unique_ptr<GtkHost> host_;
    MemoryPasswordStore passwords_;
    std::unique_ptr<OrvelController> controller_;
};

// Does not call connect, so this is the page as it looks right after mounting.
TEST_F(PageGui, DisconnectedShellOffersConnectAndTools) {
    EXPECT_EQ(evaluate("document.querySelector('.zenk-connection-button').textContent"), "Connect");
    EXPECT_EQ(evaluate("(()=>{const b=document.querySelector('.zenk-connection-button').getBoundingClientRect();"
                       "return b.width+'x'+b.height})()"),
              "120x28");
    EXPECT_EQ(
        evaluate("document.fonts.check('13px Inter')&&document.fonts.check('13px \"Commit Mono\"')?'fonts':'none'"),
        "fonts");
    // The Tools menu sits at the right edge and lists its entries; Explore stays selected.
    EXPECT_EQ(evaluate("(()=>{const b=document.querySelector('.zenk-tools-button').getBoundingClientRect();"
                       "return innerWidth-b.right<24?'right':'at '+b.right})()"),
              "right");
    click(".zenk-tools-button");
    // The labels are joined in document order, so a changed order fails as well as a missing
    // entry. The menu opens some time after the click, hence the wait.
    EXPECT_EQ(
        waitFor("[...document.querySelectorAll('.zenk-tools-menu [role=menuitem]')].map(e=>e.textContent).join('|')",
                "Discovery|Namespaces|SecureChannel Info|Session Info|Value Editor|Simulation Server|Log History|"
                "Export Information Model"),
        "Discovery|Namespaces|SecureChannel Info|Session Info|Value Editor|Simulation Server|Log History|"
        "Export Information Model");
    // Opening the menu must not change the selected tab.
    EXPECT_EQ(evaluate("document.querySelector('[role=tab][aria-selected=true]').textContent"), "Explore");
    screenshot("web-tools-menu");

    // Discovery opens as a tab that keeps its form while another tab is shown; Delete closes it.
    click(".zenk-tools-menu [role=menuitem]");
    ASSERT_EQ(waitFor("document.querySelector('.zenk-discovery input')?'open':'waiting'", "open"), "open");
    type(".zenk-discovery input", "opc.tcp://127.0.0.1:48010");
    // The first tab is Explore. Going there and back shows that the Discovery form keeps its text
    // while it is hidden.
    click("[role=tab]");
    click(".zenk-tool-tabs [role=tab]:last-child");
    EXPECT_EQ(evaluate("document.querySelector('.zenk-discovery input').value"), "opc.tcp://127.0.0.1:48010");
    key("[role=tab][aria-selected=true]", "Delete");
    EXPECT_EQ(waitFor("document.querySelector('[role=tab][aria-selected=true]').textContent", "Explore"), "Explore");
    // Explore, the tab that is left, must not offer a close button.
    EXPECT_EQ(evaluate("String(document.querySelectorAll('[role=tab] [aria-label^=\"Close \"]').length)"), "0");

    click(".zenk-connection-settings");
    ASSERT_EQ(waitFor("document.querySelector('.zenk-connection-dialog input')?'open':'waiting'", "open"), "open");
    // The selector finds the endpoint field by the value it starts with, so the dialog has to open
    // with an opc.tcp address already filled in.
    type(".zenk-connection-dialog input[value^='opc.tcp']", "http://example.org");
    EXPECT_EQ(waitFor("document.querySelector('.zenk-connection-dialog').textContent.includes("
                      "'An endpoint URL has the form opc.tcp://host:port')?'shown':'missing'",
                      "shown"),
              "shown");
    screenshot("web-connection-dialog");
}

TEST_F(PageGui, SettingsTrustsARejectedCertificateAndShowsFailuresInPlace) {
    click(".zenk-settings-button");
    ASSERT_EQ(
        waitFor(
            "document.querySelector('.zenk-pki-rejected')?.textContent.includes('CN=Plant Server')?'listed':'waiting'",
            "listed"),
        "listed");
    click(".zenk-trust-button");
    ASSERT_EQ(
        waitFor(
            "document.querySelector('.zenk-pki-trusted').textContent.includes('CN=Plant Server')?'trusted':'waiting'",
            "trusted"),
        "trusted");
    const auto trusts = native_.operationsNamed("TrustPkiCertificate");
    // One click must give one request; a double send would show here.
    ASSERT_EQ(trusts.size(), 1u);
    // The page has to name the certificate by the fingerprint it got from the listing.
    EXPECT_EQ(trusts[0]["sha256"], std::string(64, 'a'));
    EXPECT_EQ(trusts[0]["pkiFolderPath"], "/tmp/pki");

    click(".zenk-pki-section button"); // Choose folder…
    EXPECT_EQ(waitFor("document.querySelector('.zenk-pki-error')?.textContent ?? 'waiting'",
                      "BadConfigurationError 0x80890000 The folder /nowhere cannot be created"),
              "BadConfigurationError 0x80890000 The folder /nowhere cannot be created");
    screenshot("web-settings-pki");
}

TEST_F(PageGui, LargeFoldersLoadPageByPageAsTheyScroll) {
    connect();
    clickTreeRow("ns=0;i=85");
    // The key goes to the tree, not to a row: the click before it selected the row that ArrowRight
    // opens.
    key(".zenk-address-space-tree", "ArrowRight");
    ASSERT_EQ(
        waitFor("document.querySelector('.zenk-tree-row[data-node-id=\"ns=2;s=Big\"]')?'shown':'waiting'", "shown"),
        "shown");
    clickTreeRow("ns=2;s=Big");
    key(".zenk-address-space-tree", "ArrowRight");
    // Scrolling to the end of what is loaded asks for the next page, again and again.
    constexpr int kPages = 6;
    for (int page = 1; page <= kPages; ++page) {
        // Ids start at 0 and a page has 500 items, so page 1 ends with ns=2;i=499 and page 6 with
        // ns=2;i=2999.
        const std::string last = "ns=2;i=" + std::to_string(page * 500 - 1);
        // The script scrolls to the end on each try, because the scroll height grows when a page
        // arrives and an earlier position is then no longer the end.
        ASSERT_EQ(waitFor("(()=>{const t=document.querySelector('.zenk-address-space-tree');t.scrollTop=t.scrollHeight;"
                          "return document.querySelector('.zenk-tree-row[data-node-id=\"" +
                              last + "\"]')?'loaded':'waiting'})()",
                          "loaded"),
                  "loaded")
            << "page " << page;
    }
    std::vector<int> offsets;
    for (const json &browse : native_.operationsNamed("Browse"))
        if (browse["nodeToBrowse"]["nodeId"] == "ns=2;s=Big" && browse["nodeToBrowse"]["browseDirection"] == 0)
            offsets.push_back(browse["offset"]); // the tree's pages, not the references of the details
    // More than six is allowed: reaching the end of page 6 can already have asked for the next
    // one.
    ASSERT_GE(offsets.size(), static_cast<std::size_t>(kPages));
    // Expects 0, 500, 1000 and so on. A page asked for twice, skipped or out of order shifts the
    // values and fails.
    for (std::size_t i = 0; i < offsets.size(); ++i)
        EXPECT_EQ(offsets[i], static_cast<int>(i) * 500) << "in order, once each";
    // Thousands of rows loaded, a few dozen in the document.
    const int rendered = std::stoi(evaluate("String(document.querySelectorAll('.zenk-tree-row').length)"));
    // Together with the next check this shows that the list is virtual: few rows exist, yet the
    // scroll height stands for all that are loaded, at least 3000 rows of 28 pixels or 84'000
    // pixels.
    EXPECT_LT(rendered, 150);
    EXPECT_EQ(evaluate("String(Math.round(document.querySelector('.zenk-address-space-tree').scrollHeight/28)>=3000)"),
              "true");
    screenshot("web-tree-large-folder");
}

// Log entries as one notification: "entry <from>" .. "entry <to - 1>", all at level info.
std::string logNotification(int from, int to) {
    // The range is half open, so consecutive calls such as (0, 5000) and (5000, 5010) join without
    // a gap or a duplicate.
    json items = json::array();
    for (int i = from; i < to; ++i)
        items.push_back({{"type", "log"},
                         {"timestamp", "10:00:01.000"},
                         {"level", "info"},
                         {"category", "Test"},
                         {"message", "entry " + std::to_string(i)}});
    return json{{"kind", "notification"}, {"payload", items}}.dump();
}

TEST_F(PageGui, LogKeepsTheNewestInViewAmongThousandsUntilPaused) {
    connect();
    constexpr int kEntries = 5000;
    native_.push(logNotification(0, kEntries));
    // Reads "shown of total" from the pane. Before that text exists, match gives null and the
    // script fails, which waitFor treats as not ready yet.
    const std::string count = "document.querySelector('.zenk-log-pane').textContent.match(/(\\d+) of (\\d+)/)[0]";
    ASSERT_EQ(waitFor(count, "5001 of 5001"), "5001 of 5001") << "the connect entry and the new ones";
    // The newest row is whole at the bottom of the table; a few dozen rows are in the document.
    const std::string lastInView =
        "(()=>{const t=document.querySelector('.zenk-log-table');const r=[...t.querySelectorAll('[role=row]')]"
        ".find((e)=>e.textContent.endsWith(NAME));if(!r)return 'absent';const a=r.getBoundingClientRect(),"
        "b=t.getBoundingClientRect();return a.bottom<=b.bottom+1&&a.top>=b.top?'in view':'out of view'})()";
    // Puts the quoted entry name in place of NAME. The script compares with endsWith, so "entry
    // 424" does not match the row of "entry 4242". It tells a row that is not in the document from
    // one that is rendered but cut off, and allows one pixel of rounding at the bottom edge.
    const auto inView = [&](int entry) {
        std::string script = lastInView;
        script.replace(script.find("NAME"), 4, json("entry " + std::to_string(entry)).dump());
        return script;
    };
    EXPECT_EQ(waitFor(inView(kEntries - 1), "in view"), "in view");
    EXPECT_LT(std::stoi(evaluate("String(document.querySelectorAll('.zenk-log-entry').length)")), 100);
    EXPECT_EQ(evaluate("String(document.querySelector('.zenk-log-entry').getBoundingClientRect().height)"), "28");

    // Paused: new entries count but the view holds; resumed: the newest is shown.
    click(".zenk-log-pane button[aria-label='Pause']");
    native_.push(logNotification(kEntries, kEntries + 10));
    // While paused the first number stays at 5001 and the total grows by the ten new entries.
    EXPECT_EQ(waitFor(count, "5001 of 5011"), "5001 of 5011");
    // No wait is needed here: the count above has already shown that the new entries arrived.
    EXPECT_EQ(evaluate(inView(kEntries + 9)), "absent");
    EXPECT_EQ(evaluate(inView(kEntries - 1)), "in view");
    click(".zenk-log-pane button[aria-label='Resume']");
    EXPECT_EQ(waitFor(inView(kEntries + 9), "in view"), "in view");

    // The filter narrows the rows and the count.
    type(".zenk-log-pane input[aria-label='Filter the log']", "entry 4242");
    // Of the entries 0 to 5009 just one contains "entry 4242"; the total still counts the hidden
    // ones.
    EXPECT_EQ(waitFor(count, "1 of 5011"), "1 of 5011");
    EXPECT_EQ(waitFor(inView(4242), "in view"), "in view");
}

TEST_F(PageGui, ExploresReadsAndWritesWithErrorsInPlace) {
    connect();
    // Rows and headers keep the one density.
    EXPECT_EQ(evaluate("String(document.querySelector('.zenk-tree-row').getBoundingClientRect().height)"), "28");
    EXPECT_EQ(evaluate("String(document.querySelector('.zenk-log-pane "
                       "[role=columnheader]').getBoundingClientRect().height)"),
              "32");
    EXPECT_EQ(
        waitFor("document.querySelector('.zenk-log-pane').textContent.includes('Session activated')?'logged':'no'",
                "logged"),
        "logged");

    clickTreeRow("ns=0;i=85");
    key(".zenk-address-space-tree", "ArrowRight");
    ASSERT_EQ(
        waitFor("document.querySelector('.zenk-tree-row[data-node-id=\"ns=2;s=Plant\"]')?'shown':'waiting'", "shown"),
        "shown");
    clickTreeRow("ns=2;s=Plant");
    key(".zenk-address-space-tree", "ArrowRight");
    ASSERT_EQ(
        waitFor("document.querySelector('.zenk-tree-row[data-node-id=\"ns=2;s=Speed\"]')?'shown':'waiting'", "shown"),
        "shown");
    // Browsing asked for one page of hierarchical children.
    const json browse = native_.operationsNamed("Browse").back();
    EXPECT_EQ(browse["nodeToBrowse"]["referenceTypeId"], "ns=0;i=33");
    // The large folder test works with the same page size when it computes its offsets and last
    // rows.
    EXPECT_EQ(browse["pageSize"], 500);

    clickTreeRow("ns=2;s=Speed");
    ASSERT_EQ(
        waitFor("document.querySelector('.zenk-attributes').textContent.includes('12.5')?'read':'waiting'", "read"),
        "read");
    // Attributes a Variable does not have are left out; the rest show their status.
    EXPECT_EQ(
        evaluate("document.querySelector('.zenk-attributes').textContent.includes('IsAbstract')?'shown':'hidden'"),
        "hidden");
    EXPECT_EQ(
        evaluate("String(document.querySelector('.zenk-attributes .MuiDataGrid-row').getBoundingClientRect().height)"),
        "28");
    screenshot("web-explore-attributes");

    // The third tab depends on the node: Value for a variable, Call for a method.
    click(".zenk-node-details [role=tab]:nth-child(3)"); // Value
    ASSERT_EQ(waitFor("document.querySelector('.zenk-value-editor input')?.value?? 'waiting'", "12.5"), "12.5");
    type(".zenk-value-editor input", "twelve");
    EXPECT_EQ(
        waitFor(
            "document.querySelector('.zenk-value-editor').textContent.includes('Double needs a number')?'shown':'no'",
            "shown"),
        "shown");
    // The button is found by its label, because the test cares about Write and not about its place
    // in the editor.
    EXPECT_EQ(
        evaluate("[...document.querySelectorAll('.zenk-value-editor button')].find(b=>b.textContent==='Write').disabled"
                 "?'disabled':'enabled'"),
        "disabled");
    screenshot("web-value-editor-bad-input");
    EXPECT_TRUE(native_.operationsNamed("WriteTypedValue").empty()) << "bad input must not be sent";

    // Set before the click, since the answer is made as soon as the write arrives.
    native_.writeAnswer = [](const json &) { return std::pair<std::uint32_t, json>{badTypeMismatch, json::object()}; };
    type(".zenk-value-editor input", "7.25");
    click(".zenk-value-editor button.MuiButton-contained");
    // The trailing space belongs to the text the page shows and is compared exactly.
    ASSERT_EQ(waitFor("document.querySelector('.zenk-write-outcome')?.textContent?? 'waiting'",
                      "BadTypeMismatch 0x80740000 "),
              "BadTypeMismatch 0x80740000 ");
    const auto writes = native_.operationsNamed("WriteTypedValue");
    // One write in total, which also confirms that the earlier "twelve" was never sent.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0]["nodeId"], "ns=2;s=Speed");
    EXPECT_EQ(writes[0]["dataTypeId"], "ns=0;i=11");
    // Both sides are parsed, so key order and spacing do not matter, but 7.25 has to arrive as a
    // number and not as a string.
    EXPECT_EQ(json::parse(writes[0]["valueJson"].get<std::string>()), json::parse(R"({"UaType":11,"Value":7.25})"));
    screenshot("web-value-write-refused");

    // Node shortcuts: the star publishes the list to the workspace; the detached view's "select" shows the node.
    click(".zenk-shortcut-toggle");
    // Looks at messages recorded on the native side, so it uses runUntil rather than a script. The
    // test for an empty list comes first because back() needs an element.
    ASSERT_TRUE(runUntil([this] {
        return !native_.workspaceMessages.empty() &&
               native_.workspaceMessages.back().value("workspace", "") == "nodeShortcuts" &&
               native_.workspaceMessages.back()["payload"]["shortcuts"].size() == 1;
    }));
    EXPECT_EQ(native_.workspaceMessages.back()["kind"], "state");
    EXPECT_EQ(native_.workspaceMessages.back()["payload"]["shortcuts"][0]["nodeId"], "ns=2;s=Speed");
    // Moves the selection away from Speed, so that the select action has something to change.
    clickTreeRow("ns=2;s=Plant");
    ASSERT_EQ(
        waitFor("document.querySelector('.zenk-node-details').textContent.includes('ns=2;s=Plant')?'plant':'waiting'",
                "plant"),
        "plant");
    // Plays the detached view: the page's function takes the action as text, hence the stringify.
    evaluate("window.__zenkShortcutsWorkspaceReceive(JSON.stringify({kind:'action',payload:{type:'select',nodeId:'ns=2;"
             "s=Speed'}}));'sent'");
    EXPECT_EQ(
        waitFor("document.querySelector('.zenk-node-details').textContent.includes('ns=2;s=Speed')?'speed':'waiting'",
                "speed"),
        "speed");

    // A structure: one field per member, the enumeration as a choice, the optional member off until chosen.
    native_.writeAnswer = [](const json &) { return std::pair<std::uint32_t, json>{good, 0}; };
    // Mode is the node for which the fake answers ReadTypedValue with the structure.
    clickTreeRow("ns=2;s=Mode");
    click(".zenk-node-details [role=tab]:nth-child(3)"); // Value
    const std::string form =
        waitFor("document.querySelectorAll('.zenk-structure input').length>=2?'form':'waiting'", "form");
    // The text after << is evaluated only when the assertion fails, and then shows what the pane
    // held instead of the form.
    ASSERT_EQ(form, "form") << evaluate("document.querySelector('.zenk-node-details').textContent");
    click(".zenk-structure input[type=checkbox]"); // Limits present
    ASSERT_EQ(
        waitFor("document.querySelectorAll('.zenk-structure .zenk-structure').length===1?'nested':'waiting'", "nested"),
        "nested");
    type(".zenk-structure .zenk-structure input", "10");
    // The type helper reaches just the first match, which is Low. High is the second input of the
    // nested form, so the same setter is called here by index.
    evaluate("(()=>{const i=document.querySelectorAll('.zenk-structure .zenk-structure input')[1];"
             "const set=Object.getOwnPropertyDescriptor(HTMLInputElement.prototype,'value').set;set.call(i,'90');"
             "i.dispatchEvent(new Event('input',{bubbles:true}));return 'typed';})()");
    screenshot("web-value-editor-structure");
    click(".zenk-value-editor button.MuiButton-contained");
    ASSERT_EQ(waitFor("document.querySelector('.zenk-write-outcome')?.textContent ?? 'waiting'", "Good 0x00000000 "),
              "Good 0x00000000 ");
    // back() picks this write, not the earlier one to Speed. The untouched members return as they
    // were read, and Limits is added with numbers although its fields were filled in as text.
    EXPECT_EQ(json::parse(native_.operationsNamed("WriteTypedValue").back()["valueJson"].get<std::string>()),
              json::parse(R"({"UaType":22,"Value":{"UaTypeId":"ns=2;i=3001","Speed":1500,"Mode":"Run_1",)"
                          R"("Limits":{"Low":10,"High":90}}})"));

    // A method: typed inputs, called on the object it was selected under; the method's refusal and the
    // argument's status show where they belong.
    clickTreeRow("ns=2;s=Start");
    click(".zenk-node-details [role=tab]:nth-child(3)"); // Call
    ASSERT_EQ(waitFor("document.querySelector('.zenk-method-call input')?'shown':'waiting'", "shown"), "shown");
    type(".zenk-method-call input", "9000");
    click(".zenk-method-call button.MuiButton-contained");
    ASSERT_EQ(waitFor("document.querySelector('.zenk-call-outcome')?.textContent ?? 'waiting'",
                      "BadInvalidArgument 0x80AB0000"),
              "BadInvalidArgument 0x80AB0000");
    // The method's own status is shown in the outcome; this one comes from inputArgumentResults
    // and belongs to the argument.
    EXPECT_EQ(evaluate("document.querySelector('.zenk-method-call').textContent.includes('BadOutOfRange "
                       "0x803C0000')?'shown':'no'"),
              "shown");
    const auto calls = native_.operationsNamed("CallTyped");
    ASSERT_EQ(calls.size(), 1u);
    // A call needs the object as well as the method. The page takes it from the tree, where Start
    // sits under Plant.
    EXPECT_EQ(calls[0]["objectId"], "ns=2;s=Plant");
    EXPECT_EQ(calls[0]["methodId"], "ns=2;s=Start");
    // Each argument is JSON text inside the array. It is compared as a string, so here key order
    // and spacing do matter.
    EXPECT_EQ(calls[0]["inputArguments"], json::array({R"({"UaType":11,"Value":9000})"}));
    screenshot("web-method-call-refused");
}

} // namespace
} // namespace zenk::orvel
