-- The GDI loading screen: a background picture, two progress bars and their
-- captions, drawn through _gdi on every frame.

local font = _gdi:loadFont("Tahoma", 14)
local images = {}
for _, name in ipairs({ "bg", "front", "left", "right", "track", "bleft", "bright", "btrack" }) do
    images[name] = _gdi:loadImage(name .. ".png")
end

_gdi.bgColor = 0xFF404040

local WHITE = 0xFFFFFFFF
local GROOVE = 0xA0101820

-- What the loader is doing, from how far it has come; what fails, while
-- something does.
local function stageText(progress)
    local failure = _gdi.failure
    if failure ~= nil and failure ~= "" then
        return failure
    end
    if progress < 0.1 then
        return "Connecting to the game server"
    elseif progress < 0.4 then
        return "Downloading the game engine"
    end
    return "Loading the game"
end

-- One bar: the groove, the filled part from the left end, the track and the
-- right end, the marker at the filled end, and the caption above.
local function drawBar(left, top, width, fraction, leftImage, trackImage, rightImage, caption)
    local height = _gdi:getImageHeight(trackImage)
    local leftWidth = _gdi:getImageWidth(leftImage)
    local rightWidth = _gdi:getImageWidth(rightImage)
    _gdi:fillRect(left, top, left + width, top + height, GROOVE)
    local filled = math.floor((width - leftWidth - rightWidth) * fraction + 0.5)
    _gdi:drawImage(leftImage, left, top)
    if filled > 0 then
        _gdi:drawImage(trackImage, left + leftWidth, top, filled, height)
    end
    local endX = left + leftWidth + filled
    _gdi:drawImage(rightImage, endX, top)
    local marker = images.front
    local markerWidth = _gdi:getImageWidth(marker)
    local markerHeight = _gdi:getImageHeight(marker)
    _gdi:drawImage(marker, endX - math.floor(markerWidth / 2), top + math.floor((height - markerHeight) / 2))
    local textHeight = _gdi:getTextHeight(font)
    _gdi:drawText(font, caption, left, top - textHeight - 4, left + width, top - 2,
        _GDI.hCenter + _GDI.vBottom, WHITE)
end

_gdi:onRender(function()
    local w, h = _gdi.w, _gdi.h
    local bg = images.bg
    _gdi:drawImage(bg, math.floor((w - _gdi:getImageWidth(bg)) / 2), math.floor((h - _gdi:getImageHeight(bg)) / 2))

    local progress = math.max(_gdi.progress, 0.01)
    local width = math.min(w - 80, 520)
    local left = math.floor((w - width) / 2)
    local lowerTop = h - 70
    local upperTop = lowerTop - 46

    -- The upper bar: how far the current fifth of the way has come.
    local fifth = math.min(math.floor(progress * 5), 4)
    local part = math.min(math.max((progress - fifth / 5) * 5, 0), 1)
    drawBar(left, upperTop, width, part, images.left, images.track, images.right,
        string.format("Step %d of 5  %.1f%%", fifth + 1, part * 100))

    -- The lower bar: the whole way.
    drawBar(left, lowerTop, width, progress, images.bleft, images.btrack, images.bright,
        string.format("%s  %.1f%%", stageText(progress), progress * 100))
end)
