/*
 * Tests the tool's own settings file: its name derived from the program path, the defaults when
 * the file is missing, and a save and load round trip with the section and key names written. It
 * also checks how empty or unusual values read back.
 */
#include <gtest/gtest.h>

#include "cardstager/settings.hpp"
#include "fixtures.hpp"

using namespace cardstager;
using namespace cstest;

TEST(Settings, FileNameBesideTheProgram)
{
    // Only the last extension is replaced, a dot in a folder name is not an extension, and a name
    // without one gets ".ini" appended.
    EXPECT_EQ(settings_path("/opt/x/CardStager.exe"), Path("/opt/x/CardStager.ini"));
    EXPECT_EQ(settings_path("/opt/x.y/cardstager"), Path("/opt/x.y/cardstager.ini"));
    EXPECT_EQ(settings_path("/opt/x/a.b.c"), Path("/opt/x/a.b.ini"));
}

TEST(Settings, DefaultsWithoutAFileAndRoundTrip)
{
    TempRoot root;
    const Path ini = root / "cardstager.ini";
    Settings s = load_settings(ini, root.path());
    EXPECT_EQ(s.project, "");
    EXPECT_EQ(s.runtime, (root / "PanelRun.exe").string());
    EXPECT_EQ(s.editor, "");
    EXPECT_TRUE(s.ini_delete && s.font_check && s.driver_check && s.model_check);

    // Field order is project, runtime, editor, then ini_delete, font_check, driver_check and
    // model_check.
    s = {"/p/x.vzj", "/r/PanelRun.exe", "/e/Composer.exe", false, true, false, true};
    ASSERT_TRUE(save_settings(ini, s));
    const std::string text = read_file(ini);
    // Flags are stored as 0 or 1, and the driver check is written under the key PROTOCOL.
    for (const char* line : {"[PATH INPUT]", "INPUT=/p/x.vzj", "[PATH OUTPUT]", "OUTPUT=/r/PanelRun.exe", "[PROEX]",
                             "PATH=/e/Composer.exe", "[RUNTIME_INI]", "DELETE=0", "FONT=1", "PROTOCOL=0", "[MODEL]",
                             "CHECK=1"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    const Settings back = load_settings(ini, root.path());
    EXPECT_EQ(back.project, s.project);
    EXPECT_EQ(back.runtime, s.runtime);
    EXPECT_EQ(back.editor, s.editor);
    EXPECT_FALSE(back.ini_delete);
    EXPECT_TRUE(back.font_check);
    EXPECT_FALSE(back.driver_check);

    write_file(ini, "[PATH OUTPUT]\nOUTPUT=\n[RUNTIME_INI]\nDELETE=7\nFONT=0\n[MODEL]\nCHECK=-1\n");
    const Settings odd = load_settings(ini, root.path());
    EXPECT_EQ(odd.runtime, (root / "PanelRun.exe").string());  // empty value: the default
    EXPECT_TRUE(odd.ini_delete);                               // any non-zero number is on
    EXPECT_FALSE(odd.font_check);
    // -1 is non-zero, so the model check is on.
    EXPECT_TRUE(odd.model_check);
}
