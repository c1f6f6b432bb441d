// A whole dump driven through the module's driver object: the dump screen
// opened from the menu, a folder chosen, "Dump" touched, the logon answered,
// and every request answered by the controller stand-in until the finish
// message shows.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include "ZOR_ZEVO_LDT.h"
#include "ZOR_ZEVO_LDT_DUMP.h"
#include "dump_host.h"
#include "image.h"
#include "test_folder.h"

namespace dumptest {

namespace fs = std::filesystem;

inline vexa::Bytes ReadBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::vector<char> c{std::istreambuf_iterator<char>(in), {}};
    vexa::Bytes out(c.size());
    if (!c.empty()) std::memcpy(out.data(), c.data(), c.size());
    return out;
}

// Files and folders below `dir`, as relative paths ("PRG/TDEF/$PCDEF").
inline std::set<std::string> Tree(const fs::path& dir, bool folders)
{
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec))
        if (e.is_directory() == folders) out.insert(fs::relative(e.path(), dir).generic_string());
    return out;
}

// The files the module composes carry a fresh head; everything else is the
// controller's bytes.
inline bool IsComposed(const std::string& rel)
{
    return rel.starts_with("PRG/RXDATA/") || rel.ends_with(".TDT");
}

inline vexa::Bytes WithoutDate(vexa::Bytes b)
{
    for (std::size_t i = 16; i < 20 && i < b.size(); ++i) b[i] = std::byte{0};
    return b;
}

// The idle screen's poll of the CPU state.
inline bool IsStatusCheck(const vexa::Bytes& request)
{
    vexa::Bytes buffer(zevo::kTransferBufferSize);
    zevo::CreateStatusCheckPacket(buffer);
    return std::ranges::equal(request, zevo::RequestPayload(buffer));
}

// The error list of a screen, as UTF-8.
inline std::vector<std::string> Errors(ZIDE_ZEVO_LDT_SCREEN& s)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < s.GetErrorCount(); ++i) out.push_back(vexa::u8(s.GetErrorInfo(i)->text));
    return out;
}

class DumpRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = ldthost::FreshTestFolder("dump");
        cf = root / "cf";
        fs::create_directories(cf / "DUMP1");
        image = plcsim::MakeImage("MP2300");
    }
    void TearDown() override
    {
        driver.reset();
        if (host) {
            EXPECT_EQ(host->liveBlocks(), 0u);
        }
        fs::remove_all(root);
    }

    ZIDE_ZEVO_LDT& Driver() { return *static_cast<ZIDE_ZEVO_LDT*>(driver.get()); }
    ZIDE_ZEVO_LDT_DUMP& Screen() { return *static_cast<ZIDE_ZEVO_LDT_DUMP*>(Driver().Screen()); }

    bool Touch(uint16_t list, uint16_t id)
    {
        tag_ST_LTM_EVENT_INFO* e = host->area(list, id);
        if (!e) return false;
        driver->TouchEvent(e);
        return true;
    }
    void Tick()
    {
        driver->ScreenEvent();
        host->Deliver();
        host->tick += 10;
    }

    // The screen of menu entry `kind` open on the CF card with `folder` selected.
    void OpenScreen(uint16_t kind, const std::string& folder)
    {
        driver.reset();
        host = std::make_unique<DumpHost>(image, faults, cf);
        driver.reset(LDT_newZIDE_ZEVO_LDT());
        tag_LT_ST_INIT_PARAM p{};
        p.charHeight = 16;
        p.charWidth = 8;
        ASSERT_TRUE(driver->Init(host.get(), &p));
        driver->ScreenEvent();
        ASSERT_TRUE(Touch(1, static_cast<uint16_t>(LDT_ID_ROW0 + kind)));
        driver->ScreenEvent();
        ASSERT_EQ(Driver().Screen()->Kind(), kind);
        if (folder.empty()) return;
        for (uint8_t row = 0; row < 4; ++row)
            if (Driver().Screen()->VisibleName(row) == folder) {
                ASSERT_TRUE(Touch(6, static_cast<uint16_t>(LDT_ID_FOLDER_ROW0 + row)));
            }
        ASSERT_STREQ(Driver().Screen()->SelectedName(), folder.c_str());
    }
    void Open(const std::string& folder = "DUMP1") { OpenScreen(LDT_KIND_DUMP, folder); }

    // Types a text into the input dialog and confirms it.
    void Type(const std::u16string& text)
    {
        for (char16_t c : text) {
            int page = -1, key = -1;
            for (int p = 0; p < 4 && key < 0; ++p)
                for (int k = 1; k < 27; ++k)
                    if (LDT_BASE_INPUT_KEY[p][k] == c) page = p, key = k;
            ASSERT_GE(key, 0);
            for (int i = 0; i < 4 && Driver().InputDlg().page != page; ++i)
                Touch(2, (Driver().InputDlg().page ^ page) & 1 ? LDT_KEY_CAPS : 0);
            ASSERT_TRUE(Touch(2, static_cast<uint16_t>(key)));
        }
        ASSERT_TRUE(Touch(2, LDT_KEY_ENT));
    }

    // Logs on as the image's user when the logon window asks.
    void AnswerLogon()
    {
        if (!host->area(5, LDT_ID_LOGON_OK) || Driver().IsInputDlgOpen()) return;
        Touch(5, LDT_ID_LOGON_USER);
        Type(u"USER01");
        Touch(5, LDT_ID_LOGON_PASSWORD);
        Type(u"PASS01");
        Touch(5, LDT_ID_LOGON_OK);
    }

    // Touches "Dump", logs on and runs until the finish message; false when
    // it did not come within `ticks` polls.
    bool Dump(uint32_t ticks = 200000)
    {
        // Let a status check in flight come back, so the dump's requests stand alone.
        for (int i = 0; i < 3; ++i) Tick();
        first = host->requests.size();
        Touch(6, LDT_DUMP_START);
        for (uint32_t i = 0; i < ticks; ++i) {
            AnswerLogon();
            if (poll) poll();
            if (Screen().Step() == 0 && Screen().MessageWindow() != 0) {
                last = host->requests.size();
                return true;
            }
            Tick();
        }
        return false;
    }
    // The dump's requests, without the status checks of the idle screen around it.
    uint64_t Sent() const
    {
        uint64_t n = 0;
        for (std::size_t i = first; i < last; ++i)
            n += !IsStatusCheck(host->requests[i]);
        return n;
    }
    fs::path Out() const { return cf / "DUMP1"; }

    // The image as the controller stand-in saves it: what the dump must equal.
    fs::path Expected()
    {
        const fs::path dir = root / "expected";
        std::string error;
        EXPECT_TRUE(plcsim::SaveImage(image, dir, error)) << error;
        return dir;
    }

    // Every file of `expected` in the dump, controller files byte for byte and
    // composed files record for record, and no file besides.
    void ExpectSameFiles(const fs::path& expected, const std::set<std::string>& missing = {})
    {
        std::set<std::string> want = Tree(expected, false);
        for (const auto& m : missing) want.erase(m);
        EXPECT_EQ(Tree(Out(), false), want);
        for (const std::string& rel : want) {
            const vexa::Bytes a = ReadBytes(expected / rel), b = ReadBytes(Out() / rel);
            if (IsComposed(rel))
                EXPECT_EQ(WithoutDate(a), WithoutDate(b)) << rel;
            else
                EXPECT_EQ(a, b) << rel;
        }
    }

    std::function<void()> poll;  // called on every poll of the dump
    fs::path root, cf;
    plcsim::Image image;
    plcsim::Faults faults;
    std::unique_ptr<DumpHost> host;
    ldthost::DriverPtr driver;
    std::size_t first = 0, last = 0;
};

}  // namespace dumptest
