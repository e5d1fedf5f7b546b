// Names and numbers that arrive from packages, servers and command lines.
#include <gtest/gtest.h>

#include "updater/PackageAddress.h"
#include "updater/ProcessControl.h"
#include "updater/SafePaths.h"

namespace {

TEST(PackageNames, CleanNamesBecomeSlashSeparatedRelativePaths) {
    struct Case {
        std::string raw;
        std::string expected;
        bool folder;
    } cases[] = {
        {"vellumo", "vellumo", false},
        {"  Pages/index.html \t", "Pages/index.html", false},
        {"Pages\\css\\site.css", "Pages/css/site.css", false},
        {"upgrade/", "upgrade", true},
        {"a//b/./", "", true}, // "." is refused, see below
        {"a//b", "a/b", false},
        {"文件/照片.jpg", "文件/照片.jpg", false},
        {"..hidden/x..y", "..hidden/x..y", false},
    };
    for (const Case& c : cases) {
        std::string out;
        bool folder = false;
        bool accepted = NormalizePackageName(c.raw, out, &folder);
        EXPECT_EQ(accepted, !c.expected.empty()) << c.raw;
        EXPECT_EQ(out, c.expected) << c.raw;
        if (accepted) {
            EXPECT_EQ(folder, c.folder) << c.raw;
        }
    }
}

TEST(PackageNames, NamesThatCouldLeaveTheirRootAreRefused) {
    const std::string refused[] = {
        "",
        "   ",
        "../vellumo",
        "Pages/../../etc/passwd",
        "Pages\\..\\..\\x",
        "..",
        "/etc/passwd",
        "\\Windows\\x",
        "C:/x",
        "c:x",
        "a/./b",
        std::string("a\0b", 3),
        "a\nb",
        "a\x7f",
        "\xff\xfe",
        "\xc0\xaf",     // over-long '/'
        "\xed\xa0\x80", // a surrogate
        "caf\xc3",      // cut in the middle of a character
        ".fernlift-backup/journal",
        "Pages/.index.html.fernlift-new",
        std::string(256, 'a'),
        std::string(kMaxPackageNameBytes + 1, 'a'),
    };
    for (const std::string& name : refused) {
        std::string out = "unchanged";
        EXPECT_FALSE(NormalizePackageName(name, out)) << name;
        EXPECT_TRUE(out.empty()) << name;
    }
    // The longest name is accepted whole, one byte more is refused, never cut.
    std::string longest;
    while (longest.size() < kMaxPackageNameBytes) {
        longest += "abcdefg/";
    }
    longest.resize(kMaxPackageNameBytes);
    longest.back() = 'z';
    std::string out;
    ASSERT_TRUE(NormalizePackageName(longest, out));
    EXPECT_EQ(out, longest);
    EXPECT_FALSE(NormalizePackageName(longest + "z", out));
}

TEST(PackageAddress, AddressesAreTakenApartNotSearched) {
    HttpAddress a;
    ASSERT_TRUE(ParseHttpAddress("HTTP://pkg.example.net:8080/dl/pkg.example.net/v2.zip", a));
    EXPECT_EQ(a.host, "pkg.example.net");
    EXPECT_EQ(a.port, 8080);
    // The host's text inside the path stays where it is.
    EXPECT_EQ(a.path, "/dl/pkg.example.net/v2.zip");

    ASSERT_TRUE(ParseHttpAddress("http://user:secret@127.0.0.1/u.zip?x=1", a));
    EXPECT_EQ(a.host, "127.0.0.1");
    EXPECT_EQ(a.port, 80);
    EXPECT_EQ(a.path, "/u.zip?x=1");

    ASSERT_TRUE(ParseHttpAddress("http://host", a));
    EXPECT_EQ(a.path, "/");
    ASSERT_TRUE(ParseHttpAddress("http://host?q", a));
    EXPECT_EQ(a.path, "/?q");

    for (const char* bad :
         {"https://host/u.zip", "ftp://host/u.zip", "file:///etc/passwd", "http://",
          "http:///u.zip", "http://host:0/u", "http://host:65536/u", "http://host:80x/u",
          "http://ho st/u", "http://host/u v.zip", "http://host/u\r\nX: y", "http://host/u#frag",
          "http://[::1]/u", "http://host:/u", "//host/u"}) {
        EXPECT_FALSE(ParseHttpAddress(bad, a)) << bad;
    }
}

TEST(ProcessIds, OnlyPlainNumbersInRangeAreProcessIds) {
    EXPECT_EQ(ParseProcessId("1"), 1);
    EXPECT_EQ(ParseProcessId("4242"), 4242);
    for (const char* bad : {"", "0", "-1", "+5", " 5", "5 ", "0x10", "1e3", "99999999999",
                            "4294967297", "-0", "12a"}) {
        EXPECT_EQ(ParseProcessId(bad), -1) << bad;
    }
}

} // namespace
