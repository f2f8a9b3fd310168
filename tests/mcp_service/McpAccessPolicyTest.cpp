// The access rules: direct matches, the upward walk of recursive entries and its bounds, and the operation kinds
// each access level admits.
#include "zenk/orvel/mcp_service/McpAccessPolicy.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace zenk::orvel;
using Json = nlohmann::ordered_json;

// An address space given as child -> parents (inverse hierarchical references); counts the Browse calls.
struct Hierarchy {
    // A multimap, as a node can have several parents; parents of one node come back in the order
    // they were added.
    std::multimap<std::string, std::pair<std::string, bool>> parents; // child -> (parent, isRemote)
    int browses = 0;

    // The runner keeps a pointer to this object, so the Hierarchy has to outlive it and must not
    // be moved while it is in use. It also checks that each request asks for the references the
    // walk needs.
    McpOperationRunner runner() {
        return [this](const std::string &text) {
            ++browses;
            const Json request = Json::parse(text);
            EXPECT_EQ(request.at("operation"), "Browse");
            EXPECT_EQ(request.at("nodeToBrowse").at("browseDirection"), 1);
            EXPECT_EQ(request.at("nodeToBrowse").at("referenceTypeId"), "i=33");
            const std::string node = request.at("nodeToBrowse").at("nodeId");
            Json references = Json::array();
            // A node without an entry gives an empty range and thus an empty reference list, which
            // is how the walk sees the top.
            auto [first, last] = parents.equal_range(node);
            for (auto it = first; it != last; ++it) {
                references.push_back(
                    Json{{"nodeId", it->second.first}, {"isForward", false}, {"isRemote", it->second.second}});
            }
            return Json{{"serviceResult", 0}, {"result", {{"references", references}}}}.dump();
        };
    }
};

// A chain n0 <- n1 <- ... <- nLength (n0 at the top).
Hierarchy chain(int length) {
    // chain(20) holds n0 to n20: twenty links, with n0 having no parent entry.
    Hierarchy h;
    for (int i = 1; i <= length; ++i) {
        h.parents.emplace("ns=2;s=n" + std::to_string(i), std::make_pair("ns=2;s=n" + std::to_string(i - 1), false));
    }
    return h;
}

// Each case checks the decision and its cost. Zero browses means the rule decided from the texts
// alone. From n20, an entry on n4 is 20 - 4 = 16 steps up and is found with the 16th Browse; an
// entry on n3 would take a 17th, which is not sent, so the node is refused.
TEST(McpAccessRule, DecidesByModeAndWhitelist) {
    struct Case {
        const char *name;
        McpAccessRule rule;
        std::string node;
        bool allowed;
        int browses;
    };
    const Case cases[] = {
        {"deny any text", {McpAccessMode::deny, {{"i=85", true}}}, "i=85", false, 0},
        {"everywhere malformed", {McpAccessMode::everywhere, {}}, "not a node", true, 0},
        {"empty whitelist", {McpAccessMode::whitelist, {}}, "i=85", false, 0},
        {"non-recursive miss", {McpAccessMode::whitelist, {{"ns=2;s=n0", false}}}, "ns=2;s=n1", false, 0},
        {"direct hit", {McpAccessMode::whitelist, {{"ns=2;s=n1", false}}}, "ns=2;s=n1", true, 0},
        {"ns=0 prefix on entry", {McpAccessMode::whitelist, {{"ns=0;i=2253", false}}}, "i=2253", true, 0},
        {"ns=0 prefix on node", {McpAccessMode::whitelist, {{"i=2253", false}}}, "ns=0;i=2253", true, 0},
        {"letter case differs", {McpAccessMode::whitelist, {{"ns=2;s=N1", false}}}, "ns=2;s=n1", false, 0},
        {"recursive root itself", {McpAccessMode::whitelist, {{"ns=2;s=n0", true}}}, "ns=2;s=n0", true, 0},
        {"child of recursive root", {McpAccessMode::whitelist, {{"ns=2;s=n4", true}}}, "ns=2;s=n5", true, 1},
        {"16 steps up", {McpAccessMode::whitelist, {{"ns=2;s=n4", true}}}, "ns=2;s=n20", true, 16},
        {"17 steps up", {McpAccessMode::whitelist, {{"ns=2;s=n3", true}}}, "ns=2;s=n20", false, 16},
        {"top without match", {McpAccessMode::whitelist, {{"ns=2;s=other", true}}}, "ns=2;s=n0", false, 1},
    };
    for (const Case &c : cases) {
        // A fresh hierarchy for each case starts the Browse count at 0.
        Hierarchy h = chain(20);
        EXPECT_EQ(mcpRuleAllows(c.rule, c.node, h.runner()), c.allowed) << c.name;
        EXPECT_EQ(h.browses, c.browses) << c.name;
    }
}

TEST(McpAccessRule, WalkEndsOnCyclesAndNeverFollowsRemoteReferences) {
    // The node a has the parents b and c, b leads back to a, and c leads to b again. Without a
    // record of visited nodes the walk would browse a and b over and over until the step bound.
    Hierarchy cycle;
    cycle.parents.emplace("a", std::make_pair("b", false));
    cycle.parents.emplace("b", std::make_pair("a", false));
    cycle.parents.emplace("a", std::make_pair("c", false));
    cycle.parents.emplace("c", std::make_pair("b", false));
    EXPECT_FALSE(mcpRuleAllows({McpAccessMode::whitelist, {{"root", true}}}, "a", cycle.runner()));
    EXPECT_EQ(cycle.browses, 3); // a, b, c once each

    Hierarchy remote;
    // The parent is the whitelisted root itself, so the node would be allowed if the remote
    // reference were followed.
    remote.parents.emplace("a", std::make_pair("root", true));
    EXPECT_FALSE(mcpRuleAllows({McpAccessMode::whitelist, {{"root", true}}}, "a", remote.runner()));
}

TEST(McpAccessRule, WalkStopsAfter256Ancestors) {
    Hierarchy wide;
    // The leaf has the 300 parents p0 to p299, and only the last leads to root. The match is just
    // two steps up, so it is the bound on ancestors and not the one on steps that refuses it.
    for (int i = 0; i < 300; ++i) wide.parents.emplace("leaf", std::make_pair("p" + std::to_string(i), false));
    wide.parents.emplace("p299", std::make_pair("root", false));
    // "root" is listed after 300 parents of the leaf: the walk gives up first.
    EXPECT_FALSE(mcpRuleAllows({McpAccessMode::whitelist, {{"root", true}}}, "leaf", wide.runner()));
}

TEST(McpAccessRule, BrowseFailurePassesThrough) {
    // A failed Browse has to reach the caller as an exception; turned into a plain refusal, it
    // would look like a decision of the rule.
    const McpOperationRunner failing = [](const std::string &) -> std::string {
        throw std::runtime_error("BadNodeIdUnknown");
    };
    EXPECT_THROW(mcpRuleAllows({McpAccessMode::whitelist, {{"root", true}}}, "x", failing), std::runtime_error);
}

TEST(McpAccessRule, JsonForms) {
    // Two forms of one rule: mcpRuleJson() lists the nodes whatever the mode, while
    // mcpAgentRuleJson() empties the list under deny, where the entries have no effect. Under
    // whitelist the agent form keeps them.
    const McpAccessRule write{McpAccessMode::deny, {{"ns=0;i=85", true}}};
    EXPECT_EQ(mcpRuleJson(write).dump(), R"({"mode":"deny","nodes":[{"nodeId":"ns=0;i=85","recursive":true}]})");
    EXPECT_EQ(mcpAgentRuleJson(write).dump(), R"({"mode":"deny","nodes":[]})");
    const McpAccessRule read{McpAccessMode::whitelist, {{"ns=0;i=85", false}}};
    EXPECT_EQ(mcpAgentRuleJson(read).dump(),
              R"({"mode":"whitelist","nodes":[{"nodeId":"ns=0;i=85","recursive":false}]})");
}

TEST(McpAccessLevel, OnlyToolOperationsHaveALevel) {
    // Operations that belong to no tool come out as none, even those with a familiar name:
    // "ReadTypedValue" has the read level, plain "Read" has none. ReadMethodSignature counts under
    // methods, not read.
    const std::pair<const char *, McpAccessLevel> cases[] = {
        {"ReadTypedValue", McpAccessLevel::read},
        {"Browse", McpAccessLevel::read},
        {"ResolveBrowsePath", McpAccessLevel::read},
        {"GetConnectionInfo", McpAccessLevel::read},
        {"WriteTypedValue", McpAccessLevel::write},
        {"CallTyped", McpAccessLevel::methods},
        {"ReadMethodSignature", McpAccessLevel::methods},
        {"AddNode", McpAccessLevel::none},
        {"DeleteNode", McpAccessLevel::none},
        {"CreatePkiCertificate", McpAccessLevel::none},
        {"Read", McpAccessLevel::none},
        {"GetApplicationSettings", McpAccessLevel::none},
    };
    for (const auto &[name, level] : cases) EXPECT_EQ(mcpOperationLevel(name), level) << name;
    // The tool names have to give the same levels as the operations behind them, or a tool could
    // be offered under one rule and judged under another.
    EXPECT_EQ(mcpToolLevel("write_node"), McpAccessLevel::write);
    EXPECT_EQ(mcpToolLevel("call_method"), McpAccessLevel::methods);
    EXPECT_EQ(mcpToolLevel("read_method_signature"), McpAccessLevel::methods);
    EXPECT_EQ(mcpToolLevel("read_node"), McpAccessLevel::read);
}

} // namespace
