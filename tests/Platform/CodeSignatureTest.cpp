// Code signatures, over files signed at build time (see MakeSignedFiles.sh).
#include <gtest/gtest.h>

#include <string>

#include "Platform/CodeSignature.h"
#include "Platform/SystemTestSupport.h"
#include "Support/LogCapture.h"

using namespace Tavro;

namespace
{

std::wstring Fixture(const wchar_t* name)
{
    return SystemTest::ProgramFolder() + L"\\signing\\" + name;
}

} // namespace

TEST(CodeSignature, OnlyAnIntactSignatureIsTrusted)
{
    for (const wchar_t* file : {L"signed.exe", L"unsigned.exe", L"tampered.exe"})
        ASSERT_NE(GetFileAttributesW(Fixture(file).c_str()), INVALID_FILE_ATTRIBUTES) << file;

    struct Case
    {
        const wchar_t* file;
        bool           trusted;
    };
    const Case cases[] = {
        {L"signed.exe", true},
        {L"unsigned.exe", false},
        {L"tampered.exe", false},
        {L"missing.exe", false},
    };
    for (const Case& c : cases)
    {
        std::wstring path = Fixture(c.file);
        EXPECT_EQ(VerifyFileTrust(path.c_str()), c.trusted) << path;
    }
}

TEST(CodeSignature, SignerNameIsTheCertificatesCommonName)
{
    LogCapture log;
    String name = GetSignerName(Fixture(L"signed.exe").c_str());
    EXPECT_STREQ(name.Get(), L"Tavro Test Signer");
    EXPECT_TRUE(log.Calls().empty());
}

TEST(CodeSignature, UnsignedFilesHaveNoSignerAndLogWhy)
{
    for (const wchar_t* file : {L"unsigned.exe", L"missing.exe"})
    {
        LogCapture log;
        String name = GetSignerName(Fixture(file).c_str());
        EXPECT_STREQ(name.Get(), L"");
        EXPECT_TRUE(log.TraceContains(L"[TG] CryptQueryObject fail ")) << file;
        EXPECT_TRUE(log.ErrorContains(L"[TG] CryptQueryObject fail ")) << file;
    }
}
