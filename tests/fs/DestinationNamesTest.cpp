// The Windows family's form of a name, and which destinations get it.
#include <gtest/gtest.h>

#include <cerrno>

#include "fs/DestinationNames.h"

namespace quendra {
namespace {

TEST(DestinationNames, RepairChangesExactlyWhatTheWindowsFamilyCannotStore) {
    const std::pair<std::string, std::string> cases[] = {
        {"photo.jpg", "photo.jpg"},
        {"相册 2024.txt", "相册 2024.txt"},
        {"x#y", "x#y"},
        {" lead", " lead"},
        {"a:b*c?d\"e<f>g|h\\i/j", "a#b#c#d#e#f#g#h#i#j"},
        {"tab\there\x1f", "tab#here#"},
        {"end.", "end#"},
        {"end. .", "end###"},
        {"...", "###"},
        {"CON", "CON#"},
        {"con.txt", "con#.txt"},
        {"Lpt9.tar.gz", "Lpt9#.tar.gz"},
        {"COM0", "COM0"},
        {"CONX", "CONX"},
        {"con ", "con#"},  // the trailing blank goes first, then the name is still reserved
        {"conin$", "conin$"},
        {"bad\xff\xfe.bin", "bad##.bin"},
        {"\xc0\xaf", "##"},            // an overlong "/"
        {"\xed\xa0\x80x", "###x"},     // a surrogate
        {"\xef\x9f\xbf", "\xef\x9f\xbf"},  // U+F7FF, how undecodable bytes come out of analysis
        {".", "."},
        {"..", ".."},
    };
    for (const auto& [name, repaired] : cases) {
        EXPECT_EQ(RepairWindowsName(name), repaired) << name;
        EXPECT_EQ(RepairWindowsName(repaired), repaired) << "again: " << repaired;
    }
}

TEST(DestinationNames, TheKernelOrTheVolumeSaysWhichRulesApply) {
    std::string ntfsSector(512, '\0'), exfatSector(512, '\0'), fatSector(512, '\0'), extSector(512, '\0');
    ntfsSector.replace(3, 8, "NTFS    ");
    exfatSector.replace(3, 8, "EXFAT   ");
    fatSector.replace(82, 8, "FAT32   ");
    fatSector[510] = '\x55';
    fatSector[511] = '\xAA';
    struct Case {
        uint64_t statfsType;
        std::string mountType;
        std::string sector;
        NameRules rules;
        bool caseInsensitive;
        std::string type;
    };
    const Case cases[] = {
        {0x4d44, "vfat", "", NameRules::Windows, true, "vfat"},
        {0x2011BAB0, "exfat", "", NameRules::Windows, true, "exfat"},
        {0x7366746e, "ntfs3", "", NameRules::Windows, false, "ntfs"},
        {0x5346544e, "ntfs", "", NameRules::Windows, false, "ntfs"},
        {0xEF53, "ext4", "", NameRules::Linux, false, "ext4"},
        {0x58465342, "xfs", exfatSector, NameRules::Linux, false, "xfs"},  // only FUSE mounts are asked
        {0x65735546, "fuseblk.exfat", "", NameRules::Windows, true, "exfat"},
        {0x65735546, "fuse.ntfs-3g", "", NameRules::Windows, false, "ntfs"},
        {0x65735546, "fuse.fusefat", "", NameRules::Windows, true, "vfat"},
        {0x65735546, "fuseblk", ntfsSector, NameRules::Windows, false, "ntfs"},
        {0x65735546, "fuseblk", exfatSector, NameRules::Windows, true, "exfat"},
        {0x65735546, "fuse", fatSector, NameRules::Windows, true, "vfat"},
        {0x65735546, "fuseblk", extSector, NameRules::Linux, false, "fuseblk"},
        {0x65735546, "fuse.sshfs", "", NameRules::Linux, false, "fuse.sshfs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mountType);
        DestinationFs fs = ClassifyDestination(c.statfsType, c.mountType, c.sector);
        EXPECT_EQ(fs.rules, c.rules);
        EXPECT_EQ(fs.caseInsensitive, c.caseInsensitive);
        EXPECT_EQ(fs.type, c.type);
    }
    EXPECT_EQ(DetectDestination("/proc").rules, NameRules::Linux);
    EXPECT_EQ(DetectDestination("/no/such/folder").rules, NameRules::Linux);
    EXPECT_EQ(FolderKey(ClassifyDestination(0x2011BAB0, "", ""), "/m/Photos"), "/m/photos");
    EXPECT_EQ(FolderKey(ClassifyDestination(0xEF53, "ext4", ""), "/m/Photos"), "/m/Photos");
    EXPECT_TRUE(RefusesName(EINVAL));
    EXPECT_TRUE(RefusesName(EILSEQ));
    EXPECT_FALSE(RefusesName(ENOSPC));
}

}  // namespace
}  // namespace quendra
