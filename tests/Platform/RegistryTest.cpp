// Registry keys.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "Platform/Registry.h"
#include "Support/OwnName.h"

using namespace Tavro;

namespace
{

// A scratch key under HKEY_CURRENT_USER\Software, deleted with its subkeys
// before and after each test.
class RegistryKeyTest : public testing::Test
{
protected:
    void SetUp() override
    {
        mPath = L"Software\\" + TavroTest::OwnName(L"TavroTest-Registry");
        RegDeleteTreeW(HKEY_CURRENT_USER, mPath.c_str());
    }

    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, mPath.c_str()); }

    // The value's type and data, read from the scratch key's subkey.
    static bool ReadValue(HKEY key, const wchar_t* name, DWORD& type, std::string& data)
    {
        DWORD size = 0;
        if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return false;
        data.assign(size, '\0');
        return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &size) ==
               ERROR_SUCCESS;
    }

    std::wstring mPath;
};

} // namespace

TEST_F(RegistryKeyTest, CreateMovesTheRecordToTheSubkey)
{
    RegistryKey root = {HKEY_CURRENT_USER, KEY_ALL_ACCESS};
    EXPECT_FALSE(root.Exists(mPath.c_str()));

    RegistryKey key = root;
    ASSERT_TRUE(key.Create(mPath.c_str()));
    EXPECT_NE(key.mKey, HKEY_CURRENT_USER);
    EXPECT_TRUE(root.Exists(mPath.c_str()));

    // Subkeys are created relative to the record's key, with its access.
    HKEY scratch = key.mKey;
    ASSERT_TRUE(key.Create(L"inner\\deeper"));
    EXPECT_TRUE(root.Exists((mPath + L"\\inner\\deeper").c_str()));
    RegistryKey fromScratch = {scratch, KEY_READ};
    EXPECT_TRUE(fromScratch.Exists(L"inner"));
    EXPECT_FALSE(fromScratch.Exists(L"other"));

    // Creating an existing key opens it.
    RegistryKey again = root;
    ASSERT_TRUE(again.Create(mPath.c_str()));
    EXPECT_TRUE(RegistryKey({again.mKey, KEY_READ}).Exists(L"inner\\deeper"));

    RegCloseKey(key.mKey);
    RegCloseKey(scratch);
    RegCloseKey(again.mKey);
}

TEST_F(RegistryKeyTest, ValuesAreWrittenWithTypeAndSize)
{
    RegistryKey key = {HKEY_CURRENT_USER, KEY_ALL_ACCESS};
    ASSERT_TRUE(key.Create(mPath.c_str()));

    const wchar_t text[] = L"C:\\Games\\tavro.exe";
    const DWORD number = 0x12345678;
    struct Case
    {
        const wchar_t* name;
        DWORD          type;
        const void*    data;
        DWORD          size;
    };
    const Case cases[] = {
        {L"Text", REG_SZ, text, sizeof(text)},
        {L"Number", REG_DWORD, &number, sizeof(number)},
        {L"", REG_SZ, L"default", 16},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(key.SetValue(c.name, c.type, c.data, c.size)) << c.name;
        DWORD type = 0;
        std::string data;
        ASSERT_TRUE(ReadValue(key.mKey, c.name, type, data)) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(data, std::string(static_cast<const char*>(c.data), c.size)) << c.name;
    }
    RegCloseKey(key.mKey);
}

TEST_F(RegistryKeyTest, AFailedCallLeavesTheRecordAsItWas)
{
    RegistryKey writer = {HKEY_CURRENT_USER, KEY_ALL_ACCESS};
    ASSERT_TRUE(writer.Create(mPath.c_str()));
    // A handle that was closed no longer names a key.
    HKEY closed = writer.mKey;
    RegCloseKey(closed);

    RegistryKey key = {closed, KEY_ALL_ACCESS};
    EXPECT_FALSE(key.Create(L"child"));
    EXPECT_EQ(key.mKey, closed);
    EXPECT_FALSE(key.SetValue(L"Value", REG_DWORD, "\1\0\0\0", 4));
    EXPECT_FALSE(key.Exists(L""));
    EXPECT_FALSE(RegistryKey({HKEY_CURRENT_USER, KEY_READ}).Exists((mPath + L"\\child").c_str()));

    // A key that does not exist is not there for any access.
    EXPECT_FALSE(RegistryKey({HKEY_CURRENT_USER, KEY_READ}).Exists(L"Software\\TavroTest-NoSuchKey"));
}

// Open moves the record to an existing key only; it never makes one.
TEST_F(RegistryKeyTest, OpenMovesTheRecordToAnExistingKeyOnly)
{
    RegistryKey key = {HKEY_CURRENT_USER, KEY_READ | KEY_WRITE};
    EXPECT_FALSE(key.Open(mPath.c_str()));
    EXPECT_EQ(key.mKey, HKEY_CURRENT_USER);
    EXPECT_FALSE(RegistryKey({HKEY_CURRENT_USER, KEY_READ}).Exists(mPath.c_str()));

    RegistryKey maker = {HKEY_CURRENT_USER, KEY_ALL_ACCESS};
    ASSERT_TRUE(maker.Create(mPath.c_str()));
    ASSERT_TRUE(key.Open(mPath.c_str()));
    EXPECT_NE(key.mKey, HKEY_CURRENT_USER);
    // The opened key takes values with the record's access.
    ASSERT_TRUE(key.SetValue(L"Value", REG_DWORD, "\1\0\0\0", 4));
    DWORD type = 0;
    std::string data;
    EXPECT_TRUE(ReadValue(maker.mKey, L"Value", type, data));
    CloseRegistryKey(key.mKey);
    CloseRegistryKey(maker.mKey);
    CloseRegistryKey(_null);
}

// A subkey is deleted only when it has no subkeys of its own.
TEST_F(RegistryKeyTest, DeleteSubkeyRemovesALeafKeyOnly)
{
    RegistryKey key = {HKEY_CURRENT_USER, KEY_ALL_ACCESS};
    ASSERT_TRUE(key.Create(mPath.c_str()));
    HKEY scratch = key.mKey;
    RegistryKey branch = key;
    ASSERT_TRUE(branch.Create(L"branch\\leaf"));
    CloseRegistryKey(branch.mKey);
    RegistryKey single = key;
    ASSERT_TRUE(single.Create(L"single"));
    CloseRegistryKey(single.mKey);

    EXPECT_FALSE(key.DeleteSubkey(L"branch"));
    EXPECT_TRUE(key.Exists(L"branch\\leaf"));
    EXPECT_TRUE(key.DeleteSubkey(L"single"));
    EXPECT_FALSE(key.Exists(L"single"));
    EXPECT_FALSE(key.DeleteSubkey(L"single"));
    CloseRegistryKey(scratch);
}
