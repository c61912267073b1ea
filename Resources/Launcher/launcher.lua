-- The demo edition's launch script: everything that makes this edition of
-- the launcher differ from another. Its portal is the local demo portal
-- (scripts/demo-portal) on loopback.

local L = _launcher

-- The portal's port: the one of a loopback address at the start of the
-- command line (scripts/demo passes its entry page so), else 18731.
local function portalPort()
    local digits, after = string.match(L.cmd or "", "^%s*[hH][tT][tT][pP][sS]?://127%.0%.0%.1:(%d+)()")
    local port = tonumber(digits or "")
    local stop = digits and string.sub(L.cmd, after, after) or ""
    if port and port >= 1 and port <= 65535 and (stop == "" or string.find(stop, "[/?#%s]")) then
        return port
    end
    return 18731
end

-- 1. The edition's endpoints, title and game name.
local portal      = "http://127.0.0.1:" .. portalPort()
local downloadURL = portal .. "/portal/download.html?ch="
local entryURL    = portal .. "/portal/login.html"
local entry2URL   = ""
local logoffURL   = portal .. "/portal/logout.html"
local serversURL  = portal .. "/portal/servers.html"
local gameURL     = portal .. "/game/play.html"
local game2URL    = portal .. "/game/play2.html"
local siteURL     = portal .. "/site/index.html"
local forumURL    = portal .. "/site/forum.html"
local payURL      = portal .. "/site/pay.html"
local helpURL     = portal .. "/site/help.html"
local pluginURL   = portal .. "/files/tavrosetup.exe"
local newestURL   = portal .. "/files/Tavro3DLauncher.exe"
local newestMD5   = portal .. "/files/Tavro3DLauncher.md5"
local title       = "Tavro3D 演示"
local gameName    = "tavrodemo"

local MSG_SETBOSS = 1024 + 102
local MSG_SETUPPLUGIN = 1024 + 105

-- 2. Names and shortcuts.
L.title = title
L.appName = gameName
L.useCurrentPath = false
L:createShortcut(title, 3)

-- 3. The command line: a registration run (the launcher starts itself
-- elevated with "/regserver" as its one argument) stops here; the word
-- anywhere else, as in an address that the URL protocol hands over, is
-- text like any other. A copy or a deletion is carried out and the command
-- line is forgotten.
local cmd = L.cmd or ""
if string.lower(L.cmdArg or "") == "/regserver" then
    L:abort()
    return
end
local copyPath = string.match(cmd, "^%s*/[cC][oO][pP][yY] (.+)$")
local deletePath = string.match(cmd, "^%s*/[dD][eE][lL][eE][tT][eE] (.+)$")
if copyPath then
    L:copyTo(copyPath)
    cmd = ""
elseif deletePath then
    L:deleteFile(deletePath)
    cmd = ""
end

-- 4. The launcher window: border, caption, caption buttons and menu buttons.
L.resizable = true
L.maximAtStart = true
L.borderWidth = 2
L.borderColor = 0x806142
L.titleFont = "黑体"
L.titleColor = 0xFFFFFF
L:setMinSize(970, 700)
L:setCustomMenuBarMargins(24, 150, 97, 2)
L:setCustomTitleBarIcon("title_icon.png")
L:setCustomTitleBarBackground("title_left.png", "title_middle.png", "title_right.png")
L:addCustomTrayButton(4, "tb_tray_n.png", "tb_tray_h.png", "tb_tray_p.png", "托盘")
L:addCustomMinButton(3, "tb_min_n.png", "tb_min_h.png", "tb_min_p.png", "最小化")
L:addCustomMaxButton(2, "tb_max_n.png", "tb_max_h.png", "tb_max_p.png", "最大化")
L:addCustomRestoreButton(2, "tb_restore_n.png", "tb_restore_h.png", "tb_restore_p.png", "还原")
L:addCustomCloseButton(1, "tb_close_n.png", "tb_close_h.png", "tb_close_p.png", "关闭")
L:addCustomRefreshMenu(true, 6, "menu_n.png", "menu_h.png", "menu_p.png", "刷新", 2, "blur.png")
L:addCustomURLMenu(true, 3, 1, siteURL, "menu_n.png", "menu_h.png", "menu_p.png", "官网", 2, "blur.png")
L:addCustomURLMenu(true, 2, 2, payURL, "menu_n.png", "menu_h.png", "menu_p.png", "充值", 2, "blur.png")
L:addCustomBossMenu(true, 1, "menu_n.png", "menu_h.png", "menu_p.png", "老板键", 2, "blur.png")

-- 5. Frame window 0: the portal frame.
local sw, sh = L.screenWidth, L.screenHeight
local function centred(w, h)
    return math.floor((sw - w) / 2), math.floor((sh - h) / 2)
end
local x0, y0 = centred(1057, 780)
L:resize(x0, y0, 1057, 780, 0)
L:setBackground("frame0.png", 0)
L:addCloseButton(1015, 4, 32, 28, "fr_close_n.png", "fr_close_h.png", "fr_close_p.png", 0)
L:addMinimizeButton(981, 4, 32, 28, "fr_min_n.png", "fr_min_h.png", "fr_min_p.png", 0)
-- The title in the picture's caption band (36 pixels), a label on each button.
L:addLabel(1, 14, 6, 600, 26, title, "黑体", 0xFFFFFF, 22, 0, 0)
local links = { { siteURL, "官网" }, { payURL, "充值" }, { forumURL, "论坛" }, { helpURL, "帮助" } }
for i, link in ipairs(links) do
    local url = link[1]
    local x, y = 40, 120 + (i - 1) * 60
    local b = L:addUserButton(x, y, 140, 40, "user_n.png", "user_h.png", "user_p.png", 1, 0)
    if b then
        b.onClick = function() L:browse(url) end
        L:addLabel(10 + i, x, y + 8, 140, 24, link[2], "黑体", 0xFFFFFF, 20, 1, 0)
    end
end

-- 6. Frame window 2: the boss-key settings.
local x2, y2 = centred(349, 164)
L:newFrameWin(2, "老板键", x2, y2, 349, 164, 2)
L:setBackground("frame2.png", 2)
local ok = L:addUserButton(134, 120, 80, 28, "ok_n.png", "ok_h.png", "ok_p.png", 1, 2)
if ok then
    ok.onClick = function() L:sendMsg(MSG_SETBOSS, 2, 0) end
end
L:addCloseButton(315, 4, 30, 24, "tb_close_n.png", "tb_close_h.png", "tb_close_p.png", 2)
L:addCheckBox(0, 30, 60, 16, 16, 2)
L:addHotkeyBox(0, 60, 56, 240, 24, "黑体", 0xFFF064, 12, 0xFFFF00, 2)

-- 7. Frame windows 4 and 5 (plug-in setup and failure), 6 (copying).
L:newFrameWin(4, title, 0, 0, 356, 238, 0)
L:setBackground("frame4.png", 4)
local setup = L:addUserButton(0, 178, 356, 60, "setup_n.png", "setup_h.png", "setup_p.png", 1, 4)
if setup then
    setup.onClick = function() L:sendMsg(MSG_SETUPPLUGIN, 4, 0) end
end
L:addCloseButton(322, 4, 30, 24, "tb_close_n.png", "tb_close_h.png", "tb_close_p.png", 4)
L:newFrameWin(5, title, 0, 0, 356, 238, 0)
L:setBackground("frame5.png", 5)
L:addCloseButton(322, 4, 30, 24, "tb_close_n.png", "tb_close_h.png", "tb_close_p.png", 5)
L:addCloseButton(138, 190, 80, 28, "ok_n.png", "ok_h.png", "ok_p.png", 5)
if copyPath or deletePath then
    L:newFrameWin(6, title, 0, 0, 325, 149, 1)
    L:setBackground("frame6.png", 6)
    L:addCloseButton(291, 4, 30, 24, "tb_close_n.png", "tb_close_h.png", "tb_close_p.png", 6)
    L:addProgressBar(0, 22, 80, 280, 20, "黑体", 0xFFFFFF, 14, 1, "progress_track.png", "progress_bar.png", 6)
end

-- 8. The loader file, the game's kick function and its pages.
L:setLoader("tavro3d.lod", false)
L:setKickFunc("back_login")
L:setQuietURLs(gameURL, game2URL, "", "")

-- 9 and 10. The first page: an address on the command line, else the entry
-- page (or the download page named in the program's file name). Only a web
-- address on one of the edition's own hosts opens from the command line;
-- the URL protocol and shortcuts hand it over as the first argument.
local ownHosts = { [string.match(portal, "^%a+://([^/:]+)")] = true }
local function ownAddress(url)
    local scheme, authority = string.match(url, "^(%a+)://([^/?#\\]*)")
    if not scheme then
        return false, "not a web address"
    end
    scheme = string.lower(scheme)
    if scheme ~= "http" and scheme ~= "https" then
        return false, "not http or https"
    end
    local host = string.match(authority, "^([%w%.%-]+):?%d*$")
    if not host or not ownHosts[string.lower(host)] then
        return false, "not a host of this edition"
    end
    return true
end
local address
if cmd ~= "" then
    local first = L.cmdArg or ""
    if first ~= "" then
        local own, why = ownAddress(first)
        if own then
            address = first
        else
            print("[MC] Command-line address ignored (" .. why .. "), starting at the entry page")
        end
    end
end
local framePages = { entryURL, serversURL, logoffURL }
local function isFramePage(url)
    for _, page in ipairs(framePages) do
        if string.find(url, page, 1, true) then
            return true
        end
    end
    return false
end
if address and string.len(address) > 3 then
    if isFramePage(address) then
        L:setFrameURLs(entryURL, entry2URL, serversURL, logoffURL)
        L:setExitURL(serversURL)
        L:addWebWindow(345, 250, 640, 345, address, 2, true, 0)
    else
        L:startGame(address)
    end
else
    L:setFrameURLs(entryURL, entry2URL, serversURL, logoffURL)
    L:setFrameURLs(downloadURL, "", "", "")
    L:setExitURL(serversURL)
    local name = string.lower(string.gsub(L.exeName or "", "%[%d%]", ""))
    local channel = string.match(name, "^.+%-(.+)%.exe$")
    if channel then
        L:addWebWindow(345, 250, 640, 345, downloadURL .. channel, 2, true, 0)
    else
        L:addWebWindow(345, 250, 640, 345, entryURL, 2, true, 0)
        L:checkMC(newestURL, newestMD5)
    end
end

-- 11. The plug-in setup program.
L:setupPlugin(pluginURL)

-- 12. The launcher window's size by screen area.
local sizes = {
    [480000] = { 800, 500 },
    [786432] = { 1000, 700 },
    [997056] = { 1000, 800 },
    [1228800] = { 1100, 900 }, [1310720] = { 1100, 900 },
    [921600] = { 1150, 650 }, [983040] = { 1150, 650 }, [1024000] = { 1150, 650 }, [1044480] = { 1150, 650 },
    [1049088] = { 1350, 850 }, [1296000] = { 1350, 850 }, [1440000] = { 1350, 850 },
    [1638400] = { 1350, 850 }, [1764000] = { 1350, 850 }, [2073600] = { 1350, 850 },
}
local size
if sw and sh and sw > 0 and sh > 0 then
    size = sizes[sw * sh] or { 1000, 700 }
else
    size = { 700, 550 }
end
L.width = size[1]
L.height = size[2]
