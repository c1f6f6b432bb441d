/*
 * Tests the panel search against scripted panels and a recording progress view. search() finds
 * network panels, asks each one for its drivers, then asks each driver for its nodes, and returns
 * the tree, or nothing when cancelled. ask_one() does the same for one address without a find. The
 * file also covers the progress dialog's clamping and cancel, and the add-panel dialog's preset
 * and address checks. Request types appear as 0, 1 and 2 for find, get drivers and get nodes, as
 * the first case's comment spells out.
 */
#include <gtest/gtest.h>

#include "linkrelay/add_panel_dialog.hpp"
#include "linkrelay/panel_search.hpp"
#include "panel_fakes.hpp"
#include "fakes.hpp"

namespace linkrelay {
namespace {

using test::FakePanels;
using test::RecordingProgress;

const Texts kTexts{vexa::Language::English};
// kSilent is among the found addresses but has no driver entry, so its get drivers times out.
constexpr uint32_t kA = 0xC0A80A05, kB = 0xC0A80A06, kSilent = 0xC0A80A07;

// Builds drivers named "D" plus the id, numbering each driver's nodes from 1 in list order.
DriverList Drivers(std::initializer_list<std::pair<int, std::vector<std::string>>> list)
{
    DriverList out;
    for (const auto& [id, nodes] : list) {
        DriverInfo d{static_cast<uint8_t>(id), "D" + std::to_string(id), {}};
        for (std::size_t i = 0; i < nodes.size(); ++i) d.nodes.push_back({static_cast<uint8_t>(i + 1), nodes[i]});
        out.push_back(d);
    }
    return out;
}

// Two network panels (one with two drivers), one that never answers, and a USB panel.
FakePanels Network()
{
    FakePanels p;
    // Found in the order B, silent, A. The tree keeps this order, leaves the silent panel out and
    // puts the USB panel last.
    p.found = {kB, kSilent, kA};
    p.add(LinkKind::EthernetFound, kA, Drivers({{1, {"PLC-1", "PLC-2"}}, {4, {"Press"}}}));
    p.add(LinkKind::EthernetFound, kB, Drivers({{2, {"Line"}}}));
    p.add(LinkKind::Usb, 0, Drivers({{7, {"Bench"}}}));
    return p;
}

// The request type of each recorded call, in order.
std::vector<uint16_t> Types(const FakePanels& p)
{
    std::vector<uint16_t> t;
    for (const auto& c : p.calls) t.push_back(c.type);
    return t;
}

TEST(PanelSearch, SearchTypesAskWhatTheyShould)
{
    struct Case {
        uint16_t type;
        std::vector<uint16_t> requests;
        std::vector<LinkKind> panels;
    } cases[] = {
        // find; drivers of B, the silent one, A; drivers of USB; nodes of B's, A's two, USB's driver
        {SEARCH_BOTH, {0, 1, 1, 1, 1, 2, 2, 2, 2}, {LinkKind::EthernetFound, LinkKind::EthernetFound, LinkKind::Usb}},
        {SEARCH_USB, {1, 2}, {LinkKind::Usb}},
        {SEARCH_ETHERNET, {0, 1, 1, 1, 2, 2, 2}, {LinkKind::EthernetFound, LinkKind::EthernetFound}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        FakePanels net = Network();
        RecordingProgress view;
        auto tree = PanelSearch(net.fn(), view, kTexts).search(c.type);
        ASSERT_TRUE(tree);
        EXPECT_EQ(Types(net), c.requests);
        std::vector<LinkKind> kinds;
        for (const PanelInfo& p : *tree) kinds.push_back(p.link_kind);
        EXPECT_EQ(kinds, c.panels);
        // Both phases share one progress window, which opens once and closes once.
        EXPECT_EQ(view.shows, 1);
        EXPECT_EQ(view.closes, 1);
        EXPECT_EQ(view.title, "Finding Vexa");
        EXPECT_EQ(view.texts, (std::vector<std::string>{"Now finding Vexa.", "Now uploading information from Vexa."}));
    }
}

TEST(PanelSearch, TreeHoldsEachPanelsDriversAndNodes)
{
    FakePanels net = Network();
    // Driver 4 of A is kept with no nodes, and the panel itself stays in the tree.
    net.silent_nodes.insert({kA, 4});
    RecordingProgress view;
    auto tree = PanelSearch(net.fn(), view, kTexts).search(SEARCH_BOTH);
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->size(), 3u);  // the silent panel is left out
    EXPECT_EQ((*tree)[0], (PanelInfo{LinkKind::EthernetFound, kB, Drivers({{2, {"Line"}}})}));
    DriverList a = Drivers({{1, {"PLC-1", "PLC-2"}}, {4, {}}});  // no answer for driver 4: no nodes
    EXPECT_EQ((*tree)[1], (PanelInfo{LinkKind::EthernetFound, kA, a}));
    EXPECT_EQ((*tree)[2], (PanelInfo{LinkKind::Usb, 0, Drivers({{7, {"Bench"}}})}));

    for (const auto& c : net.calls) {
        if (c.type == REQ_FIND_PANELS) EXPECT_EQ(c.timeout, 0u);  // the finder ends by itself
        else EXPECT_EQ(c.timeout, 10000u);
        if (c.type == REQ_GET_NODES && c.address == 0) {
            EXPECT_EQ(c.kind, 1);
        }
    }
    // Nodes phase: range = the 4 drivers, one step per panel.
    EXPECT_EQ(view.range, 4);
    EXPECT_EQ(view.position, 3);
}

TEST(PanelSearch, AFailedFindGoesOnWithUsb)
{
    FakePanels net = Network();
    // A failed find does not stop the search: the USB panel is still asked for its drivers and
    // then its nodes.
    net.find_result = RESULT_ENGINE_NOT_RUNNING;
    RecordingProgress view;
    auto tree = PanelSearch(net.fn(), view, kTexts).search(SEARCH_BOTH);
    ASSERT_TRUE(tree);
    EXPECT_EQ(Types(net), (std::vector<uint16_t>{0, 1, 2}));
    ASSERT_EQ(tree->size(), 1u);
    EXPECT_EQ(tree->front().link_kind, LinkKind::Usb);

    // Nothing anywhere: an empty tree and no nodes phase.
    FakePanels none;
    RecordingProgress quiet;
    auto empty = PanelSearch(none.fn(), quiet, kTexts).search(SEARCH_BOTH);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(quiet.texts, (std::vector<std::string>{"Now finding Vexa."}));
}

TEST(PanelSearch, CancelEndsTheSearchAtTheNextStep)
{
    struct Case {
        const char* name;
        // Call indices follow the find (0), get drivers for B, the silent panel and A (1 to 3),
        // USB get drivers (4), then the first get nodes (5).
        std::size_t at_call;  // Cancel pressed while this request waits
    } cases[] = {{"during the find", 0}, {"during the first get drivers", 1}, {"during the USB get drivers", 4},
                 {"during the first get nodes", 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePanels net = Network();
        RecordingProgress view;
        net.during = [&](std::size_t call) {
            if (call == c.at_call) view.press_cancel();
        };
        auto tree = PanelSearch(net.fn(), view, kTexts).search(SEARCH_BOTH);
        EXPECT_FALSE(tree);
        // The count is exact: the request in flight finishes, and cancellation is seen before the
        // next one starts.
        EXPECT_EQ(net.calls.size(), c.at_call + 1);  // the running request ends, no other follows
        EXPECT_EQ(view.texts.back(), "Now aborting.");
        EXPECT_EQ(view.closes, 1);
    }
}

TEST(PanelSearch, AskOnePanelByAddress)
{
    FakePanels net = Network();
    RecordingProgress view;
    PanelSearch s(net.fn(), view, kTexts);
    auto one = s.ask_one(kA);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ(one->front().link_kind, LinkKind::EthernetFound);
    EXPECT_EQ(one->front().address, kA);
    EXPECT_EQ(one->front().drivers[0].nodes.size(), 2u);
    // No find is sent. Get drivers goes out with kind 0, followed by one get nodes for each of A's
    // two drivers.
    EXPECT_EQ(Types(net), (std::vector<uint16_t>{1, 2, 2}));
    EXPECT_EQ(net.calls[0].kind, 0);

    net.calls.clear();
    auto silent = s.ask_one(kSilent);
    ASSERT_TRUE(silent);
    // A panel that does not answer gives an empty list, not a failure.
    EXPECT_TRUE(silent->empty());
    EXPECT_EQ(Types(net), (std::vector<uint16_t>{1}));
}

TEST(ProgressDialog, PositionsStayInRangeAndCancelSaysAborting)
{
    RecordingProgress view;
    ProgressDialog p(view, kTexts);
    p.create("x", 3);
    // Advancing 5 within a range of 3 stops at 3, and a negative position clamps to 0.
    p.advance(5);
    EXPECT_EQ(view.position, 3);
    p.set_position(-2);
    EXPECT_EQ(view.position, 0);
    p.advance();
    p.set_range(2);
    // After set_range the view shows position 0, although advance had just moved it.
    EXPECT_EQ(view.position, 0);
    EXPECT_FALSE(p.cancelled());
    view.press_cancel();
    EXPECT_TRUE(p.cancelled());
    EXPECT_EQ(view.texts.back(), "Now aborting.");
    // Cancel only marks the dialog and changes its text. The window stays open until destroy.
    EXPECT_TRUE(view.open);  // the owner closes it
    p.destroy();
    EXPECT_FALSE(view.open);
}

TEST(AddPanelDialog, PresetsTheNextAddressAndRefusesInvalidOnes)
{
    struct Case {
        const char* name;
        uint32_t typed;
        int filled;
        bool accepted;
    } cases[] = {{"an address", 0xC0A80A20, 4, true},
                 {"partly filled", 0xC0A80000, 2, true},
                 {"nothing filled", 0, 0, false},
                 {"all zero", 0, 4, false},
                 {"broadcast", 0xFFFFFFFF, 4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct View final : AddPanelView {
            uint32_t address_ = 0;
            int filled_ = 0, closed = 0, focused = 0;
            std::string title;
            void set_title(const std::string& t) override { title = t; }
            void set_address(uint32_t a) override { address_ = a; }
            int filled_fields() const override { return filled_; }
            uint32_t address() const override { return address_; }
            void focus_address() override { ++focused; }
            void close(int code) override { closed = code; }
        } view;
        test::ScriptedBoxes boxes;
        AddPanelDialog dlg(view, kTexts, std::ref(boxes), 0xC0A80A05);
        dlg.initialise();
        EXPECT_EQ(view.title, "Add Vexa");
        // The preset is one more than the address passed to the dialog.
        EXPECT_EQ(view.address_, 0xC0A80A06u);
        view.address_ = c.typed;
        view.filled_ = c.filled;
        dlg.on_ok();
        if (c.accepted) {
            EXPECT_EQ(view.closed, IDOK);
            EXPECT_EQ(dlg.result(), c.typed);
            EXPECT_TRUE(boxes.shown.empty());
        } else {
            EXPECT_EQ(view.closed, 0);
            EXPECT_FALSE(dlg.result());
            ASSERT_EQ(boxes.shown.size(), 1u);
            EXPECT_EQ(boxes.shown[0], std::make_pair(std::string("It is illegal IP address. "), 48u));
            EXPECT_EQ(view.focused, 1);
        }
    }
    test::ScriptedAddPanel none;
    test::ScriptedBoxes boxes;
    AddPanelDialog without(none, kTexts, std::ref(boxes), 0);
    without.initialise();
    // With 0 as its own address, the preset stays 0 instead of becoming 1.
    EXPECT_EQ(none.shown, 0u);  // a PC without an address of its own
}

}  // namespace
}  // namespace linkrelay
