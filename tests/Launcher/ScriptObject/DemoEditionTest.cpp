// The demo edition's launch script (Resources/Launcher/launcher.lua) run as
// start-up runs it, over the skin images the program carries: the portal
// frame's buttons carry their labels and no label crosses the edge of the
// frame's caption band; the launcher window's caption holds its title,
// caption buttons and menu labels whole.
#include <gtest/gtest.h>

#include <windows.h>
#include <ole2.h>
#include <shlwapi.h>
#include <objidl.h>
#include <gdiplus.h>

#include <string>
#include <vector>

#include "Launcher/Window/FrameWindow.h"
#include "Launcher/Window/SkinDrawing.h"
#include "Launcher/Program/StartUp.h"
#include "Launcher/LauncherFixture.h"
#include "WebBrowserStandIn.h"

using namespace Tavro;

namespace
{

// The face the demo's prefix maps the edition's Chinese face names to.
const wchar_t* const _CJK_FACE = L"WenQuanYi Micro Hei";

std::wstring ScriptPath()
{
    std::wstring path = L"Z:" TAVRO_DEMO_SCRIPT;
    for (wchar_t& c : path)
        c = c == L'/' ? L'\\' : c;
    return path;
}

bool Inside(const RECT& inner, const RECT& outer)
{
    return inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top &&
           inner.bottom <= outer.bottom;
}

bool Overlap(const RECT& a, const RECT& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The size the text takes drawn as a frame draws a label (the label's font,
// word breaks at the rectangle's width), in the given face.
SIZE LabelExtent(const FrameLabel& label, const wchar_t* face)
{
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT font = SkinDrawing::CreateFaceFont(face, label.mHeight);
    HGDIOBJ old = SelectObject(dc, font);
    RECT rect = {0, 0, label.mRect.right - label.mRect.left, 0};
    DrawTextW(dc, label.mText.Get(), -1, &rect, DT_CALCRECT | DT_WORDBREAK);
    SelectObject(dc, old);
    DeleteObject(font);
    DeleteDC(dc);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

class DemoEditionTest : public LauncherTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        ASSERT_EQ(S_OK, WebBrowserStandIn_Register());
        LauncherTest::SetUp();
        // Frame window 0 as start-up makes it before the script runs.
        FrameWindow* frame = new FrameWindow(0);
        ASSERT_TRUE(frame->Create(StringPtr(L""), 0, 0, FrameWindow::_KIND_LAYERED, 800, 600));
        mClient->mCmd.Assign(StringPtr(CommandLine()));
        mClient->mCmdArg = ReadFirstArgument(StringPtr(mClient->mCmd));
        mManager->RunFile(StringPtr(ScriptPath().c_str()), _RESULT_DISCARD);
        ASSERT_EQ(L"", LastError());
        mFrame = FrameWindow::GetFrame(0);
        ASSERT_NE(nullptr, mFrame);
    }

    void TearDown() override
    {
        LauncherTest::TearDown();
        WebBrowserStandIn_Revoke();
        OleUninitialize();
    }

    // The first row below the frame picture's caption band: where the colour
    // under the band's top row changes (the picture's 2-pixel edge skipped).
    static int CaptionEdge()
    {
        MemBuffer bytes;
        if (!LoadResourceFile(StringPtr(L"frame0.png"), bytes))
            return -1;
        IStream* stream = SHCreateMemStream((const BYTE*) bytes.GetData(), (UINT) bytes.GetSize());
        Gdiplus::Bitmap* picture = stream != nullptr ? Gdiplus::Bitmap::FromStream(stream) : nullptr;
        int edge = -1;
        Gdiplus::Color band;
        if (picture != nullptr && picture->GetPixel(100, 2, &band) == Gdiplus::Ok)
            for (UINT y = 3; y < picture->GetHeight() && edge < 0; y++)
            {
                Gdiplus::Color colour;
                picture->GetPixel(100, (INT) y, &colour);
                if (colour.GetValue() != band.GetValue())
                    edge = (int) y;
            }
        delete picture;
        if (stream != nullptr)
            stream->Release();
        return edge;
    }

    // The command line the script finds (after the program's name).
    virtual const wchar_t* CommandLine() const { return L"http://127.0.0.1:18731/portal/login.html"; }

    FrameWindow* mFrame = nullptr;
};

struct CommandLineCase
{
    const wchar_t* mCommandLine;
    bool           mAborts;
};

class DemoCommandLineTest : public DemoEditionTest, public testing::WithParamInterface<CommandLineCase>
{
protected:
    const wchar_t* CommandLine() const override { return GetParam().mCommandLine; }
};

} // namespace

// "/regserver" marks the elevated registration run only as the first
// argument; elsewhere on the command line (an address that the URL protocol
// hands over included) it is text like any other and the launcher runs on.
TEST_P(DemoCommandLineTest, OnlyAFirstArgumentRegserverStopsTheRun)
{
    EXPECT_EQ(GetParam().mAborts, mClient->mAbort != 0) << GetParam().mCommandLine;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, DemoCommandLineTest,
    testing::Values(CommandLineCase{L"/regserver", true}, CommandLineCase{L"/RegServer", true},
                    CommandLineCase{L"  \"/regserver\"", true},
                    CommandLineCase{L"\"http://127.0.0.1:18731/game/play.html?from=/regserver\"", false},
                    CommandLineCase{L"tavrodemo://open/regserver", false},
                    CommandLineCase{L"http://127.0.0.1:18731/portal/login.html /regserver", false},
                    CommandLineCase{L"/regserverx", false}, CommandLineCase{L"", false}));

TEST_F(DemoEditionTest, EveryUserButtonOfThePortalFrameCarriesItsLabel)
{
    RECT frame;
    GetWindowRect(mFrame->mWindow, &frame);
    ASSERT_EQ(1057, frame.right - frame.left);
    int users = 0;
    for (_dword i = 0; i < mFrame->mButtons.GetLength(); i++)
    {
        const FrameButton& button = mFrame->mButtons[i];
        if (button.mKind != FrameButton::_KIND_USER)
            continue;
        users++;
        int labels = 0;
        for (_dword j = 0; j < mFrame->mLabels.GetLength(); j++)
        {
            const FrameLabel& label = mFrame->mLabels[j];
            if (Inside(label.mRect, button.mRect) && !label.mText.IsEmpty())
                labels++;
        }
        EXPECT_EQ(1, labels) << "user button " << i;
    }
    EXPECT_EQ(4, users);
}

TEST_F(DemoEditionTest, LabelsOfThePortalFrameAreWholeAndKeepToTheCaptionBand)
{
    int edge = CaptionEdge();
    ASSERT_EQ(36, edge);
    bool titled = false;
    ASSERT_GT(mFrame->mLabels.GetLength(), 0u);
    for (_dword i = 0; i < mFrame->mLabels.GetLength(); i++)
    {
        const FrameLabel& label = mFrame->mLabels[i];
        const RECT& rect = label.mRect;
        std::wstring text = label.mText.Get();
        EXPECT_FALSE(rect.top < edge && rect.bottom > edge) << "label crosses the caption's edge: " << i;
        titled = titled || (rect.bottom <= edge && text == Str(mClient->mInstallSettings.mTitle));
        // Not cut: one line that fits the label, in the face as written and
        // in the face the demo's prefix draws it with.
        for (const wchar_t* face : {label.mFace.Get(), _CJK_FACE})
        {
            SIZE extent = LabelExtent(label, face);
            EXPECT_LE(extent.cx, rect.right - rect.left) << "label " << i;
            EXPECT_LE(extent.cy, rect.bottom - rect.top) << "label " << i;
            EXPECT_LT(extent.cy, 2 * label.mHeight) << "label " << i << " wraps";
        }
    }
    EXPECT_TRUE(titled) << "no title in the caption band";
}

// The launcher window's caption at the edition's size: caption buttons in
// the top row, the menu buttons with their labels below them, everything
// inside the caption picture, nothing on top of another.
TEST_F(DemoEditionTest, TheLauncherCaptionHoldsItsTitleButtonsAndMenuLabels)
{
    ASSERT_NE(nullptr, mWindow->mTitleLeft);
    EXPECT_FALSE(mWindow->mTitleFace.IsEmpty()) << "the caption draws no title";
    int height = (int) mWindow->mTitleLeft->GetHeight();
    POINT inset = {mWindow->mBorder, mWindow->mBorder};
    RECT caption = {inset.x, inset.y, mClient->mWidth + inset.x, inset.y + height};

    LauncherWindow demoFace;
    demoFace.mMenuFace.Assign(StringPtr(_CJK_FACE));
    demoFace.mMenuFontSize = mWindow->mMenuFontSize;
    for (LauncherWindow* measure : {mWindow, &demoFace})
    {
        for (bool maximised : {false, true})
        {
            mWindow->LayoutCaption(mClient->mWidth + 2 * inset.x, inset, maximised, &LauncherWindow::MeasureLabel,
                                   measure);
            std::vector<RECT> placed;
            int labels = 0;
            for (Array<TitleItem>* group : {&mWindow->mTitleButtons, &mWindow->mRightItems, &mWindow->mLeftItems})
                for (_dword i = 0; i < group->GetLength(); i++)
                {
                    const TitleItem& item = (*group)[i];
                    if (item.mRect.left == -100)
                        continue;
                    EXPECT_TRUE(Inside(item.mRect, caption)) << "item " << item.mId;
                    if (!item.mLabel.IsEmpty())
                    {
                        labels++;
                        int image = item.mImages[0] != nullptr ? (int) item.mImages[0]->GetWidth() : 0;
                        SIZE size = LauncherWindow::MeasureLabel(item.mLabel, measure);
                        RECT label = {item.mRect.left + image, item.mRect.top + item.mTextTop,
                                      item.mRect.left + image + size.cx, item.mRect.top + item.mTextTop + size.cy};
                        EXPECT_TRUE(Inside(label, caption)) << "label of item " << item.mId;
                    }
                    for (const RECT& other : placed)
                        EXPECT_FALSE(Overlap(item.mRect, other)) << "item " << item.mId;
                    placed.push_back(item.mRect);
                }
            EXPECT_EQ(4, labels);
        }
    }
}
